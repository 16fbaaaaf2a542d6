// Benchmark of a book the modern reader refuses, in the real application
// window (WebKitGTK under Xvfb): a 50 MiB book of real text (the system's
// licence texts) is past the reader's text limit, so a real click on its
// cover should show the refusal at once, with nothing else fetched. Timed
// from the click to the error in the page and to the first change on the
// screen, beside `read_book_text` alone asked in the same page, run after
// run; with the web process's memory before and its peak after.
// Goal: the error within 100 ms of the click.
// BENCH_RUNS (default 5) clicks; BENCH_APP another application binary.
// Run: node --experimental-websocket bench/web/modern-refused-window.bench.mjs
//      (needs build/quirevale-app)
import { mkdtempSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { withWebSocketClient } from '../../tests/app/inspector.mjs';
import { AUTHOR, putBook, startModernWindow } from '../../tests/app/modern-window.mjs';
import { removeHome } from '../../tests/xvfb-app.mjs';
import { realText } from './real-text.mjs';

withWebSocketClient();

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '../..');
const APP = process.env.BENCH_APP ?? path.join(root, 'build/quirevale-app');
const MiB = 1 << 20;
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const TITLE = 'Refused Book';
const load = () => loadavg().map((x) => x.toFixed(2)).join(' ');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// `read_book_text` alone, from the page: the refusal's own cost.
const textAlone = (page) => page.evaluate(`(async () => {
  const invoke = window.__QUIREVALE__.core.invoke;
  const started = performance.now();
  try {
    await invoke('read_book_text', { authorDir: ${JSON.stringify(AUTHOR)}, titleDir: ${JSON.stringify(TITLE)} });
  } catch {
    // the refusal is the answer timed
  }
  return performance.now() - started;
})()`);

const home = mkdtempSync(path.join(tmpdir(), 'qv-bench-refused-'));
try {
  const text = realText('licences', 50 * MiB);
  putBook(home, TITLE, text);
  const w = await startModernWindow(APP, home, TITLE);
  try {
    const before = w.webMemory();
    const runs = [];
    for (let i = 0; i < RUNS; i += 1) {
      const alone = await textAlone(w.page);
      // The last click's error off the status line, so this one's is timed.
      await w.page.evaluate(`(() => { const m = document.getElementById('app-message'); m.textContent = ''; m.classList.remove('is-error'); return true; })()`);
      const open = await w.openBook(undefined, TITLE, { refused: true });
      runs.push({ alone, ...open });
    }
    const after = w.webMemory();
    console.log(`modern reader in the window, a refused book of ${(text.length / MiB).toFixed(0)} MiB of licence texts, ${RUNS} clicks, load average ${load()}`);
    console.log(`  error: "${runs[0].error}"`);
    for (const [i, r] of runs.entries()) {
      const changed = r.changed === null ? 'no watched row changed' : `screen changed ${r.changed.toFixed(0)} ms`;
      console.log(`  click ${i + 1}: error in the page ${r.page.toFixed(0)} ms, ${changed}; read_book_text alone ${r.alone.toFixed(1)} ms`);
    }
    const worst = Math.max(...runs.map((r) => r.page));
    console.log(`  error in the page: median ${median(runs.map((r) => r.page)).toFixed(0)} ms, worst ${worst.toFixed(0)} ms; within 100 ms: ${runs.filter((r) => r.page <= 100).length} of ${RUNS}`);
    console.log(`  web process: ${(before.rss / 1024).toFixed(0)} MiB before, ${(after.rss / 1024).toFixed(0)} MiB after, peak ${(after.peak / 1024).toFixed(0)} MiB (peak before ${(before.peak / 1024).toFixed(0)} MiB)`);
  } finally {
    await w.stop();
  }
} finally {
  removeHome(home);
}
