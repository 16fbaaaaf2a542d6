// Benchmark of the modern page's library at 10,000 books, in headless
// Chromium through the test host and, when the shell harness is built, in
// WebKitGTK under Xvfb, as it is and with compositing off:
//  1. first cards drawn, painted and shown after the list_books answer (the
//     answer's own time is the baseline);
//  2. the covers in view settled, and how many covers were asked beside the
//     number of cards in view;
//  3. one search keystroke to painted and shown, beside the search field alone
//     changed (the frame's own cost) and the filter alone over the same list
//     in the same page.
// The page's side is bench/web/shelf-probe.js in both browsers; the answers
// are noted by a fetch wrapper here and by the harness's own probe there.
// Medians of BENCH_RUNS (default 5) fresh pages. Run: node bench/web/modern-library.bench.mjs
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, settled, startHost } from '../../tests/browser/harness.mjs';
import { writeLargeLibrary } from '../../tests/browser/view-bench.mjs';
import { harnessReports } from '../../tests/xvfb-app.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const HARNESS = path.join(here, '../../build/app/quirevale-shell-harness');
const SHELL_PAGES = path.join(here, '../../app/tests/shell_pages');
const SHELF_PROBE = path.join(here, 'shelf-probe.js');
const BOOKS = Number(process.env.BENCH_BOOKS ?? 10000);

// Notes when the catalog's answers arrive, parsed, and counts the covers asked.
const ANSWERS = `(() => {
  const marks = (window.__shelfAnswers = {});
  window.__coversAsked = 0;
  const plain = window.fetch;
  window.fetch = async (url, init) => {
    let cmd = '';
    try { cmd = JSON.parse(init?.body ?? '{}').cmd; } catch {}
    if (cmd === 'get_book_cover') window.__coversAsked += 1;
    const first = (cmd === 'list_books' || cmd === 'library_stats') && !marks[cmd];
    if (first) marks[cmd] = { asked: performance.now() };
    const res = await plain(url, init);
    if (first) {
      const json = res.json.bind(res);
      res.json = async () => { const v = await json(); marks[cmd].answered = performance.now(); return v; };
    }
    return res;
  };
})();`;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const ms = (v) => `${v.toFixed(1)} ms`;

// One fresh page in Chromium; the same report as the harness's.
async function chromiumRun(browser, host) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addInitScript({ content: await readFile(path.join(here, '../../tests/browser/bridge.js'), 'utf8') });
  await context.addInitScript({ content: ANSWERS });
  await context.addInitScript({ path: SHELF_PROBE });
  const page = await context.newPage();
  await page.goto(`${host.origin}/reader-app.html`);
  const covers = await page.evaluate(() => window.__shelfBench.coversSettled());
  await settled(page);
  const report = {
    covers,
    marks: await page.evaluate(() => window.__shelfBench.marks),
    answers: await page.evaluate(() => window.__shelfAnswers),
    coverCalls: await page.evaluate(() => window.__coversAsked),
    seen: await page.evaluate(() => window.__shelfBench.coversInView()),
    typing: await page.evaluate(() => window.__shelfBench.typing()),
    filter: await page.evaluate(() => window.__shelfBench.filterAlone()),
    viewport: [1280, 900],
  };
  await context.close();
  return report;
}

// One fresh page in the shell harness under Xvfb.
async function webkitRun(home, env = {}) {
  const reports = await harnessReports(HARNESS, SHELL_PAGES, 'app:reader-app.html?bench=shelf', {
    home, env, args: ['--script', SHELF_PROBE],
  });
  const found = reports.find((r) => r.name === 'shelf-bench') ?? reports.find((r) => r.name === 'page-error');
  if (found?.name === 'shelf-bench') return found.value;
  throw new Error(`the shell harness gave no shelf-bench report: ${JSON.stringify(found?.value ?? reports)}`);
}

function figures({ marks, answers, covers, typing, filter, coverCalls, seen }) {
  const list = answers.list_books;
  const stats = answers.library_stats;
  const field = (k, of) => median(typing[of].map((t) => t[k]));
  return {
    list: list.answered - list.asked,
    stats: stats.answered - stats.asked,
    cards: marks.firstCards - list.answered,
    afterBoth: marks.firstCards - Math.max(list.answered, stats.answered),
    painted: marks.firstPainted - list.answered,
    shown: marks.firstShown - list.answered,
    covers: covers - list.answered,
    coverCalls,
    seen,
    key: field('painted', 'keys'),
    keyShown: field('shown', 'keys'),
    keyMax: Math.max(...typing.keys.map((t) => t.shown)),
    handler: field('handler', 'keys'),
    fieldOnly: field('painted', 'fieldOnly'),
    fieldShown: field('shown', 'fieldOnly'),
    redraw: typing.redraw.handler,
    redrawPainted: typing.redraw.painted,
    redrawShown: typing.redraw.shown,
    filter: filter.ms,
  };
}

function print(label, runs) {
  const m = (k) => median(runs.map((r) => r[k]));
  console.log(label);
  console.log(`  list_books answer (baseline)             ${ms(m('list'))}   library_stats ${ms(m('stats'))}`);
  console.log(`  first cards after the list_books answer  ${ms(m('cards'))}   after both answers ${ms(m('afterBoth'))}   painted ${ms(m('painted'))}   shown ${ms(m('shown'))}   (goal: < 400 ms)`);
  console.log(`  covers in view settled after the answer  ${ms(m('covers'))}`);
  console.log(`  get_book_cover calls                     ${m('coverCalls')}   cards in view ${m('seen')}   (goal: calls <= cards in view)`);
  console.log(`  search keystroke to painted              ${ms(m('key'))}   shown ${ms(m('keyShown'))}   worst shown ${ms(m('keyMax'))}   its handler ${ms(m('handler'))}   (goal: < 100 ms)`);
  console.log(`  the field alone to painted (baseline)    ${ms(m('fieldOnly'))}   shown ${ms(m('fieldShown'))}`);
  console.log(`  whole redraw from the kept catalog       ${ms(m('redraw'))}   painted ${ms(m('redrawPainted'))}   shown ${ms(m('redrawShown'))}`);
  console.log(`  filter alone (baseline)                  ${ms(m('filter'))}`);
}

const host = await startHost();
try {
  writeLargeLibrary(host.home, BOOKS);
  const browser = await launchBrowser();
  try {
    console.log(`modern library benchmark — ${BOOKS} books, medians of ${RUNS} fresh pages`);
    await chromiumRun(browser, host); // warm the host's caches and the browser
    const runs = [];
    for (let i = 0; i < RUNS; i += 1) runs.push(figures(await chromiumRun(browser, host)));
    print('Chromium through the test host, 1280×900', runs);
  } finally {
    await browser.close();
  }
  if (existsSync(HARNESS)) {
    // Xvfb has no GPU: WebKitGTK composites on software GL there, and every
    // frame costs far more than the page's own work. The same page with
    // compositing off shows what the page itself costs.
    const modes = [
      ['WebKitGTK in the shell harness under Xvfb', {}],
      ['WebKitGTK, compositing off (WEBKIT_DISABLE_COMPOSITING_MODE=1)', { WEBKIT_DISABLE_COMPOSITING_MODE: '1' }],
    ];
    for (const [label, env] of modes) {
      await webkitRun(host.home, env);
      const runs = [];
      let viewport;
      for (let i = 0; i < RUNS; i += 1) {
        const r = await webkitRun(host.home, env);
        viewport = r.viewport;
        runs.push(figures(r));
      }
      print(`${label}, ${viewport.join('×')}`, runs);
    }
  } else {
    console.log('WebKitGTK: skipped, build/app/quirevale-shell-harness is not built');
  }
} finally {
  await host.stop();
}
