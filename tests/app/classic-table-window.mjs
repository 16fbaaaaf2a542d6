// The classic page's library table and reader head in the real application
// window (WebKitGTK under Xvfb), on a library of 10,000 books and one whose
// title and author run to 300,000 characters; real keys, wheel and clicks
// through xdotool, read back through WebKit's remote inspector. At 1280 ×
// 900, 900 × 560 and 800 × 600:
//  - ten Page Down presses 0.1 s apart, deep in the table, move as far as
//    ten single presses;
//  - 40 wheel notches move the table as far as a static table holding every
//    row at once;
//  - the reader's head shows the long title and author in a few lines, and
//    leaves the text box the room it has under a short title.
// Screenshots go to OUT_DIR. Run inside a virtual display:
//   xvfb-run -a -s "-screen 0 1400x1000x24" node tests/app/classic-table-window.mjs APP OUT_DIR
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { startApp } from './inspector.mjs';
import { PAGE_REST, addStaticTable, pageDowns, showTable } from './library-window.mjs';
import { REST, resizeWindow, until, xdotool } from './window-scroll.mjs';
import { homeEnv } from '../xvfb-app.mjs';
import { writeFiles, writeManyBooks } from '../library-fixtures.mjs';

const [app, out = tmpdir()] = process.argv.slice(2);
if (!app || !process.env.DISPLAY) {
  console.error('usage (in a virtual display): node classic-table-window.mjs APP [OUT_DIR]');
  process.exit(2);
}
const SIZES = [[1280, 900], [900, 560], [800, 600]];
const DEEP_PX = 14000;
const PRESSES = 10;
const NOTCHES = 40;
const HUGE = 300000;
const LONG_TITLE = `Aaa Long ${'title words '.repeat(HUGE / 11)}`.slice(0, HUGE);
const LONG_AUTHOR = 'a'.repeat(HUGE);

const home = mkdtempSync(path.join(tmpdir(), 'qv-table-window-'));
const library = path.join(home, 'Quirevale Library');
writeManyBooks(library, 10000);
writeFiles(library, {
  'Wide Writer/Long/book.txt': 'A few words.\n',
  'Wide Writer/Long/manifest.json': { title: LONG_TITLE, author: LONG_AUTHOR, publisher: 'Press', status: 'backed-up' },
});

const step = (text) => console.log(`# ${text}`);
const shot = (name) => execFileSync('import', ['-window', 'root', path.join(out, `classic-table-${name}.png`)]);

async function wheel(page, kind) {
  const y0 = await showTable(page, kind, DEEP_PX);
  xdotool('mousemove', 400, 300);
  xdotool('click', '--repeat', NOTCHES, '--delay', 30, 5);
  return (await page.evaluate(PAGE_REST)) - y0;
}

const search = (page, query) => page.evaluate(`(() => {
  const q = document.querySelector('#q');
  q.value = ${JSON.stringify(query)};
  q.dispatchEvent(new Event('input'));
  return true;
})()`);

// Opens the first book a search finds with a real click on its Read button;
// answers the heights of the reader's title, author and text box.
async function openFound(page, query) {
  await search(page, query);
  const read = await until(page, `(() => {
    const b = document.querySelector('#rows .read-btn');
    if (!b) return null;
    b.scrollIntoView({ block: 'center' });
    const r = b.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  })()`, `the Read button of "${query}"`);
  xdotool('mousemove', read.x, read.y, 'click', 1);
  await until(page, "document.querySelector('#reader-page .w.current') !== null", `the book "${query}"`);
  await page.evaluate(REST);
  return page.evaluate(`(() => {
    const h = (id) => document.getElementById(id).getBoundingClientRect().height;
    return { title: h('reader-title'), author: h('reader-author'), text: h('reader-page'), bottom: document.getElementById('reader-page').getBoundingClientRect().bottom };
  })()`);
}

async function back(page) {
  const at = await page.evaluate(`(() => {
    const r = document.querySelector('#reader-back').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  })()`);
  xdotool('mousemove', at.x, at.y, 'click', 1);
  await until(page, "!document.querySelector('#library-view').hidden", 'the library');
}

const { connect, end } = await startApp(app, homeEnv(home));
let page;
try {
  page = await connect();
  await addStaticTable(page);
  // Without a window manager the focus follows the pointer: it is put back
  // over the window after each resize.
  for (const [width, height] of SIZES) {
    const at = `${width} × ${height}`;
    await resizeWindow(page, width, height);
    xdotool('mousemove', 400, 300);

    step(`${at}: ten quick Page Downs deep in the table`);
    await showTable(page, 'table', DEEP_PX);
    const one = await pageDowns(page, 1);
    await showTable(page, 'table', DEEP_PX);
    const ten = await pageDowns(page, PRESSES);
    console.log(`${at}: one Page Down ${one} px, ten quick ones ${ten} px`);
    assert.ok(one > 0.75 * height, `${at}: one press moved ${one} px`);
    assert.ok(ten >= 0.98 * PRESSES * one, `${at}: ten quick presses moved ${ten} px, one ${one} px`);

    step(`${at}: ${NOTCHES} wheel notches, the table and the static table`);
    const moved = await wheel(page, 'table');
    shot(`wheel-${width}x${height}`);
    const plain = await wheel(page, 'static');
    console.log(`${at}: the wheel moved the table ${moved} px, the static table ${plain} px`);
    assert.ok(moved >= 0.98 * plain, `${at}: the wheel moved the table ${moved} px against ${plain} px`);
    await showTable(page, 'table', 0);

    step(`${at}: the reader's head with a 300,000-character title`);
    const long = await openFound(page, 'Aaa Long');
    shot(`long-title-${width}x${height}`);
    await back(page);
    const short = await openFound(page, 'Book 00001');
    await back(page);
    await search(page, '');
    console.log(`${at}: long title ${JSON.stringify(long)}, short title ${JSON.stringify(short)}`);
    assert.ok(long.title <= 2 * 28 + 1 && long.author <= 24, `${at}: the head is ${long.title} + ${long.author} px`);
    assert.ok(long.text >= short.text - 28 && long.bottom <= height, `${at}: the text box is ${long.text} px, ${short.text} px under a short title`);
  }
} finally {
  await end();
  rmSync(home, { recursive: true, force: true });
}
