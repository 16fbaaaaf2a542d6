// Benchmark of scrolling the classic reader's text, in headless Chromium over
// the test host at 1280 × 900, on real text: an 8 MiB one-chapter book made
// at run time (real-text.mjs) from the system's licence texts and package
// documentation.
// Beside each figure, its baseline: a static page, the same reader with its
// text box holding the same word spans all at once, nothing drawn or dropped.
//  1. 200 wheel notches of 100 px from the chapter's middle: the distance
//     moved (goal: as far as the static page), frame gaps while it moves
//     (goal: p95 within 1.5× the static page's), frames over 50 ms, and
//     overlapping paragraphs seen on the way (goal: none);
//  2. 30 Page Down presses: the least and the median distance, as a share
//     of the box (goal: every press a screen, none a few lines);
//     and five and ten quick ones, 0.1 s apart, from the text and from a
//     button: the distance against as many single presses (goal: all of it);
//  3. the wheel of 1. again in the real window (WebKitGTK under Xvfb, real
//     notches through xdotool), reader and static page in turn in the same
//     window (BENCH_WINDOW_RUNS pairs, default 5), when the application is
//     built: each run's p95 against its pair's (goal: under 1.5× in every
//     pair) and its frames over 50 ms (goal: at most the static page's + 2).
// The static page holds the spans the reader scrolls over: from a little
// before the chapter's middle, where the book opens.
// Run: node bench/web/classic-scroll.bench.mjs   (needs build/quirevale-testhost)
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, symlinkSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openPage, scrollAtRest, startHost } from '../../tests/browser/harness.mjs';
import { splitWords } from '../../src/classic/classic-reading.mjs';
import { FRAMES_START, FRAMES_STOP } from '../../tests/frame-gaps.mjs';
import { removeHome } from '../../tests/xvfb-app.mjs';
import { realText } from './real-text.mjs';

const MiB = 1 << 20;
const NOTCHES = 200;
const NOTCH_PX = 100;
const PRESSES = 30;
const WINDOW_RUNS = Number(process.env.BENCH_WINDOW_RUNS ?? 5);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * q))];
const ms = (v) => `${v.toFixed(1)} ms`;

// Half licence texts, half package documentation (copyright notes and change logs).
const realBookText = (bytes) => `${realText('licences', bytes / 2).trimEnd()}\n\n${realText('docs', bytes / 2)}`;

async function openReader(browser, host, title) {
  const opened = await openPage(browser, `${host.origin}/`);
  const { page } = opened;
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.waitForFunction(() => document.querySelector('#rows .title'));
  await page.fill('#q', title);
  await page.locator('#rows .read-btn').first().click();
  await page.waitForFunction(() => document.querySelector('#reader-page .w.current'), null, { timeout: 120000 });
  return opened;
}

// The static page: the reader's text box swapped for a copy without its
// handlers, holding every span of `paragraphs` at once.
const makeStatic = (page, paragraphs) => page.evaluate((paras) => {
  const box = document.querySelector('#reader-page');
  const copy = box.cloneNode(false);
  let i = 0;
  for (const words of paras) {
    const p = document.createElement('p');
    p.className = 'reader-para';
    for (const word of words) {
      const span = document.createElement('span');
      span.className = 'w';
      span.dataset.i = String(i);
      i += 1;
      span.textContent = word;
      p.append(span, ' ');
    }
    copy.append(p);
  }
  box.replaceWith(copy);
  copy.focus();
  return i;
}, paragraphs);

// Page-side helpers: the text box and a check that no paragraphs overlap.
const HELPERS = () => {
  window.__bench = {
    box: () => document.querySelector('#reader-page'),
    apart() {
      const paras = [...document.querySelectorAll('#reader-page .reader-para')].map((p) => p.getBoundingClientRect());
      return paras.every((r, i) => i === 0 || r.top >= paras[i - 1].bottom - 0.5);
    },
  };
};

async function wheelRun(page) {
  await page.evaluate(HELPERS);
  const box = await page.$eval('#reader-page', (b) => {
    const r = b.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, y0: b.scrollTop };
  });
  await page.mouse.move(box.x, box.y);
  await page.evaluate(FRAMES_START);
  let overlaps = 0;
  for (let i = 0; i < NOTCHES; i += 1) {
    await page.mouse.wheel(0, NOTCH_PX);
    if (i % 20 === 19 && !(await page.evaluate(() => window.__bench.apart()))) overlaps += 1;
  }
  const y1 = await scrollAtRest(page, '#reader-page', 10);
  const frames = await page.evaluate(FRAMES_STOP);
  return { distance: y1 - box.y0, frames, overlaps };
}

async function pageDownRun(page) {
  await page.evaluate(HELPERS);
  const moves = [];
  let height = 0;
  for (let i = 0; i < PRESSES; i += 1) {
    const before = await page.evaluate(() => {
      const b = window.__bench.box();
      if (!b.contains(document.activeElement)) b.focus();
      return { y: b.scrollTop, h: b.clientHeight };
    });
    height = before.h;
    await page.keyboard.press('PageDown');
    moves.push((await scrollAtRest(page, '#reader-page', 10)) - before.y);
  }
  return { moves, height };
}

// `count` quick Page Downs, six frames (about 0.1 s) apart, with the focus
// in the text or on a button; the distance against `count` single presses.
async function quickRun(page, count, from) {
  const step = await page.evaluate(() => window.__bench.box().clientHeight);
  if (from === 'button') await page.focus('#mode-page');
  else await page.evaluate(() => window.__bench.box().focus());
  const y0 = await scrollAtRest(page, '#reader-page', 10);
  for (let i = 0; i < count; i += 1) {
    await page.keyboard.press('PageDown');
    await page.evaluate(() => new Promise((r) => {
      let n = 6;
      const tick = () => (--n > 0 ? requestAnimationFrame(tick) : r());
      requestAnimationFrame(tick);
    }));
  }
  return { moved: (await scrollAtRest(page, '#reader-page', 10)) - y0, step };
}

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '../..');
const APP = path.join(root, 'build/quirevale-app');

// The wheel in the application's own window, on a home of its own sharing the
// library; answers the window script's runs.
function windowRuns(library, state, staticPage) {
  const home = mkdtempSync(path.join(tmpdir(), 'qv-bench-window-'));
  try {
    symlinkSync(library, path.join(home, 'Quirevale Library'));
    const stateDir = path.join(home, '.config', 'com.quirevale.app');
    mkdirSync(stateDir, { recursive: true });
    writeFileSync(path.join(stateDir, 'reading-state.json'), JSON.stringify(state));
    const paras = path.join(home, 'static.json');
    writeFileSync(paras, JSON.stringify(staticPage));
    const out = execFileSync('xvfb-run', [
      '-a', '-s', '-screen 0 1400x1000x24', process.execPath, '--experimental-websocket', '--no-warnings',
      path.join(root, 'bench/web/classic-scroll-window.mjs'), APP, home, paras, String(WINDOW_RUNS), String(NOTCHES),
    ], { encoding: 'utf8', timeout: 900000 });
    return JSON.parse(out.trim().split('\n').at(-1));
  } finally {
    removeHome(home);
  }
}

const host = await startHost();
const browser = await launchBrowser();
try {
  const text = realBookText(8 * MiB);
  const library = path.join(host.home, 'Quirevale Library');
  const dir = path.join(library, 'Bench', 'Real');
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, 'book.txt'), text);
  writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify({ title: 'Real Eight', author: 'Bench', status: 'backed-up' }));
  const paragraphs = text.split(/\n[ \t]*\n/).map(splitWords).filter((w) => w.length > 0);
  const total = paragraphs.reduce((n, w) => n + w.length, 0);
  // The static page holds the spans the reader scrolls over: from some
  // thousands of words before the middle, where the book opens, on past
  // what the wheel reaches.
  const middle = Math.floor(total / 2);
  let startPara = 0;
  let first = 0;
  while (first + paragraphs[startPara].length <= middle) first += paragraphs[startPara++].length;
  while (startPara > 0 && middle - first < 3000) first -= paragraphs[--startPara].length;
  const staticParas = [];
  for (let n = 0, i = startPara; n < 60000 && i < paragraphs.length; i += 1) {
    staticParas.push(paragraphs[i]);
    n += paragraphs[i].length;
  }
  const stateDir = path.join(host.home, '.config', 'com.quirevale.app');
  mkdirSync(stateDir, { recursive: true });
  const state = { 'Bench/Real': { v: 1, chapter: 0, word_index: middle, mode: 'page', updated_at: 1, audio_ms: 0 } };
  writeFileSync(path.join(stateDir, 'reading-state.json'), JSON.stringify(state));

  console.log(`classic reader scrolling — Chromium over the test host, 1280 × 900; load average ${loadavg().map((v) => v.toFixed(2)).join(' ')}`);
  console.log(`   real text: ${(Buffer.byteLength(text) / MiB).toFixed(1)} MiB, ${paragraphs.length.toLocaleString('en')} paragraphs, ${total.toLocaleString('en')} words, one chapter`);
  console.log('');
  const runs = {};
  for (const [name, statik] of [['reader', false], ['static page', true]]) {
    const { page, context } = await openReader(browser, host, 'Real Eight');
    if (statik) await makeStatic(page, staticParas);
    const wheel = await wheelRun(page);
    await page.evaluate(() => window.__bench.box().scrollTo(0, window.__bench.box().scrollTop));
    const keys = await pageDownRun(page);
    const quick = [];
    for (const from of statik ? ['text'] : ['text', 'button']) {
      for (const count of [5, 10]) quick.push({ from, count, ...(await quickRun(page, count, from)) });
    }
    runs[name] = { wheel, keys, quick };
    await context.close();
  }
  const { reader, 'static page': plain } = runs;
  const p95 = (r) => quantile(r.wheel.frames, 0.95);
  const slow = (r) => r.wheel.frames.filter((f) => f > 50).length;
  console.log(`1. ${NOTCHES} wheel notches of ${NOTCH_PX} px from the chapter's middle`);
  for (const [name, r] of Object.entries(runs)) {
    console.log(`   ${name.padEnd(12)} moved ${r.wheel.distance.toFixed(0)} px; frames ${r.wheel.frames.length}, median ${ms(median(r.wheel.frames))}, p95 ${ms(p95(r))}, ${slow(r)} over 50 ms; overlapping paragraphs seen ${r.wheel.overlaps} times`);
  }
  const far = reader.wheel.distance / plain.wheel.distance;
  console.log(`   distance ${(100 * far).toFixed(1)}% of the static page's (goal ≥ 98%: ${far >= 0.98 ? 'yes' : 'NO'}); frame p95 ${(p95(reader) / p95(plain)).toFixed(2)}× (goal ≤ 1.5×: ${p95(reader) <= 1.5 * p95(plain) ? 'yes' : 'NO'})`);
  console.log('');
  console.log(`2. ${PRESSES} Page Down presses`);
  for (const [name, r] of Object.entries(runs)) {
    const share = (v) => `${((100 * v) / r.keys.height).toFixed(1)}%`;
    console.log(`   ${name.padEnd(12)} box ${r.keys.height} px: least ${r.keys.moves.length ? Math.min(...r.keys.moves).toFixed(0) : '-'} px (${share(Math.min(...r.keys.moves))}), median ${median(r.keys.moves).toFixed(0)} px (${share(median(r.keys.moves))})`);
  }
  const least = Math.min(...reader.keys.moves) / reader.keys.height;
  console.log(`   every press a screen (goal: least ≥ 80% of the box): ${least >= 0.8 ? 'yes' : 'NO'}`);
  console.log('');
  console.log('2b. quick Page Downs, six frames (about 0.1 s) apart');
  for (const [name, r] of Object.entries(runs)) {
    for (const q of r.quick) {
      const single = median(r.keys.moves);
      console.log(`   ${name.padEnd(12)} ${String(q.count).padStart(2)} from the ${q.from.padEnd(6)} moved ${q.moved.toFixed(0)} px of ${(q.count * single).toFixed(0)} (${q.count} single presses; ${((100 * q.moved) / (q.count * single)).toFixed(1)}%)`);
    }
  }

  console.log('');
  if (existsSync(APP)) {
    const win = windowRuns(library, state, { first, paragraphs: staticParas });
    console.log(`3. ${NOTCHES} real wheel notches in the application's window (WebKitGTK under Xvfb), ${WINDOW_RUNS} interleaved pairs; load average ${loadavg().map((v) => v.toFixed(2)).join(' ')}`);
    for (const [name, list] of [['reader', win.reader], ['static page', win.static]]) {
      const r = list.map((x) => `${x.moved.toFixed(0)} px, p95 ${ms(x.p95)}, ${x.slow} over 50 ms${x.apart ? '' : ', OVERLAP'}`);
      console.log(`   ${name.padEnd(12)} ${r.join('; ')}`);
    }
    const ratios = win.reader.map((x, i) => x.p95 / win.static[i].p95);
    const within = ratios.filter((v) => v < 1.5).length;
    const slowOk = win.reader.filter((x, i) => x.slow <= win.static[i].slow + 2).length;
    const far = median(win.reader.map((x) => x.moved)) / median(win.static.map((x) => x.moved));
    console.log(`   frame p95 against its pair's: ${ratios.map((v) => `${v.toFixed(2)}×`).join(', ')}; under 1.5× in ${within} of ${ratios.length} (goal: all)`);
    console.log(`   frames over 50 ms at most the static page's + 2 in ${slowOk} of ${ratios.length} (goal: all); distance ${(100 * far).toFixed(1)}% of the static page's`);
  } else {
    console.log('3. the real window: skipped (build/quirevale-app is not built)');
  }
} finally {
  await browser.close();
  await host.stop();
}
