// The convert workbench against the test host over a library the test writes:
// list mode from the native snapshot, the backup through a stand-in core tool,
// and snapshot mode from answers of the test's own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { hostAndBrowser } from './harness.mjs';
import { openBench, writeCoreTool, writeLibrary } from './view-bench.mjs';

let library;
const run = hostAndBrowser({ setup: (host) => { library = writeLibrary(host.home); } });

async function bench(options = {}, { locale } = {}) {
  const opened = await openBench(run.browser, run.host, { locale });
  await opened.page.evaluate((o) => window.viewHost.mount('convert', o), options);
  await settled(opened.page);
  return opened;
}

const settled = (page) => page.waitForFunction(() => window.viewHost.idle && document.querySelector('.quirevale-convert')?.dataset.mode !== 'loading');

// What the workbench shows, visible controls only.
function read(page) {
  return page.evaluate(() => {
    const root = document.querySelector('.quirevale-convert');
    const q = (s) => root.querySelector(s);
    const visible = (s) => [...root.querySelectorAll(s)].filter((n) => !n.hidden).map((n) => n.textContent);
    const pageOf = (kind) => {
      const text = q(`.fvc-page-${kind} .fvc-page-text`);
      return {
        title: q(`.fvc-page-${kind} .fvc-page-title`).textContent,
        text: text.textContent,
        nodes: text.childNodes.length,
        note: q(`.fvc-page-${kind} .fvc-page-note`)?.textContent ?? null,
      };
    };
    return {
      mode: root.dataset.mode,
      cover: q('.fvc-cover img')?.getAttribute('src')?.slice(0, 22) ?? q('.fvc-initials')?.textContent,
      title: q('.fvc-title').textContent,
      sub: q('.fvc-sub').textContent,
      destination: q('.fvc-destination').textContent,
      progress: visible('.fvc-progress'),
      actions: visible('.fvc-actions button'),
      backupDisabled: q('.fvc-actions .fvc-primary').disabled,
      stages: [...root.querySelectorAll('.fvc-stages li')].map(
        (li) => `${li.querySelector('.fvc-stage-name').textContent}:${li.querySelector('.fvc-stage-state').textContent}:${li.dataset.state}`,
      ),
      stageList: q('.fvc-stages').getAttribute('aria-label'),
      tabs: [...root.querySelectorAll('.fvc-tab')].map((t) => `${t.textContent}:${t.getAttribute('aria-selected')}`),
      source: pageOf('source'),
      epub: pageOf('epub'),
      railTitle: q('.fvc-rail-title').textContent,
      railNote: visible('.fvc-rail-note'),
      retry: visible('.fvc-retry'),
      chapters: [...root.querySelectorAll('.fvc-chapter')].map((b) => (b.getAttribute('aria-current') ? `[${b.textContent}]` : b.textContent)),
      inspector: q('.fvc-inspector') ? [...q('.fvc-inspector').querySelectorAll('h3, p, h4, .fvc-pane-text, button')].map((n) => n.textContent) : null,
      pills: visible('.fvc-pill'),
      path: q('.fvc-path').textContent,
      queueTitle: q('.fvc-queue h3').textContent,
      queue: [...root.querySelectorAll('.fvc-queue-entry')].map((b) => (b.getAttribute('aria-current') ? `[${b.textContent}]` : b.textContent)),
      status: q('.fvc-status').textContent,
    };
  });
}

const calls = (page, cmd) => page.evaluate((c) => window.viewHost.calls.filter(([n]) => n === c), cmd);
const click = async (page, text) => {
  await page.locator('.quirevale-convert button:visible', { hasText: text }).first().click();
  await settled(page);
};
const PENDING = ['Download', 'Parse', 'Build', 'Verify', 'Save'].map((n) => `${n}:Pending:pending`);
const QUEUE = [
  'Harbour Tales — No stage reported, unavailable',
  'Plain Words — No stage reported, unavailable',
  'Timed Words — No stage reported, unavailable',
  'Voiced Words — No stage reported, unavailable',
];

test('list mode over the library: bench pages, stages, chapter rail, queue and format', async () => {
  const { page, context, errors } = await bench({ libraryPath: '/books/here' });
  const shown = await read(page);
  assert.equal(shown.mode, 'list');
  assert.equal(shown.cover, 'data:image/png;base64,');
  assert.equal(shown.title, 'Harbour Tales');
  assert.equal(shown.sub, 'Bea Writer · Output: EPUB');
  assert.equal(shown.destination, 'Destination: /books/here');
  assert.deepEqual(shown.progress, ['Conversion service unavailable — whole-library backup only']);
  assert.deepEqual(shown.actions, ['Run library backup', '📖 Read in Library']);
  assert.deepEqual(shown.stages, PENDING);
  assert.equal(shown.stageList, 'Conversion stages');
  assert.deepEqual(shown.tabs, ['Source:true', 'EPUB preview:false']);
  // The last chapter is current until one is chosen.
  assert.equal(shown.railTitle, 'Chapters (2)');
  assert.deepEqual(shown.chapters, ['○ The Harbour', '[○ The Storm]']);
  assert.deepEqual(shown.source, { title: 'The Storm', text: 'Wind rose at dusk.\n\nThe boats came home.', nodes: 1, note: null });
  assert.deepEqual(shown.epub, {
    title: 'The Storm',
    text: 'Wind rose at dusk.\n\nThe boats came home.',
    nodes: 1,
    note: 'Converted output pending — preview shows source paragraphs without parity claims.',
  });
  assert.deepEqual(shown.pills, ['✓ EPUB', 'TXT', 'AZW3']);
  assert.equal(shown.queueTitle, 'Conversion Queue (4)');
  assert.deepEqual(shown.queue, [`[${QUEUE[0]}]`, ...QUEUE.slice(1)]);
  assert.equal(shown.status, '');

  await click(page, 'The Harbour');
  assert.deepEqual((await read(page)).source.text, 'Morning fog lay on the water.');
  await click(page, 'EPUB preview');
  assert.deepEqual((await read(page)).tabs, ['Source:false', 'EPUB preview:true']);

  await click(page, 'Plain Words');
  const plain = await read(page);
  assert.equal(plain.title, 'Plain Words');
  assert.equal(plain.cover, 'PW');
  assert.deepEqual(plain.chapters, ['[○ Chapter 1]']);
  assert.equal(plain.source.text, 'First plain paragraph.\n\nSecond <b>plain</b> paragraph.');
  assert.deepEqual(plain.queue, [QUEUE[0], `[${QUEUE[1]}]`, ...QUEUE.slice(2)]);

  const before = (await page.evaluate(() => window.viewHost.calls.length));
  await click(page, 'TXT');
  const txt = await read(page);
  assert.deepEqual(txt.pills, ['EPUB', '✓ TXT', 'AZW3']);
  assert.equal(txt.sub, 'Ann Author · Output: TXT');
  assert.equal(txt.status, 'Preview output: TXT. The native library backup chooses its own output format when it runs.');
  assert.equal(await page.evaluate(() => window.viewHost.calls.length), before, 'no command is sent');

  await click(page, 'Read in Library');
  assert.deepEqual(await page.evaluate(() => window.viewHost.events.filter(([e]) => e === 'read')), [['read', 'Plain Words']]);
  assert.deepEqual(await calls(page, 'conversion_snapshot'), [['conversion_snapshot']]);
  assert.deepEqual((await calls(page, 'get_book_chapters')).map(([, a]) => a), [
    { authorDir: 'Bea Writer', titleDir: 'Harbour Tales' },
    { authorDir: 'Ann Author', titleDir: 'Plain Words' },
  ]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a chosen chapter stays put when the chapters arrive', async () => {
  const { page, context } = await openBench(run.browser, run.host);
  const job = {
    id: 'j', state: 'running', stage: 'Parse', title: 'Harbour Tales', authorDir: 'Bea Writer', titleDir: 'Harbour Tales',
    chapters: [{ index: 0, title: 'The Harbour' }, { index: 1, title: 'The Storm' }],
  };
  await page.evaluate((j) => {
    window.viewHost.script('conversion_snapshot', { ok: { jobs: [j] } });
    window.viewHost.hold('get_book_chapters');
  }, job);
  await page.evaluate(() => window.viewHost.mount('convert'));
  await page.waitForFunction(() => window.viewHost.isHeld('get_book_chapters'));
  // Unpinned, the arriving chapters would move the position to the last one.
  assert.deepEqual((await read(page)).chapters, ['[○ The Harbour]', '○ The Storm']);
  await page.locator('.fvc-chapter', { hasText: 'The Harbour' }).click();
  await page.evaluate(() => window.viewHost.release('get_book_chapters'));
  await settled(page);
  const shown = await read(page);
  assert.deepEqual(shown.chapters, ['[○ The Harbour]', '○ The Storm']);
  assert.equal(shown.source.text, 'Morning fog lay on the water.');
  await context.close();
});

test('a missing book file shows the rail error in the page language, and retry reloads', async () => {
  for (const [locale, missing, retry] of [
    ['en-US', 'No readable book.epub or book.txt found.', '↻ Retry'],
    ['de-DE', 'Keine lesbare Buchdatei gefunden (book.epub oder book.txt).', '↻ Erneut versuchen'],
  ]) {
    const opened = await openBench(run.browser, run.host, { locale });
    const { page, context } = opened;
    await page.evaluate(() => window.viewHost.script('get_book_chapters', { err: 'No readable book.epub or book.txt found for this book.' }));
    await page.evaluate(() => window.viewHost.mount('convert'));
    await settled(page);
    const shown = await read(page);
    assert.deepEqual(shown.railNote, [missing]);
    assert.deepEqual(shown.retry, [retry]);
    assert.deepEqual(shown.chapters, []);
    assert.equal(shown.source.text, 'Source preview unavailable.');
    assert.equal(shown.epub.text, 'Converted preview unavailable.');
    await page.evaluate(() => window.viewHost.script('get_book_chapters', null));
    await click(page, retry);
    assert.equal((await calls(page, 'get_book_chapters')).length, 2);
    assert.deepEqual((await read(page)).chapters, ['○ The Harbour', '[○ The Storm]']);
    await context.close();
  }
});

test('backup through the core tool: running, its report, and the refreshed library', async () => {
  const tool = writeCoreTool(run.host.home);
  const { page, context } = await bench();
  await page.locator('button', { hasText: 'Run library backup' }).click();
  // The tool waits for the test, so this is what shows while it works.
  await page.waitForFunction(() => window.viewHost.calls.some(([c]) => c === 'run_backup'));
  const running = await read(page);
  assert.deepEqual(running.actions, ['Backup running…', '📖 Read in Library']);
  assert.equal(running.backupDisabled, true);
  assert.equal(running.status, 'Processing your library through Download, Parse, Build, Verify, Save.');
  // The status line sits below the queue: the note and the report are brought into view.
  const statusInView = () => page.evaluate(() => {
    const r = document.querySelector('.fvc-status').getBoundingClientRect();
    return r.top >= -1 && r.bottom <= innerHeight + 1;
  });
  assert.equal(await statusInView(), true);
  await page.evaluate(() => scrollTo(0, 0));

  tool.release();
  await page.waitForFunction(() => !document.querySelector('.fvc-primary').disabled);
  await settled(page);
  const done = await read(page);
  const lines = Array.from({ length: 14 }, (_, i) => `line ${i + 3} of build --library`);
  assert.equal(done.status, lines.join('\n'));
  assert.equal(await statusInView(), true);
  assert.deepEqual(done.actions, ['Run library backup', '📖 Read in Library']);
  // The book the tool added is on the bench at once.
  assert.equal(done.queueTitle, 'Conversion Queue (5)');
  assert.deepEqual(done.queue, [`[${QUEUE[0]}]`, ...QUEUE.slice(1), 'Zebra Added — No stage reported, unavailable']);
  assert.deepEqual(await page.evaluate(() => window.viewHost.events.filter(([e]) => e === 'refresh')), [['refresh']]);

  // The report outlives later notes.
  await click(page, 'AZW3');
  assert.equal((await read(page)).status, lines.join('\n'));
  await click(page, 'Zebra Added');
  assert.equal((await read(page)).title, 'Zebra Added');
  await context.close();
  rmSync(path.join(library, 'Zed Author'), { recursive: true, force: true });
});

test('a failed backup shows the tool output as the note and clears the report', async () => {
  const tool = writeCoreTool(run.host.home, { lines: 2, exitCode: 3 });
  tool.release();
  const { page, context } = await bench();
  await click(page, 'Run library backup');
  await page.waitForFunction(() => !document.querySelector('.fvc-primary').disabled);
  await settled(page);
  const shown = await read(page);
  assert.equal(shown.status, 'line 1 of build --library\nline 2 of build --library');
  assert.deepEqual(await page.evaluate(() => window.viewHost.events.filter(([e]) => e === 'refresh')), []);
  await context.close();
  rmSync(path.join(library, 'Zed Author'), { recursive: true, force: true });
  rmSync(path.join(run.host.home, '.config/com.quirevale.app/config.json'), { force: true });
});

test('destination: a picked folder, a failed pick, and the account panel', async () => {
  for (const [pick, destination, status] of [
    [{ ok: '  /picked/place ' }, 'Destination: /picked/place', ''],
    [{ ok: '   ' }, 'Destination: Quirevale Library', ''],
    [{ err: 'Library destination could not be changed: no' }, 'Destination: Quirevale Library', 'Library destination could not be changed: no'],
  ]) {
    const { page, context } = await bench({ pick });
    await click(page, 'Change destination');
    const shown = await read(page);
    assert.equal(shown.destination, destination);
    assert.equal(shown.status, status);
    await context.close();
  }
  const { page, context } = await bench();
  assert.equal(await page.textContent('.fvc-account'), 'account panel');
  // Typing into the panel survives redraws of the bench.
  await page.fill('.fvc-account input', 'reader@example.org');
  await page.evaluate(() => document.querySelector('.fvc-pill:not(.is-selected)').click());
  await page.evaluate(() => document.querySelector('.fvc-chapter:not(.is-selected)').click());
  assert.equal(await page.inputValue('.fvc-account input'), 'reader@example.org');
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'E-mail');
  await page.evaluate(() => {
    window.viewHost.destroy();
    window.viewHost.destroy();
  });
  const events = await page.evaluate(() => window.viewHost.events);
  assert.deepEqual(events.filter(([e]) => e.startsWith('account')), [['account'], ['account disposed']]);
  assert.equal(await page.evaluate(() => document.getElementById('app').childNodes.length), 0);
  await context.close();
});

test('the library asks for a book: its job, or the book alone when it has none', async () => {
  const { page, context } = await bench({ initialBookIndex: 2 });
  const shown = await read(page);
  assert.equal(shown.title, 'Timed Words');
  assert.deepEqual(shown.queue, [QUEUE[0], QUEUE[1], `[${QUEUE[2]}]`, QUEUE[3]]);
  await context.close();

  const imported = { id: 'import:notes.txt:12', title: 'notes to self', author: 'Local text export', text: 'x' };
  const alone = await bench({ initialBook: imported });
  const solo = await read(alone.page);
  assert.equal(solo.title, 'notes to self');
  assert.equal(solo.cover, 'NTS');
  assert.equal(solo.sub, 'Local text export · Output: EPUB');
  assert.deepEqual(solo.queue, QUEUE, 'no job is selected');
  assert.deepEqual(solo.stages, PENDING);
  await alone.context.close();
});

test('an empty library, and no bridge at all, give list mode', async () => {
  for (const [options, queueTitle, title] of [
    [{ books: [] }, 'Conversion Queue (0)', 'Select a book'],
    [{ withInvoke: false }, 'Conversion Queue (4)', 'Harbour Tales'],
  ]) {
    const { page, context } = await bench(options);
    const shown = await read(page);
    assert.equal(shown.mode, 'list');
    assert.equal(shown.queueTitle, queueTitle);
    assert.equal(shown.title, title);
    assert.deepEqual(shown.stages, PENDING);
    assert.deepEqual(shown.progress, ['Conversion service unavailable — whole-library backup only']);
    await context.close();
  }
});

const SNAPSHOT = {
  destination: '/converted/out',
  outputFormat: 'txt',
  jobs: [
    { id: 'j-harbour', state: 'paused', stage: 'Build', progress: 40, title: 'Harbour Tales', author: 'Bea Writer', authorDir: 'Bea Writer', titleDir: 'Harbour Tales' },
    {
      id: 'j-plain', state: 'needs-attention', stage: 'Verify', title: 'Plain Words', author: 'Ann Author', author_dir: 'Ann Author', title_dir: 'Plain Words',
      chapterNumber: 1, originalPreserved: true,
    },
    {
      id: 'j-voiced', state: 'running', stage: 'Parse', title: 'Voiced Words', authorDir: 'Ann Author', titleDir: 'Voiced Words',
      chapters: [{ index: 0, title: 'Only', status: 'complete' }], sourcePreview: 'Reported source.', epubPreview: 'Reported output.',
    },
  ],
};

test('snapshot mode: stages, controls, the inspector and the missing control command', async () => {
  const opened = await openBench(run.browser, run.host);
  const { page, context } = opened;
  await page.evaluate((s) => window.viewHost.script('conversion_snapshot', { ok: s }), SNAPSHOT);
  await page.evaluate(() => window.viewHost.mount('convert'));
  await settled(page);
  const paused = await read(page);
  assert.equal(paused.mode, 'snapshot');
  assert.deepEqual(paused.stages, ['Download:Complete:complete', 'Parse:Complete:complete', 'Build:Paused:paused', 'Verify:Pending:pending', 'Save:Pending:pending']);
  assert.deepEqual(paused.actions, ['▶ Resume conversion', '📖 Read in Library']);
  assert.deepEqual(paused.progress, ['Build · 40%']);
  assert.equal(paused.destination, 'Destination: /converted/out');
  assert.equal(paused.sub, 'Bea Writer · Output: TXT');
  assert.deepEqual(paused.queue, [
    '[Harbour Tales — Build, paused, 40%]',
    'Plain Words — Verify, needs-attention',
    'Voiced Words — Parse, running',
  ]);

  // No native command steers a job: the shell's refusal is the note.
  await click(page, 'Resume conversion');
  const refused = await read(page);
  assert.equal(refused.status, 'Command conversion_control not found');
  assert.deepEqual(refused.actions, paused.actions);

  await page.evaluate(() => window.viewHost.script('conversion_control', { ok: null }));
  await click(page, 'Resume conversion');
  const resumed = await read(page);
  assert.equal(resumed.status, '');
  assert.deepEqual(resumed.actions, ['⏸ Pause conversion', '📖 Read in Library']);
  assert.equal(resumed.stages[2], 'Build:40%:active');
  await click(page, 'AZW3');
  assert.equal((await read(page)).sub, 'Bea Writer · Output: AZW3');

  await click(page, 'Plain Words');
  const attention = await read(page);
  assert.deepEqual(attention.actions, ['⚠ Inspect verification issue', '📖 Read in Library']);
  assert.equal(attention.stages[3], 'Verify:Needs attention:attention');
  assert.deepEqual(attention.progress, []);
  assert.deepEqual(attention.chapters, ['[○ Chapter 1]'], 'chapterNumber 1 is the chapter of index 0');
  await click(page, 'Inspect verification issue');
  const inspecting = await read(page);
  assert.deepEqual(inspecting.actions, ['✓ Close verification', '📖 Read in Library']);
  const exportText = 'First plain paragraph.\n\nSecond <b>plain</b> paragraph.\n';
  assert.deepEqual(inspecting.inspector, [
    'Verification needs attention',
    'Chapter 1 appears incomplete',
    'Original download preserved',
    'Original',
    'Original text unavailable. Export text is not source verification evidence.',
    'Converted',
    `${exportText}\n\nBackend reports this chapter incomplete. The exact missing passage has not been reported; available export shown without a guessed gap. No parity is claimed.`,
    '↻ Retry Chapter 1',
  ]);
  await click(page, 'Retry Chapter 1');
  assert.deepEqual(await read(page).then((s) => s.stages[3]), 'Verify:Retrying:active');

  await click(page, 'Voiced Words');
  const other = await read(page);
  assert.deepEqual(other.chapters, ['[✓ Only]']);
  assert.equal(other.source.text, 'Reported source.');
  assert.deepEqual(other.epub, { title: 'Only', text: 'Reported output.', nodes: 1, note: null });
  assert.deepEqual(other.progress, ['Working — backend did not report a percentage']);

  assert.deepEqual((await calls(page, 'conversion_control')).map(([, a]) => a), [
    { jobId: 'j-harbour', action: 'resume' },
    { jobId: 'j-harbour', action: 'resume' },
    { jobId: 'j-harbour', action: 'format', format: 'AZW3' },
    { jobId: 'j-plain', action: 'retry', chapter: 0 },
  ]);
  assert.deepEqual((await calls(page, 'read_book_text')).map(([, a]) => a), [{ authorDir: 'Ann Author', titleDir: 'Plain Words' }]);
  await context.close();
});

test('until the snapshot settles: the first book, all pending, no controls', async () => {
  const { page, context } = await openBench(run.browser, run.host);
  await page.evaluate(() => window.viewHost.hold('conversion_snapshot'));
  await page.evaluate(() => window.viewHost.mount('convert'));
  await page.waitForFunction(() => window.viewHost.isHeld('conversion_snapshot'));
  const loading = await read(page);
  assert.equal(loading.mode, 'loading');
  assert.equal(loading.title, 'Harbour Tales');
  assert.deepEqual(loading.stages, PENDING);
  assert.deepEqual(loading.actions, ['📖 Read in Library']);
  assert.deepEqual(loading.progress, []);
  await page.evaluate(() => window.viewHost.release('conversion_snapshot'));
  await settled(page);
  assert.equal((await read(page)).mode, 'list');
  await context.close();
});

test('a whole-book chapter enters the pages as they are scrolled, and unbroken words wrap', async () => {
  const long = 'W'.repeat(10000);
  const paragraphs = Array.from({ length: 3000 }, (_, i) => `Paragraph ${i} holds a few plain words to scroll past.`);
  const whole = paragraphs.join('\n\n');
  const { page, context } = await openBench(run.browser, run.host);
  await page.evaluate((p) => window.viewHost.script('get_book_chapters', { ok: [{ index: 0, title: 'Chapter 1', paragraphs: p }] }), paragraphs);
  await page.evaluate((t) => window.viewHost.mount('convert', {
    books: [{ title: t, author: t, author_dir: 'A', title_dir: 'Long' }],
  }), long);
  await settled(page);
  await page.waitForFunction(() => document.querySelector('.fvc-page-source .fvc-page-text').textContent.startsWith('Paragraph 0'));
  const shown = () => page.evaluate(() => document.querySelector('.fvc-page-source .fvc-page-text').textContent.length);
  const first = await shown();
  assert.ok(first > 0 && first < whole.length / 4, `drawn at first: ${first}`);
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true);
  assert.equal(await page.evaluate(() => document.querySelector('.fvc-queue-entry').getBoundingClientRect().right <= innerWidth), true);
  // Scrolling the page's own box to its end brings the rest, chunk by chunk.
  for (let i = 0; i < 60 && (await shown()) < whole.length; i += 1) {
    const before = await shown();
    await page.evaluate(() => { const box = document.querySelector('.fvc-page-source'); box.scrollTop = box.scrollHeight; });
    await page.waitForFunction((n) => document.querySelector('.fvc-page-source .fvc-page-text').textContent.length > n, before);
  }
  assert.equal(await page.evaluate(() => document.querySelector('.fvc-page-source .fvc-page-text').textContent), whole);
  assert.equal(await page.evaluate(() => document.querySelector('.fvc-page-source .fvc-page-text').children.length), 0);
  await context.close();
});
