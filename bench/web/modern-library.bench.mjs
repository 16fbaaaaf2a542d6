// Benchmark of the modern page's library at 10,000 books, in headless
// Chromium through the test host and, when the shell harness is built, in
// WebKitGTK under Xvfb:
//  1. first cards drawn and painted after the list_books answer (the answer's
//     own time is the baseline);
//  2. the covers in view settled, and how many covers were asked beside the
//     number of cards in view;
//  3. one search keystroke to painted, beside the filter alone over the same
//     list in the same page.
// Medians of BENCH_RUNS (default 5) fresh pages. Run: node bench/web/modern-library.bench.mjs
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, settled, startHost } from '../../tests/browser/harness.mjs';
import { writeLargeLibrary } from '../../tests/browser/view-bench.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const HARNESS = path.join(here, '../../build/app/quirevale-shell-harness');
const SHELL_PAGES = path.join(here, '../../app/tests/shell_pages');
const BOOKS = Number(process.env.BENCH_BOOKS ?? 10000);
const KEYS = ['a', 'au', 'aut', 'auth'];

// Notes in the page when the catalog's answer arrives and which covers are asked.
const PROBE = `(() => {
  const marks = (window.__shelfBench = { listAsked: 0, listAnswered: 0, statsAnswered: 0, covers: 0 });
  const plain = window.fetch;
  window.fetch = async (url, init) => {
    let cmd = '';
    try { cmd = JSON.parse(init?.body ?? '{}').cmd; } catch {}
    if (cmd === 'get_book_cover') marks.covers += 1;
    if (cmd === 'list_books') marks.listAsked = performance.now();
    const res = await plain(url, init);
    if (cmd === 'list_books' || cmd === 'library_stats') {
      const json = res.json.bind(res);
      const mark = cmd === 'list_books' ? 'listAnswered' : 'statsAnswered';
      res.json = async () => { const v = await json(); marks[mark] = performance.now(); return v; };
    }
    return res;
  };
  new MutationObserver((_, observer) => {
    if (!document.querySelector('.book-object')) return;
    marks.firstCards = performance.now();
    observer.disconnect();
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { marks.firstPainted = performance.now(); };
      channel.port2.postMessage(0);
    });
  }).observe(document, { childList: true, subtree: true });
})();`;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const ms = (v) => `${v.toFixed(1)} ms`;

// The number of covers that can be seen in the shelf.
function coversInView() {
  const clip = document.querySelector('.shelf-bay').getBoundingClientRect();
  return [...document.querySelectorAll('.book-cover')].filter((c) => {
    const r = c.getBoundingClientRect();
    return r.bottom > Math.max(0, clip.top) && r.top < Math.min(innerHeight, clip.bottom) && r.height > 0;
  }).length;
}

async function oneRun(browser, host) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addInitScript({ content: await readFile(path.join(here, '../../tests/browser/bridge.js'), 'utf8') });
  await context.addInitScript({ content: PROBE });
  const page = await context.newPage();
  await page.goto(`${host.origin}/reader-app.html`);
  await page.waitForFunction(() => window.__shelfBench.firstPainted, null, { timeout: 120000, polling: 50 });
  const first = await page.evaluate(() => window.__shelfBench);
  await page.waitForFunction(() => {
    const bay = document.querySelector('.shelf-bay');
    const clip = bay.getBoundingClientRect();
    const done = [...document.querySelectorAll('.book-cover')].every((c) => {
      const r = c.getBoundingClientRect();
      const seen = r.bottom > Math.max(0, clip.top) && r.top < Math.min(innerHeight, clip.bottom) && r.height > 0;
      return !seen || ['loaded', 'missing', 'error'].includes(c.dataset.coverState);
    });
    if (done) window.__shelfBench.coversSettled = performance.now();
    return done;
  }, null, { timeout: 300000, polling: 10 });
  const coversAt = await page.evaluate(() => window.__shelfBench.coversSettled);
  await settled(page);
  const after = { seen: await page.evaluate(coversInView), covers: await page.evaluate(() => window.__shelfBench.covers) };

  // One keystroke at a time, each to the frame after it; beside it the field
  // alone repainted (the frame's own cost); then a whole redraw from the kept
  // catalog (a status filter).
  const typed = await page.evaluate(async (queries) => {
    const input = document.querySelector('.library-search');
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)));
    await frame();
    const keys = [];
    const handlers = [];
    const fieldOnly = [];
    for (const q of queries) {
      let t0 = performance.now();
      input.value = `${q} `;
      fieldOnly.push((await frame()) - t0);
      t0 = performance.now();
      input.value = q;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      handlers.push(performance.now() - t0);
      keys.push((await frame()) - t0);
    }
    input.value = '';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await frame();
    const all = [...document.querySelectorAll('.rail-item')].find((b) => b.textContent.includes('All Books'));
    const t0 = performance.now();
    all.click();
    const redraw = performance.now() - t0;
    const redrawPainted = (await frame()) - t0;
    return { keys, handlers, fieldOnly, redraw, redrawPainted };
  }, KEYS);
  // The filter alone, over the same records in the same page.
  const filterMs = await page.evaluate(async (queries) => {
    const books = await window.__QUIREVALE__.core.invoke('list_books');
    const t0 = performance.now();
    let n = 0;
    for (const q of queries) {
      for (const b of books) if (`${b.title ?? ''} ${b.author ?? ''}`.toLowerCase().includes(q.toLowerCase())) n += 1;
    }
    return n >= 0 ? (performance.now() - t0) / queries.length : 0;
  }, KEYS);
  await context.close();
  return {
    list: first.listAnswered - first.listAsked,
    stats: first.statsAnswered - first.listAsked,
    afterBoth: first.firstCards - Math.max(first.listAnswered, first.statsAnswered),
    cards: first.firstCards - first.listAnswered,
    painted: first.firstPainted - first.listAnswered,
    covers: coversAt - first.listAnswered,
    coverCalls: after.covers,
    seen: after.seen,
    key: median(typed.keys),
    keyMax: Math.max(...typed.keys),
    handler: median(typed.handlers),
    fieldOnly: median(typed.fieldOnly),
    redraw: typed.redraw,
    redrawPainted: typed.redrawPainted,
    filter: filterMs,
  };
}

// One fresh page in the shell harness, whose probe measures inside the page.
function webkitRun(home) {
  return new Promise((resolve, reject) => {
    const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1400x1000x24', HARNESS, SHELL_PAGES, 'app:reader-app.html?bench=shelf'], {
      env: {
        ...process.env,
        HOME: home,
        XDG_CONFIG_HOME: path.join(home, '.config'),
        XDG_DATA_HOME: path.join(home, '.local/share'),
        XDG_CACHE_HOME: path.join(home, '.cache'),
      },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.on('exit', () => {
      for (const line of out.split('\n')) {
        try {
          const report = JSON.parse(line);
          if (report.name === 'shelf-bench') return resolve(report.value);
        } catch {
          // not a report line
        }
      }
      reject(new Error(`the shell harness gave no shelf-bench report:\n${out}`));
    });
  });
}

function print(label, m) {
  console.log(label);
  console.log(`  list_books answer (baseline)             ${ms(m('list'))}   library_stats ${ms(m('stats'))}`);
  console.log(`  first cards after the list_books answer  ${ms(m('cards'))}   after both answers ${ms(m('afterBoth'))}   painted ${ms(m('painted'))}   (goal: < 400 ms)`);
  console.log(`  covers in view settled after the answer  ${ms(m('covers'))}`);
  console.log(`  get_book_cover calls                     ${m('coverCalls')}   cards in view ${m('seen')}   (goal: calls <= cards in view)`);
  console.log(`  search keystroke to painted              ${ms(m('key'))}   worst ${ms(m('keyMax'))}   its handler ${ms(m('handler'))}   (goal: < 100 ms)`);
  console.log(`  the field alone to painted (baseline)    ${ms(m('fieldOnly'))}`);
  console.log(`  whole redraw from the kept catalog       ${ms(m('redraw'))}   painted ${ms(m('redrawPainted'))}`);
  console.log(`  filter alone (baseline)                  ${ms(m('filter'))}`);
}

const host = await startHost();
try {
  writeLargeLibrary(host.home, BOOKS);
  const browser = await launchBrowser();
  try {
    console.log(`modern library benchmark — ${BOOKS} books, medians of ${RUNS} fresh pages`);
    await oneRun(browser, host); // warm the host's caches and the browser
    const runs = [];
    for (let i = 0; i < RUNS; i += 1) runs.push(await oneRun(browser, host));
    print('Chromium through the test host, 1280×900', (k) => median(runs.map((r) => r[k])));
  } finally {
    await browser.close();
  }
  if (existsSync(HARNESS)) {
    // The page cannot see when an answer arrives here: the answers are asked
    // again from the page afterwards, and the page's part is what is left of
    // the time from the catalog asked (the empty workspace drawn) to the cards.
    const runs = [];
    await webkitRun(host.home);
    for (let i = 0; i < RUNS; i += 1) {
      const r = await webkitRun(host.home);
      const answer = Math.max(r.list, r.stats);
      runs.push({
        ...r,
        cards: r.cards - r.asked - r.list,
        afterBoth: r.cards - r.asked - answer,
        painted: r.painted - r.asked - answer,
        covers: r.covers - r.asked - r.list,
        key: median(r.keys),
        keyMax: Math.max(...r.keys),
        handler: median(r.handlers),
        fieldOnly: median(r.fieldOnly),
      });
    }
    const [w, h] = runs[0].viewport;
    print(`WebKitGTK in the shell harness under Xvfb, ${w}×${h}`, (k) => median(runs.map((r) => r[k])));
  } else {
    console.log('WebKitGTK: skipped, build/app/quirevale-shell-harness is not built');
  }
} finally {
  await host.stop();
}
