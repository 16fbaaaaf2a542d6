// The start page with a library in the real application (WebKitGTK under
// Xvfb), driven by keys as a user would, through xdotool, and read back
// through WebKit's remote inspector:
//  - the library is shown and painted;
//  - shift+Tab then Return opens the book in its stored Follow mode;
//  - Space plays the chapter audio through GStreamer, Space pauses it, and
//    the pause saves the audio time reached into reading-state.json;
//  - each reopening within the run starts the audio at the stored time with
//    a live control: a click on its timeline seeks, and the sought time is
//    the one stored as the book closes; so at 1× and, after a click on a
//    speed preset midway, at the rate it chose (a rate other than 1 set on a
//    fresh source left GStreamer's control dead, its duration a few ms);
//  - the application exits with 0 on SIGTERM.
// Screenshots of the library and the reader go to OUT_DIR. Every wait is on
// a page condition, a file or a painted frame, bounded; nothing sleeps.
//   xvfb-run -a -s "-screen 0 1400x1000x24" node --experimental-websocket tests/app/library-audio-e2e.mjs APP [OUT_DIR]
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { connectInspector, startPageLoaded, freePort, until as waitUntil } from './inspector.mjs';
import { AUDIO, audioReady } from './reader-audio.mjs';
import { BOX, boxLook, mainWindowId } from './window-screen.mjs';
import { homeEnv } from '../xvfb-app.mjs';
import { silentMp3, writeFiles } from '../library-fixtures.mjs';

const [app, out = tmpdir()] = process.argv.slice(2);
if (!app || !process.env.DISPLAY) {
  console.error('usage (in a virtual display): node library-audio-e2e.mjs APP [OUT_DIR]');
  process.exit(2);
}
const WAIT_MS = 90000;
const KEY = 'Ann Author/Spoken Book';
// GStreamer dropped a seek made before the first play in 6 of 9 reopenings,
// and every reopening at a rate other than 1 came up dead: half at 1×, half
// at the preset's rate.
const REOPENINGS = 10;
const PRESET_WPM = 600;
const PRESET_RATE = 1.5;
const REOPEN_WAIT_MS = 30000;

const home = mkdtempSync(path.join(tmpdir(), 'qv-library-audio-'));
writeFiles(path.join(home, 'Quirevale Library', KEY), {
  'book.txt': 'One two three four five six seven eight.\n',
  'manifest.json': { title: 'Spoken Book', author: 'Ann Author', status: 'backed-up' },
  'audiobook/chapter-01.mp3': silentMp3(6),
  'audiobook/chapter-01.timing.json': { words: [{ w: 0, start: 0, end: 0.5 }, { w: 4, start: 1, end: 1.5 }] },
});
const stateFile = path.join(home, '.config', 'com.quirevale.app', 'reading-state.json');
writeFiles(path.dirname(stateFile), {
  'reading-state.json': { [KEY]: { v: 1, chapter: 0, word_index: 0, mode: 'follow', updated_at: 1, audio_ms: 0 } },
});

const step = (text) => console.log(`# ${text}`);
const run = (program, ...args) => execFileSync(program, args.map(String), { encoding: 'utf8' });
const key = (name) => run('xdotool', 'key', '--delay', 100, name);
const click = (x, y) => run('xdotool', 'mousemove', Math.round(x), Math.round(y), 'click', 1);
const shotPath = (name) => path.join(out, `quirevale-app-${name}.png`);

const until = (check, what, timeoutMs = WAIT_MS) => waitUntil(check, what, timeoutMs);

// Takes screenshots until `painted(shot)` holds: the compositor may show a
// frame a while after the page has drawn it. A page frame is drawn first.
async function paintedShot(page, name, painted, what) {
  await page.evaluate('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))');
  const shot = shotPath(name);
  await until(() => {
    run('import', '-window', 'root', shot);
    return painted(shot);
  }, what, 30000);
  return shot;
}

const savedAudioMs = () => {
  try {
    return JSON.parse(readFileSync(stateFile, 'utf8'))[KEY]?.audio_ms ?? null;
  } catch {
    return null; // not there yet, or caught mid-write
  }
};


// Waits until the audio element's state holds `ready`; a failure says what
// the element read last.
async function audioUntil(page, ready, what, timeoutMs = REOPEN_WAIT_MS) {
  let last = null;
  try {
    return await until(async () => {
      last = await page.evaluate(AUDIO);
      return ready(last) && last;
    }, what, timeoutMs);
  } catch (error) {
    throw new Error(`${error.message}; the audio read ${JSON.stringify(last)}`);
  }
}

const port = await freePort();
const child = spawn(app, [], {
  env: { ...homeEnv(home), WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
  stdio: ['ignore', 'ignore', 'pipe'],
});
const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
let page;
let ended = null;
try {
  await startPageLoaded(child, WAIT_MS);
  page = await connectInspector(port);

  step('the library is shown and painted');
  await until(() => page.evaluate(`[...document.querySelectorAll('#rows .read-btn')].length === 1
    && document.querySelector('#rows .title')?.textContent === 'Spoken Book'
    && document.querySelector('#libpath').textContent !== ''`), 'the library list');
  // Painted: the page's dark surface near the window's foot, and the
  // library's path in the header, empty until the list came (the list
  // itself lies below the window's foot).
  const pathBox = await page.evaluate(BOX('#libpath'));
  const libraryShot = await paintedShot(page, 'library', (shot) => {
    const foot = run('convert', shot, '-format', '%[pixel:p{12,880}]', 'info:');
    return foot.startsWith('srgb(30,30,30)') && boxLook(shot, pathBox).spread > 0.02;
  }, 'the painted library');

  step('shift+Tab then Return open the book in its stored Follow mode');
  const windowId = mainWindowId();
  assert.ok(windowId, 'no 1280x900 window of quirevale-app');
  run('xdotool', 'windowfocus', '--sync', windowId);
  key('shift+Tab');
  await until(() => page.evaluate("document.activeElement?.matches('#rows .read-btn') ?? false"), 'the Read button focused');
  key('Return');
  await until(() => page.evaluate(`!document.querySelector('#reader-view').hidden
    && document.querySelector('#reader-title').textContent === 'Spoken Book'
    && document.querySelector('#mode-follow').getAttribute('aria-selected') === 'true'`), 'the book open in Follow');
  await until(async () => audioReady(await page.evaluate(AUDIO)), 'the chapter audio ready');

  step('Space plays the chapter audio, Space pauses it and the pause is saved');
  key('space');
  const playing = await until(async () => {
    const a = await page.evaluate(AUDIO);
    return !a.paused && !a.muted && a.time > 1 && a;
  }, 'the chapter audio playing');
  console.log(`playing at ${playing.time.toFixed(2)} s`);
  key('space');
  const paused = await until(async () => {
    const a = await page.evaluate(AUDIO);
    return a.paused && a;
  }, 'the chapter audio paused');
  const saved = await until(() => {
    const ms = savedAudioMs();
    return ms > 0 && ms;
  }, `an audio time saved into ${stateFile}`, 30000);
  console.log(`paused at ${paused.time.toFixed(2)} s, saved audio_ms ${saved}`);
  assert.ok(saved <= Math.ceil(paused.time * 1000), `saved ${saved} ms past the paused ${paused.time} s`);

  // Painted: the reader's text where the library showed something else.
  const textBox = await page.evaluate(BOX('#reader-page'));
  const before = boxLook(libraryShot, textBox);
  await paintedShot(page, 'reader', (shot) => {
    const look = boxLook(shot, textBox);
    return look.spread > 0.02 && (look.mean !== before.mean || look.spread !== before.spread);
  }, 'the painted reader');

  step('each reopening starts at the stored time with a live control, whose timeline takes a click');
  let stored = saved;
  let rate = 1;
  for (let n = 1; n <= REOPENINGS; n += 1) {
    if (n === REOPENINGS / 2 + 1) {
      const preset = await page.evaluate(BOX(`.wpm-preset[data-wpm="${PRESET_WPM}"]`));
      click(preset.x + preset.width / 2, preset.y + preset.height / 2);
      await audioUntil(page, (a) => a.rate === PRESET_RATE, `the preset's rate ${PRESET_RATE}`);
      rate = PRESET_RATE;
    }
    const back = await page.evaluate(BOX('#reader-back'));
    click(back.x + back.width / 2, back.y + back.height / 2);
    await until(() => page.evaluate("!document.querySelector('#library-view').hidden"), `${n}: the library again`);
    await page.evaluate("document.querySelector('#rows .read-btn').focus()");
    key('Return');
    // At rest at the stored time: the muted moment over and the time it is
    // to stand at reached (a moment paused but not yet sought back reads as
    // rest for a frame).
    const ready = await audioUntil(page, (a) => a.src && a.readyState >= 2 && a.played > 0 && a.paused && !a.muted
      && !a.seeking && a.duration > 0 && Math.abs(a.time * 1000 - stored) < 100 && a.rate === rate,
    `${n}: the chapter audio at rest at the stored ${stored} ms, at rate ${rate}`);
    // Across the timeline, away from the time it stands at: the control
    // shows no spinner there once the element has played.
    run('import', '-window', 'root', shotPath(`reopened-${n}`));
    const bar = await page.evaluate(BOX('#reader-audio'));
    const fraction = ready.time / ready.duration < 0.5 ? 0.7 : 0.35;
    click(bar.x + bar.width * fraction, bar.y + bar.height / 2);
    const sought = await audioUntil(page, (a) => !a.seeking && Math.abs(a.time - ready.time) > 0.5,
      `${n}: a click on the timeline seeks (the audio stands at ${ready.time} s)`);
    console.log(`reopening ${n} at ${rate}×: at ${ready.time.toFixed(2)} s, the click sought ${sought.time.toFixed(2)} s`);
    stored = Math.trunc(sought.time * 1000);
    if (n === REOPENINGS) {
      await paintedShot(page, 'reopened', () => true, 'the reopened reader');
      const back2 = await page.evaluate(BOX('#reader-back'));
      click(back2.x + back2.width / 2, back2.y + back2.height / 2);
      await until(() => {
        const ms = savedAudioMs();
        return Math.abs(ms - stored) < 100 && ms;
      }, `the sought ${stored} ms stored as the book closed`, 30000);
    }
  }

  step('SIGTERM ends the application with 0');
  page.close();
  page = null;
  child.kill('SIGTERM');
  ended = await exited;
  assert.deepEqual(ended, { code: 0, signal: null });
} finally {
  page?.close();
  if (!ended) {
    child.kill('SIGTERM');
    await exited;
  }
  rmSync(home, { recursive: true, force: true });
}
