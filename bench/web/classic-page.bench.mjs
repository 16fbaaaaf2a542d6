// Benchmark of the classic page in headless Chromium over the test host, on
// libraries it writes into a temporary HOME:
//  1. open an 8 MiB TXT in the reader to its first text, beside the
//     get_book_chapters answer and parse (goal: within 1.5x + 300 ms), and the
//     renderer's memory growth (goal: under 10x the text size);
//  2. open a 50 MB TXT: first text and the renderer's peak;
//  2b. the open of case 1 on 8 MiB of real text made at run time (the
//     licence texts in a row; copyright notes and change logs), each beside
//     its own baseline;
//  3. Follow on a 100,000-word chapter with audio and timing: time of each
//     highlight update (goal: under 2 ms), the work it leaves to frames, and
//     frame gaps while playing, at a narrator's pace from the chapter's middle
//     and fast-forwarded (every update then draws new words);
//  4. 10,000 books: first rows after the list_books answer (goal: 400 ms), and
//     one search keystroke to painted (goal: 100 ms) beside the filter alone.
// Run: node bench/web/classic-page.bench.mjs   (needs build/quirevale-testhost)
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, startHost } from '../../tests/browser/harness.mjs';
import { FRAME_RECORDER } from '../../tests/frame-gaps.mjs';
import { silentMp3 } from '../../tests/library-fixtures.mjs';
import { describeText, realText } from './real-text.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 5);
// BENCH_CASES=open,follow runs only those of: open, huge, real, follow, library.
const CASES = new Set((process.env.BENCH_CASES ?? 'open,huge,real,follow,library').split(','));
const MiB = 1 << 20;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * q))];
const ms = (v) => `${v.toFixed(1)} ms`;
const mb = (bytes) => `${(bytes / MiB).toFixed(0)} MiB`;

// Book-like text: paragraphs of 20 to 140 words, a few non-ASCII letters.
const VOCABULARY = ('the of and to in that it was he for on are as with his they at be this from have or by one had not '
  + 'but what all were when we there can an your which their said if do will each about how up out them then she '
  + 'many some so these would other into has more her two like him see time could make than first been its who now '
  + 'people water long little very after words called just where most know through back much before good new write '
  + 'café naïve—quoted “aside” it’s don’t').split(' ');
function bookText(bytes, seed = 1) {
  let x = seed >>> 0;
  const next = (n) => {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    return x % n;
  };
  const parts = [];
  let size = 0;
  while (size < bytes) {
    const n = 20 + next(120);
    const words = [];
    for (let i = 0; i < n; i += 1) words.push(VOCABULARY[next(VOCABULARY.length)]);
    const paragraph = `${words.join(' ')}.`;
    parts.push(paragraph);
    size += Buffer.byteLength(paragraph) + 2;
  }
  return `${parts.join('\n\n')}\n`;
}

function put(root, rel, content) {
  const file = path.join(root, rel);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, content);
}

// Resident and peak resident memory of the renderer processes that show
// pages, from /proc. The browser's own interface runs in a renderer too
// (--top-chrome-webui), which grows by some 30 MiB in the first second of
// each new context whatever the page does: it is left out.
async function rendererMemory(browser) {
  const session = await browser.newBrowserCDPSession();
  const { processInfo } = await session.send('SystemInfo.getProcessInfo');
  await session.detach();
  let rss = 0;
  let peak = 0;
  for (const p of processInfo.filter((i) => i.type === 'renderer')) {
    try {
      if (readFileSync(`/proc/${p.id}/cmdline`, 'utf8').includes('--top-chrome-webui')) continue;
      const status = readFileSync(`/proc/${p.id}/status`, 'utf8');
      rss += Number(/VmRSS:\s+(\d+)/.exec(status)[1]) * 1024;
      peak += Number(/VmHWM:\s+(\d+)/.exec(status)[1]) * 1024;
    } catch {
      // ended meanwhile
    }
  }
  return { rss, peak };
}

// The renderers' memory once it holds still (the library page's own start
// has settled), so that what follows is measured from there.
async function settledMemory(browser) {
  let last = await rendererMemory(browser);
  for (let i = 0; i < 20; i += 1) {
    await new Promise((r) => setTimeout(r, 150));
    const now = await rendererMemory(browser);
    if (Math.abs(now.rss - last.rss) < MiB) return now;
    last = now;
  }
  return last;
}

async function classicPage(browser, host) {
  const opened = await openPage(browser, `${host.origin}/`);
  await opened.page.setViewportSize({ width: 1280, height: 900 });
  await opened.page.waitForFunction(() => document.querySelector('#rows .title'));
  return opened;
}

// In the page: clicks the book's Read button and waits for its first word,
// then one frame; answers the milliseconds from the click.
const openToFirstText = (page, title) => page.evaluate(async (name) => {
  document.querySelector('#q').value = name;
  document.querySelector('#q').dispatchEvent(new Event('input'));
  const row = [...document.querySelectorAll('#rows tr')].find((r) => r.querySelector('.title')?.textContent === name);
  const t0 = performance.now();
  row.querySelector('.read-btn').click();
  await new Promise((resolve) => {
    const check = () => (document.querySelector('#reader-page .w') || document.querySelector('#reader-page .empty')
      ? resolve() : requestAnimationFrame(check));
    check();
  });
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const failed = document.querySelector('#reader-page .empty')?.textContent ?? null;
  return { ms: performance.now() - t0, failed, spans: document.querySelectorAll('#reader-page .w').length };
}, title);

const chaptersBaseline = (page, args) => page.evaluate(async (a) => {
  const t0 = performance.now();
  const chapters = await window.__QUIREVALE__.core.invoke('get_book_chapters', a);
  window.__held = chapters;
  return { ms: performance.now() - t0, paragraphs: chapters[0].paragraphs.length };
}, args);

async function benchOpen(browser, host, { title, dir, bytes, runs }) {
  const opens = [];
  const baselines = [];
  let growth = 0;
  let peakGrowth = 0;
  let floor = 0;
  let spans = 0;
  let failed = null;
  for (let i = 0; i < runs; i += 1) {
    // The transport alone: the answer asked through the bridge and held.
    const { page, context } = await classicPage(browser, host);
    const idle = await settledMemory(browser);
    baselines.push((await chaptersBaseline(page, { authorDir: 'Bench', titleDir: dir })).ms);
    floor = Math.max(floor, (await rendererMemory(browser)).peak - idle.rss);
    await context.close();
    const fresh = await classicPage(browser, host);
    const before = await settledMemory(browser);
    const open = await openToFirstText(fresh.page, title);
    const after = await rendererMemory(browser);
    opens.push(open.ms);
    growth = Math.max(growth, after.rss - before.rss);
    peakGrowth = Math.max(peakGrowth, after.peak - before.rss);
    spans = open.spans;
    failed = open.failed;
    await fresh.context.close();
  }
  const base = median(baselines);
  const open = median(opens);
  const goal = 1.5 * base + 300;
  const times = (v) => `${(v / bytes).toFixed(1)}×`;
  console.log(`   get_book_chapters answer + parse (baseline): median ${ms(base)}`);
  console.log(`   open to first text:                          median ${ms(open)}  (goal ≤ ${ms(goal)}: ${open <= goal ? 'yes' : 'NO'})`);
  if (failed) console.log(`   the page said: ${failed}`);
  console.log(`   word spans drawn at first text: ${spans}`);
  console.log(`   page renderer growth: resident ${mb(growth)}, peak ${mb(peakGrowth)} = ${times(peakGrowth)} the text (goal < 10×: ${peakGrowth < 10 * bytes ? 'yes' : 'NO'})`);
  console.log(`   of which the bridge's answer alone, held (fetch + res.json): peak ${mb(floor)} = ${times(floor)}; the page adds ${mb(peakGrowth - floor)}`);
}

// In the page: Follow with the chapter's audio playing; each clock report is
// timed from before the reader's handler to after it, and frame gaps are kept.
// Work the reader leaves to a frame is timed too: its frame callbacks and its
// scroll handler (which draws blocks as the view moves); and each frame's
// main-thread work, from its first frame callback to a message posted there
// (run once the frame is rendered).
async function followUpdates(page, seconds) {
  await page.evaluate(FRAME_RECORDER);
  return page.evaluate(async (s) => {
    const a = document.querySelector('#reader-audio');
    const updates = [];
    const callbacks = [];
    const scrolls = [];
    const plainFrame = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => plainFrame((t) => {
      const c0 = performance.now();
      callback(t);
      callbacks.push(performance.now() - c0);
    });
    let t0 = 0;
    let s0 = 0;
    window.addEventListener('timeupdate', () => { t0 = performance.now(); }, true);
    a.addEventListener('timeupdate', () => updates.push(performance.now() - t0));
    window.addEventListener('scroll', () => { s0 = performance.now(); }, true);
    window.addEventListener('scroll', () => scrolls.push(performance.now() - s0));
    const work = [];
    const rendered = new MessageChannel();
    let w0 = 0;
    rendered.port1.onmessage = () => work.push(performance.now() - w0);
    // Asked in the frame before, so it runs before any callback the reader asks.
    const stopFrames = window.__recordFrameGaps({
      each: () => {
        w0 = performance.now();
        rendered.port2.postMessage(0);
      },
      frame: plainFrame,
    });
    a.playbackRate = 2;
    document.querySelector('#transport').click();
    await new Promise((r) => setTimeout(r, s * 1000));
    const frames = stopFrames();
    document.querySelector('#transport').click();
    window.requestAnimationFrame = plainFrame;
    await new Promise((r) => plainFrame(() => setTimeout(r, 0)));
    return {
      updates, frames, callbacks, scrolls, work,
      word: document.querySelector('#reader-page .w.current')?.dataset.i,
      spans: document.querySelectorAll('#reader-page .w').length,
    };
  }, seconds);
}

const spread = (v) => (v.length === 0 ? 'none' : `${v.length}, median ${ms(median(v))}, p95 ${ms(quantile(v, 0.95))}, max ${ms(Math.max(...v))}`);

async function benchFollow(browser, host, title) {
  const { page, context } = await classicPage(browser, host);
  await openToFirstText(page, title);
  await page.click('#mode-follow');
  await page.waitForFunction(() => document.querySelector('#reader-audio').readyState >= 1, null, { timeout: 120000 });
  const r = await followUpdates(page, 8);
  await context.close();
  const long = r.frames.filter((f) => f > 1000 / 60 * 1.5).length;
  console.log(`   highlight updates: ${spread(r.updates)}  (goal < 2 ms: ${quantile(r.updates, 0.95) < 2 ? 'yes' : 'NO'})`);
  console.log(`   the reader's frame callbacks: ${spread(r.callbacks)}`);
  console.log(`   the reader's scroll handler:  ${spread(r.scrolls)}`);
  console.log(`   main-thread work a frame:     ${spread(r.work)}`);
  console.log(`   frames while playing: ${r.frames.length}, median gap ${ms(median(r.frames))}, p95 ${ms(quantile(r.frames, 0.95))}, ${long} longer than 25 ms; last word ${r.word}, ${r.spans} spans drawn`);
}

async function benchLibrary(browser, host) {
  const loads = [];
  const answers = [];
  const keys = [];
  const filters = [];
  for (let i = 0; i < RUNS; i += 1) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.addInitScript({ content: readFileSync(new URL('../../tests/browser/bridge.js', import.meta.url), 'utf8') });
    // Notes when the list_books answer is parsed, before the page sees it.
    await context.addInitScript(() => {
      const plain = window.fetch.bind(window);
      window.fetch = async (url, init) => {
        const response = await plain(url, init);
        if (!String(init?.body ?? '').includes('"list_books"')) return response;
        const started = performance.now();
        const json = response.json.bind(response);
        response.json = async () => {
          const value = await json();
          window.__listAnswered = performance.now();
          window.__listMs = window.__listAnswered - started;
          return value;
        };
        return response;
      };
    });
    const page = await context.newPage();
    await page.goto(`${host.origin}/`);
    const first = await page.evaluate(() => new Promise((resolve) => {
      const check = () => {
        if (window.__listAnswered && document.querySelector('#rows .title')) {
          setTimeout(() => resolve({ rows: performance.now() - window.__listAnswered, answer: window.__listMs, drawn: document.querySelectorAll('#rows tr:not(.spacer)').length }), 0);
        } else requestAnimationFrame(check);
      };
      check();
    }));
    loads.push(first.rows);
    answers.push(first.answer);
    // One keystroke at a time, each to the frame after it.
    const typed = await page.evaluate(async () => {
      const { filterBooks } = await import('/classic/classic-library.mjs');
      const q = document.querySelector('#q');
      const out = [];
      const list = await window.__QUIREVALE__.core.invoke('list_books');
      for (const text of ['b', 'bo', 'boo', 'book', 'book ', 'book 1', 'book 12', 'book 1', 'book', '']) {
        const f0 = performance.now();
        filterBooks(list, text);
        const filter = performance.now() - f0;
        const t0 = performance.now();
        q.value = text;
        q.dispatchEvent(new Event('input'));
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        out.push({ key: performance.now() - t0, filter });
      }
      return out;
    });
    keys.push(...typed.map((t) => t.key));
    filters.push(...typed.map((t) => t.filter));
    if (i === 0) console.log(`   rows drawn at first: ${first.drawn}`);
    await context.close();
  }
  console.log(`   list_books answer (baseline):          median ${ms(median(answers))}`);
  console.log(`   first rows after the answer, painted:  median ${ms(median(loads))}, max ${ms(Math.max(...loads))}  (goal ≤ 400 ms: ${median(loads) <= 400 ? 'yes' : 'NO'})`);
  console.log(`   filter alone (baseline):               median ${ms(median(filters))}`);
  console.log(`   search keystroke to painted:           median ${ms(median(keys))}, p95 ${ms(quantile(keys, 0.95))}  (goal < 100 ms: ${quantile(keys, 0.95) < 100 ? 'yes' : 'NO'})`);
}

const host = await startHost();
const browser = await launchBrowser();
try {
  const library = path.join(host.home, 'Quirevale Library');
  const eight = bookText(8 * MiB, 3);
  put(library, 'Bench/Eight/book.txt', eight);
  put(library, 'Bench/Eight/manifest.json', JSON.stringify({ title: 'Eight MiB', author: 'Bench', status: 'backed-up' }));
  const fifty = bookText(50 * 1000 * 1000, 5);
  put(library, 'Bench/Fifty/book.txt', fifty);
  put(library, 'Bench/Fifty/manifest.json', JSON.stringify({ title: 'Fifty MB', author: 'Bench', status: 'backed-up' }));
  const real = CASES.has('real') ? [['Licences', 'licences', 'the licence texts in a row'], ['Docs', 'docs', 'copyright notes and change logs']] : [];
  for (const [dir, kind] of real) {
    put(library, `Bench/${dir}/book.txt`, realText(kind, 8 * MiB));
    put(library, `Bench/${dir}/manifest.json`, JSON.stringify({ title: `Real ${dir}`, author: 'Bench', status: 'backed-up' }));
  }
  const followWords = 100000;
  const audioSeconds = 60;
  const followText = `${Array.from({ length: followWords / 100 }, (_, p) => Array.from({ length: 100 }, (_, w) => `f${p * 100 + w}`).join(' ')).join('\n\n')}\n`;
  // A narrator's 0.4 s a word from the middle of the chapter on (so every
  // new line scrolls), and the same chapter with all its words in the
  // recording's minute.
  const narrated = (from, secondsPerWord) => Array.from({ length: Math.min(followWords - from, Math.ceil(audioSeconds / secondsPerWord)) }, (_, k) => ({
    w: from + k, start: k * secondsPerWord, end: (k + 1) * secondsPerWord,
  }));
  for (const [dir, title, words] of [['Follow', 'Follow 100k', narrated(followWords / 2, 0.4)], ['Dense', 'Follow dense', narrated(0, audioSeconds / followWords)]]) {
    put(library, `Bench/${dir}/book.txt`, followText);
    put(library, `Bench/${dir}/manifest.json`, JSON.stringify({ title, author: 'Bench', status: 'backed-up' }));
    put(library, `Bench/${dir}/audiobook/chapter-01.mp3`, silentMp3(audioSeconds));
    put(library, `Bench/${dir}/audiobook/chapter-01.timing.json`, JSON.stringify({ words }));
  }
  // The narrated case opens where its narration starts.
  put(host.home, '.config/com.quirevale.app/reading-state.json', JSON.stringify({
    'Bench/Follow': { v: 1, chapter: 0, word_index: followWords / 2, mode: 'page', updated_at: 1, audio_ms: 0 },
  }));

  console.log(`classic page benchmark — Chromium over the test host, ${RUNS} runs a case`);
  console.log('');
  if (CASES.has('open')) {
    console.log(`1. open an 8 MiB TXT (${(Buffer.byteLength(eight) / MiB).toFixed(1)} MiB, one chapter)`);
    await benchOpen(browser, host, { title: 'Eight MiB', dir: 'Eight', bytes: Buffer.byteLength(eight), runs: RUNS });
    console.log('');
  }
  if (CASES.has('huge')) {
    console.log(`2. open a 50 MB TXT (${(Buffer.byteLength(fifty) / 1e6).toFixed(0)} MB)`);
    await benchOpen(browser, host, { title: 'Fifty MB', dir: 'Fifty', bytes: Buffer.byteLength(fifty), runs: Math.min(RUNS, 2) });
    console.log('');
  }
  for (const [dir, , what] of real) {
    const d = describeText(readFileSync(path.join(library, `Bench/${dir}/book.txt`), 'utf8'));
    console.log(`2b. open 8 MiB of real text: ${what} (${(d.bytes / MiB).toFixed(1)} MiB, ${d.paragraphs.toLocaleString('en')} paragraphs, ${d.distinct.toLocaleString('en')} distinct)`);
    await benchOpen(browser, host, { title: `Real ${dir}`, dir, bytes: d.bytes, runs: RUNS });
    console.log('');
  }
  if (CASES.has('follow')) {
    console.log(`3. Follow on a ${followWords.toLocaleString('en')}-word chapter with audio and word timing, played at 2× for 8 s`);
    console.log(`   at a narrator's pace (0.4 s a word), from word ${(followWords / 2).toLocaleString('en')} on:`);
    await benchFollow(browser, host, 'Follow 100k');
    console.log(`   fast-forwarded (the ${followWords.toLocaleString('en')} words in ${audioSeconds} s: every update draws new words):`);
    await benchFollow(browser, host, 'Follow dense');
    console.log('');
  }
  if (CASES.has('library')) {

    const books = 10000;
    for (let i = 1; i <= books; i += 1) {
      const name = `Book ${String(i).padStart(5, '0')}`;
      put(library, `Many/${name}/book.txt`, 'Short.\n');
      put(library, `Many/${name}/manifest.json`, JSON.stringify({ title: name, author: `Author ${i % 97}`, publisher: 'Press', status: 'backed-up' }));
    }
    console.log(`4. classic library with ${books.toLocaleString('en')} books`);
    await benchLibrary(browser, host);
  }
} finally {
  await browser.close();
  await host.stop();
}
