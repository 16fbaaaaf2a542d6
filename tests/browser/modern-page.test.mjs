// The modern page from the real asset table, driven in Chromium against the
// test host over a library this test writes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { eventually, startHost, launchBrowser, openPage, settled } from './harness.mjs';

let host;
let browser;
let library;
let stateFile;

function put(rel, content) {
  const path = join(library, rel);
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, content);
}

const manifest = (title, author, status) => JSON.stringify({ title, author, status });
const FOXTROT = 'Foxtrot starts with seven plain words here.\n\nIts second paragraph is not in the chapters.\n';
const DELTA = 'Delta opens here with several plain words.\n\nThe second paragraph keeps going, and going, to the end.\n';

before(async () => {
  host = await startHost();
  browser = await launchBrowser();
  library = join(host.home, 'Quirevale Library');
  stateFile = join(host.home, '.config', 'com.quirevale.app', 'reading-state.json');
  put('Ann Author/Alpha Tale/book.txt', 'Alpha words.\n');
  put('Ann Author/Alpha Tale/manifest.json', manifest('Alpha Tale', 'Ann Author', 'backed-up'));
  const png = join(host.home, 'cover.png');
  execFileSync('convert', ['-size', '4x6', 'xc:#a33', png]);
  put('Ann Author/Alpha Tale/cover.png', readFileSync(png));
  put('Bob Writer/Beta Story/book.txt', 'Beta words.\n');
  put('Bob Writer/Beta Story/manifest.json', manifest('Beta Story', 'Bob Writer', 'queued'));
  put('Cy Voice/Gamma Audio/book.txt', 'Gamma words.\n');
  put('Cy Voice/Gamma Audio/manifest.json', manifest('Gamma Audio', 'Cy Voice', 'backed-up'));
  put('Cy Voice/Gamma Audio/audiobook/book.mp3', Buffer.alloc(64, 1));
  put('Dee Reader/Delta Long/book.txt', DELTA);
  put('Dee Reader/Delta Long/manifest.json', manifest('Delta Long', 'Dee Reader', 'backed-up'));
});
after(async () => {
  await browser?.close();
  await host?.stop();
});

// Records the commands the page sends and lets a test answer some itself.
async function track(context, fakes = {}) {
  const calls = [];
  await context.route('**/invoke', async (route) => {
    const { cmd, args } = JSON.parse(route.request().postData());
    calls.push(cmd);
    const fake = fakes[cmd];
    if (fake) {
      const answer = await fake(args);
      if (answer !== undefined) return route.fulfill({ contentType: 'application/json', body: JSON.stringify(answer) });
    }
    return route.continue();
  });
  return calls;
}

async function modernPage(query = '', fakes, { clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.addInitScript({ content: readFileSync(new URL('./bridge.js', import.meta.url), 'utf8') });
  const calls = await track(context, fakes);
  const page = await context.newPage();
  if (clock) await page.clock.install();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(`${host.origin}/reader-app.html${query}`);
  return { page, context, calls, errors };
}

const session = (page) =>
  page.evaluate(() => {
    const s = window.quirevale.getSession();
    return s && { id: s.book.id, token: s.state.token, mode: s.state.mode };
  });

test('boot and routes: library first, then read, convert and narration, the brand returns', async () => {
  const { page, context, errors } = await modernPage();
  await page.waitForSelector('.book-object');
  assert.equal(await page.getAttribute('body', 'data-route'), 'library');
  assert.equal(await page.getAttribute('.app-nav [data-route="library"]', 'aria-current'), 'page');
  assert.equal(await page.getAttribute('.app-nav [data-route="read"]', 'aria-current'), 'false');
  await page.click('.app-nav [data-route="read"]');
  assert.equal(await page.textContent('#app h1'), 'One book. Three ways to read.');
  assert.equal(await page.getAttribute('.app-nav [data-route="read"]', 'class'), 'selected');
  assert.equal(await page.textContent('.rail-item.active .rail-label'), '🎧 Read Studio');
  await page.click('.app-nav [data-route="convert"]');
  assert.equal(await page.locator('#app .workspace-main .quirevale-convert').count(), 1);
  await page.click('.rail-item:has-text("Narration preparation")');
  assert.equal(await page.getAttribute('body', 'data-route'), 'narration');
  assert.equal(await page.locator('#app .workspace-main .narration-room').count(), 1);
  await page.click('.app-brand');
  assert.equal(await page.getAttribute('body', 'data-route'), 'library');
  assert.ok(!page.url().includes('#'));

  // The sample from the start view; leaving and coming back keeps the place.
  await page.click('.app-nav [data-route="read"]');
  await page.click('text=Try original sample');
  await page.waitForSelector('#app.reader-root');
  assert.equal(await page.textContent('.reader-title'), 'The Reading Room');
  await page.click('.reader-tok[data-i="12"]');
  await page.click('.app-nav [data-route="library"]');
  assert.equal(await page.locator('#app.reader-root').count(), 0);
  await page.click('.app-nav [data-route="read"]');
  assert.deepEqual(await session(page), { id: 'sample:reading-room', token: 12, mode: 'page' });
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('quirevale.reader.sample:reading-room'))).state.token, 12);
  assert.deepEqual(errors, []);
  await context.close();
});

test('with sample=1 the reader opens at once and the library is never loaded', async () => {
  const { page, context, calls, errors } = await modernPage('?sample=1');
  await page.waitForSelector('#app.reader-root');
  assert.equal(await page.getAttribute('body', 'data-route'), 'read');
  assert.equal(await page.textContent('.reader-window-status'), 'Passage 1 of 1 · Paragraph 1 of 3');
  await page.click('.reader-mode:text("Speed")');
  await page.click('.reader-play');
  await page.waitForFunction(() => window.quirevale.getSession().state.token > 0);
  await page.click('.reader-play');
  await page.click('.reader-mode:text("Follow")');
  assert.equal(await page.isVisible('.reader-follow'), true);
  assert.ok(!calls.includes('list_books'));
  assert.ok(!calls.includes('library_stats'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('appearance: preview, cancel, apply, restore after reload, export and import', async () => {
  const { page, context, errors } = await modernPage('?sample=1');
  await page.waitForSelector('#app.reader-root');
  const skin = () => page.getAttribute('html', 'data-skin');
  await page.click('#appearance');
  assert.deepEqual(await page.locator('.skin-choice .skin-caption').allTextContents(), [
    'Optical glass · bottom transport', 'Nickel console · side transport', 'Raised keys · compact deck']);
  assert.equal(await page.getAttribute('.skin-choice.selected', 'data-choice'), 'folio-glass');
  await page.click('.skin-choice[data-choice="precision-deck"]');
  assert.equal(await skin(), 'precision-deck');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.documentElement.dataset.skin === 'folio-glass');
  assert.equal(await page.isVisible('#appearance-dialog'), false);
  await page.click('#appearance');
  await page.click('.skin-choice[data-choice="pocket-console"]');
  await page.click('#apply-skin');
  assert.equal(await page.textContent('#app-message'), 'Skin applied. Reading position preserved.');
  assert.equal(await page.isVisible('#appearance-dialog'), false);
  // The status belongs to the room where the skin was applied.
  await page.click('.app-nav [data-route="convert"]');
  assert.equal(await page.textContent('#app-message'), '');
  await page.reload();
  await page.waitForSelector('#app.reader-root');
  assert.equal(await skin(), 'pocket-console');

  await page.click('#appearance');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-skin')]);
  assert.equal(download.suggestedFilename(), 'pocket-console.skin.json');
  const exported = JSON.parse(readFileSync(await download.path(), 'utf8'));
  assert.equal(exported.id, 'pocket-console');

  const mine = { ...exported, id: 'night-ink', name: 'Night Ink' };
  // The file is read asynchronously: wait for the line to change.
  const skinSays = (before) =>
    page.waitForFunction((t) => document.getElementById('skin-message').textContent !== t, before);
  await page.setInputFiles('#skin-file', { name: 'mine.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(mine)) });
  await skinSays('');
  assert.equal(await page.textContent('#skin-message'), 'Previewing Night Ink. Apply to keep it.');
  assert.equal(await skin(), 'night-ink');
  await page.click('#cancel-skin');
  assert.equal(await skin(), 'pocket-console');
  await page.click('#appearance');
  await page.setInputFiles('#skin-file', { name: 'big.json', mimeType: 'application/json', buffer: Buffer.alloc(65537, 32) });
  await skinSays('');
  assert.equal(await page.textContent('#skin-message'), 'Skin JSON must be under 64 KB.');
  await page.setInputFiles('#skin-file', { name: 'bad.json', mimeType: 'application/json', buffer: Buffer.from('{"schema":"x"}') });
  await skinSays('Skin JSON must be under 64 KB.');
  assert.match(await page.textContent('#skin-message'), /^Unknown skin pack property|^Unsupported skin schema/);
  assert.equal(await skin(), 'pocket-console');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a local text file opens, joins the shelf and keeps its position across a reload', async () => {
  const { page, context, errors } = await modernPage();
  await page.waitForSelector('.book-object');
  const text = 'Notes begin here.\n\nA second thought follows the first one.\n';
  const file = { name: 'Notes.TXT', mimeType: 'text/plain', buffer: Buffer.from(text) };
  await page.setInputFiles('#text-file', file);
  await page.waitForSelector('#app.reader-root');
  assert.equal(await page.textContent('.reader-title'), 'Notes');
  await page.click('.reader-tok[data-i="5"]');
  const key = `quirevale.reader.import:Notes.TXT:${text.length}`;
  assert.equal(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), key)).state.token, 5);

  // Nothing readable: the page's own message, and the open book stays.
  await page.setInputFiles('#text-file', { name: 'blank.txt', mimeType: 'text/plain', buffer: Buffer.from('  \n\n ') });
  await page.waitForFunction(() => document.getElementById('app-message').textContent !== '');
  assert.equal(await page.textContent('#app-message'), 'This text file has no readable words.');
  assert.equal(await page.getAttribute('#app-message', 'class'), 'app-message is-error');
  assert.equal((await session(page)).token, 5);

  await page.click('.app-nav [data-route="library"]');
  const card = page.locator('.book-object', { has: page.locator('.cover-title:text-is("Notes")') });
  assert.equal(await card.locator('.book-state').textContent(), 'Imported text');
  await page.click('.rail-item:has-text("Reading")');
  assert.equal(await page.locator('.book-object').count(), 1);

  await page.reload();
  await page.waitForSelector('.book-object');
  assert.equal(await page.locator('.cover-title:text-is("Notes")').count(), 0);
  await page.setInputFiles('#text-file', file);
  await page.waitForSelector('#app.reader-root');
  assert.equal((await session(page)).token, 5);
  assert.deepEqual(errors, []);
  await context.close();
});

test('library: shelves, covers once, search, filters, inspector and a failed reload', async () => {
  let failList = false;
  const { page, context, calls, errors } = await modernPage('', {
    list_books: () => (failList ? { err: 'disk gone' } : undefined),
  });
  await page.waitForSelector('.book-object');
  assert.deepEqual(await page.locator('.book-object').evaluateAll((cards) => cards.map((c) => c.getAttribute('aria-label'))), [
    'Alpha Tale — Ann Author', 'Beta Story — Bob Writer', 'Delta Long — Dee Reader', 'Gamma Audio — Cy Voice']);
  assert.equal(await page.textContent('.section-detail'), '4 books · 3 backed up locally');
  await page.waitForSelector('.book-cover.has-art[data-cover-state="loaded"]');
  assert.equal(await page.getAttribute('.book-object:nth-child(2) .book-cover', 'data-cover-state'), 'missing');
  assert.equal(await page.textContent('.book-object:nth-child(2) .book-state'), 'queued');
  assert.equal(await page.getAttribute('.book-object:nth-child(2) .book-state', 'class'), 'book-state state-pending');
  assert.equal(await page.textContent('.book-object:nth-child(1) .cloud-book-state'), 'Cloud: not synced');
  const railCount = (label) => page.textContent(`.rail-item:has-text("${label}") .rail-count`);
  assert.equal(await railCount('Library Shelf'), '4');
  assert.equal(await railCount('Narration preparation'), '1');
  assert.equal(await railCount('Audio Ready'), '1');
  assert.equal(await railCount('Needs Attention'), '1');
  assert.equal(await page.textContent('.rail-share'), '75%');

  // The search spans the end of the title and the start of the author.
  await page.fill('.library-search', 'TALE ann');
  assert.equal(await page.locator('.book-object').count(), 1);
  await page.fill('.library-search', 'nothing like it');
  assert.equal(await page.textContent('.shelf-empty'), 'No books match your search.');
  await page.fill('.library-search', '');
  const covers = () => calls.filter((c) => c === 'get_book_cover').length;
  assert.equal(covers(), 4);

  await page.click('.rail-item:has-text("Audio Ready")');
  assert.deepEqual(await page.locator('.cover-title').allTextContents(), ['Gamma Audio']);
  await page.click('.rail-item:has-text("All Books")');
  assert.equal(covers(), 4);

  // Inspecting replaces the inspector without redrawing the shelf.
  await page.click('.book-inspect[aria-label="Inspect Beta Story"]');
  assert.equal(await page.textContent('.inspector-dock .inspector-title'), 'Beta Story');
  assert.equal(await page.textContent('.inspector-row:has-text("Source") dd'), 'Bob Writer/Beta Story');
  assert.equal(await page.textContent('.inspector-row:has-text("Available formats") dd'), 'TXT');
  assert.equal(await page.getAttribute('.book-object.is-selected', 'aria-label'), 'Beta Story — Bob Writer');
  assert.equal(await page.getAttribute('.inspector-dock', 'aria-label'), 'Selected book inspector');

  await page.click('.library-options summary');
  await page.click('.library-options-menu >> text=Refresh library');
  await eventually(() => covers() === 8);
  await page.waitForSelector('.book-cover.has-art[data-cover-state="loaded"]');

  // A failed reload keeps the books, with the banner and the plain message.
  failList = true;
  await page.click('.library-options summary');
  await page.click('.library-options-menu >> text=Refresh library');
  await page.waitForSelector('.library-banner');
  assert.equal(await page.textContent('.library-banner span'), 'Library unavailable: disk gone');
  assert.equal(await page.textContent('#app-message'), 'Library could not be loaded: disk gone');
  assert.equal(await page.locator('.book-object').count(), 4);
  failList = false;
  await page.click('text=Retry loading library');
  await page.waitForFunction(() => !document.querySelector('.library-banner'));
  assert.equal(await page.textContent('#app-message'), '');
  assert.deepEqual(errors, []);
  await context.close();
});

test('first-run panel: choose a folder, then use it', async () => {
  let chosen = false;
  const picked = join(host.home, 'Chosen Library');
  mkdirSync(picked, { recursive: true });
  const { page, context, errors } = await modernPage('', {
    // The real store stays as it is for the other tests.
    library_stats: () => ({ ok: { backedUp: 0, libraryPath: chosen ? picked : '', total: 0 } }),
    list_books: () => ({ ok: [] }),
    pick_library_destination: () => ({ ok: picked }),
    set_destination: ({ path }) => {
      chosen = path === picked;
      return { ok: path };
    },
  });
  await page.waitForSelector('.first-run');
  assert.equal(await page.textContent('.first-run h2'), 'Choose where your books are saved');
  assert.equal(await page.textContent('.destination-path'), 'Choose a folder to continue.');
  assert.equal(await page.isDisabled('text=Use this folder'), true);
  await page.click('text=Choose library folder');
  await page.waitForSelector('text=Choose another folder');
  assert.equal(await page.textContent('.destination-path'), picked);
  await page.click('text=Use this folder');
  await page.waitForSelector('.library-workspace');
  assert.equal(await page.textContent('#app-message'), 'Library destination saved.');
  assert.equal(await page.textContent('.rail-path'), picked);
  assert.deepEqual(errors, []);
  await context.close();
});

test('positions: kept locally and natively, restored after reload; opening rewrites nothing', async () => {
  const { page, context, errors } = await modernPage();
  await page.waitForSelector('.book-object');
  await page.click('.book-cover[aria-label="Read Delta Long"]');
  await page.waitForSelector('#app.reader-root');
  assert.equal(await page.textContent('#app-message'), '');
  assert.equal((await session(page)).id, 'library:Dee Reader/Delta Long');
  await page.click('.reader-tok[data-i="9"]');
  // Token 9 is "paragraph": chapter 0, word 9 of the TXT export's one chapter.
  await page.waitForFunction(async () => {
    const s = await window.__QUIREVALE__.core.invoke('get_reading_state', { authorDir: 'Dee Reader', titleDir: 'Delta Long' });
    return s && s.word_index === 9;
  });
  const local = JSON.parse(await page.evaluate(() => localStorage.getItem('quirevale.reader.library:Dee Reader/Delta Long')));
  assert.equal(local.state.token, 9);
  assert.equal(local.word_index, 9);
  assert.match(local.revision, /^sha256-[0-9a-f]{64}$/);

  // After a reload, the book opens at `token`, and leaving writes nothing
  // natively: leaving saves at once, and had it written, the write would
  // have landed once every call is answered.
  const reopensAt = async (token) => {
    const before = readFileSync(stateFile, 'utf8');
    await page.reload();
    await page.waitForSelector('.book-object');
    await page.click('.book-cover[aria-label="Read Delta Long"]');
    await page.waitForSelector('#app.reader-root');
    assert.equal((await session(page)).token, token);
    await page.click('.app-nav [data-route="library"]');
    await settled(page);
    assert.equal(readFileSync(stateFile, 'utf8'), before);
  };
  // With the native record this page stored beside the local one: the same place.
  await reopensAt(9);

  // A newer native position wins over the local one on the next opening.
  const later = local.updated_at + 60000;
  await host.invoke('save_reading_state', {
    authorDir: 'Dee Reader', titleDir: 'Delta Long', chapter: 0, wordIndex: 3, mode: 'page',
    revision: local.revision, updatedAt: later, audioMs: 0,
  });
  await reopensAt(3);
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('quirevale.reader.library:Dee Reader/Delta Long'))).updated_at, later);
  assert.deepEqual(errors, []);
  await context.close();
});

test('without native words native positions are neither applied nor written; the warning stays', async () => {
  const alpha = { authorDir: 'Ann Author', titleDir: 'Alpha Tale' };
  await host.invoke('save_reading_state', {
    ...alpha, chapter: 0, wordIndex: 1, mode: 'speed', revision: null, updatedAt: Date.now() + 3600000, audioMs: 0,
  });
  const stored = await host.invoke('get_reading_state', alpha);
  const { page, context, errors } = await modernPage('', { get_book_chapters: () => ({ err: 'chapters broke' }) });
  await page.waitForSelector('.book-object');
  await page.click('.book-cover[aria-label="Read Alpha Tale"]');
  await page.waitForSelector('#app.reader-root');
  assert.equal(await page.textContent('#app-message'),
    'Chapter metadata unavailable. Using the text section outline. chapters broke');
  assert.deepEqual(await session(page), { id: 'library:Ann Author/Alpha Tale', token: 0, mode: 'page' });
  await page.click('.reader-tok[data-i="1"]');
  await page.click('.app-nav [data-route="library"]');
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('quirevale.reader.library:Ann Author/Alpha Tale'))).state.token, 1);
  assert.deepEqual(await host.invoke('get_reading_state', alpha), stored);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a native paragraph missing from the text ends native positions, found at opening or after it', async () => {
  const foxtrot = { authorDir: 'Fay Mapper', titleDir: 'Foxtrot Gap' };
  // A book of this case alone, so the other cases' shelves stay as they are.
  put('Fay Mapper/Foxtrot Gap/book.txt', FOXTROT);
  put('Fay Mapper/Foxtrot Gap/manifest.json', manifest('Foxtrot Gap', 'Fay Mapper', 'backed-up'));
  // The first paragraph is the text's, seven words; the second is not in it.
  const chapters = () => ({ ok: [{ title: 'Chapter 1', paragraphs: ['Foxtrot starts with seven plain words here.', 'A paragraph the text does not hold.'] }] });
  const cases = [
    // Nothing stored: the opening maps only the first paragraph, the rest fails after the first frame.
    { stored: null, token: 0 },
    // Stored past the first paragraph: the failure is found while opening, and the book opens at its start.
    { stored: 9, token: 0 },
  ];
  for (const { stored, token } of cases) {
    if (stored !== null) {
      await host.invoke('save_reading_state', {
        ...foxtrot, chapter: 0, wordIndex: stored, mode: 'page', revision: null, updatedAt: Date.now(), audioMs: 0,
      });
    }
    const before = await host.invoke('get_reading_state', foxtrot);
    const { page, context, errors } = await modernPage('', { get_book_chapters: (args) => (args.titleDir === 'Foxtrot Gap' ? chapters() : undefined) });
    await page.waitForSelector('.book-object');
    await page.click('.book-cover[aria-label="Read Foxtrot Gap"]');
    await page.waitForSelector('#app.reader-root');
    await page.waitForFunction(
      () => document.querySelector('#app-message').textContent ===
        'Cloud reading position unavailable: Native chapter text cannot be mapped to reading progress',
    );
    assert.equal((await session(page)).token, token, `stored ${stored}`);
    await page.click('.reader-tok[data-i="8"]');
    await page.click('.app-nav [data-route="library"]');
    await settled(page);
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('quirevale.reader.library:Fay Mapper/Foxtrot Gap'))).state.token, 8);
    assert.deepEqual(await host.invoke('get_reading_state', foxtrot), before, `stored ${stored}: nothing written natively`);
    assert.deepEqual(errors, []);
    await context.close();
  }
  rmSync(join(library, 'Fay Mapper'), { recursive: true });
});

test('a failed position read opens the book at its local place; with a failed text it leaves no stray rejection', async () => {
  const { page, context, errors } = await modernPage('', {
    get_reading_state: () => ({ err: 'state broke' }),
    read_book_text: (args) => (args.titleDir === 'Beta Story' ? { err: 'text broke' } : undefined),
  });
  await page.waitForSelector('.book-object');
  const open = async (title) => {
    await page.click(`.book-cover[aria-label="Read ${title}"]`);
    await page.waitForFunction(() => document.querySelector('#app.reader-root') || document.querySelector('#app-message.is-error'));
  };
  await open('Delta Long');
  assert.equal(await page.textContent('#app-message'), 'Reading position could not be restored: state broke');
  assert.equal((await session(page)).token, 0);
  await page.click('.reader-tok[data-i="5"]');
  await page.click('.app-nav [data-route="library"]');
  await open('Delta Long');
  assert.equal((await session(page)).token, 5);
  await page.click('.app-nav [data-route="library"]');
  await open('Beta Story');
  assert.equal(await page.textContent('#app-message'), 'Could not open Beta Story: text broke');
  // A rejection the page never handled is reported at the end of its task: one
  // more task, and the answer of this call comes after any such report.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.deepEqual(errors, []);
  await context.close();
});

test('a book the reader refuses asks for nothing more than its text', async () => {
  // One byte over the reader's limit: the text command refuses it unread.
  put('Hal Heavy/Too Large/book.txt', Buffer.alloc(8 * 1024 * 1024 + 1, 'a'));
  put('Hal Heavy/Too Large/manifest.json', manifest('Too Large', 'Hal Heavy', 'backed-up'));
  try {
    const { page, context, calls, errors } = await modernPage();
    await page.waitForSelector('.book-cover[aria-label="Read Too Large"]');
    await settled(page);
    const before = calls.length;
    await page.click('.book-cover[aria-label="Read Too Large"]');
    await page.waitForSelector('#app-message.is-error');
    assert.equal(await page.textContent('#app-message'),
      'Could not open Too Large: This text export is too large for this reader (8 MB maximum).');
    await settled(page);
    assert.deepEqual(calls.slice(before), ['read_book_text']);
    assert.equal(await page.getAttribute('body', 'data-route'), 'library');
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    rmSync(join(library, 'Hal Heavy'), { recursive: true, force: true });
  }
});

test('the Amazon connection dialog loads the queue panel on first open and keeps it', async () => {
  const { page, context, calls, errors } = await modernPage();
  const loads = [];
  page.on('request', (r) => { if (r.url().endsWith('/e3-library.mjs')) loads.push(r.url()); });
  await page.waitForSelector('.book-object');
  assert.equal(await page.locator('.e3-library').count(), 0);
  assert.equal(calls.includes('queue_status_snapshot'), false);
  assert.equal(await page.locator('link[rel=stylesheet][href$="/e3-library.css"]').count(), 1);

  const openDialog = async () => {
    await page.click('.library-options summary');
    await page.click('.library-options-menu >> text=Amazon connection');
    await page.waitForFunction(() => document.querySelector('dialog.connection-dialog')?.open);
  };
  await openDialog();
  const panel = page.locator('dialog.connection-dialog .connection-body > section.e3-library');
  await panel.waitFor();
  await eventually(() => calls.includes('queue_status_snapshot'));
  // The call was made; its answer draws the table a moment later.
  await page.waitForFunction(() => document.querySelector('dialog.connection-dialog .e3-library tbody')?.textContent);
  assert.equal(await panel.locator('tbody').textContent(), 'No synced books. Load the offline fixture to try the queue.');
  await panel.getByRole('button', { name: 'Load 5-book dev fixture' }).click();
  await page.waitForFunction(() => document.querySelector('.e3-status')?.textContent
    === 'Five synthetic books loaded. No account needed to browse.');
  assert.equal(await panel.locator('tr[data-asin]').count(), 5);

  await page.click('.dialog-close[aria-label="Close Amazon connection"]');
  assert.equal(await page.evaluate(() => document.querySelector('dialog.connection-dialog').open), false);
  await openDialog();
  assert.equal(await page.locator('.e3-library').count(), 1);
  assert.equal(await panel.locator('tr[data-asin]').count(), 5);
  assert.equal(loads.length, 1);
  assert.deepEqual(errors, []);
  await context.close();
});

test('while a book plays its position is saved at most once per five seconds; pause, chapter move, close and leaving save at once', async () => {
  const words = (n, w) => Array.from({ length: n }, (_, i) => `${w}${i}`).join(' ');
  put('Eve Player/Echo Long/book.txt', `Chapter One\n\n${words(400, 'one')}.\n\nChapter Two\n\n${words(400, 'two')}.\n`);
  put('Eve Player/Echo Long/manifest.json', manifest('Echo Long', 'Eve Player', 'backed-up'));
  const key = 'quirevale.reader.library:Eve Player/Echo Long';
  try {
    const { page, context, calls, errors } = await modernPage('', undefined, { clock: true });
    await page.waitForSelector('.book-object');
    await page.click('.book-cover[aria-label="Read Echo Long"]');
    await page.waitForSelector('#app.reader-root');
    await page.evaluate((k) => {
      window.__writes = 0;
      const set = Storage.prototype.setItem;
      Storage.prototype.setItem = function (name, value) {
        if (name === k) window.__writes += 1;
        return set.call(this, name, value);
      };
    }, key);
    const writes = () => page.evaluate(() => window.__writes);
    const natives = () => calls.filter((c) => c === 'save_reading_state').length;
    const stored = async () => JSON.parse(await page.evaluate((k) => localStorage.getItem(k), key)).state.token;
    const token = async () => (await session(page)).token;

    await page.click('.reader-mode:text("Speed")');
    await eventually(() => natives() === 1);
    await page.clock.pauseAt(Date.now() + 60000);
    const [w0, n0] = [await writes(), natives()];
    await page.click('.reader-play');
    // 300 words a minute in threes: about 57 words in 11.5 s, one save per word before.
    await page.clock.runFor(11500);
    assert.ok((await token()) > 40);
    assert.ok((await writes()) - w0 >= 1 && (await writes()) - w0 <= 2, `local writes ${(await writes()) - w0}`);
    await eventually(() => natives() - n0 >= 1);
    assert.ok(natives() - n0 <= 2, `native saves ${natives() - n0}`);

    await page.click('.reader-play');
    assert.equal(await stored(), await token());
    await eventually(() => natives() - n0 >= 2);
    // The save is seen as it leaves the page; the store has it only once it has landed.
    const local = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), key)).word_index;
    await eventually(async () => assert.equal(
      (await host.invoke('get_reading_state', { authorDir: 'Eve Player', titleDir: 'Echo Long' })).ok.word_index, local));

    await page.click('.reader-play');
    await page.clock.runFor(1000);
    await page.click('.reader-chapter-next');
    assert.equal(await stored(), 402);
    assert.equal(await token(), 402);
    await page.clock.runFor(1300);
    await page.click('.reader-back');
    assert.equal(await stored(), await token());
    assert.ok((await token()) > 402);

    await page.click('.app-nav [data-route="read"]');
    await page.click('.reader-play');
    await page.clock.runFor(1300);
    const left = await token();
    await page.goto(`${host.origin}/reader-app.html?sample=1`);
    assert.equal(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), key)).state.token, left);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    rmSync(join(library, 'Eve Player'), { recursive: true, force: true });
  }
});

test('Precision Deck at 1280 px: the transport column holds its controls, and the chosen mode stands out', async () => {
  const { page, context, errors } = await modernPage('?sample=1');
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.waitForSelector('#app.reader-root');
  await page.evaluate(() => window.quirevale.applySkin('precision-deck'));
  for (const mode of ['Page', 'Speed', 'Follow']) {
    await page.click(`.reader-mode:text("${mode}")`);
    const look = await page.evaluate(() => {
      const box = document.querySelector('.reader-transport').getBoundingClientRect();
      const inner = box.right - parseFloat(getComputedStyle(document.querySelector('.reader-transport')).paddingRight);
      const cut = [...document.querySelectorAll('.reader-transport button, .reader-transport select, .reader-transport input')]
        .filter((n) => n.checkVisibility() && n.getBoundingClientRect().right > inner + 0.5)
        .map((n) => n.textContent || n.getAttribute('aria-label'));
      const face = (n) => getComputedStyle(n).backgroundImage;
      const modes = [...document.querySelectorAll('.reader-mode')];
      const chosen = modes.find((b) => b.getAttribute('aria-pressed') === 'true');
      return { cut, distinct: modes.filter((b) => b !== chosen).every((b) => face(b) !== face(chosen)) };
    });
    assert.deepEqual(look, { cut: [], distinct: true }, mode);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('a native word the opening estimated wrongly is shown where the map puts it, once it is mapped', async () => {
  // The native chapter leaves out the text's one heading and cuts a later
  // paragraph in two: the counts agree, so the opening counts tokens, one
  // short; the map then finds the word one token on.
  const paragraphs = Array.from({ length: 300 }, (_, i) => `Para ${i} words here.`);
  const text = [paragraphs[0], 'Heading', ...paragraphs.slice(1)].join('\n\n');
  const native = [...paragraphs.slice(0, 30), 'Para 30', 'words here.', ...paragraphs.slice(31)];
  put('Gil Count/Shifted Words/book.txt', text);
  put('Gil Count/Shifted Words/manifest.json', manifest('Shifted Words', 'Gil Count', 'backed-up'));
  const args = { authorDir: 'Gil Count', titleDir: 'Shifted Words' };
  const token = 4 * 270 + 2; // "270", word 1 of paragraph 270
  try {
    await host.invoke('save_reading_state', {
      ...args, chapter: 0, wordIndex: 4 * 270 + 1, mode: 'page',
      revision: `sha256-${createHash('sha256').update(text).digest('hex')}`, updatedAt: Date.now(), audioMs: 0,
    });
    const before = readFileSync(stateFile, 'utf8');
    const { page, context, errors } = await modernPage('', {
      get_book_chapters: (a) => (a.titleDir === 'Shifted Words' ? { ok: [{ title: 'Chapter 1', paragraphs: native }] } : undefined),
    });
    await page.click('.book-cover[aria-label="Read Shifted Words"]');
    await page.waitForFunction((t) => window.quirevale.getSession()?.state.token === t, token);
    await page.waitForFunction((t) => {
      const r = document.querySelector(`#app .reader-tok[data-i="${t}"]`)?.getBoundingClientRect();
      const b = document.querySelector('#app .reader-body').getBoundingClientRect();
      return r && r.top >= b.top && r.bottom <= b.bottom;
    }, token);
    assert.equal(await page.textContent(`#app .reader-tok[data-i="${token}"]`), '270');
    assert.equal(await page.textContent('#app-message'), '');
    await page.waitForFunction((t) => JSON.parse(localStorage.getItem('quirevale.reader.library:Gil Count/Shifted Words')).state.token === t, token);
    await page.click('.app-nav [data-route="library"]');
    await settled(page);
    assert.equal(readFileSync(stateFile, 'utf8'), before, 'the same native word: nothing written');
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    rmSync(join(library, 'Gil Count'), { recursive: true, force: true });
  }
});

test('a native position past repeated wrapped paragraphs opens at its word', async () => {
  // A licence-like text: the wrapped paragraph's joined form stands later
  // on one line, which must not be taken for its first copy.
  const wrapped = 'Everyone is permitted to copy\nand distribute verbatim copies.';
  const text = `${wrapped}\n\nNO WARRANTY\n\n${wrapped}\n\nNO WARRANTY\n\n${wrapped.replace('\n', ' ')}\n\nThe end of these terms.\n`;
  put('Eve Clerk/Rights Twice/book.txt', text);
  put('Eve Clerk/Rights Twice/manifest.json', manifest('Rights Twice', 'Eve Clerk', 'backed-up'));
  const args = { authorDir: 'Eve Clerk', titleDir: 'Rights Twice' };
  try {
    // Word 12 of the one native chapter: "is" in the second copy.
    await host.invoke('save_reading_state', {
      ...args, chapter: 0, wordIndex: 12, mode: 'page',
      revision: `sha256-${createHash('sha256').update(text).digest('hex')}`, updatedAt: Date.now(), audioMs: 0,
    });
    const { page, context, errors } = await modernPage();
    await page.click('.book-cover[aria-label="Read Rights Twice"]');
    await page.waitForSelector('#app .reader-tok[data-i="12"]');
    assert.equal(await page.textContent('#app-message'), '');
    assert.deepEqual(await session(page), { id: 'library:Eve Clerk/Rights Twice', token: 12, mode: 'page' });
    assert.equal(await page.textContent('#app .reader-tok[data-i="12"]'), 'is');
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    rmSync(join(library, 'Eve Clerk'), { recursive: true, force: true });
  }
});
