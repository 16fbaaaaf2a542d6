// Benchmark of opening a library book in the modern reader in the real
// application window (WebKitGTK under Xvfb), timed to the screen: a real
// click on the cover, then the X display read back until the shelf is gone
// and the reader shows (tests/app/modern-window.mjs), beside the word being
// in the page. Books of 8 MiB of real text made at run time: the system's
// licence texts, its copyright notes and change logs, and its change logs
// alone.
//  1. Screen time of the first open in a fresh application and of later
//     opens, each beside a baseline in the same state: both answers asked at
//     once plus createBookFromText, in a fresh application for the first open
//     (taken in an application of its own, started in turn with the opening
//     one) and in the same page between later opens. Goal: at most 1.2x the
//     baseline plus one frame (16.7 ms), in every run.
//  2. The web process's memory (after a collection, once it stops falling)
//     before the first open, after 1, 10 and 20 opens of one book and after
//     going back to the library; an open's cost against the text's size,
//     with a small book opened once before, so that what any first open
//     costs (compiled code, fonts) is not counted as the book's.
//     Goals: after 20 reopens within 10 % of the size after the first, and
//     an open at most 10x the text.
// BENCH_RUNS (default 3) fresh applications per book; BENCH_CASES picks some
// of: licences, docs, changelogs, memory; BENCH_APP another application binary.
// Run: node --experimental-websocket bench/web/modern-reader-window.bench.mjs
//      (needs build/quirevale-app)
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { withWebSocketClient } from '../../tests/app/inspector.mjs';
import { putBook, startModernWindow } from '../../tests/app/modern-window.mjs';
import { removeHome } from '../../tests/xvfb-app.mjs';
import { describeText, realText } from './real-text.mjs';

withWebSocketClient();

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '../..');
// BENCH_APP: another build of the application, to set beside this one.
const APP = process.env.BENCH_APP ?? path.join(root, 'build/quirevale-app');
const MiB = 1 << 20;
const FRAME_MS = 1000 / 60;
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const LATER = 3;
const REOPENS = 20;
const CASES = new Set((process.env.BENCH_CASES ?? 'licences,docs,changelogs,memory').split(','));
const KINDS = [
  ['licences', 'the licence texts in a row'],
  ['docs', 'copyright notes and change logs'],
  ['changelogs', 'change logs'],
].filter(([kind]) => CASES.has(kind));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const load = () => loadavg().map((x) => x.toFixed(2)).join(' ');
const floorOf = (b) => b.answers + b.build;
const goalOf = (b) => 1.2 * floorOf(b) + FRAME_MS;

// A home with one book of `kind`; the application's data stays in it.
function homeWith(kind) {
  const home = mkdtempSync(path.join(tmpdir(), 'qv-bench-window-'));
  const text = realText(kind, 8 * MiB);
  putBook(home, 'Bench Book', text);
  return { home, text };
}

async function withWindow(home, run) {
  const window = await startModernWindow(APP, home, 'Bench Book');
  try {
    return await run(window);
  } finally {
    await window.stop();
  }
}

// One run: the opening application (first open, then later opens each after
// a baseline) and the baseline's own fresh application, in turn.
async function openRun(home, i) {
  const fresh = () => withWindow(home, (w) => w.baseline());
  const opening = () => withWindow(home, async (w) => {
    const first = await w.openBook();
    await w.back();
    const later = [];
    for (let k = 0; k < LATER; k += 1) {
      const base = await w.baseline();
      const open = await w.openBook();
      await w.back();
      later.push({ open, base });
    }
    return { first, later };
  });
  if (i % 2 === 0) {
    const base = await fresh();
    return { base, ...(await opening()) };
  }
  const opened = await opening();
  return { base: await fresh(), ...opened };
}

function reportOpens(what, shape, runs) {
  console.log(`modern reader in the window, ${what}: ${shape}, ${runs.length} runs, load average ${load()}`);
  const firsts = runs.map((r) => ({ open: r.first, base: r.base }));
  const later = runs.flatMap((r) => r.later);
  for (const [name, pairs] of [['first open in a fresh app', firsts], [`later opens (${LATER} a run)`, later]]) {
    const screen = median(pairs.map((p) => p.open.screen));
    const page = median(pairs.map((p) => p.open.page));
    const settled = median(pairs.map((p) => p.open.settled));
    const base = median(pairs.map((p) => floorOf(p.base)));
    const ratios = pairs.map((p) => p.open.screen / floorOf(p.base));
    const within = pairs.filter((p) => p.open.screen <= goalOf(p.base)).length;
    // The stretch between the word being in the page and the reader on the
    // screen: the first frame's style, layout and paint, and its way to the display.
    const after = median(pairs.map((p) => p.open.screen - p.open.page));
    console.log(`  ${name}: on screen ${screen.toFixed(0)} ms (word in the page ${page.toFixed(0)} ms, screen settled ${settled.toFixed(0)} ms)`);
    console.log(`    from the word in the page to the screen: median ${after.toFixed(0)} ms`);
    console.log(`    baseline ${base.toFixed(0)} ms (answers ${median(pairs.map((p) => p.base.answers)).toFixed(0)} + createBookFromText ${median(pairs.map((p) => p.base.build)).toFixed(0)})`);
    console.log(`    screen / baseline: median ${median(ratios).toFixed(2)}, worst ${Math.max(...ratios).toFixed(2)}; within 1.2x + one frame: ${within} of ${pairs.length}`);
  }
}

async function memoryRun() {
  const { home, text } = homeWith('licences');
  putBook(home, 'Small Book', realText('docs', 64 * 1024));
  try {
    await withWindow(home, async (w) => {
      const mib = (m) => m.rss / 1024;
      const fresh = mib(await w.settledMemory());
      await w.openBook(undefined, 'Small Book');
      await w.back();
      const before = mib(await w.settledMemory());
      const after = {};
      const back = {};
      for (let n = 1; n <= REOPENS; n += 1) {
        await w.openBook();
        // The last four too: WebKit gives back what an open kept every few
        // opens, so one look can land on either side of that.
        if (n === 1 || n === 10 || n > REOPENS - 4) after[n] = mib(await w.settledMemory());
        await w.back();
        if (n === 1 || n === REOPENS) back[n] = mib(await w.settledMemory());
      }
      const peak = w.webMemory().peak / 1024;
      const cost = after[1] - before;
      console.log(`modern reader in the window, web process memory, ${(text.length / MiB).toFixed(1)} MiB of licence texts opened ${REOPENS} times, load average ${load()}`);
      console.log(`  fresh ${fresh.toFixed(0)} MiB, after a small book's open ${before.toFixed(0)} MiB; after open 1 ${after[1].toFixed(0)}, 10 ${after[10].toFixed(0)}, ${REOPENS} ${after[REOPENS].toFixed(0)} MiB (peak ${peak.toFixed(0)} MiB)`);
      console.log(`  back in the library after open 1 ${back[1].toFixed(0)} MiB, after open ${REOPENS} ${back[REOPENS].toFixed(0)} MiB`);
      const last = [REOPENS - 3, REOPENS - 2, REOPENS - 1, REOPENS].map((n) => after[n]);
      console.log(`  after opens ${REOPENS - 3}-${REOPENS}: ${last.map((m) => m.toFixed(0)).join(', ')} MiB`);
      console.log(`  after ${REOPENS} opens / after the first: ${(after[REOPENS] / after[1]).toFixed(3)}, lowest of the last four ${(Math.min(...last) / after[1]).toFixed(3)} (goal: at most 1.10)`);
      console.log(`  an open costs ${cost.toFixed(0)} MiB, ${(cost / (text.length / MiB)).toFixed(1)}x the text (goal: at most 10x)`);
    });
  } finally {
    removeHome(home);
  }
}

if (!existsSync(APP)) {
  console.log('modern reader in the window: skipped (build/quirevale-app is not built)');
} else {
  console.log(`modern reader in the window: ${readFileSync('/proc/cpuinfo', 'utf8').match(/^processor/gm).length} processors, load average ${load()}`);
  for (const [kind, what] of KINDS) {
    const { home, text } = homeWith(kind);
    try {
      const d = describeText(text);
      const shape = `${(d.bytes / MiB).toFixed(1)} MiB, ${d.paragraphs.toLocaleString('en')} paragraphs (${d.distinct.toLocaleString('en')} distinct)`;
      const runs = [];
      for (let i = 0; i < RUNS; i += 1) runs.push(await openRun(home, i));
      reportOpens(what, shape, runs);
    } finally {
      removeHome(home);
    }
  }
  if (CASES.has('memory')) await memoryRun();
}
