// The classic reader in the real application (WebKitGTK), driven by real key
// presses, wheel clicks and mouse clicks through xdotool, read back through
// WebKit's remote inspector:
//  - a book reopened deep in a long chapter in Page mode shows its word;
//  - each Page Down shows the next screen, never a few lines, and five or
//    ten quick ones move as far as as many single presses, at 1280 × 900,
//    900 × 560 and 800 × 600;
//  - 200 wheel notches move the text about as far as the same spans held
//    all at once in the same box (the static page), without overlapping lines;
//  - End and Home reach the chapter's last and first word in one press.
// Screenshots before and after go to OUT_DIR. Run inside a virtual display:
//   xvfb-run -a -s "-screen 0 1400x1000x24" node tests/app/classic-scroll-e2e.mjs APP OUT_DIR
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { startApp } from './inspector.mjs';
import {
  READ_BUTTON, REST, VIEW, makeStatic, resizeWindow, until, wheelRun, xdotool,
} from './window-scroll.mjs';
import { homeEnv } from '../xvfb-app.mjs';
import { words } from '../library-fixtures.mjs';

const [app, out = tmpdir()] = process.argv.slice(2);
if (!app || !process.env.DISPLAY) {
  console.error('usage (in a virtual display): node classic-scroll-e2e.mjs APP [OUT_DIR]');
  process.exit(2);
}
const PARAGRAPHS = 300;
const PARAGRAPH_WORDS = 120;
const TOTAL = PARAGRAPHS * PARAGRAPH_WORDS;
const RESTORED = 15000;
const PRESSES = 20;
const NOTCHES = 200;
const SIZES = [[1280, 900], [900, 560], [800, 600]];

const home = mkdtempSync(path.join(tmpdir(), 'qv-scroll-e2e-'));
const book = path.join(home, 'Quirevale Library', 'Ann Author', 'Long Book');
mkdirSync(book, { recursive: true });
writeFileSync(path.join(book, 'book.txt'), `${Array.from({ length: PARAGRAPHS }, (_, p) => words(PARAGRAPH_WORDS, `p${p + 1}w`)).join('\n\n')}\n`);
writeFileSync(path.join(book, 'manifest.json'), JSON.stringify({ title: 'Long Book', author: 'Ann Author', status: 'backed-up' }));
const configDir = path.join(home, '.config', 'com.quirevale.app');
mkdirSync(configDir, { recursive: true });
writeFileSync(path.join(configDir, 'reading-state.json'), JSON.stringify({
  'Ann Author/Long Book': { v: 1, chapter: 0, word_index: RESTORED, mode: 'page', updated_at: 1, audio_ms: 0 },
}));

const step = (text) => console.log(`# ${text}`);
const shot = (name) => execFileSync('import', ['-window', 'root', path.join(out, `classic-scroll-${name}.png`)]);
// The static page holds the chapter's first paragraphs, more than the wheel reaches.
const STATIC = (Array.from({ length: PARAGRAPHS }, (_, p) => words(PARAGRAPH_WORDS, `p${p + 1}w`).split(' ')));

async function wheel(page, label) {
  const run = await wheelRun(page, NOTCHES);
  console.log(`${label}: ${NOTCHES} wheel notches moved ${run.moved.toFixed(0)} px; frames ${run.frames.length}, p95 ${run.p95.toFixed(1)} ms, ${run.slow} over 50 ms`);
  assert.ok(run.after.apart, `${label}: paragraphs overlap after the wheel`);
  return run;
}

const { connect, end } = await startApp(app, homeEnv(home));
let page;
try {
  page = await connect();
  const read = await until(page, READ_BUTTON, 'the library');
  // Without a window manager the focus follows the pointer, which the clicks put on the window.

  step('a click on Read reopens the book where it was left, in Page mode');
  xdotool('mousemove', read.x, read.y, 'click', 1);
  await until(page, "document.querySelector('#reader-page .w.current') !== null", 'the opened book');
  await page.evaluate(REST);
  shot('opened');
  const opened = await page.evaluate(VIEW);
  assert.ok(opened.first <= RESTORED && RESTORED <= opened.last, `word ${RESTORED} not in view: ${JSON.stringify(opened)}`);

  step(`${PRESSES} Page Down presses`);
  const moves = [];
  for (let i = 0; i < PRESSES; i += 1) {
    const before = await page.evaluate(VIEW);
    if (i === 0) shot('page-down-before');
    xdotool('key', 'Page_Down');
    await until(page, `document.querySelector('#reader-page').scrollTop !== ${before.y}`, 'the press to scroll', 10000);
    await page.evaluate(REST);
    const after = await page.evaluate(VIEW);
    if (i === 0) shot('page-down-after');
    moves.push(after.y - before.y);
    // WebKit pages by 80% of the box (Chromium by 87.5%).
    assert.ok(after.y - before.y > 0.75 * before.height, `press ${i + 1} moved ${after.y - before.y} px of ${before.height}`);
    assert.ok(after.first > before.first && after.first <= before.last + 1, `press ${i + 1}: ${JSON.stringify([before, after])}`);
    assert.ok(after.apart, `press ${i + 1}: paragraphs overlap`);
  }
  console.log(`Page Down: ${moves.length} presses, least ${Math.min(...moves).toFixed(0)} px, most ${Math.max(...moves).toFixed(0)} px, box ${opened.height} px`);

  // Quick presses, 0.1 s apart, against as many single ones, at each window size.
  const quickPresses = async (count) => {
    const from = await page.evaluate(VIEW);
    xdotool('key', '--delay', 100, ...Array(count).fill('Page_Down'));
    await page.evaluate(REST);
    return (await page.evaluate(VIEW)).y - from.y;
  };
  for (const [width, height] of SIZES) {
    const at = `${width} × ${height}`;
    step(`${at}: five and ten quick Page Down presses, 0.1 s apart`);
    await resizeWindow(page, width, height);
    // Without a window manager the focus follows the pointer: back over the window.
    xdotool('mousemove', Math.round(width / 2), Math.round(height / 2));
    await page.evaluate(REST);
    const one = width === 1280 && height === 900 ? [...moves].sort((x, y) => x - y)[Math.floor(moves.length / 2)] : await quickPresses(1);
    for (const count of [5, 10]) {
      const quick = await quickPresses(count);
      console.log(`${at}: ${count} quick Page Downs moved ${quick.toFixed(0)} px of ${(count * one).toFixed(0)} (${count} single presses)`);
      assert.ok(quick >= 0.98 * count * one, `${at}: ${count} quick presses moved ${quick} px, one press ${one} px`);
    }
  }
  await resizeWindow(page, 1280, 900);

  step('End and Home: one press each');
  xdotool('key', 'End');
  await until(page, `${VIEW}.last === ${TOTAL - 1}`, 'the last word after End', 10000);
  shot('end');
  xdotool('key', 'Home');
  await until(page, `${VIEW}.first === 0`, 'the first word after Home', 10000);
  assert.ok(await page.evaluate("document.querySelector('#reader-back').getBoundingClientRect().top >= 0"));
  shot('home');

  step('the wheel: the reader, then the same spans all at once');
  const reader = await wheel(page, 'reader');
  shot('wheel');
  await makeStatic(page, STATIC);
  const plain = await wheel(page, 'static page');
  console.log(`wheel distance ${((100 * reader.moved) / plain.moved).toFixed(1)}% of the static page's; frame p95 ${(reader.p95 / plain.p95).toFixed(2)}×`);
  assert.ok(reader.moved >= 0.9 * plain.moved, `the wheel moved ${reader.moved} px against ${plain.moved} px`);
} finally {
  await end();
  rmSync(home, { recursive: true, force: true });
}
