// Start-up of the application's own window (WebKitGTK under Xvfb) on
// libraries of 10,000, 50,000 and 100,000 books, written at run time with
// titles from the system's licence and copyright texts: when the first rows
// are in the table and on the next frame (from the process's start and by
// the page's clock), when the statistics arrive, and how long the window
// goes without answering, seen as the longest wait of a key press sent
// every 50 ms from the start until the statistics are shown; and the
// application process's memory then. With a second
// binary (a build of the code before) each round runs both, interleaved.
//   node --experimental-websocket app/bench/startup_window.mjs APP [BASELINE_APP] [ROUNDS]
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';

import { connectInspector, freePort } from '../../tests/app/inspector.mjs';
import { homeEnv, removeHome, startDisplay } from '../../tests/xvfb-app.mjs';

const [app, baseline = '', roundsArg = '3'] = process.argv.slice(2);
const ROUNDS = Number(roundsArg);
const SIZES = (process.env.BENCH_SIZES ?? '10000,50000,100000').split(',').map(Number);
const KEY_EVERY_MS = 50;

function realTitles() {
  const files = [];
  for (const name of readdirSync('/usr/share/common-licenses').sort()) files.push(path.join('/usr/share/common-licenses', name));
  for (const name of readdirSync('/usr/share/doc').sort()) files.push(path.join('/usr/share/doc', name, 'copyright'));
  const out = [];
  for (const file of files) {
    let text;
    try {
      if (!statSync(file).isFile()) continue;
      text = readFileSync(file, 'utf8');
    } catch {
      continue;
    }
    for (const raw of text.split('\n')) {
      const line = raw.replace(/^[\s*#-]+/, '').slice(0, 60);
      if (line.length >= 4) out.push(line);
    }
  }
  return out.length ? out : ['Untitled'];
}

// n books, a third under "Imported", the rest in author folders of 1 to 40.
function writeLibrary(n, titles) {
  const home = mkdtempSync(path.join(tmpdir(), `qv-startup-${n}-`));
  const root = path.join(home, 'Quirevale Library');
  let author = '';
  let left = 0;
  let authors = 0;
  for (let i = 0; i < n; i += 1) {
    if (i % 3 !== 0 && left === 0) {
      author = `Author ${authors}`;
      authors += 1;
      left = 1 + ((authors * 7919) % 40);
    }
    if (i % 3 !== 0) left -= 1;
    const a = i % 3 === 0 ? 'Imported' : author;
    const title = titles[i % titles.length];
    const dir = path.join(root, a, `${i} ${title.slice(0, 20).replaceAll('/', '_')}`);
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify({ author: a, formats: ['txt'], status: i % 4 ? 'backed-up' : 'queued', title }, null, 2));
    writeFileSync(path.join(dir, 'book.txt'), 'Short.\n');
  }
  return home;
}

// Installed into the page as soon as the inspector reaches it: rows and
// statistics by a MutationObserver, the frame after the rows, each key's
// arrival. All in the wall clock (ms).
const PROBE = `(() => {
  if (window.__qvStart) return true;
  const wall = (t) => performance.timeOrigin + t;
  const s = { keys: [], rows: null, rowsFrame: null, stats: null, rowsAtInstall: !!document.querySelector('#rows .title') };
  window.__qvStart = s;
  // The event's own time stamp is the X server's, when the key was sent; the
  // page's clock tells when it arrived.
  addEventListener('keydown', () => { s.keys.push(wall(performance.now())); }, true);
  const look = () => {
    if (s.rows === null && document.querySelector('#rows .title')) {
      s.rows = wall(performance.now());
      requestAnimationFrame(() => { s.rowsFrame = wall(performance.now()); });
    }
    const count = document.getElementById('count');
    if (s.stats === null && count && count.textContent.trim() !== '' && document.getElementById('libpath')?.textContent) s.stats = wall(performance.now());
  };
  new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true });
  look();
  return true;
})()`;

async function startOnce(binary, home, display) {
  const port = await freePort();
  const started = Date.now();
  const child = spawn(binary, [], {
    env: { ...homeEnv(home), DISPLAY: display, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true,
  });
  child.stderr.resume();
  const sent = [];
  let sending = true;
  const xdo = (...args) => new Promise((r) => execFile('xdotool', args, { env: { ...process.env, DISPLAY: display } }, () => r()));
  const keys = (async () => {
    await xdo('mousemove', '600', '400');
    while (sending) {
      const t = Date.now();
      await xdo('key', 'shift');
      sent.push(t);
      const wait = KEY_EVERY_MS - (Date.now() - t);
      if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    }
  })();
  // The inspector's own wait polls slowly: the page is looked for here first.
  for (const until = Date.now() + 120000; Date.now() < until;) {
    try {
      if (/socket\/\d+\/\d+\/WebPage/.test(await (await fetch(`http://127.0.0.1:${port}/`)).text())) break;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 10));
  }
  const page = await connectInspector(port, { timeoutMs: 120000 });
  let installed = false;
  while (!installed) {
    try {
      installed = await page.evaluate(`location.pathname === '/index.html' && ${PROBE}`);
    } catch {
      installed = false;
    }
    if (!installed) await new Promise((r) => setTimeout(r, 5));
  }
  const deadline = Date.now() + 180000;
  let probe;
  for (;;) {
    probe = await page.evaluate(`(() => { const s = window.__qvStart; const n = performance.getEntriesByType('navigation')[0];
      return { ...s, keys: s.keys.length, nav: performance.timeOrigin, load: n ? n.loadEventEnd : null }; })()`);
    if ((probe.stats !== null && probe.rowsFrame !== null) || Date.now() > deadline) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  // Keys for one more second, so a stall at the end is seen to end.
  await new Promise((r) => setTimeout(r, 1000));
  sending = false;
  await keys;
  const arrivals = await page.evaluate('window.__qvStart.keys');
  // The rows' goal takes list_books through the bridge as its part: timed
  // again here, from the page, once the start is done.
  const listMs = await page.evaluate(`(async () => {
    const t0 = performance.now();
    await window.__QUIREVALE__.core.invoke('list_books');
    return performance.now() - t0;
  })()`);
  // The application process's memory once started: now and at its peak.
  const status = readFileSync(`/proc/${child.pid}/status`, 'utf8');
  const kib = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(status)?.[1] ?? NaN);
  page.close();
  const ended = new Promise((r) => child.once('exit', r));
  process.kill(-child.pid, 'SIGTERM');
  await ended;
  // Each arrival against the earliest key sent not yet matched: key presses
  // keep their order, and those sent before the probe was in are not seen.
  const lags = [];
  let j = sent.length - 1;
  for (let i = arrivals.length - 1; i >= 0 && j >= 0; i -= 1, j -= 1) lags.push(arrivals[i] - sent[j]);
  let longestGap = 0;
  for (let i = 1; i < arrivals.length; i += 1) longestGap = Math.max(longestGap, arrivals[i] - arrivals[i - 1]);
  return {
    rowsFromStart: probe.rows === null ? NaN : probe.rows - started,
    rowsFrameFromStart: probe.rowsFrame === null ? NaN : probe.rowsFrame - started,
    rowsPageClock: probe.rows === null ? NaN : probe.rows - probe.nav,
    loadPageClock: probe.load ?? NaN,
    listMs,
    statsFromStart: probe.stats === null ? NaN : probe.stats - started,
    rowsAtInstall: probe.rowsAtInstall,
    keysSent: sent.length,
    keysSeen: arrivals.length,
    maxKeyWait: lags.length ? Math.max(...lags) : NaN,
    longestGap,
    rssMiB: kib('VmRSS') / 1024,
    peakMiB: kib('VmHWM') / 1024,
  };
}

const f = (v) => (Number.isFinite(v) ? v.toFixed(0).padStart(7) : '      -');
const titles = realTitles();
const homes = new Map(SIZES.map((n) => [n, writeLibrary(n, titles)]));
const { display, stop } = await startDisplay();
const apps = baseline ? [['before', baseline], ['now', app]] : [['now', app]];
console.log(`load average at start: ${loadavg().map((v) => v.toFixed(2)).join(' ')}`);
console.log('rows(page) against its goal: load(page) + list_books (timed again from the page) + 150 ms; frame: the frame after the rows, from the rows');
console.log('books   build  round  rows(start) frame(start) rows(page) load(page) list_books  goal    met  frame stats(start) max key wait  longest gap  app MiB (peak)  keys seen/sent  load1');
try {
  for (let round = 1; round <= ROUNDS; round += 1) {
    for (const n of SIZES) {
      for (const [label, binary] of apps) {
        const r = await startOnce(binary, homes.get(n), display);
        const goal = r.loadPageClock + r.listMs + 150;
        const met = r.rowsPageClock <= goal ? 'yes' : ' no';
        console.log(`${String(n).padStart(6)}  ${label.padEnd(6)} ${String(round).padStart(5)}  ${f(r.rowsFromStart)}     ${f(r.rowsFrameFromStart)}    ${f(r.rowsPageClock)}   ${f(r.loadPageClock)}    ${f(r.listMs)} ${f(goal)}  ${met} ${f(r.rowsFrameFromStart - r.rowsFromStart)}      ${f(r.statsFromStart)}      ${f(r.maxKeyWait)}      ${f(r.longestGap)}   ${f(r.rssMiB)} (${f(r.peakMiB).trim()})    ${String(r.keysSeen).padStart(5)}/${String(r.keysSent).padEnd(5)}${r.rowsAtInstall ? ' (rows before the probe)' : ''}  ${loadavg()[0].toFixed(2)}`);
      }
    }
  }
} finally {
  stop();
  for (const home of homes.values()) removeHome(home);
}
