// The classic page's library table in Chromium over the test host, on a
// small library and on one of 10,000 books: where the view goes after a
// book, a backup, Page Down and the wheel; the first rows before the
// statistics; a title of 300,000 characters, in a row and in the reader's head.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startHost, launchBrowser, openClassicPage, openPage, settled, scrollAtRest } from './harness.mjs';
import { writeFiles, writeManyBooks } from '../library-fixtures.mjs';

const HUGE = 300000;
const LONG_TITLE = `Aaa Long ${'title words '.repeat(HUGE / 11)}`.slice(0, HUGE);
const LONG_AUTHOR = 'a'.repeat(HUGE);

const hosts = {};
let browser;

before(async () => {
  browser = await launchBrowser();
  hosts.small = await startHost();
  const small = path.join(hosts.small.home, 'Quirevale Library');
  const files = {
    'Wide Writer/Long/book.txt': 'A few words.\n',
    'Wide Writer/Long/manifest.json': { title: LONG_TITLE, author: LONG_AUTHOR, publisher: 'p'.repeat(HUGE), status: 'backed-up' },
  };
  for (const n of [1, 2, 3, 4, 5]) {
    files[`Ann Author/Book ${n}/book.txt`] = `Words of book ${n}.\n`;
    files[`Ann Author/Book ${n}/manifest.json`] = { title: `Book ${n}`, author: 'Ann Author', publisher: 'Press', status: 'backed-up' };
  }
  writeFiles(small, files);
  hosts.large = await startHost();
  writeManyBooks(path.join(hosts.large.home, 'Quirevale Library'), 10000);
});
after(async () => {
  await browser?.close();
  await hosts.small?.stop();
  await hosts.large?.stop();
});

const open = (library, viewport) => openClassicPage(browser, hosts[library].origin, { viewport });
const pageAtRest = (page) => scrollAtRest(page, 'html');
// The first row wholly in view (a click on its button scrolls nothing), and its top.
const firstInView = (page) => page.evaluate(() => {
  const row = [...document.querySelectorAll('#rows tr:not(.spacer)')].find((r) => r.getBoundingClientRect().top >= 0);
  return { title: row.querySelector('.title').textContent, top: Math.round(row.getBoundingClientRect().top) };
});

test('back from a book shows the table where it was, with the same search', async () => {
  for (const [library, query, y, viewport] of [
    ['small', '', 697, { width: 1280, height: 900 }],
    ['small', 'book', 697, { width: 1280, height: 560 }],
    ['large', '', 14206, { width: 1280, height: 900 }],
    ['large', 'author 1', 14206, { width: 800, height: 600 }],
  ]) {
    const what = `${library} at ${viewport.width} × ${viewport.height}, "${query}"`;
    const { page, context, errors } = await open(library, viewport);
    await page.fill('#q', query);
    await page.evaluate((to) => window.scrollTo(0, Math.min(to, document.documentElement.scrollHeight - innerHeight)), y);
    const before = await pageAtRest(page);
    const row = await firstInView(page);
    const read = page.locator('#rows tr', { has: page.locator('.title', { hasText: row.title }) }).locator('.read-btn');
    await read.click();
    await page.waitForFunction(() => document.querySelector('#reader-progress').textContent !== '');
    await page.click('#reader-back');
    assert.equal(await page.inputValue('#q'), query, what);
    assert.ok(Math.abs((await pageAtRest(page)) - before) <= 1, `${what}: back at ${await page.evaluate(() => scrollY)}, left at ${before}`);
    assert.deepEqual(await firstInView(page), row, what);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('the backup answer shows under its button, and the page stays where it was clicked', async () => {
  for (const [library, viewport] of [
    ['small', { width: 800, height: 600 }],
    ['large', { width: 1280, height: 900 }],
    ['large', { width: 1280, height: 560 }],
  ]) {
    const what = `${library} at ${viewport.width} × ${viewport.height}`;
    const { page, context } = await open(library, viewport);
    await page.hover('#backup');
    const before = await pageAtRest(page);
    await page.click('#backup');
    await page.waitForFunction(() => document.querySelector('#backup-out').textContent.startsWith('Backup finished with failures:\n'));
    await settled(page);
    const inView = (sel) => page.$eval(sel, (e) => {
      const r = e.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= window.innerHeight + 1;
    });
    assert.ok(await inView('#backup'), `${what}: the button in view`);
    assert.ok(await inView('#backup-out'), `${what}: the answer in view`);
    // At most nudged by the answer's height and the gap above it.
    const moved = (await pageAtRest(page)) - before;
    const answer = await page.$eval('#backup-out', (e) => e.getBoundingClientRect().height + 32);
    assert.ok(Math.abs(moved) <= answer, `${what}: the page moved ${moved} px`);
    await context.close();
  }
});

test('ten quick Page Downs move ten steps, and every wheel notch its distance, deep in 10,000 rows', async () => {
  for (const viewport of [{ width: 1280, height: 900 }, { width: 1280, height: 560 }]) {
    const what = `${viewport.width} × ${viewport.height}`;
    const { page, context, errors } = await open('large', viewport);
    await page.evaluate(() => window.scrollTo(0, 14206));
    await page.mouse.move(viewport.width / 2, viewport.height / 2);
    const y0 = await pageAtRest(page);
    // The presses come at a person's quick pace: each one while the last still scrolls.
    for (let i = 0; i < 10; i += 1) {
      await page.keyboard.press('PageDown');
      await page.waitForTimeout(100);
    }
    const y1 = await pageAtRest(page);
    // A page step is seven eighths of the view, as on any page. On a loaded
    // machine headless Chromium drops a press now and then on a static page
    // too (two of ten at a load of 40): one step is let go.
    const step = Math.floor(viewport.height * 0.875);
    assert.ok(y1 - y0 >= 9 * step, `${what}: ten Page Downs moved ${y1 - y0} px of ${10 * step}`);
    for (let i = 0; i < 40; i += 1) await page.mouse.wheel(0, 100);
    assert.equal(await pageAtRest(page) - y1, 4000, `${what}: 40 notches`);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('a 300,000-character title and author take a row of a few lines, whole in the tooltip and the accessible name', async () => {
  for (const viewport of [{ width: 1280, height: 900 }, { width: 800, height: 600 }]) {
    const what = `${viewport.width} × ${viewport.height}`;
    const { page, context, errors } = await open('small', viewport);
    const row = await page.$eval('#rows tr[aria-rowindex="2"]', (tr) => {
      const cell = tr.cells[0];
      return {
        height: tr.getBoundingClientRect().height,
        next: tr.nextElementSibling.getBoundingClientRect().top - tr.getBoundingClientRect().bottom,
        shown: cell.textContent.length,
        titleTip: cell.querySelector('.title').title,
        authorTip: cell.querySelector('.author').title,
        name: cell.getAttribute('aria-label'),
        ellipsis: cell.querySelector('.title').textContent.endsWith('…'),
      };
    });
    assert.ok(row.height <= 200, `${what}: the row is ${row.height} px tall`);
    assert.ok(Math.abs(row.next) < 1, `${what}: the next row follows it`);
    assert.ok(row.shown < 1000, `${what}: ${row.shown} characters drawn`);
    assert.ok(row.ellipsis, what);
    assert.equal(row.titleTip, LONG_TITLE);
    assert.equal(row.authorTip, LONG_AUTHOR);
    assert.equal(row.name, `${LONG_TITLE} — ${LONG_AUTHOR}`);
    // A short title is drawn whole.
    assert.equal(await page.$eval('#rows tr[aria-rowindex="3"] .title', (e) => e.textContent), 'Book 1');
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test("the reader's head shows a 300,000-character title and author in a few lines, whole in their tooltips", async () => {
  for (const viewport of [{ width: 1280, height: 900 }, { width: 800, height: 600 }]) {
    const what = `${viewport.width} × ${viewport.height}`;
    const { page, context, errors } = await open('small', viewport);
    await page.click('#rows tr[aria-rowindex="2"] .read-btn');
    await page.waitForFunction(() => document.querySelector('#reader-page .w'));
    const head = await page.evaluate(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      const title = document.getElementById('reader-title');
      const author = document.getElementById('reader-author');
      return {
        title: box('reader-title').height,
        author: box('reader-author').height,
        text: box('reader-page').height,
        shown: title.textContent.length + author.textContent.length,
        ellipsis: title.textContent.endsWith('…') && author.textContent.endsWith('…'),
        titleTip: title.title,
        authorTip: author.title,
      };
    });
    assert.ok(head.title <= 2 * 28 + 1, `${what}: the title is ${head.title} px tall`);
    assert.ok(head.author <= 24, `${what}: the author is ${head.author} px tall`);
    assert.ok(head.text >= 8 * 18 * 1.65, `${what}: the text box is ${head.text} px tall`);
    assert.ok(head.shown < 1000, `${what}: ${head.shown} characters drawn`);
    assert.ok(head.ellipsis, what);
    assert.equal(head.titleTip, LONG_TITLE);
    assert.equal(head.authorTip, LONG_AUTHOR);
    // A short title is drawn whole.
    await page.click('#reader-back');
    await page.click('#rows tr[aria-rowindex="3"] .read-btn');
    await page.waitForFunction(() => document.querySelector('#reader-title').textContent === 'Book 1');
    assert.equal(await page.getAttribute('#reader-title', 'title'), 'Book 1');
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('the rows are drawn before the statistics are answered', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  let release;
  const held = new Promise((r) => { release = r; });
  let statsAsked = false;
  await context.route('**/invoke', async (route) => {
    if (JSON.parse(route.request().postData()).cmd === 'library_stats') {
      statsAsked = true;
      await held;
    }
    return route.fallback();
  });
  const { page, errors } = await openPage(browser, `${hosts.large.origin}/`, { context });
  await page.waitForFunction(() => document.querySelector('#rows .title'));
  assert.equal(await page.textContent('#count'), '–', 'the statistics are not in yet');
  release();
  await page.waitForFunction(() => document.querySelector('#count').textContent === '10000');
  assert.ok(statsAsked);
  assert.equal(await page.$eval('#rows .title', (e) => e.textContent), 'Book 00001');
  assert.deepEqual(errors, []);
  await settled(page);
  await context.close();
});

test('a keystroke that keeps every book keeps the rows drawn', async () => {
  const { page, context } = await open('large', { width: 1280, height: 900 });
  // The search box at the view's top, the first rows under it.
  await page.evaluate(() => window.scrollTo(0, document.querySelector('#q').getBoundingClientRect().top + scrollY - 8));
  await pageAtRest(page);
  await page.evaluate(() => { for (const tr of document.querySelectorAll('#rows tr:not(.spacer)')) tr.kept = true; });
  const before = await page.$$eval('#rows tr:not(.spacer)', (n) => n.length);
  await page.$eval('#q', (q) => q.focus({ preventScroll: true }));
  await page.keyboard.type('b');
  const kept = await page.$$eval('#rows tr:not(.spacer)', (n) => n.filter((tr) => tr.kept).length);
  assert.equal(kept, before);
  await page.keyboard.type('ook 0999');
  assert.deepEqual(await page.$$eval('#rows .title', (n) => n.map((e) => e.textContent.slice(0, 10))),
    Array.from({ length: 10 }, (_, i) => `Book 0999${i}`));
  await context.close();
});
