// The classic page in the real application window (WebKitGTK under Xvfb),
// driven by real clicks and keys through xdotool, read back through WebKit's
// remote inspector:
//   - a narrated book reopened in Follow shows its restored audio time and a
//     live timeline before Play, and a click on that timeline seeks;
//   - End in a library of 10,000 books shows the last row at once, and the
//     page keeps its height afterwards.
// Every wait is on a page condition or event, bounded; nothing sleeps.
//   node --experimental-websocket tests/app/classic-window.mjs APP_BINARY [REPEATS] [SHOTS_DIR]
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';

import { START_DRAWN, centre, connectInspector, pageUntil as until, startPageLoaded } from './inspector.mjs';
import { homeEnv, startDisplay } from '../xvfb-app.mjs';
import { silentMp3, words, writeFiles } from '../library-fixtures.mjs';

const [app, repeatsArg = '4', shots = ''] = process.argv.slice(2);
const REPEATS = Number(repeatsArg);
const BOOKS = 10000;
const NARRATED_WORDS = 1000;
const AUDIO_S = 60;
const RESTORED_MS = 30000;
const STATE_KEY = 'Ann Author/Narrated';

const home = mkdtempSync(path.join(tmpdir(), 'qv-classic-window-'));
const library = path.join(home, 'Quirevale Library');
const configDir = path.join(home, '.config', 'com.quirevale.app');

writeFiles(library, {
  'Ann Author/Narrated/book.txt': `${words(NARRATED_WORDS, 'n')}\n`,
  'Ann Author/Narrated/manifest.json': { title: 'Aaa Narrated', author: 'Ann Author', status: 'backed-up' },
  'Ann Author/Narrated/audiobook/chapter-01.mp3': silentMp3(AUDIO_S),
  'Ann Author/Narrated/audiobook/chapter-01.timing.json': {
    words: Array.from({ length: NARRATED_WORDS }, (_, w) => ({ w, start: (w * (AUDIO_S - 1)) / NARRATED_WORDS, end: ((w + 1) * (AUDIO_S - 1)) / NARRATED_WORDS })),
  },
});
// Rows of one, two and three lines, so that the rows not drawn yet are only
// estimated.
for (let i = 1; i <= BOOKS; i += 1) {
  const name = `Book ${String(i).padStart(5, '0')}`;
  const title = i % 7 === 0 ? `${name} ${'and a much longer subtitle '.repeat(1 + (i % 3) * 3)}` : name;
  const dir = path.join(library, 'Many Authors', name);
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, 'book.txt'), 'Short.\n');
  writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify({ title, author: `Author ${i}`, status: 'backed-up' }));
}
const setStored = (value) => {
  mkdirSync(configDir, { recursive: true });
  writeFileSync(path.join(configDir, 'reading-state.json'), JSON.stringify({ [STATE_KEY]: value }));
};

function step(text) {
  console.log(`# ${text}`);
}

async function startApp(display, port) {
  const child = spawn(app, [], {
    env: {
      ...homeEnv(home),
      DISPLAY: display,
      WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`,
    },
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true,
  });
  await startPageLoaded(child, 120000);
  const page = await connectInspector(port);
  return {
    page,
    async stop() {
      page.close();
      const ended = new Promise((r) => child.once('exit', r));
      process.kill(-child.pid, 'SIGTERM');
      await ended;
    },
  };
}

let display;
let xdo;
const click = ({ x, y }) => xdo('mousemove', String(Math.round(x)), String(Math.round(y)), 'click', '1');
const key = (name) => xdo('key', name);
const shot = (name) => {
  if (shots) execFileSync('import', ['-window', 'root', '-display', display, path.join(shots, `${name}.png`)]);
};


// The audio's state as its system controls read it: they show a spinner and
// "--:--" in place of the time and the timeline while this is true.
const AUDIO = `(() => {
  const a = document.querySelector('#reader-audio');
  const loadingLook = !a.played.length && !(a.readyState === 4 && !a.error) && a.networkState === 2;
  return { time: a.currentTime, duration: a.duration, paused: a.paused, seeking: a.seeking, loadingLook, hidden: a.hidden };
})()`;

async function openNarrated(page) {
  await page.evaluate(`(() => {
    const q = document.querySelector('#q');
    q.value = 'Aaa Narrated';
    q.dispatchEvent(new Event('input'));
    return true;
  })()`);
  await page.evaluate(until(`() => ${START_DRAWN}`, 'the Read button, the page above it drawn'));
  // The reader's audio listeners are in place from the page's start; one
  // added now hears each event after them.
  await page.evaluate(`(() => {
    const a = document.querySelector('#reader-audio');
    window.__qvAtRest = false;
    if (!window.__qvRestWatch) {
      window.__qvRestWatch = true;
      a.addEventListener('emptied', () => { window.__qvAtRest = false; });
      a.addEventListener('seeked', () => { if (a.played.length > 0 && a.paused) window.__qvAtRest = true; });
    }
    return true;
  })()`);
  await click(await centre(page, '#rows .read-btn'));
  try {
    await page.evaluate(until(`() => window.__qvAtRest`, 'the chapter audio at rest at its restored time'));
  } catch (e) {
    shot('failed-open');
    console.log(JSON.stringify(await page.evaluate(`({ audio: ${AUDIO}, reader: !document.querySelector('#reader-view').hidden, progress: document.querySelector('#reader-progress').textContent })`)));
    throw e;
  }
}

async function checkNarrated(page, label) {
  await openNarrated(page);
  await page.evaluate(`(document.querySelector('#reader-audio').scrollIntoView({ block: 'center' }), true)`);
  const before = await page.evaluate(AUDIO);
  shot(`${label}-restored`);
  const restored = Math.abs(before.time - RESTORED_MS / 1000) < 0.1;
  // A real click a quarter along the control: the timeline sits between the
  // buttons at its left and the time and volume at its right.
  const box = await page.evaluate(`(() => {
    const r = document.querySelector('#reader-audio').getBoundingClientRect();
    return { left: r.left, right: r.right, y: r.top + r.height / 2 };
  })()`);
  await page.evaluate(`(() => {
    const a = document.querySelector('#reader-audio');
    window.__qvSeeked = null;
    a.addEventListener('seeked', () => { window.__qvSeeked = a.currentTime; }, { once: true });
    return true;
  })()`);
  await click({ x: box.left + (box.right - box.left) * 0.3, y: box.y });
  const seekedTo = await page.evaluate(until(`() => window.__qvSeeked !== null && { t: window.__qvSeeked }`, 'a seek from the timeline', 15000))
    .then((v) => v.t, () => null);
  const tookSeek = seekedTo !== null && seekedTo < RESTORED_MS / 1000 - 5;
  shot(`${label}-sought`);
  // Play, from where the timeline put it, then back to the library.
  await click(await centre(page, '#transport'));
  await page.evaluate(until(`() => !document.querySelector('#reader-audio').paused && document.querySelector('#reader-audio').currentTime > ${seekedTo ?? 0} + 0.3`, 'playing'));
  const playedFrom = (await page.evaluate(AUDIO)).time;
  await click(await centre(page, '#transport'));
  await page.evaluate(until(`() => document.querySelector('#transport').textContent === 'Play'`, 'paused'));
  await click(await centre(page, '#reader-back'));
  await page.evaluate(until(`() => !document.querySelector('#library-view').hidden`, 'the library'));
  return {
    label, restored, time: before.time, duration: before.duration, liveControl: !before.loadingLook, tookSeek, seekedTo, playedFrom,
  };
}

// End from the table's top: the last row in view at once, and the height kept.
async function checkEnd(page, label) {
  await page.evaluate(`(() => {
    const q = document.querySelector('#q');
    q.value = '';
    q.dispatchEvent(new Event('input'));
    q.blur();
    window.scrollTo(0, 0);
    return true;
  })()`);
  await page.evaluate(until(`() => window.scrollY === 0 && document.querySelector('#rows tr[aria-rowindex="2"]')`, 'the table at its top'));
  // A click on the page's plain text puts the focus where End scrolls the page.
  await click(await centre(page, 'header .tag'));
  const heightBefore = await page.evaluate('document.documentElement.scrollHeight');
  await key('End');
  const lastIndex = BOOKS + 2;
  const lastShown = `() => {
    const row = document.querySelector('#rows tr[aria-rowindex="${lastIndex}"]');
    if (!row) return false;
    const r = row.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight;
  }`;
  const shown = await page.evaluate(until(lastShown, 'the last row in view', 10000)).then(() => true, () => false);
  // Held still: the same height and the last row still in view over the
  // next ten frames.
  const heights = await page.evaluate(`new Promise((resolve) => {
    const seen = [];
    const frame = () => {
      seen.push([document.documentElement.scrollHeight, (${lastShown})()]);
      if (seen.length < 10) requestAnimationFrame(frame);
      else resolve(seen);
    };
    requestAnimationFrame(frame);
  })`);
  shot(`${label}-end`);
  const held = heights.every(([h, inView]) => h === heights[0][0] && inView);
  return { label, lastRowShown: shown, heightBefore, heightAfter: heights[0][0], held };
}

const results = { narrated: [], end: [] };
let running;
const xvfbDisplay = await startDisplay();
display = xvfbDisplay.display;
xdo = async (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display } });
try {
  if (shots) mkdirSync(shots, { recursive: true });
  const starts = Math.max(1, Math.ceil(REPEATS / 2));
  let n = 0;
  for (let start = 0; start < starts; start += 1) {
    step(`start ${start + 1}`);
    setStored({ v: 1, chapter: 0, word_index: 500, mode: 'follow', updated_at: 10, audio_ms: RESTORED_MS });
    running = await startApp(display, 9600 + Math.floor(Math.random() * 300));
    const { page } = running;
    await page.evaluate(until(`() => document.querySelector('#rows .title')`, 'the library'));
    for (let i = 0; i < 2 && n < REPEATS; i += 1, n += 1) {
      // Each opening starts from the restored time again.
      await page.evaluate(`window.__QUIREVALE__.core.invoke('save_reading_state', ${JSON.stringify({
        authorDir: 'Ann Author', titleDir: 'Narrated', chapter: 0, wordIndex: 500, mode: 'follow', updatedAt: Date.now() + n, audioMs: RESTORED_MS,
      })})`);
      const r = await checkNarrated(page, `narrated-${n + 1}`);
      console.log(JSON.stringify(r));
      results.narrated.push(r);
      const e = await checkEnd(page, `end-${n + 1}`);
      console.log(JSON.stringify(e));
      results.end.push(e);
    }
    await running.stop();
    running = null;
  }
} finally {
  await running?.stop();
  xvfbDisplay.stop();
  rmSync(home, { recursive: true, force: true });
}

const count = (list, ok) => `${list.filter(ok).length} of ${list.length}`;
step(`restored time shown before Play: ${count(results.narrated, (r) => r.restored)}`);
step(`live timeline before Play: ${count(results.narrated, (r) => r.liveControl)}`);
step(`timeline click seeks before Play: ${count(results.narrated, (r) => r.tookSeek)}`);
step(`one End shows the last row: ${count(results.end, (r) => r.lastRowShown)}`);
step(`height held after End: ${count(results.end, (r) => r.held)}`);
for (const r of results.narrated) assert.ok(r.restored && r.liveControl && r.tookSeek, JSON.stringify(r));
for (const r of results.end) assert.ok(r.lastRowShown && r.held, JSON.stringify(r));
