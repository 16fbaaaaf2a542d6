// The classic page on long chapters and a large library, in Chromium over the
// test host: only what is near the view is drawn, and every word and row can
// still be reached, clicked and restored.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startHost, launchBrowser, openClassicPage, settled, eventually, scrollAtRest } from './harness.mjs';
import { epub, silentMp3, words, writeFiles } from '../library-fixtures.mjs';

let host;
let browser;
let library;
let stateFile;

const BOOKS = 2000;
const LONG_PARAGRAPHS = 40;
const PARAGRAPH_WORDS = 500;
const LAST_PARAGRAPH_WORDS = 6000; // one paragraph longer than any drawn piece
const LONG_WORDS = LONG_PARAGRAPHS * PARAGRAPH_WORDS + LAST_PARAGRAPH_WORDS;
const UNBROKEN = 'x'.repeat(10000);
const NARRATED_WORDS = 1000;

before(async () => {
  host = await startHost();
  browser = await launchBrowser();
  library = path.join(host.home, 'Quirevale Library');
  stateFile = path.join(host.home, '.config', 'com.quirevale.app', 'reading-state.json');
  const paragraphs = Array.from({ length: LONG_PARAGRAPHS }, (_, p) => words(PARAGRAPH_WORDS, `p${p + 1}w`));
  paragraphs.push(words(LAST_PARAGRAPH_WORDS, 'last'));
  writeFiles(library, {
    'Ann Author/Long Book/book.txt': `${paragraphs.join('\n\n')}\n`,
    'Ann Author/Long Book/manifest.json': { title: 'Aaa Long Book', author: 'Ann Author', status: 'backed-up' },
    'Ann Author/Chaptered/book.epub': epub([1, 2, 3].map((n) => ({
      title: `Part ${n}`,
      paragraphs: Array.from({ length: 12 }, (_, p) => words(250, `c${n}p${p + 1}w`)),
    }))),
    'Ann Author/Chaptered/manifest.json': { title: 'Aaa Chaptered', author: 'Ann Author', status: 'backed-up' },
    'Ann Author/Spoken Parts/book.epub': epub([1, 2].map((n) => ({
      title: `Part ${n}`,
      paragraphs: Array.from({ length: 12 }, (_, p) => words(250, `d${n}p${p + 1}w`)),
    }))),
    'Ann Author/Spoken Parts/manifest.json': { title: 'Aaa Spoken Parts', author: 'Ann Author', status: 'backed-up' },
    'Ann Author/Spoken Parts/audiobook/chapter-01.mp3': silentMp3(4),
    'Ann Author/Spoken Parts/audiobook/chapter-01.timing.json': {
      words: Array.from({ length: 3000 }, (_, w) => ({ w, start: w / 1000, end: (w + 1) / 1000 })),
    },
    'Ann Author/Narrated/book.txt': `${words(NARRATED_WORDS, 'n')}\n`,
    'Ann Author/Narrated/manifest.json': { title: 'Aaa Narrated', author: 'Ann Author', status: 'backed-up' },
    'Ann Author/Narrated/audiobook/chapter-01.mp3': silentMp3(3),
    'Ann Author/Narrated/audiobook/chapter-01.timing.json': {
      words: Array.from({ length: NARRATED_WORDS }, (_, w) => ({ w, start: (w * 2.9) / NARRATED_WORDS, end: ((w + 1) * 2.9) / NARRATED_WORDS })),
    },
    'Wide Writer/Wide/book.txt': `Before ${UNBROKEN} after.\n`,
    'Wide Writer/Wide/manifest.json': { title: `Aaa ${UNBROKEN}`, author: UNBROKEN, publisher: UNBROKEN, status: 'backed-up' },
  });
  // Rows of one to four lines: the rows not drawn yet are only estimated.
  for (let i = 1; i <= BOOKS; i += 1) {
    const name = `Book ${String(i).padStart(4, '0')}`;
    const title = i % 7 === 0 ? `${name} ${'and a much longer subtitle '.repeat(1 + (i % 3) * 3)}` : name;
    const dir = path.join(library, 'Many Authors', name);
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, 'book.txt'), 'Short.\n');
    writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify({ title, author: `Author ${i}`, status: 'backed-up' }));
  }
});
after(async () => {
  await browser?.close();
  await host?.stop();
});

const setStored = (key, value) => {
  mkdirSync(path.dirname(stateFile), { recursive: true });
  writeFileSync(stateFile, JSON.stringify({ [key]: value }));
};

const classicPage = () => openClassicPage(browser, host.origin, { viewport: { width: 1280, height: 900 } });

// The long book reopened at a stored word and mode.
async function openLongBook(word, mode) {
  setStored('Ann Author/Long Book', { v: 1, chapter: 0, word_index: word, mode, updated_at: 5, audio_ms: 0 });
  const opened = await classicPage();
  await openBook(opened.page, 'Aaa Long Book');
  return opened;
}

async function openBook(page, title) {
  await page.fill('#q', title);
  await page.locator('#rows tr', { has: page.locator('.title', { hasText: title }) }).locator('.read-btn').click();
  await page.waitForFunction(() => document.querySelector('#reader-progress').textContent !== '');
}

// Scrolls the window (the library) or the reader's text box, and waits two
// frames, so scroll handlers have drawn.
const scroller = (page, selector, y) => page.evaluate(async ([sel, to]) => {
  const box = sel ? document.querySelector(sel) : document.scrollingElement;
  box.scrollTop = to === 'end' ? box.scrollHeight : to;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return box.scrollTop;
}, [selector, y]);
const scrollTo = (page, y) => scroller(page, null, y);
const scrollText = (page, y) => scroller(page, '#reader-page', y);
// Call before the audio loads; answers a wait that resolves once the chapter
// audio has played its muted moment and reported the seek back to its start
// time: from then on its clock moves the reader. (Heard after the reader's own
// listeners, which are in place from the page's start.)
async function audioAtRest(page) {
  await page.evaluate(() => {
    const a = document.querySelector('#reader-audio');
    window.__audioAtRest = false;
    a.addEventListener('emptied', () => { window.__audioAtRest = false; });
    a.addEventListener('seeked', () => {
      if (a.played.length > 0 && a.paused) window.__audioAtRest = true;
    });
  });
  return () => page.waitForFunction(() => window.__audioAtRest);
}
const spanCount = (page) => page.$$eval('#reader-page .w', (n) => n.length);
// Within the window and, for the reader's text, within its box.
const inView = (page, selector) => page.$eval(selector, (e) => {
  const r = e.getBoundingClientRect();
  const box = e.closest('#reader-page')?.getBoundingClientRect() ?? { top: 0, bottom: window.innerHeight };
  return r.bottom > Math.max(0, box.top) && r.top < Math.min(window.innerHeight, box.bottom);
});

const textAtRest = (page) => scrollAtRest(page, '#reader-page');
// The first and last word whose line is wholly in the text box, and whether
// the drawn paragraphs follow each other without overlapping.
const textView = (page) => page.$eval('#reader-page', (box) => {
  const { top, bottom } = box.getBoundingClientRect();
  const shown = [...box.querySelectorAll('.w')].filter((w) => {
    const r = w.getBoundingClientRect();
    return r.top >= top - 0.5 && r.bottom <= bottom + 0.5;
  });
  const paras = [...box.querySelectorAll('.reader-para')].map((p) => p.getBoundingClientRect());
  return {
    first: Number(shown[0]?.dataset.i ?? -1),
    last: Number(shown.at(-1)?.dataset.i ?? -1),
    y: box.scrollTop,
    height: box.clientHeight,
    apart: paras.every((r, i) => i === 0 || r.top >= paras[i - 1].bottom - 0.5),
  };
});

test('a long chapter draws a bounded piece, extended by scrolling to its last word', async () => {
  const { page, context, errors } = await classicPage();
  await openBook(page, 'Aaa Long Book');
  assert.equal(await page.textContent('#reader-progress'), `Chapter 1 of 1 · Chapter 1 · word 1 of ${LONG_WORDS}`);
  assert.equal(await page.textContent('#reader-page .w[data-i="0"]'), 'p1w1');
  assert.ok(await spanCount(page) < 3000, `${await spanCount(page)} spans at open`);

  let most = 0;
  for (let i = 0; i < 200 && !(await page.$(`#reader-page .w[data-i="${LONG_WORDS - 1}"]`)); i += 1) {
    await scrollText(page, 'end');
    most = Math.max(most, await spanCount(page));
  }
  assert.ok(most < 8000, `at most ${most} spans while scrolling`);
  // The last paragraph stays one paragraph element, however it was drawn.
  assert.equal(await page.$$eval('#reader-page .reader-para', (n) => n.filter((p) => p.querySelector('.w')?.textContent.startsWith('last')).length), 1);
  assert.equal(await page.$('#reader-page .w[data-i="0"]'), null, 'the start was dropped');
  await page.click(`#reader-page .w[data-i="${LONG_WORDS - 1}"]`);
  assert.equal(await page.textContent('#reader-progress'), `Chapter 1 of 1 · Chapter 1 · word ${LONG_WORDS} of ${LONG_WORDS}`);
  assert.equal(await page.textContent('#reader-page .w.current'), `last${LAST_PARAGRAPH_WORDS}`);

  // Back up to the start: words come back in order, without a jump past them.
  for (let i = 0; i < 400 && !(await page.$('#reader-page .w[data-i="0"]')); i += 1) {
    await scrollText(page, await page.$eval('#reader-page', (box) => box.scrollTop - box.clientHeight));
  }
  assert.equal(await page.textContent('#reader-page .w[data-i="0"]'), 'p1w1');
  const order = await page.$$eval('#reader-page .w', (n) => n.every((e, i, all) => i === 0 || Number(e.dataset.i) === Number(all[i - 1].dataset.i) + 1));
  assert.ok(order, 'drawn words are consecutive');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a restored Follow position deep in a chapter is drawn, lit and in view', async () => {
  const { page, context } = await openLongBook(15000, 'follow');
  assert.equal(await page.textContent('#reader-page .w.current'), 'p31w1');
  assert.ok(await inView(page, '#reader-page .w.current'));
  assert.ok(await spanCount(page) < 3000);
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.$eval('#reader-page .w.current', (e) => e.dataset.i), '15001');
  assert.equal(await page.$$eval('#reader-page .w.current', (n) => n.length), 1);
  await context.close();
});

test('a chapter move shows the new chapter from its top, in Page and in Follow', async () => {
  setStored('Ann Author/Chaptered', { v: 1, chapter: 0, word_index: 0, mode: 'page', updated_at: 5, audio_ms: 0 });
  const { page, context } = await classicPage();
  await openBook(page, 'Aaa Chaptered');
  for (const mode of ['page', 'follow']) {
    for (let i = 0; i < 50 && !(await page.$('#reader-page .w[data-i="2999"]')); i += 1) await scrollText(page, 'end');
    await scrollText(page, 'end');
    // A click without the automation's own scrolling, as from the keyboard.
    const before = await page.textContent('#chap-label');
    await page.$eval('#chap-next', (b) => b.click());
    await page.waitForFunction((b) => document.querySelector('#chap-label').textContent !== b, before);
    assert.ok(await inView(page, '#reader-page .w[data-i="0"]'), `${mode}: the first word is in view`);
    assert.match(await page.textContent('#reader-page .w[data-i="0"]'), /^c\dp1w1$/);
    assert.match(await page.textContent('#reader-progress'), /word 1 of 3000$/);
    if (mode === 'page') await page.click('#mode-follow');
  }
  assert.ok(await inView(page, '#reader-page .w.current'));
  await context.close();
});

test('a centring left to the next frame lands on the latest word, and no later than a mode or chapter change', async () => {
  const cases = [
    { then: null, current: '2500', drawn: ['2500'], absent: [], progress: /^Chapter 1 of 2 .* word 2501 of 3000$/ },
    { then: '#mode-page', current: null, drawn: [], absent: ['1400', '2500'], progress: /word 2501 of 3000$/ },
    { then: '#chap-next', current: '0', drawn: ['0'], absent: ['1400', '2500'], progress: /^Chapter 2 of 2 .* word 1 of 3000$/ },
  ];
  for (const { then, current, drawn, absent, progress } of cases) {
    setStored('Ann Author/Spoken Parts', { v: 1, chapter: 0, word_index: 0, mode: 'follow', updated_at: 5, audio_ms: 0 });
    const { page, context, errors } = await classicPage();
    // Without smooth scrolling a centring is done in the frame it runs in.
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const atRest = await audioAtRest(page);
    await openBook(page, 'Aaa Spoken Parts');
    await atRest();
    // In one task: playing, three clock reports far apart, then the control;
    // no frame runs between them.
    const scrolledBefore = await page.evaluate(async ([control]) => {
      const a = document.querySelector('#reader-audio');
      const box = document.querySelector('#reader-page');
      const y = box.scrollTop;
      a.dispatchEvent(new Event('play'));
      for (const word of [600, 1400, 2500]) {
        a.currentTime = word / 1000 + 0.0005;
        a.dispatchEvent(new Event('timeupdate'));
      }
      if (control) document.querySelector(control).click();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return box.scrollTop !== y;
    }, [then]);
    const label = then ?? 'no control';
    assert.equal(scrolledBefore, then === null, `${label}: the view moved`);
    assert.equal(await page.$eval('#reader-page .w.current', (e) => e.dataset.i).catch(() => null), current, label);
    assert.ok(await page.$$eval('#reader-page .w.current', (n) => n.length) <= 1, label);
    for (const i of drawn) assert.ok(await inView(page, `#reader-page .w[data-i="${i}"]`), `${label}: word ${i} in view`);
    for (const i of absent) assert.equal(await page.$(`#reader-page .w[data-i="${i}"]`), null, `${label}: word ${i} drawn`);
    assert.match(await page.textContent('#reader-progress'), progress, label);
    if (then === null) {
      const off = await page.$eval('#reader-page .w.current', (e) => {
        const r = e.getBoundingClientRect();
        const box = e.closest('#reader-page').getBoundingClientRect();
        return Math.abs((r.top + r.bottom) / 2 - (box.top + box.bottom) / 2);
      });
      assert.ok(off < 20, `centred, ${off}px off`);
    }
    assert.deepEqual(errors, []);
    // Paused first: a page closed while playing saves as it goes, which could
    // reach the store after the next case has written it.
    await page.evaluate(() => document.querySelector('#reader-audio').dispatchEvent(new Event('pause')));
    await context.close();
  }
});

test('the library draws the rows in view; every row is reached by scrolling, search and keyboard', async () => {
  const { page, context, errors } = await classicPage();
  const total = BOOKS + 5;
  assert.equal(await page.getAttribute('table:has(#rows)', 'aria-rowcount'), String(total + 1));
  const drawnRows = () => page.$$eval('#rows tr:not(.spacer)', (n) => n.length);
  assert.ok(await drawnRows() < 150, `${await drawnRows()} rows drawn`);
  assert.equal(await page.textContent('#count'), String(total));

  // At any scroll position the table's visible part is covered by drawn rows.
  const covered = () => page.evaluate(() => {
    const body = document.querySelector('#rows').getBoundingClientRect();
    const top = Math.max(0, body.top);
    const bottom = Math.min(window.innerHeight, body.bottom);
    const rows = [...document.querySelectorAll('#rows tr:not(.spacer)')].map((r) => r.getBoundingClientRect());
    const first = rows.find((r) => r.bottom > top);
    const last = [...rows].reverse().find((r) => r.top < bottom);
    return top >= bottom || (first && last && first.top <= top + 1 && last.bottom >= bottom - 1);
  });
  const height = await page.evaluate(() => document.documentElement.scrollHeight);
  for (const y of [0, 5000, height / 3, height / 2, height - 3000, 'end']) {
    await scrollTo(page, y);
    assert.ok(await covered(), `covered at ${y}`);
  }
  const lastTitle = await page.$$eval('#rows .title', (n) => n.at(-1).textContent);
  assert.equal(lastTitle, `Book ${BOOKS}`);

  // Tab walks the Read buttons in list order, past what was drawn at first.
  await scrollTo(page, 0);
  await page.focus('#rows tr[aria-rowindex="2"] .read-btn');
  for (let i = 0; i < 60; i += 1) await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.closest('tr').getAttribute('aria-rowindex')), '62');

  await page.fill('#q', 'book 1999');
  assert.deepEqual(await page.$$eval('#rows tr:not(.spacer) .title', (n) => n.map((e) => e.textContent)), ['Book 1999']);
  await page.fill('#q', 'author 1');
  assert.equal(await page.getAttribute('table:has(#rows)', 'aria-rowcount'), String(1111 + 1));
  await page.fill('#q', '');
  assert.deepEqual(errors, []);
  await context.close();
});

test('one End shows the last row, and the page keeps its height from then on', async () => {
  const { page, context, errors } = await classicPage();
  // WebKit keeps no scroll anchor while rows above the view are measured;
  // Chromium's is turned off to see the same.
  await page.addStyleTag({ content: '* { overflow-anchor: none !important; }' });
  const lastRow = `#rows tr[aria-rowindex="${BOOKS + 5 + 1}"]`;
  const frames = (n) => page.evaluate(async (count) => {
    for (let i = 0; i < count; i += 1) await new Promise((r) => requestAnimationFrame(r));
  }, n);
  const view = () => page.evaluate((sel) => {
    const row = document.querySelector(sel)?.getBoundingClientRect();
    return {
      height: document.documentElement.scrollHeight,
      lastRowInView: !!row && row.top >= 0 && row.bottom <= window.innerHeight,
    };
  }, lastRow);
  for (const from of [0, 'middle']) {
    await scrollTo(page, from === 0 ? 0 : await page.evaluate(() => document.documentElement.scrollHeight / 2));
    await page.focus('#rows .read-btn');
    await page.keyboard.press('End');
    await frames(2);
    const first = await view();
    assert.ok(first.lastRowInView, `from ${from}: the last row in view after one End`);
    await frames(10);
    assert.deepEqual(await view(), first, `from ${from}: held still`);
    // Another End stays where it is.
    await page.keyboard.press('End');
    await frames(2);
    assert.deepEqual(await view(), first, `from ${from}: a second End`);
  }
  // End in the search box moves its caret, not the page.
  await scrollTo(page, 0);
  await page.fill('#q', 'Book');
  await page.focus('#q');
  await page.keyboard.press('End');
  await frames(2);
  assert.equal(await page.evaluate(() => window.scrollY), 0);
  await page.fill('#q', '');
  assert.deepEqual(errors, []);
  await context.close();
});

test('an unbroken 10,000-character title, author and word wrap inside their boxes', async () => {
  const { page, context } = await classicPage();
  const sideways = () => page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  await scrollTo(page, 0);
  assert.equal(await sideways(), 0, 'library');
  await openBook(page, 'Aaa xxx');
  assert.equal(await sideways(), 0, 'reader, Page');
  await page.click('#mode-speed');
  assert.equal(await sideways(), 0, 'reader, Speed');
  await context.close();
});

test("one Home or End reaches the chapter's first or last word, from the text or a button; the scroll bar spans the chapter", async () => {
  const { page, context, errors } = await openLongBook(16000, 'page');
  for (const from of ['text', 'mode button']) {
    if (from === 'mode button') await page.focus('#mode-page');
    await page.keyboard.press('End');
    await textAtRest(page);
    assert.ok(await inView(page, `#reader-page .w[data-i="${LONG_WORDS - 1}"]`), `${from}: End shows the last word`);
    await page.keyboard.press('Home');
    await textAtRest(page);
    assert.equal((await textView(page)).first, 0, `${from}: Home shows the first word`);
    for (const head of ['#reader-back', '#mode-follow', '#chap-select']) assert.ok(await inView(page, head), `${from}: ${head}`);
    await scrollText(page, 30000);
  }
  // A drag of the scroll bar to any place shows the part of the chapter there.
  for (const fraction of [0.1, 0.5, 0.9, 1]) {
    await page.$eval('#reader-page', (box, f) => { box.scrollTop = f * (box.scrollHeight - box.clientHeight); }, fraction);
    await textAtRest(page);
    const { first, last } = await textView(page);
    assert.ok(Math.abs(first / LONG_WORDS - fraction) < 0.05, `at ${fraction} of the bar: word ${first} of ${LONG_WORDS}`);
    if (fraction === 1) assert.equal(last, LONG_WORDS - 1);
  }
  // Page mode: the scroll at rest away from the word made the first word in view the position.
  const { first } = await textView(page);
  await eventually(async () => (await page.textContent('#reader-progress')) === `Chapter 1 of 1 · Chapter 1 · word ${first + 1} of ${LONG_WORDS}`);
  assert.deepEqual(errors, []);
  await context.close();
});

test('each Page Down or Up shows the next screen, the wheel keeps its distance, and lines never overlap', async () => {
  const { page, context } = await openLongBook(15000, 'page');
  for (const [key, presses] of [['PageUp', 8], ['PageDown', 16]]) {
    for (let i = 0; i < presses; i += 1) {
      const before = await textView(page);
      await page.keyboard.press(key);
      await textAtRest(page);
      const after = await textView(page);
      const moved = Math.abs(after.y - before.y);
      assert.ok(moved > 0.8 * before.height && moved <= before.height, `${key} ${i + 1} moved ${moved}px of ${before.height}`);
      // The next screen: nothing skipped, nothing shown twice but a line or two.
      if (key === 'PageDown') assert.ok(after.first > before.first && after.first <= before.last + 1, `${key} ${i + 1}: ${JSON.stringify([before, after])}`);
      else assert.ok(after.last < before.last && after.last >= before.first - 1, `${key} ${i + 1}: ${JSON.stringify([before, after])}`);
      assert.ok(after.apart, `${key} ${i + 1}: paragraphs overlap`);
    }
  }
  const box = await page.$eval('#reader-page', (b) => { const r = b.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
  await page.mouse.move(box.x, box.y);
  for (const delta of [100, -100]) {
    const before = await textView(page);
    for (let i = 0; i < 60; i += 1) await page.mouse.wheel(0, delta);
    const after = await textView(page).then(async () => ({ y: await textAtRest(page), ...(await textView(page)) }));
    assert.ok(Math.abs(after.y - before.y - 60 * delta) < 0.05 * 60 * 100, `60 notches of ${delta} moved ${after.y - before.y}px`);
    assert.ok(after.apart, 'paragraphs overlap after the wheel');
  }
  await context.close();
});

// WebKit repaints the whole box each time its scroll height changes, so the
// height holds while the wheel draws new text, and what is far behind is
// dropped only once the scroll has rested.
test('the wheel draws text without changing the box height, and far text is dropped at rest', async () => {
  const { page, context, errors } = await openLongBook(3000, 'page');
  await textAtRest(page);
  await page.evaluate(() => {
    const box = document.querySelector('#reader-page');
    window.__seen = { heights: new Set([box.scrollHeight]) };
    box.addEventListener('scroll', () => window.__seen.heights.add(box.scrollHeight));
  });
  const box = await page.$eval('#reader-page', (b) => { const r = b.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
  await page.mouse.move(box.x, box.y);
  for (let i = 0; i < 80; i += 1) await page.mouse.wheel(0, 200);
  await textAtRest(page);
  const seen = await page.evaluate(() => ({ heights: [...window.__seen.heights] }));
  const view = await textView(page);
  assert.ok(view.last < LONG_WORDS - 1 && view.apart, JSON.stringify(view));
  assert.equal(seen.heights.length, 1, `the box height changed while scrolling: ${seen.heights}`);
  // At rest only what lies within a few screens of the view stays drawn.
  await eventually(() => page.$eval('#reader-page', (b) => {
    const spans = b.querySelectorAll('.w');
    const r = b.getBoundingClientRect();
    const reach = 6 * b.clientHeight;
    return r.top - spans[0].getBoundingClientRect().top < reach && spans[spans.length - 1].getBoundingClientRect().bottom - r.bottom < reach;
  }));
  const rest = await textView(page);
  assert.ok(rest.y === view.y && rest.apart, JSON.stringify([view, rest]));
  assert.deepEqual(errors, []);
  await context.close();
});

// A sustained scroll draws new text without its word spans (cheap to lay
// out); each such paragraph gets them once the scroll pauses, in place.
test('text drawn during a sustained scroll gets its word spans at rest, without moving, and takes a click', async () => {
  const { page, context, errors } = await openLongBook(0, 'page');
  await textAtRest(page);
  await page.evaluate(() => {
    const drawn = document.querySelector('#reader-page .reader-drawn');
    const seen = (window.__plain = { added: 0, heights: new Map(), moved: [] });
    const isPlain = (p) => p.firstChild?.nodeType === Node.TEXT_NODE && p.firstChild.data.trim() !== '';
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (n.nodeType !== Node.ELEMENT_NODE) continue;
          const plain = [n, ...n.querySelectorAll('.reader-para, .reader-piece')].filter(isPlain);
          for (const p of plain) seen.heights.set(p, p.getBoundingClientRect().height);
          seen.added += plain.length;
        }
        const was = seen.heights.get(r.target);
        if (was !== undefined && r.target.querySelector('.w')) {
          seen.heights.delete(r.target);
          if (r.target.getBoundingClientRect().height !== was) seen.moved.push(r.target.textContent.slice(0, 20));
        }
      }
    }).observe(drawn, { childList: true, subtree: true });
  });
  const box = await page.$eval('#reader-page', (b) => { const r = b.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
  await page.mouse.move(box.x, box.y);
  // A scroll in every frame, as a drag or a smooth scroll makes, however slow the frames.
  await page.evaluate(() => new Promise((resolve) => {
    const b = document.querySelector('#reader-page');
    let left = 60;
    const step = () => {
      b.scrollTop += 200;
      left -= 1;
      if (left > 0) requestAnimationFrame(step);
      else resolve();
    };
    requestAnimationFrame(step);
  }));
  await textAtRest(page);
  await eventually(() => page.$eval('#reader-page', (b) => [...b.querySelectorAll('.reader-para')].every((p) => p.querySelector('.w'))));
  const seen = await page.evaluate(() => ({ added: window.__plain.added, left: window.__plain.heights.size, moved: window.__plain.moved }));
  assert.ok(seen.added > 0, 'the scroll drew no plain text');
  assert.deepEqual(seen.moved, [], 'a paragraph changed height when it got its spans');
  const view = await textView(page);
  assert.ok(view.first > 0 && view.last > view.first && view.apart, JSON.stringify(view));
  // A click where the pointer rests reads from the word under it.
  const under = await page.evaluate(([x, y]) => Number(document.elementFromPoint(x, y)?.closest('.w')?.dataset.i ?? -1), [box.x, box.y]);
  assert.ok(under >= view.first && under <= view.last, `word ${under} under the pointer`);
  await page.mouse.click(box.x, box.y);
  await eventually(async () => (await page.textContent('#reader-progress')).includes(`word ${under + 1} of`));
  assert.deepEqual(errors, []);
  await context.close();
});

test('the head and the controls stay put while text is drawn, and a click reaches them from anywhere in the chapter', async () => {
  const { page, context } = await openLongBook(0, 'follow');
  const controls = ['#reader-back', '#mode-page', '#chap-next', '#transport', '#wpm', '#chunk', '#reader-progress'];
  const places = () => page.evaluate((sel) => sel.map((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { s, x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), shown: r.top >= 0 && r.bottom <= window.innerHeight };
  }), controls);
  // "Pause" is wider than "Play": the row may move sideways, never up or down.
  const rows = (list) => list.map(({ s, y, shown }) => ({ s, y, shown }));
  const seen = await places();
  assert.ok(seen.every((c) => c.shown), JSON.stringify(seen));
  for (const y of ['end', 20000, 0, 'end']) {
    await scrollText(page, y);
    assert.deepEqual(await places(), seen, `text at ${y}`);
  }
  // Real clicks where Play was seen: it plays, the highlight moves (and draws
  // text) while the controls stay, and it pauses.
  const play = seen.find((c) => c.s === '#transport');
  await page.mouse.click(play.x, play.y);
  await page.waitForFunction(() => document.querySelector('#transport').textContent === 'Pause');
  await page.waitForFunction(() => Number(document.querySelector('#reader-page .w.current')?.dataset.i) >= 3);
  assert.deepEqual(rows(await places()), rows(seen), 'while playing');
  await page.mouse.click(play.x, play.y);
  await page.waitForFunction(() => document.querySelector('#transport').textContent === 'Play');
  await context.close();
});

test('a reopened book shows its restored word in view in every mode, and a clicked word after going back', async () => {
  for (const mode of ['page', 'follow', 'speed']) {
    const { page, context } = await openLongBook(15000, mode);
    assert.match(await page.textContent('#reader-progress'), /word 15001 of/, mode);
    if (mode === 'speed') {
      assert.match(await page.textContent('#rsvp-display'), /p31w1/);
    } else {
      assert.equal(await page.textContent('#reader-page .w.current'), 'p31w1', mode);
      assert.ok(await inView(page, '#reader-page .w.current'), `${mode}: the restored word is in view`);
    }
    await context.close();
  }
  // Clicked deep in Page, closed and opened again.
  const { page, context } = await openLongBook(0, 'page');
  await scrollText(page, 40000);
  const { first } = await textView(page);
  await page.click(`#reader-page .w[data-i="${first + 20}"]`);
  await page.click('#reader-back');
  await settled(page);
  await openBook(page, 'Aaa Long Book');
  assert.equal(await page.$eval('#reader-page .w.current', (e) => Number(e.dataset.i)), first + 20);
  assert.ok(await inView(page, '#reader-page .w.current'));
  await context.close();
});

test('while narration plays, moves save at most once in five seconds; its end saves at once', async () => {
  const key = 'Ann Author/Narrated';
  setStored(key, { v: 1, chapter: 0, word_index: 0, mode: 'follow', updated_at: 5, audio_ms: 0 });
  const { page, context } = await classicPage();
  await openBook(page, 'Aaa Narrated');
  await page.waitForFunction(() => document.querySelector('#reader-audio').readyState >= 1);
  const saveArgs = (r) => {
    const body = r.url().endsWith('/invoke') && JSON.parse(r.postData());
    return body?.cmd === 'save_reading_state' ? body.args : null;
  };
  const saves = [];
  page.on('request', (r) => {
    const args = saveArgs(r);
    if (args) saves.push(args);
  });
  // Three seconds of audio over 1,000 timed words: every clock report moves
  // the highlight by far more than the save distance, so the first one saves.
  const movedWhilePlaying = page.waitForRequest((r) => {
    const args = saveArgs(r);
    return args !== null && args.wordIndex > 0 && args.wordIndex < NARRATED_WORDS - 1;
  });
  await page.click('#transport');
  await movedWhilePlaying;
  await page.waitForFunction(() => document.querySelector('#reader-progress').textContent.endsWith('End of chapter'));
  await settled(page);
  // The end saves through both the audio's pause and the end of the chapter.
  const whilePlaying = saves.filter((s) => s.wordIndex < NARRATED_WORDS - 1);
  assert.equal(whilePlaying.length, 1, `saves at ${saves.map((s) => s.wordIndex)}`);
  assert.equal(saves.at(-1).wordIndex, NARRATED_WORDS - 1);
  await context.close();
});

// Waits `n` display frames: the pace of quick key presses (six frames are
// about 0.1 s), not a wait for a result.
const frames = (page, n) => page.evaluate(async (count) => {
  for (let i = 0; i < count; i += 1) await new Promise((r) => requestAnimationFrame(r));
}, n);

test('quick Page Downs and Ups each move their full step, from the text or from a button', async () => {
  const { page, context, errors } = await openLongBook(15000, 'page');
  await textAtRest(page);
  const height = (await textView(page)).height;
  for (const from of ['text', 'mode button']) {
    for (const [key, sign] of [['PageDown', 1], ['PageUp', -1]]) {
      if (from === 'mode button') await page.focus('#mode-page');
      const start = await textAtRest(page);
      for (let i = 0; i < 5; i += 1) {
        await page.keyboard.press(key);
        await frames(page, 6);
      }
      const moved = sign * ((await textAtRest(page)) - start);
      assert.ok(moved >= 5 * 0.85 * height, `${from}: five quick ${key} moved ${moved}px, a screen is ${height}px`);
      assert.ok((await textView(page)).apart, `${from}: paragraphs overlap`);
    }
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('in Page mode a scroll at rest away from the word moves the position to the first whole word in view, kept on reopening', async () => {
  for (const how of ['Page Down', 'scroll bar']) {
    const { page, context, errors } = await openLongBook(0, 'page');
    await textAtRest(page);
    if (how === 'Page Down') {
      for (let i = 0; i < 5; i += 1) {
        await page.keyboard.press('PageDown');
        await textAtRest(page);
      }
    } else {
      await page.$eval('#reader-page', (box) => { box.scrollTop = 0.5 * (box.scrollHeight - box.clientHeight); });
    }
    await textAtRest(page);
    const { first } = await textView(page);
    assert.ok(first > 500, `${how}: word ${first} at the top`);
    await eventually(async () => (await page.textContent('#reader-progress')).includes(`word ${first + 1} of`));
    assert.equal(await page.$eval('#reader-page .w.current', (e) => Number(e.dataset.i)), first, how);
    await page.click('#reader-back');
    await settled(page);
    await openBook(page, 'Aaa Long Book');
    assert.match(await page.textContent('#reader-progress'), new RegExp(`word ${first + 1} of`), `${how}: reopened`);
    await textAtRest(page);
    assert.equal(await page.$eval('#reader-page .w.current', (e) => Number(e.dataset.i)), first, how);
    assert.ok(await inView(page, '#reader-page .w.current'), `${how}: the reopened word is in view`);
    assert.deepEqual(errors, []);
    await context.close();
    // A new page (as after a restart) reads the stored position.
    const again = await classicPage();
    await openBook(again.page, 'Aaa Long Book');
    assert.match(await again.page.textContent('#reader-progress'), new RegExp(`word ${first + 1} of`), `${how}: after a restart`);
    assert.ok(await inView(again.page, '#reader-page .w.current'), `${how}: in view after a restart`);
    await again.context.close();
  }
});

test('a smaller window keeps the current word in view, in Page and in Follow', async () => {
  const wordInBox = (page) => page.$eval('#reader-page .w.current', (e) => {
    const r = e.getBoundingClientRect();
    const box = e.closest('#reader-page').getBoundingClientRect();
    return r.top >= box.top - 0.5 && r.bottom <= Math.min(box.bottom, window.innerHeight) + 0.5;
  });
  for (const mode of ['page', 'follow']) {
    const { page, context } = await openLongBook(15000, mode);
    await textAtRest(page);
    if (mode === 'page') {
      // A word low in the box, clicked.
      const { last } = await textView(page);
      await page.click(`#reader-page .w[data-i="${last - 5}"]`);
      await eventually(async () => (await page.textContent('#reader-progress')).includes(`word ${last - 4} of`));
    }
    for (const size of [{ width: 1280, height: 560 }, { width: 800, height: 600 }, { width: 1280, height: 900 }]) {
      await page.setViewportSize(size);
      await textAtRest(page);
      assert.ok(await wordInBox(page), `${mode} at ${size.width} × ${size.height}: the word is out of view`);
    }
    await context.close();
  }
});
