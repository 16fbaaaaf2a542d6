// A book whose title is a whole chapter of real text (300,000 characters,
// from the system's licence texts) among ordinary ones: the modern page
// loads and answers, its card is drawn in a few cut lines like any other,
// and the tooltip and the accessible names keep the whole title.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hostAndBrowser } from './harness.mjs';
import { openModernPage } from './view-bench.mjs';
import { put } from '../library-fixtures.mjs';
import { realText } from '../../bench/web/real-text.mjs';
import path from 'node:path';

const LONG = realText('licences', 400000).replace(/\s+/g, ' ').slice(0, 300000);
const AUTHOR = `Long ${LONG.slice(0, 2000)}`;
const OTHERS = 30;
const run = hostAndBrowser({
  setup: (host) => {
    const library = path.join(host.home, 'Quirevale Library');
    const manifest = (title, author) => JSON.stringify({ title, author, status: 'backed-up' });
    for (let i = 0; i < OTHERS; i += 1) {
      const n = String(i).padStart(2, '0');
      put(library, `Author ${n}/Book ${n}/book.txt`, `Words of book ${n}.\n`);
      put(library, `Author ${n}/Book ${n}/manifest.json`, manifest(`Book ${n}`, `Author ${n}`));
    }
    // Sorted by title, it stands among the others (its text starts with a capital).
    put(library, 'Long Author/Long Title/book.txt', 'The long book.\n');
    put(library, 'Long Author/Long Title/manifest.json', manifest(LONG, AUTHOR));
  },
});

// Each card: its box, the cover's title and author boxes and their line
// counts, and what the page keeps of the texts.
const cards = (page) =>
  page.evaluate(() => [...document.querySelectorAll('.shelf .book-object')].map((card) => {
    const box = (s) => card.querySelector(s).getBoundingClientRect();
    const lines = (s) => {
      const el = card.querySelector(s);
      return Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight));
    };
    return {
      label: card.getAttribute('aria-label'),
      height: Math.round(box('.book-face').height),
      width: Math.round(box('.book-face').width),
      titleLines: lines('.cover-title'),
      authorLines: lines('.cover-author'),
      titleFits: box('.cover-title').bottom <= box('.book-cover').bottom,
      tip: card.querySelector('.book-cover').title,
      read: card.querySelector('.book-cover').getAttribute('aria-label'),
      inspect: card.querySelector('.book-inspect').getAttribute('aria-label'),
      drawn: card.querySelector('.cover-title').textContent.length,
    };
  }));

for (const viewport of [{ width: 1280, height: 900 }, { width: 900, height: 560 }, { width: 800, height: 600 }]) {
  const size = `${viewport.width} × ${viewport.height}`;
  test(`a 300,000-character title is drawn like any other title at ${size}`, { timeout: 60000 }, async () => {
    const { page, context, errors } = await openModernPage(run.browser, run.host, { viewport });
    const all = await cards(page);
    const long = all.find((c) => c.label === `${LONG} — ${AUTHOR}`);
    assert.ok(long, 'the long book has its card');
    const other = all.find((c) => c.label === 'Book 00 — Author 00');
    // Its cover is as big as another's, its title and author in a few clamped lines.
    assert.deepEqual([long.height, long.width], [other.height, other.width], size);
    assert.ok(long.titleLines <= 5 && long.authorLines <= 2, `${long.titleLines} and ${long.authorLines} lines`);
    assert.ok(long.titleFits, 'the title stays on its cover');
    assert.ok(long.drawn < 1000, `${long.drawn} characters drawn`);
    // The whole text where the page keeps it.
    assert.equal(long.tip, `${LONG} — ${AUTHOR}`);
    assert.equal(long.read, `Read ${LONG}`);
    assert.equal(long.inspect, `Inspect ${LONG}`);

    // Inspected by keys, the inspector shows it cut, with the whole as its tooltip.
    await page.focus(`.book-inspect[aria-label="Inspect ${other.read.slice(5)}"]`);
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), `Inspect ${LONG}`);
    await page.keyboard.press('Enter');
    const dock = await page.evaluate(() => {
      const title = document.querySelector('.inspector-title');
      return { tip: title.title, drawn: title.textContent.length, height: title.getBoundingClientRect().height };
    });
    assert.equal(dock.tip, LONG);
    assert.ok(dock.drawn < 1000 && dock.height < 200, `${dock.drawn} characters, ${dock.height} px`);

    // The page answers the wheel at once.
    const { box, x, y } = await page.evaluate(() => {
      const bay = document.querySelector('.shelf-bay');
      const r = bay.getBoundingClientRect();
      const [top, bottom] = [Math.max(0, r.top), Math.min(innerHeight, r.bottom)];
      return { box: bay.scrollHeight > bay.clientHeight ? '.shelf-bay' : 'page', x: r.left + r.width / 2, y: (top + bottom) / 2 };
    });
    await page.mouse.move(x, y);
    await page.mouse.wheel(0, 200);
    await page.waitForFunction((b) => (b === 'page' ? scrollY : document.querySelector(b).scrollTop) > 0, box, { timeout: 5000 });
    assert.deepEqual(errors, []);
    await context.close();
  });
}
