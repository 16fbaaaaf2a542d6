// Benchmark of the wheel over the modern page's shelf of 10,000 books, beside
// its baseline in the same page: a static copy of the shelf holding all the
// same cards at once (the first drawn card, its cover art with it, cloned for
// every book; nothing drawn or dropped while it scrolls). Each run is a fresh
// page: the shelf's wheel run first, then the static copy's, from the top.
//  1. Headless Chromium through the test host at 1280 × 900: NOTCHES notches
//     of 100 px;
//  2. the application's own window (WebKitGTK under Xvfb), NOTCHES real
//     notches through xdotool, when the application is built.
// Figures: frame time p95 (goal: within 1.5× of the static copy's), frames
// over 50 ms, the worst frame, and the distance moved (goal: the static
// copy's). Medians of BENCH_RUNS (default 3) runs; the load average is printed.
// Run: node bench/web/modern-shelf-wheel.bench.mjs
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startHost } from '../../tests/browser/harness.mjs';
import { openModernPage, writeLargeLibrary } from '../../tests/browser/view-bench.mjs';
import { FRAMES_START, FRAMES_STOP } from '../../tests/frame-gaps.mjs';
import { pageUntil, withModernPage } from '../../tests/app/inspector.mjs';
import { homeEnv, removeHome } from '../../tests/xvfb-app.mjs';
import { SHELF_REST } from '../../tests/at-rest.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// The inspector speaks over WebSocket, behind a flag in Node 20: `make bench`
// runs every bench alike, so this one runs itself again with the flag.
if (typeof globalThis.WebSocket === 'undefined') {
  execFileSync(process.execPath, ['--experimental-websocket', '--no-warnings', fileURLToPath(import.meta.url)], { stdio: 'inherit' });
  process.exit(0);
}
const APP = path.join(here, '../../build/quirevale-app');
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const BOOKS = Number(process.env.BENCH_BOOKS ?? 10000);
const NOTCHES = Number(process.env.BENCH_NOTCHES ?? 40);

// Page-side expressions, the same in both browsers.
const COVERS_SETTLED = pageUntil(
  "() => [...document.querySelectorAll('.book-cover')].slice(0, 8).every((c) => ['loaded', 'missing', 'error'].includes(c.dataset.coverState))",
  'the first covers', 120000,
);
const BAY_POINT = `(() => {
  const r = document.querySelector('.shelf-bay').getBoundingClientRect();
  const top = Math.max(0, r.top), bottom = Math.min(innerHeight, r.bottom);
  return { x: Math.round(r.left + r.width / 2), y: Math.round((top + bottom) / 2) };
})()`;
const TO_TOP = `(() => { document.querySelector('.shelf-bay').scrollTop = 0; scrollTo(0, 0); return true; })()`;
const MAKE_STATIC = `(() => {
  const bay = document.querySelector('.shelf-bay');
  const shelf = bay.querySelector('.shelf');
  const template = shelf.querySelector('.book-object');
  const copy = bay.cloneNode(false);
  const cards = shelf.cloneNode(false);
  cards.style.paddingTop = '';
  cards.style.paddingBottom = '';
  for (let i = 0; i < ${BOOKS}; i += 1) {
    const card = template.cloneNode(true);
    card.classList.remove('is-selected');
    const title = card.querySelector('.book-title');
    if (title) title.textContent = 'Book ' + i + ' of the shelf';
    cards.append(card);
  }
  copy.append(cards);
  bay.replaceWith(copy);
  return cards.children.length;
})()`;

const p95 = (v) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.floor(v.length * 0.95))];
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const summary = (frames, moved) => ({
  p95: p95(frames), worst: Math.max(...frames), slow: frames.filter((f) => f > 50).length, frames: frames.length, moved,
});

// One wheel run from the top: `wheel()` turns the notches.
async function wheelRun(evaluate, wheel) {
  await evaluate(TO_TOP);
  const start = await evaluate(SHELF_REST);
  await evaluate(FRAMES_START);
  await wheel();
  const end = await evaluate(SHELF_REST);
  return summary(await evaluate(FRAMES_STOP), end - start);
}

function print(label, runs) {
  const m = (kind, k) => median(runs.map((r) => r[kind][k]));
  const f = (v) => v.toFixed(1);
  console.log(label);
  for (const kind of ['shelf', 'static']) {
    const name = kind === 'shelf' ? 'the shelf                ' : 'static copy (baseline)   ';
    console.log(`  ${name} p95 ${f(m(kind, 'p95'))} ms   worst ${f(m(kind, 'worst'))} ms   over 50 ms ${m(kind, 'slow')} of ${m(kind, 'frames')}   moved ${m(kind, 'moved')} px`);
  }
  const ratio = m('shelf', 'p95') / m('static', 'p95');
  console.log(`  p95 ratio ${ratio.toFixed(2)} (goal <= 1.5)   distance ${m('shelf', 'moved')} of ${m('static', 'moved')} px (goal: all of it)`);
  console.log(`  runs: ${runs.map((r) => `${f(r.shelf.p95)}/${f(r.static.p95)} ms ${r.shelf.moved}/${r.static.moved} px`).join(', ')}`);
}

async function chromium(host) {
  const browser = await launchBrowser();
  try {
    const runs = [];
    for (let i = 0; i <= RUNS; i += 1) {
      const { page, context } = await openModernPage(browser, host, { viewport: { width: 1280, height: 900 } });
      const evaluate = (e) => page.evaluate(e);
      await evaluate(COVERS_SETTLED);
      const { x, y } = await evaluate(BAY_POINT);
      await page.mouse.move(x, y);
      const wheel = async () => {
        for (let n = 0; n < NOTCHES; n += 1) await page.mouse.wheel(0, 100);
      };
      const shelf = await wheelRun(evaluate, wheel);
      await evaluate(TO_TOP);
      await evaluate(SHELF_REST);
      await evaluate(MAKE_STATIC);
      const still = await wheelRun(evaluate, wheel);
      await context.close();
      if (i > 0) runs.push({ shelf, static: still }); // the first warms the host and the browser
    }
    print(`Chromium through the test host, 1280×900, ${NOTCHES} notches of 100 px, load ${loadavg().map((l) => l.toFixed(2)).join(' ')}`, runs);
  } finally {
    await browser.close();
  }
}

async function realWindow(home) {
  const runs = [];
  for (let i = 0; i < RUNS; i += 1) {
    runs.push(await withModernPage(APP, homeEnv(home), async ({ page, xdo }) => {
      const evaluate = (e) => page.evaluate(e);
      await evaluate(pageUntil("() => document.querySelectorAll('.book-object').length > 6", 'the shelf', 120000));
      await evaluate(COVERS_SETTLED);
      const { x, y } = await evaluate(BAY_POINT);
      xdo('mousemove', x, y);
      const wheel = async () => xdo('click', '--repeat', NOTCHES, '--delay', 15, 5);
      const shelf = await wheelRun(evaluate, wheel);
      await evaluate(MAKE_STATIC);
      await evaluate(SHELF_REST);
      const still = await wheelRun(evaluate, wheel);
      return { shelf, static: still };
    }));
  }
  print(`WebKitGTK, the application's window under Xvfb, 1280×900, ${NOTCHES} real notches, load ${loadavg().map((l) => l.toFixed(2)).join(' ')}`, runs);
}

const host = await startHost();
try {
  writeLargeLibrary(host.home, BOOKS);
  console.log(`modern shelf wheel benchmark — ${BOOKS} books, medians of ${RUNS} runs, load ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  await chromium(host);
  if (existsSync(APP)) {
    const home = mkdtempSync(path.join(tmpdir(), 'qv-shelf-wheel-'));
    try {
      writeLargeLibrary(home, BOOKS);
      await realWindow(home);
    } finally {
      removeHome(home);
    }
  } else {
    console.log('WebKitGTK: skipped, build/quirevale-app is not built');
  }
} finally {
  await host.stop();
}
