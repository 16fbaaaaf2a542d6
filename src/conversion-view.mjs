// Convert workbench: one book on a bench of two paper pages with its stage
// strip, chapter rail, verification inspector, output format, destination and
// the queue of all books. It shows only what the native side reports: whatever
// is not reported stays pending or unavailable.
import {
  FORMATS, acceptSnapshot, bookArgs, bookCacheKey, bookForJob, canonicalKey, chapterErrorTexts, chapterGlyph,
  clampPos, defaultChapterPos, displayedChapters, fallbackJobs, firstFilled, initials, inspectedChapter, isNumber,
  needsAttention, openingText, pageTexts, queueLabel, stageStrip,
} from './queue/conversion-model.mjs';
import { messageElse } from './base/error-text.mjs';
import { builders } from './dom/element.mjs';
import { isFilled } from './base/values.mjs';
import { windowedText } from './lists/text-window.mjs';

const DEFAULT_DESTINATION = 'Quirevale Library';
const NO_JOB_STATE = 'Inventory metadata does not provide operational conversion job state.';
const INCOMPLETE_NOTE =
  'Backend reports this chapter incomplete. The exact missing passage has not been reported; available export shown without a guessed gap. No parity is claimed.';
const NO_ORIGINAL = 'Original text unavailable. Export text is not source verification evidence.';

// Errors of the page's callbacks never stop the view.
async function guarded(fn, ...args) {
  if (typeof fn !== 'function') return undefined;
  return fn(...args);
}

/** Mounts the workbench into host; answers {destroy}. */
export function mountConversion(host, options = {}) {
  if (!host || typeof document === 'undefined') throw new Error('mountConversion requires a DOM root');
  const { el, button } = builders(document);
  const opts = options ?? {};
  const invoke = typeof opts.invoke === 'function' ? opts.invoke : null;
  const books = () => (Array.isArray(opts.books) ? opts.books : []);
  const language = (typeof navigator !== 'undefined' && navigator.language) || document.documentElement.lang || 'en';
  const lang = chapterErrorTexts(language);

  const state = {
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
  };
  let alive = true;
  let pageWindows = [];
  // The backup's note and report land on the status line below the queue:
  // until the user does something else, every drawing brings the line into
  // view, also those of the refreshed library and its chapters that follow.
  let revealStatus = false;
  const stopRevealing = () => {
    revealStatus = false;
  };
  const USER_INPUT = ['pointerdown', 'keydown', 'wheel', 'touchstart'];
  for (const type of USER_INPUT) document.addEventListener(type, stopRevealing, { capture: true, passive: true });
  let disposeAccount = null;
  let accountHost = null;
  const root = el('div', { className: 'quirevale-convert' });
  host.replaceChildren(root);

  // ---- selection ----

  function selectedJob() {
    const withOverrides = (job) => (job ? { ...job, ...state.overrides.get(job.id) } : null);
    const chosen = state.jobs.find((job) => job.id === state.selectedJobId);
    if (chosen) return withOverrides(chosen);
    if (state.contextBook) return null;
    return withOverrides(state.jobs[0]);
  }

  function selectedBook(job = selectedJob()) {
    const list = books();
    if (!job) return state.contextBook ?? list[0] ?? null;
    return bookForJob(job, list);
  }

  function contextJobId() {
    const key = canonicalKey(state.contextBook);
    return (key && state.jobs.find((job) => canonicalKey(job) === key)?.id) ?? null;
  }

  function displayed(job = selectedJob(), book = selectedBook(job)) {
    const entry = book ? state.chapters.get(bookCacheKey(book)) : null;
    return displayedChapters(job, entry?.chapters);
  }

  // List mode keeps the selection when its job is still listed.
  function useListJobs() {
    state.snapshotSupported = false;
    state.jobs = fallbackJobs(books());
    if (state.contextBook) {
      state.selectedJobId = contextJobId();
    } else if (!state.jobs.some((job) => job.id === state.selectedJobId)) {
      state.selectedJobId = state.jobs[0]?.id ?? null;
      state.chapterPos = 0;
    }
  }

  // ---- loading ----

  async function loadSnapshot() {
    if (!invoke) {
      state.snapshotLoading = false;
      state.snapshotSupported = false;
      state.jobs = fallbackJobs(books());
      state.selectedJobId = state.contextBook ? contextJobId() : (state.jobs[0]?.id ?? null);
      draw();
      return;
    }
    let accepted = null;
    try {
      accepted = acceptSnapshot(await invoke('conversion_snapshot'));
    } catch {
      accepted = null;
    }
    if (!alive) return;
    state.snapshotLoading = false;
    if (accepted) {
      state.snapshotSupported = true;
      state.jobs = accepted.jobs;
      if (accepted.destination) state.destination = accepted.destination;
      if (accepted.outputFormat) state.outputFormat = accepted.outputFormat;
      if (state.contextBook) {
        state.selectedJobId = contextJobId();
      } else if (!state.jobs.some((job) => job.id === state.selectedJobId)) {
        state.selectedJobId = state.jobs[0].id;
        state.chapterPos = 0;
        state.verifyOpen = false;
      }
    } else {
      state.snapshotNote = NO_JOB_STATE;
      useListJobs();
    }
    draw();
    loadSelected();
  }

  function loadSelected() {
    const book = selectedBook();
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
      if (!alive) return;
      state.chapters.set(key, { status: 'ready', chapters: Array.isArray(answer) ? answer : [] });
      const job = selectedJob();
      const now = selectedBook(job);
      if (!state.chapterPosPinned && now && bookCacheKey(now) === key) {
        state.chapterPos = defaultChapterPos(job, displayed(job, now));
      }
    } catch (error) {
      if (!alive) return;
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
    if (!alive) return;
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
    if (!alive) return;
    state.texts.set(key, { status: 'done', text });
    draw();
  }

  // ---- actions ----

  async function doControl(action, extra = {}) {
    const job = selectedJob();
    if (!invoke || !job) return;
    try {
      await invoke('conversion_control', { jobId: job.id, action, ...extra });
      if (!alive) return;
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
      if (!alive) return;
      state.statusNote = messageElse(error, 'Control request failed.');
    }
    draw();
  }

  async function runBackup() {
    if (state.backupRunning || !invoke) return;
    state.backupRunning = true;
    state.backupReport = '';
    state.statusNote = 'Processing your library through Download, Parse, Build, Verify, Save.';
    revealStatus = true;
    draw();
    try {
      const answer = await invoke('run_backup');
      if (!alive) return;
      state.backupReport = isFilled(answer) ? answer : 'Library backup complete.';
      revealStatus = true;
      draw();
      try {
        await guarded(opts.onRefresh);
      } catch {
        // the page reports its own load failures
      }
      if (!alive) return;
      // The backup changed the library in place: rebuild the jobs from the
      // refreshed books and read each book again, so the bench never shows
      // the library as it was before the backup.
      if (!state.snapshotSupported) {
        useListJobs();
        state.chapters.clear();
        state.covers.clear();
        state.texts.clear();
        state.backupRunning = false;
        draw();
        loadSelected();
        return;
      }
    } catch (error) {
      if (!alive) return;
      state.statusNote = messageElse(error, 'Backup failed.');
      revealStatus = true;
    }
    state.backupRunning = false;
    draw();
  }

  async function pickDestination() {
    try {
      const picked = await guarded(opts.onPickDestination);
      if (!alive) return;
      if (typeof picked === 'string' && picked.trim() !== '') state.destination = picked.trim();
    } catch (error) {
      if (!alive) return;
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
    state.contextBook = null;
    state.selectedJobId = job.id;
    state.verifyOpen = false;
    state.chapterPosPinned = false;
    const selected = selectedJob();
    state.chapterPos = defaultChapterPos(selected, displayed(selected));
    draw();
    loadSelected();
  }

  function toggleVerify() {
    state.verifyOpen = !state.verifyOpen;
    draw();
    const book = selectedBook();
    if (state.verifyOpen && book) loadBookText(book);
  }

  function read(book) {
    guarded(opts.onRead, book).catch(() => {});
  }

  // ---- drawing ----

  function draw() {
    if (!alive) return;
    const focusKey = root.contains(document.activeElement) ? document.activeElement.dataset?.focusKey : undefined;
    const job = selectedJob();
    const book = selectedBook(job);
    const snapshotMode = state.snapshotSupported;
    const cacheEntry = book ? state.chapters.get(bookCacheKey(book)) : null;
    const list = displayed(job, book);
    state.chapterPos = clampPos(state.chapterPos, list);
    const current = list[state.chapterPos] ?? null;
    const format = FORMATS.includes(job?.outputFormat) ? job.outputFormat : state.outputFormat;

    const parts = [header(job, book, format, snapshotMode)];
    parts.push(stageList(job, snapshotMode));
    parts.push(tabs());
    const texts = pageTexts(job, current, cacheEntry?.status === 'loading');
    disposePageWindows();
    parts.push(bench(job, list, current, cacheEntry, texts));
    parts.push(el('div', { className: 'fvc-shelf', 'aria-hidden': 'true' }));
    if (state.verifyOpen && job) parts.push(inspector(job, book, current, texts));
    parts.push(controls(format));
    parts.push(queue(job));
    const status = state.backupReport || state.statusNote;
    const statusLine = el('p', { className: 'fvc-status', role: 'status', 'aria-live': 'polite', text: status });
    parts.push(statusLine);
    // The account panel stays in place (and keeps its focus); the rest is new.
    const panel = accountPanel();
    if (root.firstChild !== panel) root.prepend(panel);
    while (panel.nextSibling) panel.nextSibling.remove();
    root.append(...parts);
    root.dataset.mode = state.snapshotLoading ? 'loading' : snapshotMode ? 'snapshot' : 'list';
    if (focusKey) root.querySelector(`[data-focus-key="${CSS.escape(focusKey)}"]`)?.focus();
    if (revealStatus && status !== '') statusLine.scrollIntoView({ block: 'nearest' });
  }

  // The panel is mounted once and carried over from one drawing to the next:
  // remounting it on every redraw would wipe what the user is typing into it
  // whenever a chapter or cover answer arrives.
  function accountPanel() {
    if (accountHost) return accountHost;
    accountHost = el('div', { className: 'fvc-account' });
    if (typeof opts.mountAccount === 'function') {
      try {
        const dispose = opts.mountAccount(accountHost);
        disposeAccount = typeof dispose === 'function' ? dispose : null;
      } catch {
        disposeAccount = null;
      }
    }
    return accountHost;
  }

  function disposeAccountPanel() {
    const dispose = disposeAccount;
    disposeAccount = null;
    try {
      dispose?.();
    } catch {
      // a failing panel must not stop the bench
    }
  }

  function header(job, book, format, snapshotMode) {
    const key = book ? bookCacheKey(book) : '';
    const cover = state.covers.get(key)?.dataUrl;
    const title = firstFilled(job?.title, book?.title);
    const coverBox = el('div', { className: 'fvc-cover' });
    if (cover) coverBox.append(el('img', { src: cover, alt: '', decoding: 'async' }));
    else coverBox.append(el('span', { className: 'fvc-initials', 'aria-hidden': 'true', text: initials(title) }));

    let progressLine = '';
    const jobState = String(job?.state ?? '').toLowerCase();
    if (!snapshotMode) progressLine = 'Conversion service unavailable — whole-library backup only';
    else if (job && isNumber(job.progress)) progressLine = `${firstFilled(job.stage) ?? 'Working'} · ${job.progress}%`;
    else if (job && (jobState === 'running' || jobState === 'retrying')) {
      progressLine = 'Working — backend did not report a percentage';
    }

    const listMode = !snapshotMode;
    const actions = el('div', { className: 'fvc-actions' },
      button('⏸ Pause conversion', {
        className: 'fvc-button',
        'data-focus-key': 'pause',
        hidden: !(snapshotMode && job && (jobState === 'running' || jobState === 'retrying')),
        onclick: () => doControl('pause'),
      }),
      button('▶ Resume conversion', {
        className: 'fvc-button',
        'data-focus-key': 'resume',
        hidden: !(snapshotMode && job && jobState === 'paused'),
        onclick: () => doControl('resume'),
      }),
      button(state.verifyOpen ? '✓ Close verification' : '⚠ Inspect verification issue', {
        className: 'fvc-button',
        'data-focus-key': 'verify',
        'aria-expanded': state.verifyOpen ? 'true' : 'false',
        hidden: !(snapshotMode && job && needsAttention(job)),
        onclick: toggleVerify,
      }),
      button(state.backupRunning ? 'Backup running…' : 'Run library backup', {
        className: 'fvc-button primary fvc-primary',
        'data-focus-key': 'backup',
        hidden: !listMode,
        disabled: state.backupRunning,
        onclick: runBackup,
      }),
      button('📖 Read in Library', {
        className: 'fvc-button',
        'data-focus-key': 'read',
        hidden: !book,
        onclick: () => read(book),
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

  function stageList(job, snapshotMode) {
    const strip = el('ol', { className: 'fvc-stages', 'aria-label': 'Conversion stages' });
    for (const stage of stageStrip(job, snapshotMode)) {
      strip.append(el('li', { className: 'fvc-stage', 'data-state': stage.state },
        el('span', { className: 'fvc-stage-name', text: stage.name }),
        el('span', { className: 'fvc-stage-state', text: stage.label })));
    }
    return strip;
  }

  function tabs() {
    const bar = el('div', { className: 'fvc-tabs', role: 'tablist', 'aria-label': 'Preview page' });
    for (const [tab, label] of [['source', 'Source'], ['epub', 'EPUB preview']]) {
      const selected = state.previewTab === tab;
      bar.append(button(label, {
        className: selected ? 'fvc-tab is-selected' : 'fvc-tab',
        role: 'tab',
        'aria-selected': selected ? 'true' : 'false',
        'data-focus-key': `tab-${tab}`,
        onclick: () => {
          state.previewTab = tab;
          draw();
        },
      }));
    }
    return bar;
  }

  function disposePageWindows() {
    for (const w of pageWindows) w.dispose();
    pageWindows = [];
  }

  function benchPage(kind, tag, title, text, note) {
    const body = el('div', { className: 'fvc-page-text' });
    pageWindows.push(windowedText(body, text));
    return el('article', { className: `fvc-page fvc-page-${kind}`, 'aria-label': tag },
      el('span', { className: 'fvc-page-tag', text: tag }),
      el('h3', { className: 'fvc-page-title', text: title }),
      body,
      note ? el('p', { className: 'fvc-page-note', text: note }) : null);
  }

  function bench(job, list, current, cacheEntry, texts) {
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
      onclick: () => {
        const book = selectedBook();
        if (book) loadChapters(book, true);
      },
    }));
    if (!failed && list.length > 0) {
      const options = el('ol', { className: 'fvc-chapter-list' });
      list.forEach((chapter, i) => {
        options.append(el('li', {}, button(`${chapterGlyph(chapter.status)} ${chapter.title}`, {
          className: i === state.chapterPos ? 'fvc-chapter is-selected' : 'fvc-chapter',
          'aria-current': i === state.chapterPos ? 'true' : null,
          'data-focus-key': `chapter-${chapter.key}`,
          onclick: () => {
            state.chapterPos = i;
            state.chapterPosPinned = true;
            draw();
          },
        })));
      });
      rail.append(options);
    }
    return el('div', { className: 'fvc-bench', 'data-tab': state.previewTab },
      benchPage('source', 'Source', texts.title, texts.source, ''),
      benchPage('epub', 'EPUB preview', texts.title, texts.converted, texts.pendingNote),
      rail);
  }

  function inspector(job, book, current, texts) {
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
        onclick: () => doControl('retry', { chapter: zeroBased }),
      }));
  }

  function controls(format) {
    const pills = el('div', { className: 'fvc-pills', role: 'group', 'aria-label': 'Output format' });
    for (const f of FORMATS) {
      pills.append(button(f === format ? `✓ ${f}` : f, {
        className: f === format ? 'fvc-pill is-selected' : 'fvc-pill',
        'aria-pressed': f === format ? 'true' : 'false',
        'data-focus-key': `format-${f}`,
        onclick: () => chooseFormat(f),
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
          hidden: typeof opts.onPickDestination !== 'function',
          onclick: pickDestination,
        })));
  }

  function queue(job) {
    const entries = el('ol', { className: 'fvc-queue-list' });
    for (const entry of state.jobs) {
      const selected = job?.id === entry.id;
      const shown = { ...entry, ...state.overrides.get(entry.id) };
      entries.append(el('li', {}, button(queueLabel(shown), {
        className: selected ? 'fvc-queue-entry is-selected' : 'fvc-queue-entry',
        'aria-current': selected ? 'true' : null,
        'data-focus-key': `job-${entry.id}`,
        onclick: () => chooseJob(entry),
      })));
    }
    return el('section', { className: 'fvc-queue', 'aria-label': 'Conversion Queue' },
      el('h3', { text: `Conversion Queue (${state.jobs.length})` }),
      entries);
  }

  draw();
  loadSnapshot();

  return {
    destroy() {
      if (!alive) return;
      alive = false;
      for (const type of USER_INPUT) document.removeEventListener(type, stopRevealing, { capture: true });
      disposePageWindows();
      disposeAccountPanel();
      host.replaceChildren();
    },
  };
}
