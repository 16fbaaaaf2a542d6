// Benchmark for opening a library book in the modern page's reader, in
// Chromium through the test host:
//  1. 8 MiB TXTs with a stored position halfway through, from the cover
//     click to the word at that position drawn, opened first with only the
//     native position and again with the page's own, beside its baseline in the
//     same page: the two answers (asked at once) plus createBookFromText over
//     the answered text (goal: within 1.2x). The books: synthetic prose (long
//     paragraphs, none repeated), and real text made at run time from the
//     system's licence texts (every paragraph repeated, lines wrapped) and its
//     copyright notes and change logs (many short paragraphs);
//  2. a 50 MB TXT: what the page says, and the renderer's peak memory
//     (goal: under 1.5 GB; the book is beyond the reader's limit, so the
//     page's error line must say so);
//  3. both again in WebKitGTK, through the shell harness under Xvfb (the
//     harness's probe does the timing in the page), when it is built.
// BENCH_CASES picks some of: synthetic, licences, docs, huge.
// Run: node bench/web/modern-reader.bench.mjs   (needs build/quirevale-testhost)
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startHost } from '../../tests/browser/harness.mjs';
import { openModernPage, rendererPeaks } from '../../tests/browser/view-bench.mjs';
import { harnessReports, removeHome } from '../../tests/xvfb-app.mjs';
import { createBookFromText } from '../../src/reader-core.mjs';
import { snapshotFromAnchor } from '../../src/reader-cloud-progress.mjs';
import { attachNativeProgress } from '../../src/native-words/native-word-map.mjs';
import { describeText, realText } from './real-text.mjs';

const MiB = 1 << 20;
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const CASES = new Set((process.env.BENCH_CASES ?? 'synthetic,licences,docs,huge').split(','));

// Book-like ASCII prose with a heading every 200 paragraphs.
function bookText(bytes) {
  const words = 'the reader turned a page and found the light of the room had moved across the table again'.split(' ');
  const out = [];
  let length = 0;
  for (let p = 0; length < bytes; p += 1) {
    let para;
    if (p % 200 === 0) para = `Chapter ${p / 200 + 1}`;
    else {
      const n = 40 + (p % 60);
      const w = [];
      for (let i = 0; i < n; i += 1) w.push(words[(p * 7 + i * 3) % words.length]);
      para = `${w.join(' ')}.`;
    }
    out.push(para);
    length += para.length + 2;
  }
  return out.join('\n\n').slice(0, bytes);
}

function putBook(home, title, text) {
  const dir = path.join(home, 'Quirevale Library', 'Bench Author', title);
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, 'book.txt'), text);
  writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify({ title, author: 'Bench Author', status: 'backed-up' }));
  return text;
}

// A native position halfway through the book's native words, as a reopening
// finds it; answers the reader token it lands on, which the page must draw.
async function putPosition(host, title, text) {
  const args = { authorDir: 'Bench Author', titleDir: title };
  const chapters = await host.invoke('get_book_chapters', args);
  if (chapters.err) throw new Error(chapters.err);
  const words = chapters.ok[0].paragraphs.reduce((n, p) => n + p.split(/\s+|\u2014|--/).filter(Boolean).length, 0);
  const word = Math.floor(words / 2);
  const revision = `sha256-${createHash('sha256').update(text).digest('hex')}`;
  const saved = await host.invoke('save_reading_state', {
    ...args, chapter: 0, wordIndex: word, mode: 'page', revision, updatedAt: Date.now(), audioMs: 0,
  });
  if (saved.err) throw new Error(saved.err);
  const model = attachNativeProgress(createBookFromText({ id: 'bench', title, author: 'Bench Author', text, revision }), chapters.ok);
  return snapshotFromAnchor(model, { chapter: 0, word_index: word }).state.token;
}
const stateFile = (home) => path.join(home, '.config', 'com.quirevale.app', 'reading-state.json');

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '../..');
const HARNESS = path.join(root, 'build/app/quirevale-shell-harness');

// One run of the real shell on the modern page; answers the probe's report.
// `fresh`: the page's own positions are dropped first.
async function harnessOnce(home, bench, title, token, fresh = false) {
  const query = new URLSearchParams({
    bench, author: 'Bench Author', title, ...(token === undefined ? {} : { token }), ...(fresh ? { fresh: '1' } : {}),
  });
  // A web process that crashed (WebKit's GPU worker on the virtual display's
  // software GL, now and then) gave no figure: that run is made again.
  for (let attempt = 1; ; attempt += 1) {
    const reports = await harnessReports(HARNESS, path.join(root, 'app/tests/shell_pages'), `app:reader-app.html?${query}`, {
      home, screen: '1280x900x24', env: { XDG_RUNTIME_DIR: undefined },
    });
    const found = reports.find((l) => l.name === 'bench') ?? reports.find((l) => l.name === 'page-error');
    if (found?.name === 'bench') return found.value;
    if (found?.value?.webProcess && attempt < 3) {
      console.warn(`  (the web process ${found.value.webProcess}; run made again)`);
      continue;
    }
    throw new Error(`no bench report: ${JSON.stringify(found?.value ?? reports.slice(-3))}`);
  }
}

const webPeakMiB = (r) => Math.max(0, ...(r.peaks?.web ?? [])) / 1024;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The open in a fresh page, from the cover click to the word at the stored
// position drawn. `reopen`: the book was opened there once before, so the
// page's own position is the native one.
async function openOnce(browser, host, title, token, reopen = false) {
  const { page, context } = await openModernPage(browser, host);
  await page.waitForSelector(`.book-cover[aria-label="Read ${title}"]`);
  if (reopen) {
    await page.click(`.book-cover[aria-label="Read ${title}"]`);
    await page.waitForSelector(`#app .reader-tok[data-i="${token}"]`, { timeout: 120000 });
    await page.reload();
    await page.waitForSelector(`.book-cover[aria-label="Read ${title}"]`);
  }
  const opened = await page.evaluate(async ([t, word]) => {
    const started = performance.now();
    document.querySelector(`.book-cover[aria-label="Read ${t}"]`).click();
    // Bounded, so a word that is never drawn fails the run instead of hanging it.
    await new Promise((resolve, reject) => {
      const look = () => {
        if (document.querySelector(`#app .reader-tok[data-i="${word}"], #app-message.is-error`)) resolve();
        else if (performance.now() - started > 120000) {
          const shown = [...document.querySelectorAll('#app .reader-tok')].map((t) => t.dataset.i);
          reject(new Error(`word ${word} not drawn after 120 s; drawn ${shown[0]}…${shown.at(-1)}; "${document.querySelector('#app-message')?.textContent}"`));
        } else requestAnimationFrame(look);
      };
      look();
    });
    const failed = document.querySelector('#app-message.is-error');
    if (failed) throw new Error(failed.textContent);
    return performance.now() - started;
  }, [title, token]);
  await context.close();
  return opened;
}

// The baseline in a page in the same state (library drawn, no book built
// yet): both answers asked at once, then the book model of the text.
async function baselineOnce(browser, host, title) {
  const { page, context } = await openModernPage(browser, host);
  await page.waitForSelector(`.book-cover[aria-label="Read ${title}"]`);
  const baseline = await page.evaluate(async (t) => {
    const { createBookFromText } = await import('/reader-core.mjs');
    const invoke = window.__QUIREVALE__.core.invoke;
    const args = { authorDir: 'Bench Author', titleDir: t };
    const started = performance.now();
    const [text] = await Promise.all([invoke('read_book_text', args), invoke('get_book_chapters', args)]);
    const answered = performance.now();
    window.__benchBook = createBookFromText({ id: text.id, title: text.title, author: text.author, text: text.text, revision: text.revision });
    const built = performance.now();
    return { answers: answered - started, build: built - answered };
  }, title);
  await context.close();
  return baseline;
}

async function hugeOnce(browser, host, title) {
  const { page, context } = await openModernPage(browser, host);
  await page.waitForSelector(`.book-cover[aria-label="Read ${title}"]`);
  const before = await rendererPeaks();
  const started = Date.now();
  await page.click(`.book-cover[aria-label="Read ${title}"]`);
  await page.waitForFunction(
    () => document.querySelector('#app .reader-tok') || document.querySelector('#app-message.is-error'),
    null,
    { timeout: 120000 },
  );
  const ms = Date.now() - started;
  const said = await page.textContent('#app-message');
  const drawn = await page.locator('#app .reader-tok').count();
  const after = await rendererPeaks();
  const grew = [...after].filter(([pid]) => !before.has(pid) || after.get(pid) !== before.get(pid));
  const peak = Math.max(0, ...[...after.values()]);
  await context.close();
  return { ms, said, drawn, peakMiB: peak / 1024, changed: grew.length };
}

// The 8 MiB books, each beside its own baseline.
const BOOKS = [
  { key: 'synthetic', title: 'Eight MiB', what: 'synthetic prose', make: () => bookText(8 * MiB) },
  { key: 'licences', title: 'Licences', what: 'the licence texts in a row', make: () => realText('licences', 8 * MiB) },
  { key: 'docs', title: 'Docs', what: 'copyright notes and change logs', make: () => realText('docs', 8 * MiB) },
].filter((b) => CASES.has(b.key));

const shape = (text) => {
  const d = describeText(text);
  return `${(d.bytes / MiB).toFixed(1)} MiB, ${d.paragraphs.toLocaleString('en')} paragraphs (${d.distinct.toLocaleString('en')} distinct)`;
};

// Each run: {first, again} (the open without and with the page's own
// position) and the baseline's {answers, build}.
function report(where, book, runs) {
  const answers = median(runs.map((r) => r.answers));
  const build = median(runs.map((r) => r.build));
  const peak = runs[0].peak === undefined ? '' : ` (web process peak ${median(runs.map((r) => r.peak)).toFixed(0)} MiB)`;
  console.log(`modern reader, ${book.what}: ${book.shape}, median of ${runs.length} (${where}):`);
  console.log(`  baseline: answers at once   ${answers.toFixed(0)} ms + createBookFromText ${build.toFixed(0)} ms = ${(answers + build).toFixed(0)} ms`);
  for (const [key, what] of [['first', 'first open here (position stored natively)'], ['again', 'reopened (the page stored it too)']]) {
    const opened = median(runs.map((r) => r[key]));
    // Each open beside the baseline taken next to it, as the machine then was.
    const paired = median(runs.map((r) => r[key] / (r.answers + r.build)));
    console.log(`  ${what}: cover click to word ${book.token} drawn ${opened.toFixed(0)} ms${peak}`);
    console.log(`    ratio ${(opened / (answers + build)).toFixed(2)}; median of each run's own ratio ${paired.toFixed(2)} (goal: at most 1.2)`);
  }
}

const host = await startHost();
const browser = await launchBrowser();
try {
  for (const book of BOOKS) {
    const text = putBook(host.home, book.title, book.make());
    book.shape = shape(text);
    book.token = await putPosition(host, book.title, text);
  }
  if (CASES.has('huge')) putBook(host.home, 'Fifty MB', bookText(50 * 1000 * 1000));
  for (const book of BOOKS) {
    await openOnce(browser, host, book.title, book.token); // warm the host's file cache and the page's code
    const runs = [];
    for (let i = 0; i < RUNS; i += 1) {
      // Alternated, so neither side always meets the machine in the same state.
      const early = i % 2 === 0;
      const first = early ? await openOnce(browser, host, book.title, book.token) : null;
      const again = early ? await openOnce(browser, host, book.title, book.token, true) : null;
      const base = await baselineOnce(browser, host, book.title);
      runs.push({
        first: first ?? (await openOnce(browser, host, book.title, book.token)),
        again: again ?? (await openOnce(browser, host, book.title, book.token, true)),
        ...base,
      });
    }
    report('Chromium', book, runs);
  }

  // A fresh browser, so the peak belongs to this open alone.
  await browser.close();
  if (CASES.has('huge')) {
    const fresh = await launchBrowser();
    try {
      const huge = await hugeOnce(fresh, host, 'Fifty MB');
      console.log('modern reader, 50 MB TXT (Chromium):');
      console.log(`  answered in ${huge.ms} ms: ${huge.drawn > 0 ? `${huge.drawn} words drawn` : `"${huge.said}"`}`);
      console.log(`  renderer peak ${huge.peakMiB.toFixed(0)} MiB (goal: under 1.5 GB)`);
    } finally {
      await fresh.close();
    }
  }

  if (existsSync(HARNESS)) {
    // A home of its own, sharing the library: the shell's web data and caches
    // stay out of the test host's folder.
    const shellHome = mkdtempSync(path.join(tmpdir(), 'qv-bench-shell-'));
    symlinkSync(path.join(host.home, 'Quirevale Library'), path.join(shellHome, 'Quirevale Library'));
    mkdirSync(path.dirname(stateFile(shellHome)), { recursive: true });
    copyFileSync(stateFile(host.home), stateFile(shellHome));
    try {
      for (const book of BOOKS) {
        const wk = [];
        // The first shell in a fresh home builds its caches: not a run.
        await harnessOnce(shellHome, 'open', book.title, book.token);
        for (let i = 0; i < RUNS; i += 1) {
          // Alternated as above; each run is a shell of its own. The shells
          // share the home, so the page's own position is the last one's.
          const early = i % 2 === 0;
          const first = early ? await harnessOnce(shellHome, 'open', book.title, book.token, true) : null;
          const again = early ? await harnessOnce(shellHome, 'open', book.title, book.token) : null;
          const base = await harnessOnce(shellHome, 'baseline', book.title);
          const fresh = first ?? (await harnessOnce(shellHome, 'open', book.title, book.token, true));
          const open = again ?? (await harnessOnce(shellHome, 'open', book.title, book.token));
          wk.push({ first: fresh.opened, again: open.opened, answers: base.answers, build: base.build, peak: webPeakMiB(open) });
        }
        report('WebKitGTK, shell harness', book, wk);
      }
      if (CASES.has('huge')) {
        const huge = await harnessOnce(shellHome, 'open', 'Fifty MB');
        console.log('modern reader, 50 MB TXT (WebKitGTK, shell harness):');
        console.log(`  answered in ${huge.opened.toFixed(0)} ms: ${huge.drawn > 0 ? `${huge.drawn} words drawn` : `"${huge.said}"`}`);
        console.log(`  web process peak ${webPeakMiB(huge).toFixed(0)} MiB (goal: under 1.5 GB)`);
      }
    } finally {
      removeHome(shellHome);
    }
  } else {
    console.log('WebKitGTK: skipped (build/app/quirevale-shell-harness is not built)');
  }
} finally {
  await browser.close().catch(() => {});
  await host.stop();
}
