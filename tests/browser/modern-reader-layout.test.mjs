// The modern page's reading room at the window sizes a desktop gives it:
// room for the text in every mode and skin, the passage bar in reach at a
// passage's end, a chapter brought to the top, the word kept over a resize.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { hostAndBrowser, scrollAtRest } from './harness.mjs';

const TITLE = 'Signed Terms';
const HEADING = '1. Is a signature required';

// One long paragraph whose sentences run over the first passage's end, so
// the second passage starts mid-sentence; then a numbered heading deep in
// that passage, and more paragraphs after it.
function termsText() {
  const words = (from, n) => Array.from({ length: n }, (_, i) => `w${from + i}${(from + i) % 7 === 6 ? '.' : ''}`).join(' ');
  const paras = [words(0, 420), HEADING];
  for (let p = 0; p < 30; p += 1) paras.push(words(1000 + p * 40, 40));
  return paras.join('\n\n');
}

const run = hostAndBrowser({
  setup(host) {
    const dir = path.join(host.home, 'Quirevale Library', 'Tess Clerk', TITLE);
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, 'book.txt'), termsText());
    writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify({ title: TITLE, author: 'Tess Clerk', status: 'backed-up' }));
  },
});

const SIZES = [[1280, 900], [1280, 560], [900, 700], [900, 560], [800, 600]];
const SKINS = ['folio-glass', 'precision-deck', 'pocket-console'];
const MODES = ['Page', 'Speed', 'Follow'];

async function openBook(viewport) {
  const context = await run.browser.newContext({ viewport });
  await context.addInitScript({ content: readFileSync(new URL('./bridge.js', import.meta.url), 'utf8') });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(`${run.host.origin}/reader-app.html`);
  await page.click(`.book-cover[aria-label="Read ${TITLE}"]`);
  await page.waitForSelector('#app .reader-tok', { state: 'attached' });
  // Each case starts at the book's start in Page mode, whatever the last left.
  await page.click('#app .reader-mode:text-is("Page")');
  await page.evaluate(() => window.quirevale.getSession().seek(0));
  // The contents come in a few frames after the text.
  await page.waitForSelector('#app .reader-section-link');
  return { page, context, errors };
}

// The room as drawn: the text's box below the passage bar, the parts that
// must not lie over one another, and the cover's title and author.
const measure = (page) => page.evaluate(() => {
  const q = (s) => document.querySelector(s);
  const box = (s) => {
    const e = q(s);
    if (!e || e.getClientRects().length === 0) return null;
    const r = e.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height };
  };
  const body = q('#app .reader-body');
  const bar = q('#app .reader-window-nav').getBoundingClientRect();
  const line = parseFloat(getComputedStyle(q('#app .reader-page-content')).lineHeight);
  const parts = {
    header: box('.app-header'),
    head: box('#app .reader-top'),
    chapters: box('#app .reader-commandbar'),
    modes: box('#app .reader-modebar'),
    text: box('#app .reader-body'),
    transport: box('#app .reader-transport'),
    contents: box('#app .reader-contents'),
    cover: box('#app .reader-book-cover'),
  };
  return {
    textHeight: body.clientHeight - bar.height,
    line,
    window: { width: innerWidth, height: innerHeight },
    pageHeight: document.documentElement.scrollHeight,
    parts,
    coverTitle: box('#app .reader-cover-title'),
    coverAuthor: box('#app .reader-cover-author'),
    play: box('#app .reader-play') ?? box('#app .reader-next'),
  };
});

const overlap = (a, b) => a && b && a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
const inWindow = (r, w) => r && r.width > 0 && r.height > 0 && r.left >= -0.5 && r.top >= -0.5 && r.right <= w.width + 0.5 && r.bottom <= w.height + 0.5;

test('every size, skin and mode: eight lines of text, 40 % of the window, every part in it, none over another', async () => {
  for (const [width, height] of SIZES) {
    const { page, context, errors } = await openBook({ width, height });
    for (const skin of SKINS) {
      await page.evaluate((id) => window.quirevale.applySkin(id), skin);
      for (const mode of MODES) {
        const at = `${width}x${height} ${skin} ${mode}`;
        await page.click(`#app .reader-mode:text-is("${mode}")`);
        const m = await measure(page);
        assert.ok(m.pageHeight <= m.window.height, `${at}: page ${m.pageHeight} px in a window of ${m.window.height}`);
        if (width >= 900) {
          assert.ok(m.textHeight >= 8 * m.line, `${at}: text box ${m.textHeight} px, lines of ${m.line}`);
          assert.ok(m.textHeight >= 0.4 * height, `${at}: text box ${m.textHeight} px`);
        }
        for (const name of ['header', 'head', 'chapters', 'modes', 'text', 'transport', 'contents']) {
          assert.ok(inWindow(m.parts[name], m.window), `${at}: ${name} ${JSON.stringify(m.parts[name])}`);
        }
        assert.ok(inWindow(m.play, m.window), `${at}: the transport's buttons`);
        const names = Object.keys(m.parts).filter((n) => m.parts[n]);
        for (let i = 0; i < names.length; i += 1) {
          for (let k = i + 1; k < names.length; k += 1) {
            assert.ok(!overlap(m.parts[names[i]], m.parts[names[k]]), `${at}: ${names[i]} over ${names[k]}`);
          }
        }
        assert.ok(!overlap(m.coverTitle, m.coverAuthor), `${at}: the cover's title over its author`);
      }
    }
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('at a passage\'s end in Page mode, "Later text" is one click away and shows the next passage from its start', async () => {
  for (const [width, height] of SIZES) {
    const at = `${width}x${height}`;
    const { page, context, errors } = await openBook({ width, height });
    const body = await page.locator('#app .reader-body').boundingBox();
    await page.mouse.move(body.x + body.width / 2, body.y + body.height / 2);
    await page.mouse.wheel(0, 50000);
    const top = await scrollAtRest(page, '#app .reader-body');
    assert.ok(top > 0, at);
    // What lies at the button's middle is the button, inside the text's box.
    const later = await page.evaluate(() => {
      const b = document.querySelector('#app .reader-window-next');
      const r = b.getBoundingClientRect();
      const box = document.querySelector('#app .reader-body').getBoundingClientRect();
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      return { x, y, hit: document.elementFromPoint(x, y) === b, inBox: r.top >= box.top && r.bottom <= box.bottom };
    });
    assert.deepEqual([later.hit, later.inBox], [true, true], at);
    await page.mouse.click(later.x, later.y);
    await page.waitForFunction(() => document.querySelector('#app .reader-window-status').textContent.startsWith('Passage 2 of'));
    await scrollAtRest(page, '#app .reader-body');
    const first = await page.evaluate(() => {
      const r = document.querySelector('#app .reader-tok[data-i="250"]').getBoundingClientRect();
      const bar = document.querySelector('#app .reader-window-nav').getBoundingClientRect();
      return { below: r.top >= bar.bottom - 0.5, near: r.top - bar.bottom < 80 };
    });
    assert.deepEqual(first, { below: true, near: true }, at);
    assert.deepEqual(errors, [], at);
    await context.close();
  }
});

test('a contents entry, the contents select and Next chapter bring the chapter\'s heading to the top of the text', async () => {
  const ways = [
    ['the rail', (page) => page.click(`#app .reader-section-link:text-is("${HEADING}")`)],
    ['the select', (page) => page.selectOption('#app .reader-toc', { label: HEADING })],
    ['Next chapter', (page) => page.click('#app .reader-chapter-next')],
  ];
  for (const [way, go] of ways) {
    const { page, context, errors } = await openBook({ width: 1280, height: 900 });
    await go(page);
    await page.waitForFunction((h) => document.querySelector('#app .reader-para.reader-heading')?.textContent === h, HEADING);
    await scrollAtRest(page, '#app .reader-body');
    const place = await page.evaluate(() => {
      const r = document.querySelector('#app .reader-para.reader-heading').getBoundingClientRect();
      const bar = document.querySelector('#app .reader-window-nav').getBoundingClientRect();
      return r.top - bar.bottom;
    });
    assert.ok(place >= -0.5 && place < 30, `${way}: the heading ${place} px below the passage bar`);
    assert.deepEqual(errors, [], way);
    await context.close();
  }
});

test('a window made smaller keeps the current word in view, in every mode', async () => {
  for (const mode of MODES) {
    const { page, context, errors } = await openBook({ width: 1280, height: 900 });
    await page.click(`#app .reader-mode:text-is("${mode}")`);
    // The last whole word in the upper two thirds of the text's box, clear
    // of Speed's focus phrase: a smaller window reflows it below its foot.
    const word = await page.evaluate(() => {
      const box = document.querySelector('#app .reader-body').getBoundingClientRect();
      const bar = document.querySelector('#app .reader-window-nav').getBoundingClientRect();
      const focal = document.querySelector('#app .reader-focal');
      const foot = Math.min(box.top + (box.height * 2) / 3, focal.hidden ? Infinity : focal.getBoundingClientRect().top);
      const spans = [...document.querySelectorAll('#app .reader-tok')];
      const inBox = spans.filter((s) => {
        const r = s.getBoundingClientRect();
        return r.top >= bar.bottom && r.bottom <= foot;
      });
      return Number(inBox.at(-1).dataset.i);
    });
    await page.click(`#app .reader-tok[data-i="${word}"]`);
    await page.waitForFunction((w) => window.quirevale.getSession().state.token === w, word);
    for (const [width, height] of [[800, 600], [1280, 560]]) {
      await page.setViewportSize({ width, height });
      await page.waitForFunction(([w, h]) => innerWidth === w && innerHeight === h, [width, height]);
      await scrollAtRest(page, '#app .reader-body');
      const seen = await page.evaluate((w) => {
        const box = document.querySelector('#app .reader-body').getBoundingClientRect();
        const bar = document.querySelector('#app .reader-window-nav').getBoundingClientRect();
        const r = document.querySelector(`#app .reader-tok[data-i="${w}"]`).getBoundingClientRect();
        return { inView: r.top >= Math.max(box.top, bar.bottom) - 0.5 && r.bottom <= Math.min(box.bottom, innerHeight) + 0.5,
          word: [r.top, r.bottom], box: [Math.max(box.top, bar.bottom), box.bottom] };
      }, word);
      assert.ok(seen.inView, `${mode} at ${width}x${height}: ${JSON.stringify(seen)}`);
    }
    assert.deepEqual(errors, [], mode);
    await context.close();
  }
});
