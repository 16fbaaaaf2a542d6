// The classic page and its reader in Chromium, over the test host, on a
// library the test writes; positions are checked in "reading-state.json".
// Each case has a host of its own (its own HOME, library and reading state),
// so a case that fails, or leaves a save on its way, leaves nothing to the next.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { eventually, startHost, launchBrowser, openClassicPage, settled } from './harness.mjs';
import { epub, silentMp3, words, writeFiles } from '../library-fixtures.mjs';

let host;
let browser;
let library;
let stateFile;
const contexts = new Set();

const SPOKEN_TIMING = JSON.stringify({ words: [
  { w: 0, start: 0, end: 0.3 },
  { w: 2, start: 0.4, end: 0.7 },
  { w: 5, start: 0.9, end: 1.2 },
  { w: 8, start: 1.6, end: 1.9 },
] });

const LIBRARY = () => ({
  'Ann Author/Epub Book/book.epub': epub([
    { title: 'Opening', paragraphs: ['One\u2014two three--four five', 'six seven'] },
    { title: 'Middle', paragraphs: [words(120, 'm')] },
    { title: 'Ending', paragraphs: ['Last words here.'] },
  ]),
  'Ann Author/Epub Book/manifest.json': {
    title: 'Epub Book', author: 'Ann Author', publisher: 'North Press', published: '2001', status: 'backed-up',
  },
  'Bob Writer/plain text/book.txt': `${words(130, 't')}\n`,
  'Bob Writer/plain text/manifest.json': { title: 'plain text', author: 'Bob Writer', publisher: 'Own', status: 'backed-up' },
  'Cy Voice/Spoken Book/book.epub': epub([
    { title: 'Heard', paragraphs: [words(10, 'h')] },
    { title: 'Unheard', paragraphs: [words(10, 'u')] },
  ]),
  'Cy Voice/Spoken Book/audiobook/book.mp3': silentMp3(2),
  'Cy Voice/Spoken Book/audiobook/chapter-01.mp3': silentMp3(3),
  'Cy Voice/Spoken Book/audiobook/chapter-01.timing.json': SPOKEN_TIMING,
  'Cy Voice/Spoken Book/manifest.json': { title: 'Spoken Book', author: 'Cy Voice', publisher: '', status: 'queued' },
});

before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});
beforeEach(async () => {
  host = await startHost();
  library = path.join(host.home, 'Quirevale Library');
  stateFile = path.join(host.home, '.config', 'com.quirevale.app', 'reading-state.json');
  writeFiles(library, LIBRARY());
});
afterEach(async () => {
  // A case that failed left its page open, maybe with a call held: close it
  // without waiting for the page.
  for (const context of contexts) await context.closeNow();
  contexts.clear();
  await host.stop();
});

const stored = (key) => {
  try {
    return JSON.parse(readFileSync(stateFile, 'utf8'))[key] ?? null;
  } catch {
    return null;
  }
};
const setStored = (key, value) => {
  let all = {};
  try { all = JSON.parse(readFileSync(stateFile, 'utf8')); } catch { /* none yet */ }
  all[key] = value;
  mkdirSync(path.dirname(stateFile), { recursive: true });
  writeFileSync(stateFile, JSON.stringify(all));
};
async function classicPage() {
  const opened = await openClassicPage(browser, host.origin);
  contexts.add(opened.context);
  opened.context.on('close', () => contexts.delete(opened.context));
  return opened;
}

const titles = (page) => page.$$eval('#rows .title', (n) => n.map((e) => e.textContent));
const text = (page, sel) => page.textContent(sel);
const classes = (page, sel) => page.getAttribute(sel, 'class');

async function openBook(page, title) {
  await page.locator('#rows tr', { has: page.locator('.title', { hasText: title }) }).locator('.read-btn').click();
  await page.waitForFunction(() => document.querySelector('#reader-progress').textContent !== ''
    || document.querySelector('#reader-page .empty'));
}

// Answers chosen commands from the test instead of the host, or holds them back.
async function intercept(page, handlers) {
  await page.route('**/invoke', async (route) => {
    const { cmd, args } = JSON.parse(route.request().postData());
    const handler = handlers[cmd];
    if (!handler) return route.fallback();
    const action = await handler(args);
    if (action && 'err' in action) return route.fulfill({ json: { err: action.err } });
    return route.fallback();
  });
}
// Saves are not awaited by the page: retry a check on the stored state until it holds.
const storedAs = (key, fields, expected) =>
  eventually(() => {
    const s = stored(key);
    assert.deepEqual(fields.map((f) => s?.[f]), expected);
    return s;
  });

test('the start page texts before any load', async () => {
  const html = await (await fetch(`${host.origin}/index.html`)).text();
  assert.match(html, /<b id="count">–<\/b> backed up/);
  assert.match(html, /<span id="dest-current">—<\/span>/);
  assert.match(html, /Loading library…/);
  assert.match(html, /<h1>Quire<span>vale<\/span><\/h1>/);
});

test('library table, header statistics and the destination line', async () => {
  const { page, context, errors } = await classicPage();
  assert.deepEqual(await titles(page), ['Epub Book', 'Spoken Book', 'plain text']);
  assert.equal(await text(page, '#count'), '2');
  // The style sheet object model prints six digits of the unrounded width.
  assert.equal(await page.$eval('#barfill', (e) => e.style.width), '66.6667%');
  assert.equal(await text(page, '#libpath'), library);
  assert.equal(await text(page, '#dest-current'), library);
  assert.equal(await page.inputValue('#dest-input'), library);

  const cells = await page.$$eval('#rows tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
  assert.deepEqual(cells[0], ['Epub BookAnn Author', 'backed-upCloud: not synced', 'EPUB ', 'North Press · 2001', 'Read']);
  assert.deepEqual(cells[1], ['Spoken BookCy Voice', 'queuedCloud: not synced', 'EPUB AUDIO', '', 'ReadAudiobook available']);
  assert.equal(await page.$eval('#rows .cloud-book-state', (e) => e.dataset.cloudBook), 'Ann Author/Epub Book');
  // The account menu sits in the header after the statistics.
  assert.equal(await page.$eval('header > :last-child', (e) => e.matches('details') && e.querySelector('summary').textContent), 'Account');
  assert.equal(await page.$$eval('link[rel=stylesheet]', (n) => n.filter((l) => l.href.endsWith('/cloud-account.css')).length), 1);
  assert.equal(await page.$eval('#rows .status', (e) => getComputedStyle(e).color), 'rgb(123, 216, 143)');
  assert.equal(await page.$eval('body', (e) => getComputedStyle(e).backgroundColor), 'rgb(30, 30, 30)');
  assert.deepEqual(errors, []);
  await context.close();
});

test('search: untrimmed, case-folded, title or author', async () => {
  const { page, context } = await classicPage();
  for (const [query, expected] of [
    [' ', ['Epub Book', 'Spoken Book', 'plain text']],
    ['PLAIN', ['plain text']],
    ['cy voice', ['Spoken Book']],
    ['b b', ['Epub Book']],
    ['', ['Epub Book', 'Spoken Book', 'plain text']],
  ]) {
    await page.fill('#q', query);
    assert.deepEqual(await titles(page), expected, JSON.stringify(query));
  }
  await page.fill('#q', 'nothing like it');
  assert.equal(await text(page, '#rows td.empty'), 'No books match.');
  await context.close();
});

test('a failed statistics call alone shows the library as unavailable', async () => {
  const { page, context } = await classicPage();
  await intercept(page, { library_stats: () => ({ err: 'stats broke' }) });
  await page.click('#refresh');
  await page.waitForFunction(() => document.querySelector('#rows td.empty'));
  assert.equal(await text(page, '#rows td.empty'), 'Library unavailable.');
  assert.equal(await page.getAttribute('#rows td.empty', 'colspan'), '5');
  assert.equal(await text(page, '#count'), '2');
  // The earlier books stay for a search.
  await page.fill('#q', 'spoken');
  assert.deepEqual(await titles(page), ['Spoken Book']);
  await context.close();
});

test('a load answered after a later one is dropped', async () => {
  const { page, context } = await classicPage();
  let first = true;
  let answerFirst;
  const firstHeld = new Promise((r) => { answerFirst = r; });
  await intercept(page, {
    list_books: async () => {
      if (first) {
        first = false;
        await firstHeld;
        return { err: 'late failure' };
      }
      return null;
    },
  });
  await page.click('#refresh');
  await page.click('#refresh');
  // The later load has its answers and has drawn; only the first's book list is still held.
  await page.waitForFunction(() => window.__qvPendingInvokes === 1);
  answerFirst();
  await settled(page);
  assert.deepEqual(await titles(page), ['Epub Book', 'Spoken Book', 'plain text']);
  await context.close();
});

test('destination: blanks are refused without a command; a saved one reloads the header', async () => {
  const { page, context } = await classicPage();
  const calls = [];
  page.on('request', (r) => { if (r.url().endsWith('/invoke')) calls.push(JSON.parse(r.postData()).cmd); });
  await page.fill('#dest-input', '   ');
  await page.click('#dest-set');
  assert.equal(await text(page, '#dest-msg'), 'Enter a destination folder path first.');
  assert.equal(await classes(page, '#dest-msg'), 'dest-msg error');
  assert.deepEqual(calls, []);

  const other = path.join(host.home, 'Other Library');
  mkdirSync(other);
  await page.fill('#dest-input', `  ${other} `);
  await page.click('#dest-set');
  await page.waitForFunction((p) => document.querySelector('#libpath').textContent === p, other);
  assert.equal(await text(page, '#dest-msg'), `Destination saved: ${other}`);
  assert.equal(await classes(page, '#dest-msg'), 'dest-msg success');
  assert.equal(await text(page, '#dest-current'), other);
  assert.equal(await text(page, '#count'), '0');
  assert.equal(await page.$eval('#barfill', (e) => e.style.width), '0px');
  assert.equal(await text(page, '#rows td.empty'), 'No books match.');

  await page.fill('#dest-input', library);
  await page.click('#dest-set');
  await page.waitForFunction((p) => document.querySelector('#libpath').textContent === p, library);
  await context.close();
});

test('import: one good and one bad path, then the library reloads', async () => {
  const { page, context } = await classicPage();
  await page.click('#import-files');
  assert.equal(await text(page, '#import-msg'), 'Enter at least one file path first.');
  assert.equal(await classes(page, '#import-msg'), 'dest-msg error');

  const source = path.join(host.home, 'New Import.txt');
  writeFileSync(source, 'Imported words.\n');
  const missing = path.join(host.home, 'missing.epub');
  await page.fill('#import-paths', `${source}\r\n\n  ${missing}  \n`);
  await page.click('#import-files');
  await page.waitForFunction(() => document.querySelectorAll('#import-results li').length === 2);
  assert.equal(await text(page, '#import-msg'), '1 imported, 1 skipped.');
  assert.equal(await classes(page, '#import-msg'), 'dest-msg error');
  const items = await page.$$eval('#import-results li', (n) => n.map((e) => [e.className, e.textContent]));
  assert.deepEqual(items[0], ['success', `${source}: Imported`]);
  assert.equal(items[1][0], 'error');
  assert.ok(items[1][1].startsWith(`${missing}: `));
  assert.equal(await page.inputValue('#import-paths'), missing);
  assert.equal(await page.isDisabled('#import-files'), false);
  await page.waitForFunction(() => [...document.querySelectorAll('#rows .title')].some((e) => e.textContent === 'New Import'));
  // The reload's statistics come after its rows are drawn.
  await page.waitForFunction(() => document.querySelector('#count').textContent !== '2');
  assert.equal(await text(page, '#count'), '3');
  await context.close();
});

test('a failed backup shows the native text in view and reloads the library', async () => {
  const { page, context } = await classicPage();
  // Short enough that the output starts below the fold.
  await page.setViewportSize({ width: 1280, height: 400 });
  let lists = 0;
  page.on('request', (r) => { if (r.url().endsWith('/invoke') && JSON.parse(r.postData()).cmd === 'list_books') lists += 1; });
  await page.click('#backup');
  await page.waitForFunction(() => document.querySelector('#backup-out').textContent.startsWith('Backup finished with failures:\n'));
  const out = await text(page, '#backup-out');
  assert.ok(out.length > 'Backup finished with failures:\n'.length);
  await eventually(() => assert.equal(lists, 1));
  await settled(page);
  assert.ok(await page.$eval('#backup-out', (e) => {
    const r = e.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight + 1;
  }), 'the output is in view');
  await context.close();
});

test('page mode: chapters, word clicks, keys, chapter moves, saves and restore', async () => {
  const key = 'Ann Author/Epub Book';
  const { page, context, errors } = await classicPage();
  await openBook(page, 'Epub Book');
  assert.equal(await page.isVisible('#library-view'), false);
  assert.equal(await text(page, '#reader-title'), 'Epub Book');
  assert.equal(await text(page, '#reader-author'), 'Ann Author');
  assert.deepEqual(await page.$$eval('#chap-select option', (n) => n.map((o) => [o.value, o.textContent])),
    [['0', '1. Opening'], ['1', '2. Middle'], ['2', '3. Ending']]);
  assert.equal(await text(page, '#chap-label'), '1/3 · Opening');
  assert.equal(await page.isDisabled('#chap-prev'), true);
  assert.equal(await page.isVisible('#transport'), false);
  assert.deepEqual(await page.$$eval('#reader-page .w', (n) => n.map((e) => e.textContent)),
    ['One', 'two', 'three', 'four', 'five', 'six', 'seven']);
  assert.equal(await text(page, '#reader-progress'), 'Chapter 1 of 3 · Opening · word 1 of 7');
  assert.equal(await page.getAttribute('#mode-page', 'aria-selected'), 'true');

  await page.keyboard.press('ArrowLeft');
  assert.equal(await text(page, '#reader-progress'), 'Chapter 1 of 3 · Opening · word 1 of 7');
  await page.click('#reader-page .w[data-i="4"]');
  assert.equal(await text(page, '#reader-page .w.current'), 'five');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  assert.equal(await text(page, '#reader-progress'), 'Chapter 1 of 3 · Opening · word 7 of 7');
  assert.equal(await page.$$eval('#reader-page .w.current', (n) => n.length), 1);
  assert.equal(stored(key), null, 'neither clicks nor keys within 50 words save');

  await page.click('#chap-next');
  await page.waitForFunction(() => document.querySelector('#chap-label').textContent === '2/3 · Middle');
  const s = await storedAs(key, ['chapter', 'word_index', 'mode', 'audio_ms'], [1, 0, 'page', 0]);
  assert.ok(s.updated_at > 0);

  // 49 words from the last save: none; the 50th: one, and it is the only one.
  const saves = [];
  await intercept(page, { save_reading_state: (args) => { saves.push(args.wordIndex); } });
  await page.click('#reader-page .w[data-i="49"]');
  assert.equal(stored(key).word_index, 0);
  await page.click('#reader-page .w[data-i="50"]');
  await storedAs(key, ['word_index'], [50]);
  await settled(page);
  assert.deepEqual(saves, [50]);

  await page.selectOption('#chap-select', '2');
  await page.waitForFunction(() => document.querySelector('#chap-label').textContent === '3/3 · Ending');
  assert.equal(await page.isDisabled('#chap-next'), true);
  await page.click('#reader-back');
  assert.equal(await page.isVisible('#library-view'), true);
  await storedAs(key, ['chapter'], [2]);

  await openBook(page, 'Epub Book');
  assert.equal(await text(page, '#chap-label'), '3/3 · Ending');
  assert.equal(await page.inputValue('#chap-select'), '2');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a stored chapter past the end opens the last one; an unknown mode opens Page', async () => {
  setStored('Ann Author/Epub Book', { v: 1, chapter: 9, word_index: 1, mode: 'scroll', updated_at: 5, audio_ms: 0 });
  const { page, context } = await classicPage();
  await openBook(page, 'Epub Book');
  assert.equal(await text(page, '#reader-progress'), 'Chapter 3 of 3 · Ending · word 2 of 3');
  assert.equal(await page.getAttribute('#mode-page', 'class'), 'active');
  await context.close();
});

test('a new book saves updated_at 0 at its start; a mode change keeps the time', async () => {
  const key = 'Bob Writer/plain text';
  const { page, context } = await classicPage();
  await openBook(page, 'plain text');
  await page.click('#mode-page');
  await storedAs(key, ['word_index', 'updated_at'], [0, 0]);
  await page.click('#reader-page .w[data-i="60"]');
  const moved = await storedAs(key, ['word_index'], [60]);
  assert.ok(moved.updated_at > 0);
  await page.click('#mode-speed');
  await storedAs(key, ['word_index', 'mode', 'updated_at'], [60, 'speed', moved.updated_at]);
  await context.close();
});

test('speed mode: chunks, focal letter, the floor pace and the end of chapter', async () => {
  const key = 'Ann Author/Epub Book';
  const { page, context } = await classicPage();
  await openBook(page, 'Epub Book');
  await page.click('#mode-speed');
  assert.equal(await page.isVisible('#reader-page'), false);
  assert.equal(await page.isVisible('#reader-speed'), true);
  assert.equal(await text(page, '#follow-status'), 'Speed reader — no audio, paced by WPM.');
  assert.equal(await text(page, '#rsvp-display'), 'One two three');
  assert.equal(await text(page, '#rsvp-display .orp'), 'w');
  assert.equal(await text(page, '#rsvp-progress'), 'Chapter 1 of 3 · Opening · word 1 of 7');

  await page.click('.wpm-preset[data-wpm="800"]');
  assert.equal(await text(page, '#wpm-val'), '800 WPM');
  assert.equal(await page.inputValue('#wpm'), '800');
  await page.$eval('#wpm', (e) => { e.value = '1000'; e.dispatchEvent(new Event('input')); });
  assert.equal(await text(page, '#wpm-val'), '1000 WPM');

  const flashes = [];
  await page.exposeFunction('__flash', (t) => flashes.push(t));
  await page.evaluate(() => new MutationObserver(() => window.__flash(document.querySelector('#rsvp-display').textContent))
    .observe(document.querySelector('#rsvp-display'), { childList: true, subtree: true, characterData: true }));
  await page.click('#transport');
  await page.waitForFunction(() => document.querySelector('#reader-progress').textContent.endsWith('End of chapter'));
  assert.equal(await text(page, '#transport'), 'Play');
  assert.deepEqual([...new Set(flashes)], ['One two three', 'four five six', 'seven']);
  assert.equal(await text(page, '#rsvp-display'), 'seven');
  await storedAs(key, ['chapter', 'word_index', 'mode'], [0, 6, 'speed']);

  await page.selectOption('#chunk', '1');
  assert.equal(await text(page, '#rsvp-display'), 'seven');
  await page.check('#auto-advance');
  await page.click('#transport');
  await page.waitForFunction(() => document.querySelector('#chap-label').textContent === '2/3 · Middle');
  // Speed starts again by itself in the next chapter.
  await page.waitForFunction(() => document.querySelector('#transport').textContent === 'Pause');
  await page.click('#transport');
  await context.close();
});

test('follow mode without audio is paced by WPM', async () => {
  const { page, context } = await classicPage();
  await openBook(page, 'Epub Book');
  assert.equal(await text(page, '#chap-label'), '1/3 · Opening');
  await page.click('.wpm-preset[data-wpm="800"]');
  await page.click('#mode-follow');
  assert.equal(await text(page, '#follow-badge'), 'Estimated highlighting — no narration timing');
  assert.equal(await page.getAttribute('#follow-badge', 'data-grade'), 'estimated');
  assert.equal(await classes(page, '#follow-badge'), 'follow-badge grade-estimated');
  assert.equal(await text(page, '#follow-status'), 'No audiobook for this book; highlight is paced by WPM.');
  assert.equal(await page.isVisible('#reader-audio'), false);
  assert.equal(await page.isVisible('#rate-wrap'), false);
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.querySelector('#reader-progress').textContent.endsWith('End of chapter'));
  assert.equal(await text(page, '#reader-page .w.current'), 'seven');
  await storedAs('Ann Author/Epub Book', ['word_index', 'mode'], [6, 'follow']);
  await context.close();
});

test('opening a book that fails clears the previous chapters at once', async () => {
  writeFiles(library, {
    'Dee Broken/Bad Text/book.txt': Buffer.from([0x66, 0xff, 0xfe, 0x0a]),
    'Dee Broken/Bad Text/manifest.json': { title: 'Bad Text', author: 'Dee Broken', status: 'backed-up' },
  });
  const { page, context } = await classicPage();
  await openBook(page, 'Epub Book');
  await page.click('#reader-back');
  await openBook(page, 'Bad Text');
  assert.match(await text(page, '#reader-page .empty'), /^Could not open this book: Could not read book\.txt: /);
  assert.equal(await page.$$eval('#chap-select option', (n) => n.length), 0);
  assert.equal(await text(page, '#chap-label'), '');
  assert.equal(await text(page, '#reader-progress'), '');
  // No chapter control can act without chapters.
  for (const control of ['#chap-prev', '#chap-next', '#chap-select']) assert.equal(await page.isDisabled(control), true, control);
  await context.close();
});

test('chapters answered for a book already left are dropped', async () => {
  const { page, context } = await classicPage();
  let answerEpub;
  const epubHeld = new Promise((r) => { answerEpub = r; });
  await intercept(page, {
    get_book_chapters: async (args) => { if (args.titleDir === 'Epub Book') await epubHeld; },
  });
  await page.locator('#rows tr', { has: page.locator('.title', { hasText: 'Epub Book' }) }).locator('.read-btn').click();
  await page.click('#reader-back');
  await openBook(page, 'plain text');
  // The book left gets its chapters only now, after the next one has drawn.
  answerEpub();
  await settled(page);
  assert.equal(await text(page, '#reader-title'), 'plain text');
  assert.deepEqual(await page.$$eval('#chap-select option', (n) => n.map((o) => o.textContent)), ['1. Chapter 1']);
  await context.close();
});

test('no position is saved before the stored one is applied', async () => {
  const key = 'Bob Writer/plain text';
  // Without its own time the stored entry reads as updated_at 0, which a 0/0 save would replace.
  setStored(key, { v: 1, chapter: 0, word_index: 77, mode: 'page' });
  const { page, context } = await classicPage();
  let release;
  const held = new Promise((r) => { release = r; });
  const saves = [];
  await intercept(page, {
    get_reading_state: () => held,
    save_reading_state: (args) => { saves.push(args.wordIndex); },
  });
  await page.locator('#rows tr', { has: page.locator('.title', { hasText: 'plain text' }) }).locator('.read-btn').click();
  await page.waitForFunction(() => document.querySelectorAll('#chap-select option').length === 1);
  await page.click('#mode-speed');
  await page.keyboard.press('ArrowRight');
  assert.equal(stored(key).word_index, 77);
  release();
  await page.waitForFunction(() => document.querySelector('#reader-progress').textContent.includes('word 78 of 130'));
  // Every save the page made, then or since, starts from the stored place.
  await settled(page);
  assert.ok(saves.every((w) => w >= 77), `saves at ${saves}`);
  assert.ok(stored(key).word_index >= 77);
  await context.close();
});

test('saves reach the store one after another, the last one made wins', async () => {
  const key = 'Bob Writer/plain text';
  setStored(key, { v: 1, chapter: 0, word_index: 5, mode: 'page', updated_at: 1000, audio_ms: 0 });
  const { page, context } = await classicPage();
  await openBook(page, 'plain text');
  let first = true;
  let reached;
  const firstReached = new Promise((r) => { reached = r; });
  let answerFirst;
  const firstHeld = new Promise((r) => { answerFirst = r; });
  await intercept(page, {
    save_reading_state: async () => {
      if (first) {
        first = false;
        reached();
        await firstHeld;
      }
    },
  });
  await page.click('#mode-speed');
  await page.click('#mode-follow');
  // The first save is held until the second has been made; then both land.
  await firstReached;
  answerFirst();
  await settled(page);
  await storedAs(key, ['word_index', 'mode', 'updated_at'], [5, 'follow', 1000]);
  await context.close();
});

// Chapter audio: an object URL of the answer's bytes, under the page's policy.
const audioState = (page) => page.$eval('#reader-audio', (a) => ({
  src: a.src, time: a.currentTime, duration: a.duration, paused: a.paused, ready: a.readyState, rate: a.playbackRate,
}));
const currentWord = (page) => page.$eval('#reader-page .w.current', (e) => Number(e.dataset.i)).catch(() => null);

test('follow with chapter audio: word timing drives the highlight, pause saves the audio time', async () => {
  const key = 'Cy Voice/Spoken Book';
  const { page, context, errors } = await classicPage();
  const violations = [];
  await page.exposeFunction('__violation', (v) => violations.push(v));
  await page.evaluate(() => document.addEventListener('securitypolicyviolation', (e) => window.__violation(e.violatedDirective)));
  await openBook(page, 'Spoken Book');
  await page.click('#mode-follow');
  await page.waitForFunction(() => document.querySelector('#reader-audio').readyState >= 1);
  const a = await audioState(page);
  assert.match(a.src, /^blob:/);
  assert.ok(Math.abs(a.duration - 3) < 0.2, `duration ${a.duration}`);
  assert.equal(await page.isVisible('#rate-wrap'), true);
  assert.equal(await text(page, '#follow-badge'), 'Word timing · narration sidecar');
  assert.equal(await classes(page, '#follow-badge'), 'follow-badge grade-word');
  assert.equal(await text(page, '#follow-status'), 'Highlight follows the narration timing file.');

  await page.click('#transport');
  await page.waitForFunction(() => document.querySelector('#transport').textContent === 'Pause');
  // Timed words 0, 2, 5 and 8 start at 0, 0.4, 0.9 and 1.6 s; the words between are never lit.
  const lit = new Set();
  await page.exposeFunction('__lit', (i) => lit.add(i));
  await page.evaluate(() => new MutationObserver(() => window.__lit(document.querySelector('#reader-page .w.current')?.dataset.i))
    .observe(document.querySelector('#reader-page'), { subtree: true, attributes: true, attributeFilter: ['class'] }));
  await page.waitForFunction(() => ['5', '8'].includes(document.querySelector('#reader-page .w.current')?.dataset.i));
  await page.click('#transport');
  await page.waitForFunction(() => document.querySelector('#transport').textContent === 'Play');
  const { time } = await audioState(page);
  const word = time >= 1.6 ? 8 : 5;
  await storedAs(key, ['chapter', 'word_index', 'mode', 'audio_ms'], [0, word, 'follow', Math.trunc(time * 1000)]);
  for (const i of lit) assert.ok(['0', '2', '5', '8'].includes(i), `lit ${i}`);
  assert.deepEqual(violations, []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a click on an untimed word seeks to the last timed word before it', async () => {
  const { page, context } = await classicPage();
  await openBook(page, 'Spoken Book');
  await page.click('#mode-follow');
  await page.waitForFunction(() => document.querySelector('#reader-audio').readyState >= 1);
  await page.click('#reader-page .w[data-i="4"]');
  await page.waitForFunction(() => Math.abs(document.querySelector('#reader-audio').currentTime - 0.4) < 0.01);
  await page.waitForFunction(() => document.querySelector('#reader-page .w.current')?.dataset.i === '2');
  await page.click('#reader-page .w[data-i="8"]');
  await page.waitForFunction(() => Math.abs(document.querySelector('#reader-audio').currentTime - 1.6) < 0.01);
  assert.equal(await currentWord(page), 8);
  // A mode press saves now, so closing leaves no save on its way.
  await page.click('#mode-follow');
  await context.close();
});

test('a restored audio time starts the chapter audio there', async () => {
  setStored('Cy Voice/Spoken Book', { v: 1, chapter: 0, word_index: 8, mode: 'follow', updated_at: 10, audio_ms: 1700 });
  const { page, context } = await classicPage();
  await openBook(page, 'Spoken Book');
  await page.waitForFunction(() => document.querySelector('#reader-audio').readyState >= 1);
  await page.waitForFunction(() => Math.abs(document.querySelector('#reader-audio').currentTime - 1.7) < 0.01);
  assert.equal(await currentWord(page), 8);
  assert.equal(await page.getAttribute('#mode-follow', 'aria-selected'), 'true');
  await context.close();
});

// The audio control's timeline moved to 1.25 s (word 6, index 5) at one
// moment of the chapter audio's start: before its metadata, as it comes,
// during the muted moment (its play and its playing) and as it pauses.
test('a seek at any moment of the audio start wins over the restored time, and the highlight follows it', async () => {
  const cases = [
    ...['loadstart', 'loadedmetadata', 'play', 'playing', 'pause'].map((at) => ({ at, restoredMs: 0, word: 0 })),
    ...['loadstart', 'loadedmetadata', 'play'].map((at) => ({ at, restoredMs: 1700, word: 8 })),
  ];
  const key = 'Cy Voice/Spoken Book';
  for (const { at, restoredMs, word } of cases) {
    const name = `at ${at}, restored ${restoredMs} ms`;
    setStored(key, { v: 1, chapter: 0, word_index: word, mode: 'follow', updated_at: 10, audio_ms: restoredMs });
    const { page, context, errors } = await classicPage();
    // Heard after the reader's own listeners, as the control's seek would be.
    await page.evaluate((event) => {
      const a = document.querySelector('#reader-audio');
      a.addEventListener(event, () => {
        if (window.__sought === undefined && a.getAttribute('src')) {
          window.__sought = { muted: a.muted };
          a.currentTime = 1.25;
        }
      });
    }, at);
    await openBook(page, 'Spoken Book');
    // At rest: played, paused, unmuted and no seek under way.
    await page.waitForFunction(() => {
      const a = document.querySelector('#reader-audio');
      return window.__sought && a.played.length > 0 && a.paused && !a.muted && !a.seeking;
    });
    const { time } = await audioState(page);
    assert.ok(Math.abs(time - 1.25) < 0.01, `${name}: the audio at ${time} s`);
    assert.match(await text(page, '#reader-progress'), /word 6 of 10$/, name);
    await page.waitForFunction(() => document.querySelector('#reader-page .w.current')?.dataset.i === '5');
    if (['play', 'playing'].includes(at)) assert.equal(await page.evaluate(() => window.__sought.muted), true, `${name}: in the moment`);
    // The reader hears its own Play and Pause from there.
    await page.click('#transport');
    await page.waitForFunction(() => document.querySelector('#transport').textContent === 'Pause');
    await page.click('#transport');
    await page.waitForFunction(() => document.querySelector('#transport').textContent === 'Play');
    const saved = await eventually(() => {
      const s = stored(key);
      return s.audio_ms >= 1250 && s.word_index >= 5 && s;
    });
    assert.ok(saved.audio_ms < 2000, `${name}: saved ${saved.audio_ms} ms`);
    assert.deepEqual(errors, [], name);
    await context.close();
  }
});

test('a restored Follow position holds after another book, an early clock report and a dropped seek', async () => {
  setStored('Ann Author/Epub Book', { v: 1, chapter: 0, word_index: 2, mode: 'speed', updated_at: 5, audio_ms: 0 });
  setStored('Cy Voice/Spoken Book', { v: 1, chapter: 0, word_index: 8, mode: 'follow', updated_at: 10, audio_ms: 1700 });
  const { page, context } = await classicPage();
  // As WebKit with GStreamer may do: a new source reports time 0 before its
  // metadata, and the first seek asked for it is dropped.
  await page.evaluate(() => {
    const a = document.querySelector('#reader-audio');
    const time = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
    let dropped = false;
    Object.defineProperty(a, 'currentTime', {
      configurable: true,
      get() { return time.get.call(this); },
      set(v) {
        if (!dropped && v > 0) dropped = true;
        else time.set.call(this, v);
      },
    });
    a.addEventListener('loadstart', () => a.dispatchEvent(new Event('timeupdate')));
  });
  await openBook(page, 'Epub Book');
  assert.equal(await page.getAttribute('#mode-speed', 'aria-selected'), 'true');
  await page.click('#reader-back');
  await openBook(page, 'Spoken Book');
  await page.waitForFunction(() => Math.abs(document.querySelector('#reader-audio').currentTime - 1.7) < 0.01);
  assert.equal(await currentWord(page), 8);
  assert.match(await text(page, '#reader-progress'), /word 9 of 10$/);
  await page.click('#transport');
  await page.waitForFunction(() => document.querySelector('#transport').textContent === 'Pause');
  await page.click('#transport');
  await page.waitForFunction(() => document.querySelector('#transport').textContent === 'Play');
  const saved = await storedAs('Cy Voice/Spoken Book', ['chapter', 'word_index', 'mode'], [0, 8, 'follow']);
  assert.ok(saved.audio_ms >= 1700, `audio_ms ${saved.audio_ms}`);
  await context.close();
});

test("another chapter's fallback to the book's main file counts as no audio", async () => {
  const key = 'Cy Voice/Spoken Book';
  const { page, context } = await classicPage();
  await openBook(page, 'Spoken Book');
  await page.click('#mode-follow');
  await page.waitForFunction(() => document.querySelector('#reader-audio').readyState >= 1);
  const audioAnswers = [];
  page.on('response', async (r) => {
    if (r.url().endsWith('/invoke') && JSON.parse(r.request().postData()).cmd === 'get_book_audio') {
      audioAnswers.push((await r.json()).ok?.filename);
    }
  });
  await page.click('#chap-next');
  await page.waitForFunction(() => document.querySelector('#chap-label').textContent === '2/2 · Unheard');
  await eventually(() => assert.deepEqual(audioAnswers, ['book.mp3']));
  assert.equal(await page.isVisible('#reader-audio'), false);
  assert.equal(await page.isVisible('#rate-wrap'), false);
  assert.equal(await page.getAttribute('#reader-audio', 'src'), null);
  assert.equal(await text(page, '#follow-badge'), 'Estimated highlighting — no narration timing');
  assert.equal(await text(page, '#follow-status'), 'Highlight is paced by WPM.');
  await page.click('.wpm-preset[data-wpm="800"]');
  await page.click('#transport');
  await page.waitForFunction(() => document.querySelector('#reader-progress').textContent.endsWith('End of chapter'));
  await storedAs(key, ['chapter', 'word_index', 'mode', 'audio_ms'], [1, 9, 'follow', 0]);
  await context.close();
});

test('an audio answer that arrives after the mode changed is dropped', async () => {
  const { page, context } = await classicPage();
  await openBook(page, 'Spoken Book');
  let asked;
  const audioAsked = new Promise((r) => { asked = r; });
  let release;
  const held = new Promise((r) => { release = r; });
  await intercept(page, { get_book_audio: () => { asked(); return held; } });
  await page.click('#mode-follow');
  await audioAsked;
  await page.click('#mode-page');
  release();
  await settled(page);
  assert.equal(await page.isVisible('#reader-audio'), false);
  assert.equal(await page.getAttribute('#reader-audio', 'src'), null);
  await context.close();
});

test('rates and words per minute follow each other while audio is loaded', async () => {
  const { page, context } = await classicPage();
  await openBook(page, 'Spoken Book');
  await page.click('#mode-follow');
  // A fresh source takes its rate once its muted moment is over.
  await page.waitForFunction(() => {
    const a = document.querySelector('#reader-audio');
    return a.readyState >= 1 && a.played.length > 0 && a.paused && !a.muted;
  });
  await page.selectOption('#rate', '1.5');
  assert.equal(await text(page, '#wpm-val'), '600 WPM');
  assert.equal((await audioState(page)).rate, 1.5);
  await page.click('.wpm-preset[data-wpm="220"]');
  assert.equal(await page.inputValue('#rate'), '0.75');
  assert.equal((await audioState(page)).rate, 0.55);
  await context.close();
});

test('the queue panel sits in its host and follows a batch to its end', async () => {
  const { page, context, errors } = await classicPage();
  const panel = page.locator('#library-view > #e3-library-host > section.e3-library');
  assert.equal(await panel.getAttribute('aria-label'), 'Amazon library and conversion queue');
  assert.equal(await panel.locator('tbody').textContent(), 'No synced books. Load the offline fixture to try the queue.');
  // Its style sheet is the page's own link; the account styles stay a single link.
  assert.equal(await panel.evaluate((s) => getComputedStyle(s).borderTopLeftRadius), '12px');
  assert.equal(await page.$$eval('link[rel=stylesheet]', (n) => n.filter((l) => l.href.endsWith('/cloud-account.css')).length), 1);

  await host.invoke('acknowledge_local_only_convert');
  await panel.getByRole('button', { name: 'Load 5-book dev fixture' }).click();
  await page.waitForFunction(() => document.querySelector('.e3-status').textContent
    === 'Five synthetic books loaded. No account needed to browse.');
  const bar = panel.getByRole('progressbar', { name: 'The Synthetic Odyssey conversion progress' });
  const row = panel.locator('tr[data-asin="B00FAKE001"]');
  await host.holdQueue();
  await row.getByRole('button', { name: 'Convert' }).click();
  await page.waitForFunction(() => document.querySelector('.e3-summary').textContent.startsWith('Queue running · 0/1 processed'));
  // Polling shows the book between its first and last step, where it is held.
  await host.holdQueue(1);
  await page.waitForFunction(() => {
    const v = document.querySelector('tr[data-asin="B00FAKE001"] progress')?.value;
    return v > 0 && v < 100;
  });
  await host.releaseQueue();
  await page.waitForFunction(() => document.querySelector('.e3-summary').textContent
    === 'Batch complete · 1/1 processed · 1 done · 0 already done (skipped) · 0 failed (skipped)');
  assert.equal(await bar.evaluate((b) => b.value), 100);
  assert.equal(await row.locator('td').nth(1).textContent(), 'Fixture done (simulated)');
  assert.equal(await row.locator('td').nth(2).textContent(), ' 100%');
  // The library table beside it is untouched by the queue.
  assert.deepEqual(await titles(page), ['Epub Book', 'Spoken Book', 'plain text']);
  assert.deepEqual(errors, []);
  await context.close();
});
