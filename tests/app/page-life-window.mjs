// The ends of a page's life in the real application window (WebKitGTK under
// Xvfb), driven by real clicks and keys through xdotool and read back through
// WebKit's remote inspector:
//  - closed by the WM_DELETE_WINDOW message a window manager's close button
//    sends, and by SIGTERM: a word clicked in Page mode (closer than the save
//    distance) is stored, and so is the audio time heard while Follow plays,
//    within 0.5 s; the application then exits with 0;
//  - a page whose "pagehide" never returns keeps the application at most
//    about 2 s;
//  - the page's web process killed: the page is loaded and drawn again and the
//    book opens at its stored word; killed again at once, the window shows the
//    stopped page, whose link loads the page again.
// Every wait is on a page condition, a line the application writes, a file or
// a painted frame, bounded; nothing sleeps.
//   node --experimental-websocket tests/app/page-life-window.mjs APP [SHOTS_DIR] [CASE...]
// CASE (all when none): page-close, page-term, follow-close, follow-term, stuck, killed.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';

import { START_DRAWN, centre, connectInspector, freePort, pageFinished, pageUntil, startPageLoaded, until } from './inspector.mjs';
import { AUDIO, audioReady } from './reader-audio.mjs';
import { BOX, boxLook, mainWindowId } from './window-screen.mjs';
import { homeEnv, removeHome, startDisplay } from '../xvfb-app.mjs';
import { silentMp3, words, writeFiles } from '../library-fixtures.mjs';

const [app, shots = '', ...only] = process.argv.slice(2);
if (!app) {
  console.error('usage: node --experimental-websocket page-life-window.mjs APP [SHOTS_DIR]');
  process.exit(2);
}
const WORDS = 400;
const AUDIO_S = 40;
const KEY = 'Ann Author/Long Book';
const START = 'quirevale://localhost/index.html';

const home = mkdtempSync(path.join(tmpdir(), 'qv-page-life-'));
writeFiles(path.join(home, 'Quirevale Library', KEY), {
  'book.txt': `${words(WORDS, 'w')}\n`,
  'manifest.json': { title: 'Long Book', author: 'Ann Author', status: 'backed-up' },
  'audiobook/chapter-01.mp3': silentMp3(AUDIO_S),
  'audiobook/chapter-01.timing.json': {
    words: Array.from({ length: WORDS }, (_, w) => ({ w, start: (w * AUDIO_S) / WORDS, end: ((w + 1) * AUDIO_S) / WORDS })),
  },
});
const configDir = path.join(home, '.config', 'com.quirevale.app');
const stateFile = path.join(configDir, 'reading-state.json');
const setStored = (value) => {
  mkdirSync(configDir, { recursive: true });
  writeFileSync(stateFile, JSON.stringify({ [KEY]: value }));
};
const stored = () => {
  try {
    return JSON.parse(readFileSync(stateFile, 'utf8'))[KEY] ?? null;
  } catch {
    return null; // caught mid-write
  }
};

let display;
const env = () => ({ ...process.env, DISPLAY: display });
const run = (program, ...args) => execFileSync(program, args.map(String), { encoding: 'utf8', env: env() });
const xdo = (...args) => run('xdotool', ...args);
const click = ({ x, y }) => xdo('mousemove', Math.round(x), Math.round(y), 'click', 1);
const step = (text) => console.log(`# ${text}`);
const shot = (name) => {
  const file = path.join(shots || tmpdir(), `page-life-${name}.png`);
  run('import', '-window', 'root', file);
  return file;
};

// What a window manager's close button sends: a WM_PROTOCOLS client message
// carrying WM_DELETE_WINDOW (python3-xlib; bare Xvfb has no manager to send
// it). One helper, started beforehand, sends it for each window id it reads
// and says so, so the message leaves at once.
const WM_DELETE = `
import sys
from Xlib import X, display, protocol
d = display.Display()
protocols, delete = d.intern_atom('WM_PROTOCOLS'), d.intern_atom('WM_DELETE_WINDOW')
print('ready', flush=True)
for line in sys.stdin:
    w = d.create_resource_object('window', int(line, 0))
    w.send_event(protocol.event.ClientMessage(window=w, client_type=protocols,
                                              data=(32, [delete, X.CurrentTime, 0, 0, 0])), event_mask=X.NoEventMask)
    d.flush()
    print('sent', flush=True)
`;
function windowManager() {
  const helper = spawn('/usr/bin/python3', ['-c', WM_DELETE], { env: env(), stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  const waiters = [];
  helper.stdout.on('data', (d) => {
    out += d;
    for (;;) {
      const nl = out.indexOf('\n');
      if (nl < 0) break;
      out = out.slice(nl + 1);
      waiters.shift()?.();
    }
  });
  const next = () => new Promise((r) => waiters.push(r));
  const ready = next();
  return {
    ready,
    close: (windowId) => {
      const sent = next();
      helper.stdin.write(`${windowId}\n`);
      return sent;
    },
    stop: () => helper.kill(),
  };
}
let wm;

// The application's web processes, among its children.
function webProcesses(pid) {
  const children = readdirSync(`/proc/${pid}/task`).flatMap((task) => {
    try {
      return readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim().split(/\s+/).filter(Boolean);
    } catch {
      return [];
    }
  });
  return children.map(Number).filter((child) => {
    try {
      return readFileSync(`/proc/${child}/comm`, 'utf8').startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });
}


async function startApp() {
  const port = await freePort();
  const child = spawn(app, [], {
    env: { ...homeEnv(home), DISPLAY: display, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true,
  });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal, at: Date.now() })));
  await startPageLoaded(child, 120000);
  const page = await connectInspector(port);
  await page.evaluate(pageUntil(`() => ${START_DRAWN}`, 'the library, the page above it drawn'));
  return {
    child, port, page, exited, err: () => err,
    async stop() {
      page.close();
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // already gone with its group
      }
      await exited;
    },
  };
}

async function openBook(page) {
  await click(await centre(page, '#rows .read-btn'));
  await page.evaluate(pageUntil(`() => !document.querySelector('#reader-view').hidden
    && document.querySelectorAll('#reader-page .w').length === ${WORDS}`, 'the book open'));
}

// Ends the application one of two ways; answers how long it took and how it ended.
async function endBy(how, running) {
  const asked = Date.now();
  running.page.close();
  if (how === 'WM_DELETE_WINDOW') await wm.close(running.windowId);
  else running.child.kill('SIGTERM');
  const ended = await Promise.race([
    running.exited,
    new Promise((r) => setTimeout(() => r(null), 15000)),
  ]);
  assert.ok(ended, `the application still runs 15 s after ${how}`);
  return { ms: ended.at - asked, code: ended.code, signal: ended.signal };
}

const results = [];

async function pageModeClick(how) {
  step(`Page mode: a word clicked a few lines on, then ${how}`);
  setStored({ v: 1, chapter: 0, word_index: 0, mode: 'page', updated_at: 1, audio_ms: 0 });
  const running = await startApp();
  try {
    running.windowId = mainWindowId(env());
    await openBook(running.page);
    const target = 30;
    await click(await centre(running.page, `#reader-page .w[data-i="${target}"]`));
    await running.page.evaluate(pageUntil(`() => document.querySelector('#reader-page .w.current')?.dataset.i === '${target}'`, 'the clicked word current'));
    const end = await endBy(how, running);
    const saved = stored();
    const r = { case: `page click, ${how}`, ...end, stored: saved?.word_index, clicked: target };
    console.log(JSON.stringify(r));
    results.push(r);
    assert.equal(saved?.word_index, target, JSON.stringify(r));
  } finally {
    await running.stop();
  }
}

async function followPlaying(how) {
  step(`Follow playing, then ${how}`);
  setStored({ v: 1, chapter: 0, word_index: 0, mode: 'follow', updated_at: 1, audio_ms: 0 });
  const running = await startApp();
  try {
    running.windowId = mainWindowId(env());
    const { page } = running;
    await openBook(page);
    await until(async () => audioReady(await page.evaluate(AUDIO)), 'the chapter audio ready', 90000);
    xdo('windowfocus', '--sync', running.windowId);
    xdo('key', 'space');
    // Past 2 s, well short of the next save a playing reader makes by itself.
    await until(async () => {
      const a = await page.evaluate(AUDIO);
      return !a.paused && a.time > 2;
    }, 'the chapter audio playing past 2 s', 30000);
    // What was heard as the request leaves.
    const heard = (await page.evaluate(AUDIO)).time;
    const end = await endBy(how, running);
    const saved = stored();
    const r = { case: `follow playing, ${how}`, ...end, heardMs: Math.round(heard * 1000), storedMs: saved?.audio_ms };
    console.log(JSON.stringify(r));
    results.push(r);
    assert.ok(Math.abs((saved?.audio_ms ?? -1e9) - heard * 1000) <= 500, JSON.stringify(r));
  } finally {
    await running.stop();
  }
}

async function pageThatNeverAnswers() {
  step('a "pagehide" that never returns keeps the application at most about 2 s');
  setStored({ v: 1, chapter: 0, word_index: 0, mode: 'page', updated_at: 1, audio_ms: 0 });
  const running = await startApp();
  try {
    running.windowId = mainWindowId(env());
    await running.page.evaluate(`(addEventListener('pagehide', () => { for (;;); }), true)`);
    const end = await endBy('SIGTERM', running);
    const r = { case: 'pagehide never returns, SIGTERM', ...end };
    console.log(JSON.stringify(r));
    results.push(r);
  } finally {
    await running.stop();
  }
}

async function webProcessKilled() {
  step('the web process killed: the page comes back, drawn, and the book at its stored word');
  setStored({ v: 1, chapter: 0, word_index: 0, mode: 'page', updated_at: 1, audio_ms: 0 });
  const running = await startApp();
  let page = running.page;
  try {
    // The library as drawn, to know it again once the page is back.
    const searchBox = await page.evaluate(BOX('#q'));
    await page.evaluate('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))');
    const library = await until(() => {
      const look = boxLook(shot('library'), searchBox);
      return look.spread > 0.02 && look;
    }, 'the library drawn', 30000);
    await openBook(page);
    // Far enough from the last save to be saved at once.
    const target = 120;
    await click(await centre(page, `#reader-page .w[data-i="${target}"]`));
    await until(() => stored()?.word_index === target, 'the clicked word stored', 30000);
    const killed = Date.now();
    const again = pageFinished(running.child, START, 60000);
    for (const pid of webProcesses(running.child.pid)) process.kill(pid, 'SIGKILL');
    page.close();
    await again;
    assert.match(running.err(), /Quirevale webview main: the page's web process ended \(it crashed\); loading the page again/);
    page = await connectInspector(running.port);
    running.page = page;
    await page.evaluate(pageUntil(`() => document.querySelector('#rows .read-btn')`, 'the library again'));
    await page.evaluate('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))');
    await until(() => {
      const look = boxLook(shot('library-again'), searchBox);
      return Math.abs(look.mean - library.mean) < 0.01 && Math.abs(look.spread - library.spread) < 0.01;
    }, 'the library drawn again', 30000);
    const backMs = Date.now() - killed;
    await openBook(page);
    const current = await page.evaluate(`document.querySelector('#reader-page .w.current')?.dataset.i`);
    const r = { case: 'web process killed', backMs, current: Number(current), stored: target };
    console.log(JSON.stringify(r));
    results.push(r);
    assert.equal(Number(current), target);

    step('killed again at once: the stopped page, whose link loads the page again');
    const stopped = pageFinished(running.child, 'about:blank', 60000);
    for (const pid of webProcesses(running.child.pid)) process.kill(pid, 'SIGKILL');
    page.close();
    await stopped;
    assert.match(running.err(), /the page's web process ended \(it crashed\); it ended twice within 10 s, so the page stays stopped/);
    page = await connectInspector(running.port);
    running.page = page;
    const link = await page.evaluate(pageUntil(`() => document.querySelector('#reload')?.textContent === 'Load the page again'
      && document.body.textContent.includes('The page stopped')`, 'the stopped page'));
    assert.ok(link);
    shot('stopped');
    const reloaded = pageFinished(running.child, START, 60000);
    await click(await centre(page, '#reload'));
    page.close();
    await reloaded;
    page = await connectInspector(running.port);
    running.page = page;
    await page.evaluate(pageUntil(`() => document.querySelector('#rows .read-btn')`, 'the library after the link'));
    results.push({ case: 'killed twice, stopped page, link loads it again', ok: true });
  } finally {
    await running.stop();
  }
}

const xvfb = await startDisplay();
display = xvfb.display;
wm = windowManager();
await wm.ready;
try {
  if (shots) mkdirSync(shots, { recursive: true });
  const cases = {
    'page-close': () => pageModeClick('WM_DELETE_WINDOW'),
    'page-term': () => pageModeClick('SIGTERM'),
    'follow-close': () => followPlaying('WM_DELETE_WINDOW'),
    'follow-term': () => followPlaying('SIGTERM'),
    stuck: pageThatNeverAnswers,
    killed: webProcessKilled,
  };
  for (const [name, check] of Object.entries(cases)) if (!only.length || only.includes(name)) await check();
} finally {
  wm.stop();
  xvfb.stop();
  removeHome(home);
}

for (const r of results) {
  if (r.code !== undefined) {
    assert.deepEqual({ code: r.code, signal: r.signal }, { code: 0, signal: null }, JSON.stringify(r));
    assert.ok(r.ms < 3000, `${r.case}: ended ${r.ms} ms after the request`);
  }
}
step(`close to exit: ${results.filter((r) => r.ms !== undefined).map((r) => `${r.case} ${r.ms} ms`).join('; ')}`);
