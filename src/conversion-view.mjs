// Convert workbench: one book on a bench of two paper pages with its stage
// strip, chapter rail, verification inspector, output format, destination and
// the queue of all books. It shows only what the native side reports: whatever
// is not reported stays pending or unavailable.
//
// mountConversion assembles it: the state in one plain object, the loaders
// and the actions that change it, and drawing functions of (view, state,
// handlers) that only read it; which job, book and chapter are on the bench
// is conversion-selection.mjs's.
import {
  FORMATS, acceptSnapshot, bookArgs, bookCacheKey, chapterErrorTexts, chapterGlyph, firstFilled, initials,
  inspectedChapter, isNumber, needsAttention, openingText, queueLabel, stageStrip,
} from './queue/conversion-model.mjs';
import {
  benchOf, chapterAfterLoad, jobChoice, listModeSelection, selectedBook, selectedJob, snapshotSelection,
} from './queue/conversion-selection.mjs';
import { messageElse } from './base/error-text.mjs';
import { builders } from './dom/element.mjs';
import { isFilled } from './base/values.mjs';
import { windowedText } from './lists/text-window.mjs';

const DEFAULT_DESTINATION = 'Quirevale Library';
const NO_JOB_STATE = 'Inventory metadata does not provide operational conversion job state.';
const INCOMPLETE_NOTE =
  'Backend reports this chapter incomplete. The exact missing passage has not been reported; available export shown without a guessed gap. No parity is claimed.';
const NO_ORIGINAL = 'Original text unavailable. Export text is not source verification evidence.';
const USER_INPUT = ['pointerdown', 'keydown', 'wheel', 'touchstart'];

// Errors of the page's callbacks never stop the view.
async function guarded(fn, ...args) {
  if (typeof fn !== 'function') return undefined;
  return fn(...args);
}

function initialState(opts) {
  return {
    alive: true,
    snapshotSupported: true,
    snapshotLoading: true,
    jobs: [],
    selectedJobId: null,
    contextBook: opts.initialBook ?? null,
    chapterPos: 0,
    chapterPosPinned: false,
    previewTab: 'source',
    outputFormat: 'EPUB',
    destination: firstFilled(opts.libraryPath) ?? DEFAULT_DESTINATION,
    verifyOpen: false,
    backupRunning: false,
    backupReport: '',
    overrides: new Map(),
    chapters: new Map(),
    texts: new Map(),
    covers: new Map(),
    statusNote: '',
    snapshotNote: '',
    // The backup's note and report land on the status line below the queue:
    // until the user does something else, every drawing brings the line into
    // view, also those of the refreshed library and its chapters that follow.
    revealStatus: false,
  };
}

// ---- loading: the snapshot, and each book's chapters, cover and text ----

function createLoaders({ state, invoke, books, lang, draw }) {
  async function loadSnapshot() {
    if (!invoke) {
      state.snapshotLoading = false;
      Object.assign(state, listModeSelection(state, books()));
      draw();
      return;
    }
    let accepted = null;
    try {
      accepted = acceptSnapshot(await invoke('conversion_snapshot'));
    } catch {
      accepted = null;
    }
    if (!state.alive) return;
    state.snapshotLoading = false;
    if (accepted) {
      Object.assign(state, snapshotSelection(state, accepted));
    } else {
      state.snapshotNote = NO_JOB_STATE;
      Object.assign(state, listModeSelection(state, books()));
    }
    draw();
    loadSelected();
  }

  function loadSelected() {
    const book = selectedBook(state, books());
    if (!book) return;
    loadChapters(book);
    loadCover(book);
  }

  async function loadChapters(book, force = false) {
    if (!invoke) return;
    const key = bookCacheKey(book);
    const cached = state.chapters.get(key);
    if (!force && (cached?.status === 'ready' || cached?.status === 'loading')) return;
    state.chapters.set(key, { status: 'loading', chapters: cached?.chapters ?? [] });
    draw();
    try {
      const answer = await invoke('get_book_chapters', bookArgs(book));
      if (!state.alive) return;
      state.chapters.set(key, { status: 'ready', chapters: Array.isArray(answer) ? answer : [] });
      const pos = chapterAfterLoad(state, books(), key);
      if (pos !== null) state.chapterPos = pos;
    } catch (error) {
      if (!state.alive) return;
      const message = messageElse(error);
      state.chapters.set(key, {
        status: 'error',
        chapters: [],
        error: /no readable book/i.test(message) ? lang.missing : message,
      });
    }
    draw();
  }

  async function loadCover(book) {
    const key = bookCacheKey(book);
    if (!invoke || state.covers.has(key)) return;
    state.covers.set(key, { status: 'loading' });
    let dataUrl = null;
    try {
      const answer = await invoke('get_book_cover', bookArgs(book));
      const url = typeof answer === 'string' ? answer : answer?.dataUrl;
      if (typeof url === 'string' && url.startsWith('data:')) dataUrl = url;
    } catch {
      dataUrl = null;
    }
    if (!state.alive) return;
    state.covers.set(key, { status: 'done', dataUrl });
    draw();
  }

  async function loadBookText(book) {
    const key = bookCacheKey(book);
    if (!invoke || state.texts.has(key)) return;
    state.texts.set(key, { status: 'loading', text: '' });
    let text = '';
    try {
      const answer = await invoke('read_book_text', bookArgs(book));
      text = typeof answer === 'string' ? answer : typeof answer?.text === 'string' ? answer.text : '';
    } catch {
      text = '';
    }
    if (!state.alive) return;
    state.texts.set(key, { status: 'done', text });
    draw();
  }

  return { loadSnapshot, loadSelected, loadChapters, loadBookText };
}

// ---- actions: what the bench's buttons do ----

function createActions({ state, invoke, opts, books, loaders, draw }) {
  async function doControl(action, extra = {}) {
    const job = selectedJob(state);
    if (!invoke || !job) return;
    try {
      await invoke('conversion_control', { jobId: job.id, action, ...extra });
      if (!state.alive) return;
      const override = { ...state.overrides.get(job.id) };
      if (action === 'pause') override.state = 'paused';
      else if (action === 'resume') override.state = 'running';
      else if (action === 'retry') override.state = 'retrying';
      else if (action === 'format') {
        state.outputFormat = extra.format;
        override.outputFormat = extra.format;
      }
      state.overrides.set(job.id, override);
      state.statusNote = '';
    } catch (error) {
      if (!state.alive) return;
      state.statusNote = messageElse(error, 'Control request failed.');
    }
    draw();
  }

  async function runBackup() {
    if (state.backupRunning || !invoke) return;
    state.backupRunning = true;
    state.backupReport = '';
    state.statusNote = 'Processing your library through Download, Parse, Build, Verify, Save.';
    state.revealStatus = true;
    draw();
    try {
      const answer = await invoke('run_backup');
      if (!state.alive) return;
      state.backupReport = isFilled(answer) ? answer : 'Library backup complete.';
      state.revealStatus = true;
      draw();
      try {
        await guarded(opts.onRefresh);
      } catch {
        // the page reports its own load failures
      }
      if (!state.alive) return;
      // The backup changed the library in place: rebuild the jobs from the
      // refreshed books and read each book again, so the bench never shows
      // the library as it was before the backup.
      if (!state.snapshotSupported) {
        Object.assign(state, listModeSelection(state, books()));
        state.chapters.clear();
        state.covers.clear();
        state.texts.clear();
        state.backupRunning = false;
        draw();
        loaders.loadSelected();
        return;
      }
    } catch (error) {
      if (!state.alive) return;
      state.statusNote = messageElse(error, 'Backup failed.');
      state.revealStatus = true;
    }
    state.backupRunning = false;
    draw();
  }

  async function pickDestination() {
    try {
      const picked = await guarded(opts.onPickDestination);
      if (!state.alive) return;
      if (typeof picked === 'string' && picked.trim() !== '') state.destination = picked.trim();
    } catch (error) {
      if (!state.alive) return;
      state.statusNote = messageElse(error, 'Destination picker failed.');
    }
    draw();
  }

  function chooseFormat(format) {
    if (state.snapshotSupported) {
      doControl('format', { format });
      return;
    }
    state.outputFormat = format;
    state.statusNote = `Preview output: ${format}. The native library backup chooses its own output format when it runs.`;
    draw();
  }

  function chooseJob(job) {
    Object.assign(state, jobChoice(state, books(), job));
    draw();
    loaders.loadSelected();
  }

  function toggleVerify() {
    state.verifyOpen = !state.verifyOpen;
    draw();
    const book = selectedBook(state, books());
    if (state.verifyOpen && book) loaders.loadBookText(book);
  }

  return {
    pause: () => doControl('pause'),
    resume: () => doControl('resume'),
    retryChapter: (chapter) => doControl('retry', { chapter }),
    toggleVerify,
    runBackup,
    read: (book) => {
      guarded(opts.onRead, book).catch(() => {});
    },
    chooseTab: (tab) => {
      state.previewTab = tab;
      draw();
    },
    retryChapters: () => {
      const book = selectedBook(state, books());
      if (book) loaders.loadChapters(book, true);
    },
    chooseChapter: (pos) => {
      state.chapterPos = pos;
      state.chapterPosPinned = true;
      draw();
    },
    chooseFormat,
    pickDestination,
    chooseJob,
  };
}

// ---- the account panel ----

// The panel is mounted once and carried over from one drawing to the next:
// remounting it on every redraw would wipe what the user is typing into it
// whenever a chapter or cover answer arrives.
function createAccountSlot(el, mountAccount) {
  let host = null;
  let dispose = null;
  return {
    element() {
      if (host) return host;
      host = el('div', { className: 'fvc-account' });
      if (typeof mountAccount === 'function') {
        try {
          const answer = mountAccount(host);
          dispose = typeof answer === 'function' ? answer : null;
        } catch {
          dispose = null;
        }
      }
      return host;
    },
    dispose() {
      const done = dispose;
      dispose = null;
      try {
        done?.();
      } catch {
        // a failing panel must not stop the bench
      }
    },
  };
}

// ---- drawing: functions of (view, state, handlers) that only read the state ----

function disposePageWindows(view) {
  for (const w of view.pageWindows) w.dispose();
  view.pageWindows = [];
}

function drawWorkbench(view, state, handlers, bench) {
  const { root, el } = view;
  const focusKey = root.contains(document.activeElement) ? document.activeElement.dataset?.focusKey : undefined;
  const parts = [drawHeader(view, state, handlers, bench)];
  parts.push(drawStages(view, bench.job, state.snapshotSupported));
  parts.push(drawTabs(view, state, handlers));
  disposePageWindows(view);
  parts.push(drawBench(view, state, handlers, bench));
  parts.push(el('div', { className: 'fvc-shelf', 'aria-hidden': 'true' }));
  if (state.verifyOpen && bench.job) parts.push(drawInspector(view, state, handlers, bench));
  parts.push(drawControls(view, state, handlers, bench.format));
  parts.push(drawQueue(view, state, handlers, bench.job));
  const status = state.backupReport || state.statusNote;
  const statusLine = el('p', { className: 'fvc-status', role: 'status', 'aria-live': 'polite', text: status });
  parts.push(statusLine);
  // The account panel stays in place (and keeps its focus); the rest is new.
  const panel = view.account.element();
  if (root.firstChild !== panel) root.prepend(panel);
  while (panel.nextSibling) panel.nextSibling.remove();
  root.append(...parts);
  root.dataset.mode = state.snapshotLoading ? 'loading' : state.snapshotSupported ? 'snapshot' : 'list';
  if (focusKey) root.querySelector(`[data-focus-key="${CSS.escape(focusKey)}"]`)?.focus();
  if (state.revealStatus && status !== '') statusLine.scrollIntoView({ block: 'nearest' });
}

function progressLineOf(job, snapshotMode) {
  const jobState = String(job?.state ?? '').toLowerCase();
  if (!snapshotMode) return 'Conversion service unavailable — whole-library backup only';
  if (job && isNumber(job.progress)) return `${firstFilled(job.stage) ?? 'Working'} · ${job.progress}%`;
  if (job && (jobState === 'running' || jobState === 'retrying')) return 'Working — backend did not report a percentage';
  return '';
}

function drawHeader({ el, button }, state, handlers, { job, book, format }) {
  const snapshotMode = state.snapshotSupported;
  const key = book ? bookCacheKey(book) : '';
  const cover = state.covers.get(key)?.dataUrl;
  const title = firstFilled(job?.title, book?.title);
  const coverBox = el('div', { className: 'fvc-cover' });
  if (cover) coverBox.append(el('img', { src: cover, alt: '', decoding: 'async' }));
  else coverBox.append(el('span', { className: 'fvc-initials', 'aria-hidden': 'true', text: initials(title) }));

  const progressLine = progressLineOf(job, snapshotMode);
  const jobState = String(job?.state ?? '').toLowerCase();
  const listMode = !snapshotMode;
  const actions = el('div', { className: 'fvc-actions' },
    button('⏸ Pause conversion', {
      className: 'fvc-button',
      'data-focus-key': 'pause',
      hidden: !(snapshotMode && job && (jobState === 'running' || jobState === 'retrying')),
      onclick: handlers.pause,
    }),
    button('▶ Resume conversion', {
      className: 'fvc-button',
      'data-focus-key': 'resume',
      hidden: !(snapshotMode && job && jobState === 'paused'),
      onclick: handlers.resume,
    }),
    button(state.verifyOpen ? '✓ Close verification' : '⚠ Inspect verification issue', {
      className: 'fvc-button',
      'data-focus-key': 'verify',
      'aria-expanded': state.verifyOpen ? 'true' : 'false',
      hidden: !(snapshotMode && job && needsAttention(job)),
      onclick: handlers.toggleVerify,
    }),
    button(state.backupRunning ? 'Backup running…' : 'Run library backup', {
      className: 'fvc-button primary fvc-primary',
      'data-focus-key': 'backup',
      hidden: !listMode,
      disabled: state.backupRunning,
      onclick: handlers.runBackup,
    }),
    button('📖 Read in Library', {
      className: 'fvc-button',
      'data-focus-key': 'read',
      hidden: !book,
      onclick: () => handlers.read(book),
    }));

  return el('header', { className: 'fvc-job-header' },
    coverBox,
    el('div', { className: 'fvc-meta' },
      el('p', { className: 'fvc-eyebrow', text: 'Conversion workbench' }),
      el('h2', { className: 'fvc-title', text: title ?? 'Select a book' }),
      el('p', { className: 'fvc-sub', text: `${firstFilled(job?.author, book?.author) ?? 'Unknown author'} · Output: ${format}` }),
      el('p', { className: 'fvc-destination', text: `Destination: ${state.destination}` }),
      el('p', { className: 'fvc-progress', hidden: progressLine === '', text: progressLine })),
    actions);
}

function drawStages({ el }, job, snapshotMode) {
  const strip = el('ol', { className: 'fvc-stages', 'aria-label': 'Conversion stages' });
  for (const stage of stageStrip(job, snapshotMode)) {
    strip.append(el('li', { className: 'fvc-stage', 'data-state': stage.state },
      el('span', { className: 'fvc-stage-name', text: stage.name }),
      el('span', { className: 'fvc-stage-state', text: stage.label })));
  }
  return strip;
}

function drawTabs({ el, button }, state, handlers) {
  const bar = el('div', { className: 'fvc-tabs', role: 'tablist', 'aria-label': 'Preview page' });
  for (const [tab, label] of [['source', 'Source'], ['epub', 'EPUB preview']]) {
    const selected = state.previewTab === tab;
    bar.append(button(label, {
      className: selected ? 'fvc-tab is-selected' : 'fvc-tab',
      role: 'tab',
      'aria-selected': selected ? 'true' : 'false',
      'data-focus-key': `tab-${tab}`,
      onclick: () => handlers.chooseTab(tab),
    }));
  }
  return bar;
}

function drawBenchPage(view, kind, tag, title, text, note) {
  const { el } = view;
  const body = el('div', { className: 'fvc-page-text' });
  view.pageWindows.push(windowedText(body, text));
  return el('article', { className: `fvc-page fvc-page-${kind}`, 'aria-label': tag },
    el('span', { className: 'fvc-page-tag', text: tag }),
    el('h3', { className: 'fvc-page-title', text: title }),
    body,
    note ? el('p', { className: 'fvc-page-note', text: note }) : null);
}

function drawBench(view, state, handlers, { job, list, pos, cacheEntry, texts }) {
  const { el, button, lang } = view;
  const count = list.length > 0 ? list.length : isNumber(job?.totalChapters) ? job.totalChapters : null;
  const rail = el('aside', { className: 'fvc-rail', 'aria-label': 'Chapters' },
    el('h3', { className: 'fvc-rail-title', text: count === null ? 'Chapters' : `Chapters (${count})` }));
  const failed = cacheEntry?.status === 'error';
  let railNote = '';
  if (failed) railNote = cacheEntry.error;
  else if (list.length === 0) railNote = cacheEntry?.status === 'loading' ? 'Loading chapters…' : 'No chapters available.';
  rail.append(el('p', { className: 'fvc-rail-note', hidden: railNote === '', text: railNote }));
  rail.append(button(`↻ ${lang.retry}`, {
    className: 'fvc-button fvc-retry',
    'data-focus-key': 'chapters-retry',
    hidden: !failed,
    onclick: handlers.retryChapters,
  }));
  if (!failed && list.length > 0) {
    const options = el('ol', { className: 'fvc-chapter-list' });
    list.forEach((chapter, i) => {
      options.append(el('li', {}, button(`${chapterGlyph(chapter.status)} ${chapter.title}`, {
        className: i === pos ? 'fvc-chapter is-selected' : 'fvc-chapter',
        'aria-current': i === pos ? 'true' : null,
        'data-focus-key': `chapter-${chapter.key}`,
        onclick: () => handlers.chooseChapter(i),
      })));
    });
    rail.append(options);
  }
  return el('div', { className: 'fvc-bench', 'data-tab': state.previewTab },
    drawBenchPage(view, 'source', 'Source', texts.title, texts.source, ''),
    drawBenchPage(view, 'epub', 'EPUB preview', texts.title, texts.converted, texts.pendingNote),
    rail);
}

function drawInspector({ el, button }, state, handlers, { job, book, current, texts }) {
  const { n, zeroBased } = inspectedChapter(job, current);
  const exportText = book ? state.texts.get(bookCacheKey(book))?.text : '';
  const converted = firstFilled(job.convertedText) ??
    `${isFilled(exportText) ? openingText(exportText) : texts.converted}\n\n${INCOMPLETE_NOTE}`;
  return el('section', { className: 'fvc-inspector', 'aria-label': 'Verification inspector' },
    el('h3', { text: 'Verification needs attention' }),
    el('p', { className: 'fvc-reason', text: firstFilled(job.error, job.reason) ?? `Chapter ${n} appears incomplete` }),
    job.originalPreserved === true ? el('p', { className: 'fvc-preserved', text: 'Original download preserved' }) : null,
    el('div', { className: 'fvc-panes' },
      el('div', { className: 'fvc-pane', 'aria-label': 'Original' },
        el('h4', { text: 'Original' }),
        el('div', { className: 'fvc-pane-text', text: firstFilled(job.originalText, job.sourcePreview) ?? NO_ORIGINAL })),
      el('div', { className: 'fvc-pane', 'aria-label': 'Converted' },
        el('h4', { text: 'Converted' }),
        el('div', { className: 'fvc-pane-text', text: converted }))),
    button(`↻ Retry Chapter ${n}`, {
      className: 'fvc-button',
      'data-focus-key': 'retry-chapter',
      onclick: () => handlers.retryChapter(zeroBased),
    }));
}

function drawControls({ el, button, canPickDestination }, state, handlers, format) {
  const pills = el('div', { className: 'fvc-pills', role: 'group', 'aria-label': 'Output format' });
  for (const f of FORMATS) {
    pills.append(button(f === format ? `✓ ${f}` : f, {
      className: f === format ? 'fvc-pill is-selected' : 'fvc-pill',
      'aria-pressed': f === format ? 'true' : 'false',
      'data-focus-key': `format-${f}`,
      onclick: () => handlers.chooseFormat(f),
    }));
  }
  return el('section', { className: 'fvc-controls' },
    el('div', { className: 'fvc-control' }, el('h3', { text: 'Output format' }), pills),
    el('div', { className: 'fvc-control' },
      el('h3', { text: 'Destination' }),
      el('p', { className: 'fvc-path', title: state.destination, text: state.destination }),
      button('📁 Change destination', {
        className: 'fvc-button',
        'data-focus-key': 'destination',
        hidden: !canPickDestination,
        onclick: handlers.pickDestination,
      })));
}

function drawQueue({ el, button }, state, handlers, job) {
  const entries = el('ol', { className: 'fvc-queue-list' });
  for (const entry of state.jobs) {
    const selected = job?.id === entry.id;
    const shown = { ...entry, ...state.overrides.get(entry.id) };
    entries.append(el('li', {}, button(queueLabel(shown), {
      className: selected ? 'fvc-queue-entry is-selected' : 'fvc-queue-entry',
      'aria-current': selected ? 'true' : null,
      'data-focus-key': `job-${entry.id}`,
      onclick: () => handlers.chooseJob(entry),
    })));
  }
  return el('section', { className: 'fvc-queue', 'aria-label': 'Conversion Queue' },
    el('h3', { text: `Conversion Queue (${state.jobs.length})` }),
    entries);
}

/** Mounts the workbench into host; answers {destroy}. */
export function mountConversion(host, options = {}) {
  if (!host || typeof document === 'undefined') throw new Error('mountConversion requires a DOM root');
  const opts = options ?? {};
  const invoke = typeof opts.invoke === 'function' ? opts.invoke : null;
  const books = () => (Array.isArray(opts.books) ? opts.books : []);
  const language = (typeof navigator !== 'undefined' && navigator.language) || document.documentElement.lang || 'en';
  const { el, button } = builders(document);
  const state = initialState(opts);
  const view = {
    el,
    button,
    lang: chapterErrorTexts(language),
    root: el('div', { className: 'quirevale-convert' }),
    // No picker from the page, no button for it.
    canPickDestination: typeof opts.onPickDestination === 'function',
    pageWindows: [],
    account: createAccountSlot(el, opts.mountAccount),
  };

  // The chapter shown is kept within the list before each drawing reads it.
  const draw = () => {
    if (!state.alive) return;
    const bench = benchOf(state, books());
    state.chapterPos = bench.pos;
    drawWorkbench(view, state, handlers, bench);
  };
  const loaders = createLoaders({ state, invoke, books, lang: view.lang, draw });
  const handlers = createActions({ state, invoke, opts, books, loaders, draw });

  const stopRevealing = () => {
    state.revealStatus = false;
  };
  for (const type of USER_INPUT) document.addEventListener(type, stopRevealing, { capture: true, passive: true });
  host.replaceChildren(view.root);
  draw();
  loaders.loadSnapshot();

  return {
    destroy() {
      if (!state.alive) return;
      state.alive = false;
      for (const type of USER_INPUT) document.removeEventListener(type, stopRevealing, { capture: true });
      disposePageWindows(view);
      view.account.dispose();
      host.replaceChildren();
    },
  };
}
