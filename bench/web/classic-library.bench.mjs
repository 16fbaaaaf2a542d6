// Benchmark of the classic page's library table at 10,000 books, in headless
// Chromium over the test host at 1280 × 900. Beside each figure, its
// baseline in the same run, interleaved: a static page, the same page with
// the table's body swapped for one holding every row at once (nothing drawn
// or dropped), or a plain input.
//  1. 40 wheel notches of 100 px, one each 30 ms, from a row deep in the
//     table: frame gaps while it moves (goal: p95 within 1.5× the static
//     page's) and the distance (goal: all of it);
//  2. ten Page Down presses 0.1 s apart: the distance (goal: as far as the
//     static page, about ten screens);
//  3. search keystrokes whose query matches every book, from the key press
//     to the frame after it, beside the same keys in a plain input added to
//     the same page (goal: within 1.5×);
//  4. start-up: first rows drawn after navigation start and after the
//     list_books answer, and when the statistics were asked;
//  5. 1. and 2. again in the real window (WebKitGTK under Xvfb, real notches
//     and keys through xdotool), the table and a static table of every row
//     in turn in the same window (BENCH_WINDOW_RUNS pairs, default 5), when
//     the application is built;
//  6. search keystrokes in that window: real keys (xdotool) into the search
//     box and into a plain input beside it, one key to each in turn, from
//     just before the key is sent to the frame after the one that drew its
//     change, for queries matching every book, a few, and none or every book
//     in turn, BENCH_WINDOW_RUNS rounds of eight keys a case (goal: within
//     1.5× the plain input in each).
// Medians over BENCH_RUNS (default 3) pairs. Run: node bench/web/classic-library.bench.mjs
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, symlinkSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, scrollAtRest, startHost } from '../../tests/browser/harness.mjs';
import { writeManyBooks } from '../../tests/library-fixtures.mjs';
import { FRAMES_START, FRAMES_STOP } from '../../tests/frame-gaps.mjs';
import { STATIC_ROWS } from '../../tests/static-library-table.mjs';
import { removeHome } from '../../tests/xvfb-app.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const BOOKS = Number(process.env.BENCH_BOOKS ?? 10000);
const NOTCHES = 40;
const PRESSES = 10;
const WINDOW_RUNS = Number(process.env.BENCH_WINDOW_RUNS ?? 5);
const KEYS = ['b', 'o', 'o', 'k', 'Backspace', 'Backspace', 'Backspace', 'Backspace'];

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * q))];
const ms = (v) => `${v.toFixed(1)} ms`;
const bridge = readFileSync(new URL('../../tests/browser/bridge.js', import.meta.url), 'utf8');

// Notes, in the page's clock, when list_books and library_stats are asked
// and answered, and when the first row is in the table.
const MARKS = () => {
  const marks = (window.__marks = {});
  const plain = window.fetch.bind(window);
  window.fetch = async (url, init) => {
    let cmd = '';
    try { cmd = JSON.parse(init?.body ?? '{}').cmd; } catch { /* not a command */ }
    const note = cmd === 'list_books' || cmd === 'library_stats' ? (marks[cmd] ??= {}) : null;
    if (note && note.asked === undefined) note.asked = performance.now();
    const res = await plain(url, init);
    if (note && note.answered === undefined) {
      const json = res.json.bind(res);
      res.json = async () => {
        const v = await json();
        note.answered = performance.now();
        return v;
      };
    }
    return res;
  };
  new MutationObserver((_, observer) => {
    if (!document.querySelector('#rows .title')) return;
    observer.disconnect();
    marks.rows = performance.now();
    requestAnimationFrame(() => setTimeout(() => { marks.painted = performance.now(); }, 0));
  }).observe(document, { childList: true, subtree: true });
};

async function libraryPage(browser, host) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addInitScript({ content: bridge });
  await context.addInitScript(MARKS);
  const page = await context.newPage();
  await page.goto(`${host.origin}/`);
  await page.waitForFunction(() => window.__marks.library_stats?.answered && window.__marks.painted);
  return { page, context };
}

// The static page: the table's body replaced by one holding a row for every
// book, built as the page builds them, with no handlers.
const makeStatic = (page) => page.evaluate(`(async () => {
  const body = await ${STATIC_ROWS};
  document.querySelector('#rows').replaceWith(body);
  body.id = 'rows';
  document.body.offsetHeight;
  return true;
})()`);

// Scrolls to the same deep row in either page, with the mouse over the table.
async function deepInTable(page) {
  await page.evaluate(() => {
    const body = document.querySelector('#rows');
    window.scrollTo(0, body.getBoundingClientRect().top + window.scrollY + 14000);
  });
  await scrollAtRest(page, 'html');
  await page.mouse.move(640, 500);
}

async function wheelRun(page) {
  await deepInTable(page);
  const y0 = await page.evaluate(() => window.scrollY);
  await page.evaluate(FRAMES_START);
  for (let i = 0; i < NOTCHES; i += 1) {
    await page.mouse.wheel(0, 100);
    await new Promise((r) => setTimeout(r, 30));
  }
  const y1 = await scrollAtRest(page, 'html', 10);
  const frames = await page.evaluate(FRAMES_STOP);
  return { moved: y1 - y0, p95: quantile(frames, 0.95), slow: frames.filter((f) => f > 50).length };
}

async function pageDownRun(page) {
  await deepInTable(page);
  await page.evaluate(() => document.activeElement?.blur());
  const y0 = await page.evaluate(() => window.scrollY);
  for (let i = 0; i < PRESSES; i += 1) {
    await page.keyboard.press('PageDown');
    await new Promise((r) => setTimeout(r, 100));
  }
  return (await scrollAtRest(page, 'html', 10)) - y0;
}

// Each key from its press to the frame after the change it makes, in the
// search box and in a plain input beside it, one key to each in turn.
async function typingRun(page) {
  await page.evaluate(() => {
    const plain = document.createElement('input');
    plain.id = 'plain';
    document.querySelector('.controls').append(plain);
    window.__keys = { '#q': [], '#plain': [] };
    for (const sel of ['#q', '#plain']) {
      const box = document.querySelector(sel);
      box.addEventListener('keydown', () => {
        const t0 = performance.now();
        box.addEventListener('input', () => requestAnimationFrame(() => setTimeout(() => {
          window.__keys[sel].push(performance.now() - t0);
        }, 0)), { once: true });
      });
    }
    window.scrollTo(0, 0);
  });
  for (const key of KEYS) {
    for (const sel of ['#q', '#plain']) {
      await page.focus(sel);
      const n = await page.evaluate((s) => window.__keys[s].length, sel);
      await page.keyboard.press(key);
      await page.waitForFunction(([s, count]) => window.__keys[s].length > count, [sel, n]);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    }
  }
  return page.evaluate(() => window.__keys);
}

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '../..');
const APP = path.join(root, 'build/quirevale-app');
const load = () => loadavg().map((v) => v.toFixed(2)).join(' ');

// The table in the application's own window, on a home of its own sharing
// the library; answers the window script's runs.
function windowRuns(library) {
  const loadBefore = load();
  const home = mkdtempSync(path.join(tmpdir(), 'qv-bench-window-'));
  try {
    symlinkSync(library, path.join(home, 'Quirevale Library'));
    const out = execFileSync('xvfb-run', [
      '-a', '-s', '-screen 0 1400x1000x24', process.execPath, '--experimental-websocket', '--no-warnings',
      path.join(root, 'bench/web/classic-library-window.mjs'), APP, home, String(WINDOW_RUNS), String(NOTCHES),
    ], { encoding: 'utf8', timeout: 900000 });
    return { ...JSON.parse(out.trim().split('\n').at(-1)), loadBefore };
  } finally {
    removeHome(home);
  }
}

const keyName = (k) => (k === 'BackSpace' ? '⌫' : k);
const TYPING_CASES = { every: 'every book', few: 'a few books', noneOrEvery: 'none or every book in turn' };

// Section 6: each case's keys, search box against plain input, in the
// machine's clock from the key's sending and in the page's from its keydown.
function printTyping(win) {
  console.log(`6. search keystrokes in the real window, real keys, one to each box in turn; load average ${win.loadBefore} before the window runs, ${load()} after`);
  console.log('   from just before xdotool sends the key to the frame after the one that drew it (in brackets: from the page\'s keydown)');
  for (const [name, c] of Object.entries(win.typing)) {
    const sent = (xs) => xs.map((x) => x.wall - x.sent);
    const page = (xs) => xs.map((x) => x.shown - x.keydown);
    const handler = (xs) => median(xs.map((x) => x.input - x.keydown));
    const s = median(sent(c.search));
    const p = median(sent(c.plain));
    const ratio = s / p;
    console.log(`   ${TYPING_CASES[name] ?? name}: from "${c.from}", ${c.keys.map(keyName).join(' ')}; ${c.search.length} keys each`);
    console.log(`     search box   median ${ms(s)}, p95 ${ms(quantile(sent(c.search), 0.95))} (${ms(median(page(c.search)))}); input handlers ${ms(handler(c.search))}`);
    console.log(`     plain input  median ${ms(p)}, p95 ${ms(quantile(sent(c.plain), 0.95))} (${ms(median(page(c.plain)))}); input handlers ${ms(handler(c.plain))}`);
    console.log(`     ${ratio.toFixed(2)}× the plain input (${(median(page(c.search)) / median(page(c.plain))).toFixed(2)}×) (goal ≤ 1.5×: ${ratio <= 1.5 ? 'yes' : 'NO'})`);
  }
}

const host = await startHost();
const browser = await launchBrowser();
try {
  writeManyBooks(path.join(host.home, 'Quirevale Library'), BOOKS);
  const r = { table: { wheel: [], keys: [], typed: [] }, static: { wheel: [], keys: [], typed: [] }, start: [] };
  for (let i = 0; i < RUNS; i += 1) {
    for (const kind of ['table', 'static']) {
      const { page, context } = await libraryPage(browser, host);
      if (kind === 'table') {
        const m = await page.evaluate(() => window.__marks);
        r.start.push(m);
      }
      if (kind === 'static') await makeStatic(page);
      r[kind].wheel.push(await wheelRun(page));
      r[kind].keys.push(await pageDownRun(page));
      if (kind === 'table') {
        const typed = await typingRun(page);
        r.table.typed.push(...typed['#q']);
        r.static.typed.push(...typed['#plain']);
      }
      await context.close();
    }
  }
  console.log(`classic library — Chromium over the test host, 1280 × 900, ${BOOKS.toLocaleString('en')} books, ${RUNS} interleaved pairs; load average ${load()}`);
  console.log('');
  console.log(`1. ${NOTCHES} wheel notches of 100 px, one each 30 ms`);
  for (const kind of ['table', 'static']) {
    const w = r[kind].wheel;
    console.log(`   ${kind.padEnd(7)} moved ${w.map((x) => x.moved.toFixed(0)).join(', ')} px; frame p95 ${w.map((x) => ms(x.p95)).join(', ')}; over 50 ms ${w.map((x) => x.slow).join(', ')}`);
  }
  const ratio = median(r.table.wheel.map((x) => x.p95)) / median(r.static.wheel.map((x) => x.p95));
  const far = median(r.table.wheel.map((x) => x.moved)) / median(r.static.wheel.map((x) => x.moved));
  console.log(`   frame p95 ${ratio.toFixed(2)}× the static page's (goal ≤ 1.5×: ${ratio <= 1.5 ? 'yes' : 'NO'}); distance ${(100 * far).toFixed(1)}% (goal 100%)`);
  console.log('');
  console.log(`2. ${PRESSES} Page Down presses 0.1 s apart`);
  for (const kind of ['table', 'static']) console.log(`   ${kind.padEnd(7)} moved ${r[kind].keys.map((v) => v.toFixed(0)).join(', ')} px`);
  const keysFar = median(r.table.keys) / median(r.static.keys);
  console.log(`   ${(100 * keysFar).toFixed(1)}% of the static page's distance (goal ≥ 98%: ${keysFar >= 0.98 ? 'yes' : 'NO'})`);
  console.log('');
  console.log(`3. search keystrokes matching all ${BOOKS.toLocaleString('en')} books (${KEYS.join(' ')}), press to the frame after`);
  const k = median(r.table.typed);
  const p = median(r.static.typed);
  console.log(`   search box   median ${ms(k)}, p95 ${ms(quantile(r.table.typed, 0.95))}`);
  console.log(`   plain input  median ${ms(p)}, p95 ${ms(quantile(r.static.typed, 0.95))}`);
  console.log(`   ${(k / p).toFixed(2)}× the plain input (goal ≤ 1.5×: ${k <= 1.5 * p ? 'yes' : 'NO'})`);
  console.log('');
  console.log('4. start-up, in the page\'s clock from navigation start');
  const of = (f) => median(r.start.map(f));
  const list = of((m) => m.list_books.answered - m.list_books.asked);
  const rows = of((m) => m.painted - m.list_books.answered);
  console.log(`   list_books asked ${ms(of((m) => m.list_books.asked))}, answered after ${ms(list)}`);
  console.log(`   first rows painted ${ms(of((m) => m.painted))}: ${ms(rows)} after the answer`);
  console.log(`   library_stats asked ${ms(of((m) => m.library_stats.asked - m.painted))} after the rows' paint, answered ${ms(of((m) => m.library_stats.answered))}`);
  console.log('');
  if (existsSync(APP)) {
    const win = windowRuns(path.join(host.home, 'Quirevale Library'));
    console.log(`5. the real window (WebKitGTK under Xvfb), ${WINDOW_RUNS} interleaved pairs; load average ${load()}`);
    console.log(`   ${NOTCHES} real wheel notches, one each 30 ms`);
    for (const kind of ['table', 'static']) {
      const w = win[kind];
      console.log(`   ${kind.padEnd(7)} moved ${w.map((x) => x.moved.toFixed(0)).join(', ')} px; frame p95 ${w.map((x) => ms(x.p95)).join(', ')}; worst ${w.map((x) => ms(x.worst)).join(', ')}; over 50 ms ${w.map((x) => x.slow).join(', ')}`);
    }
    const ratios = win.table.map((x, i) => x.p95 / win.static[i].p95);
    const wFar = median(win.table.map((x) => x.moved)) / median(win.static.map((x) => x.moved));
    console.log(`   frame p95 against its pair's: ${ratios.map((v) => `${v.toFixed(2)}×`).join(', ')}; median ${median(ratios).toFixed(2)}× (goal ≤ 1.5×: ${median(ratios) <= 1.5 ? 'yes' : 'NO'}); distance ${(100 * wFar).toFixed(1)}% (goal 100%)`);
    console.log(`   ${PRESSES} Page Down presses 0.1 s apart, against ten single presses`);
    for (const kind of ['table', 'static']) {
      const w = win[kind];
      console.log(`   ${kind.padEnd(7)} moved ${w.map((x) => `${x.quick.toFixed(0)} of ${(PRESSES * x.pageDown).toFixed(0)}`).join(', ')} px`);
    }
    const full = win.table.filter((x) => x.quick >= 0.98 * PRESSES * x.pageDown).length;
    console.log(`   the table's whole distance in ${full} of ${win.table.length} runs (goal: all)`);
    console.log('');
    printTyping(win);
  } else {
    console.log('5., 6. the real window: skipped (build/quirevale-app is not built)');
  }
} finally {
  await browser.close();
  await host.stop();
}
