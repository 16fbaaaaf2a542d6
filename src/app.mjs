// The modern page ("Reading Room"): boot, router, views, opening books,
// reading positions, the library workspace and the appearance dialog.
import { element } from './element.mjs';
import { createBookFromText, ReaderSession } from './reader-core.mjs';
import { mountReader } from './reader-view.mjs';
import { mountNarration } from './narration-view.mjs';
import { mountConversion } from './conversion-view.mjs';
import { SKINS, SkinManager, parseSkin } from './skin-engine.mjs';
import { chooseDestination, withChapterRanges } from './library-flow.mjs';
import { cloudAccount, localBookKey, syncLabel } from './cloud-account.mjs';
import { installCloudStyles, mountCloudAccount } from './cloud-account-view.mjs';
import { nativeProgressAdapter } from './cloud-sync.mjs';
import { anchorFromSnapshot, attachNativeProgress, samePosition, snapshotFromAnchor } from './reader-cloud-progress.mjs';
import {
  DEFAULT_LIBRARY_LABEL, FILTERS, POSITION_PREFIX, WORKSPACES, backupPercent, bookKey, errorText, formatsLabel,
  hasAudioFile, isBackedUp, libraryTotals, matchesFacet, matchesSearch, readerId, sourceLabel, stateBadge,
} from './library-model.mjs';

const MAX_TEXT_BYTES = 8 * 1024 * 1024;
const MAX_SKIN_BYTES = 65536;
const PLAYING_SAVE_MS = 5000;
const NO_WORDS = 'This text file has no readable words.';

const SAMPLE = Object.freeze({
  id: 'sample:reading-room',
  title: 'The Reading Room',
  author: 'Quirevale · original sample',
  status: 'backed-up',
  formats: ['epub', 'txt'],
  text: [
    'The reading room was quiet when Mara opened her book. A narrow beam of afternoon light crossed the wooden table. She rested one hand beside the page and began again, slowly at first.',
    'Every book keeps a different kind of time. Some ask us to hurry through a doorway. Others invite us to remain beside a single thought. The choice belongs to the reader.',
    'Mara turned the page. Outside, the city continued its busy conversation. Inside, a sentence found its own rhythm, and for a moment the room seemed to listen with her.',
  ].join('\n\n'),
});

const SKIN_CAPTIONS = {
  'folio-glass': 'Optical glass · bottom transport',
  'precision-deck': 'Nickel console · side transport',
};

// ---------------------------------------------------------------------------
// Page state.

const doc = document;
const host = doc.getElementById('app');
const statusLine = doc.getElementById('app-message');
const textInput = doc.getElementById('text-file');
const dialog = doc.getElementById('appearance-dialog');
const skinChoices = doc.getElementById('skin-choices');
const skinMessage = doc.getElementById('skin-message');
const skinInput = doc.getElementById('skin-file');

let invoke = null;
let catalog = [];
let stats = { total: 0, backedUp: 0 };
const imported = [];
let session = null;
let openBook = null; // {entry, native} of the session's book
let readerView = null;
let narrationView = null;
let conversionView = null;
let disposeE3 = null;
let route = 'library';
let pendingConversionBook = null;

let catalogLoadError = '';
let activeFilter = 'all';
let selectedBookId = '';
const coverCache = new Map();
let pickingDestination = false;
let stagedDestination = '';

let lastLocalSave = -Infinity;
let writeChain = Promise.resolve();
let applyingCloud = false;
let nativeDirty = false;
let nativeProgress = null;
let skins = null;
let messageSerial = 0;

// ---------------------------------------------------------------------------
// Small DOM helpers.

const el = (tag, className, text) => element(doc, tag, className, text);

function button(text, { className = '', label, title, onClick } = {}) {
  const b = el('button', className, text);
  b.type = 'button';
  if (label) b.setAttribute('aria-label', label);
  if (title) b.title = title;
  if (onClick) b.addEventListener('click', onClick);
  return b;
}

function heading(eyebrow, title, detail) {
  const head = el('header', 'section-heading');
  head.append(el('p', 'eyebrow', eyebrow), el('h1', '', title), el('p', 'section-detail', detail));
  return head;
}

function message(text, isError = false) {
  messageSerial += 1;
  statusLine.textContent = text;
  statusLine.classList.toggle('is-error', Boolean(text) && Boolean(isError));
}

function allBooks() {
  return [
    ...catalog,
    ...imported.map((t) => ({ ...t, status: 'local-text', formats: ['txt'], imported: true })),
  ];
}

// ---------------------------------------------------------------------------
// Reading positions.

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readAnchor(id) {
  let text = null;
  try {
    text = storage()?.getItem(POSITION_PREFIX + id) ?? null;
  } catch {
    return null;
  }
  if (text === null) return null;
  try {
    const value = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch (error) {
    message(`Reading position could not be restored. ${errorText(error)}`, true);
    return null;
  }
}

function hasStoredPosition(id) {
  try {
    return storage()?.getItem(POSITION_PREFIX + id) != null;
  } catch {
    return false;
  }
}

function writeAnchor(id, record) {
  const store = storage();
  if (!store) throw new Error('local storage is unavailable');
  store.setItem(POSITION_PREFIX + id, JSON.stringify(record));
}

const timeOf = (record) => (record && Number.isFinite(record.updated_at) ? record.updated_at : 0);

/** Native words exist only when the native chapters were placed in the text. */
function hasNativeWords(book) {
  return Array.isArray(book?.nativeProgressWords) && book.nativeProgressWords.some((w) => w.length > 0);
}

function libraryEntryFor(id) {
  return catalog.find((b) => readerId(b) === id) ?? null;
}

function saveAnchor() {
  if (!session || applyingCloud) return;
  try {
    const snap = session.snapshot();
    const previous = readAnchor(snap.bookId);
    const anchor = anchorFromSnapshot(session.book, snap, Date.now());
    if (samePosition(previous, anchor)) {
      anchor.updated_at = timeOf(previous);
    } else {
      const entry = allBooks().find((b) => readerId(b) === snap.bookId);
      if (entry) cloudAccount.markDirty(entry);
      nativeDirty = true;
    }
    if (previous && previous.mode !== anchor.mode) nativeDirty = true;
    writeAnchor(snap.bookId, { ...snap, ...anchor });
    lastLocalSave = performance.now();
    // Only a position the reader moved is written natively, so opening a book
    // never rewrites the stored record.
    if (invoke && openBook?.entry && openBook.native && nativeDirty) {
      nativeDirty = false;
      const entry = openBook.entry;
      writeChain = writeChain
        .then(() => nativeProgress.writeProgress(entry, anchor))
        .catch((error) => {
          nativeDirty = true;
          message(`Reading position could not be saved: ${errorText(error)}`, true);
        });
    }
  } catch (error) {
    message(`Reading position could not be saved. ${errorText(error)}`, true);
  }
}

/** The anchor the session opens with: the newer of the local and native positions. */
async function restoreCandidate(book, entry, native) {
  let candidate = readAnchor(book.id);
  if (invoke && entry && native) {
    try {
      const stored = await nativeProgress.readProgress(entry);
      if (stored && (!candidate || timeOf(stored) >= timeOf(candidate))) {
        candidate = snapshotFromAnchor(book, stored, candidate ?? {});
      }
    } catch (error) {
      message(`Reading position could not be restored: ${errorText(error)}`);
    }
  }
  if (candidate?.cloudAnchor) candidate = snapshotFromAnchor(book, candidate, candidate);
  return candidate;
}

const libraryAdapter = {
  async getBooks() {
    saveAnchor();
    await writeChain;
    return allBooks();
  },
  async readProgress(book) {
    const id = readerId(book);
    if (session && session.book.id === id) {
      if (!openBook?.native) throw new Error('Native chapters cannot be mapped to the current text export');
      saveAnchor();
      await writeChain;
    }
    const record = readAnchor(id);
    const local = record && Number.isFinite(record.updated_at) ? record : null;
    let native = null;
    if (invoke && book.author_dir) native = await nativeProgress.readProgress(book);
    if (native && (!local || timeOf(native) >= local.updated_at)) return native;
    return local;
  },
  async writeProgress(book, anchor) {
    const id = readerId(book);
    const previous = readAnchor(id);
    if (timeOf(previous) > timeOf(anchor)) return;
    let readBack = anchor;
    if (invoke && book.author_dir) {
      await nativeProgress.writeProgress(book, anchor);
      readBack = await nativeProgress.readProgress(book);
    }
    if (readBack && timeOf(readBack) > timeOf(anchor)) return;
    const isOpen = session && session.book.id === id;
    let model = null;
    if (isOpen) {
      model = session.book;
    } else if (book.imported) {
      const revision = typeof previous?.revision === 'string' && previous.revision ? previous.revision : undefined;
      model = createBookFromText({ id: book.id, title: book.title, author: book.author, text: book.text, revision });
    }
    if (!model) {
      writeAnchor(id, { ...(previous ?? {}), ...anchor, cloudAnchor: true });
      return;
    }
    const snap = snapshotFromAnchor(model, anchor, previous ?? {});
    writeAnchor(id, snap);
    if (isOpen) {
      applyingCloud = true;
      try {
        session.setMode(snap.state.mode);
        session.seek(snap.state.token);
        session.setAudioTime(snap.state.audioMs);
      } finally {
        applyingCloud = false;
      }
    }
  },
};

// ---------------------------------------------------------------------------
// Opening books.

async function textRevision(text) {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return `sha256-${Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('')}`;
}

async function openDocument(data) {
  let revision = typeof data.revision === 'string' && data.revision !== '' ? data.revision : undefined;
  if (revision === undefined) {
    try {
      revision = await textRevision(data.text);
    } catch (error) {
      message(`Using local text revision fallback: ${errorText(error)}`);
    }
  }
  let book;
  try {
    book = createBookFromText({
      id: data.id,
      title: data.title,
      author: data.author,
      text: data.text,
      revision,
      chapters: data.chapters,
    });
  } catch (error) {
    // The model's own refusal of an empty text reads as the page's message.
    if (error instanceof RangeError && /no readable tokens/.test(error.message)) throw new Error(NO_WORDS);
    throw error;
  }
  let native = false;
  try {
    attachNativeProgress(book, data.nativeChapters);
    native = hasNativeWords(book);
  } catch (error) {
    message(`Cloud reading position unavailable: ${errorText(error)}`);
  }
  if (book.tokens.length === 0) throw new Error(NO_WORDS);

  stopView();
  session?.destroy();
  session = null;
  openBook = null;
  const entry = invoke ? libraryEntryFor(book.id) : null;
  const candidate = await restoreCandidate(book, entry, native);
  const opened = new ReaderSession(book, { anchor: candidate });
  session = opened;
  openBook = { entry, native };
  nativeDirty = false;
  try {
    const snap = opened.snapshot();
    writeAnchor(book.id, { ...snap, ...anchorFromSnapshot(book, snap, timeOf(candidate)) });
    lastLocalSave = performance.now();
  } catch (error) {
    message(`Reading position could not be saved: ${errorText(error)}`);
  }
  opened.subscribe((state) => {
    if (session !== opened) return;
    if (!state.playing || performance.now() - lastLocalSave > PLAYING_SAVE_MS) saveAnchor();
  });
  nav('read');
}

async function openCatalogBook(book) {
  try {
    if (book.imported) {
      await openDocument({ id: book.id, title: book.title, author: book.author, text: book.text });
      return;
    }
    if (!invoke) throw new Error('Open the native app to read catalog exports.');
    message(`Opening ${book.title}…`);
    const opening = messageSerial;
    const args = { authorDir: book.author_dir, titleDir: book.title_dir };
    const text = await invoke('read_book_text', args);
    let chapters = [];
    try {
      chapters = await invoke('get_book_chapters', args);
      if (!Array.isArray(chapters)) chapters = [];
    } catch (error) {
      message(`Chapter metadata unavailable. Using the text section outline. ${errorText(error)}`);
      chapters = [];
    }
    await openDocument({ ...withChapterRanges(text, chapters), nativeChapters: chapters });
    // A warning set while opening stays on the status line.
    if (messageSerial === opening) message('');
  } catch (error) {
    message(`Could not open ${book.title || 'book'}: ${errorText(error)}`, true);
  }
}

function openSample() {
  openDocument(SAMPLE).catch((error) => message(errorText(error), true));
}

// ---------------------------------------------------------------------------
// Router and views.

function stopView() {
  conversionView?.destroy();
  conversionView = null;
  narrationView?.destroy();
  narrationView = null;
  readerView?.destroy();
  readerView = null;
  saveAnchor();
  session?.pause();
}

function disposeQueuePanel() {
  if (!disposeE3) return;
  const dispose = disposeE3;
  disposeE3 = null;
  try {
    dispose();
  } catch {
    // the panel is gone either way
  }
}

function nav(name) {
  disposeQueuePanel();
  stopView();
  route = name;
  doc.body.dataset.route = name;
  for (const b of doc.querySelectorAll('.app-header [data-route]')) {
    const on = b.dataset.route === name;
    b.classList.toggle('selected', on);
    b.setAttribute('aria-current', on ? 'page' : 'false');
  }
  host.replaceChildren();
  if (name === 'read') {
    if (session) renderReader();
    else renderStart();
  } else if (name === 'convert') renderConvert();
  else if (name === 'narration') renderNarration();
  else renderLibrary();
}

function workspace(main, extraClass = '') {
  const shell = el('div', `workspace-shell${extraClass ? ` ${extraClass}` : ''}`);
  shell.append(buildLibraryRail(allBooks()), main);
  return shell;
}

function renderStart() {
  const main = el('div', 'workspace-main');
  const panel = el('section', 'reader-intro paper-surface');
  panel.append(
    el('h2', '', 'Keep the book. Find your rhythm.'),
    el(
      'p',
      '',
      'Page preserves the full text on warm archival paper. Speed brings a word or phrase into optical focus. Follow highlights real voice boundaries when your device supplies them.',
    ),
  );
  const actions = el('div', 'actions');
  actions.append(
    button('Open text export', { className: 'primary', onClick: () => textInput.click() }),
    button('Try original sample', { onClick: openSample }),
  );
  panel.append(actions);
  main.append(
    heading(
      'Reading & Listening Studio',
      'One book. Three ways to read.',
      'Turn pages, find your pace, or follow a local device voice.',
    ),
    panel,
  );
  host.append(workspace(main));
}

function renderReader() {
  const current = session;
  readerView = mountReader(host, {
    session: current,
    onBack: () => nav('library'),
    onAppearance: showAppearance,
    onChange: () => saveAnchor(),
    onCover: (element) => {
      const id = current.book.id;
      const book = allBooks().find((b) => b.id === id || (b.author_dir && readerId(b) === id));
      if (book) loadCover(book, element);
    },
  });
}

function renderNarration() {
  const main = el('div', 'workspace-main');
  host.append(workspace(main));
  narrationView = mountNarration(main, { books: allBooks(), invoke, onRead: openCatalogBook });
}

function renderConvert() {
  const books = allBooks();
  const initialBook = pendingConversionBook;
  pendingConversionBook = null;
  const main = el('div', 'workspace-main');
  host.append(workspace(main));
  conversionView = mountConversion(main, {
    books,
    initialBook,
    libraryPath: stats.libraryPath,
    invoke,
    mountAccount: (target) => mountCloudAccount(target, { compact: false }),
    onPickDestination: (options) => chooseLibraryFolder(options),
    onRead: openCatalogBook,
    onRefresh: async () => {
      await loadCatalog();
      books.splice(0, books.length, ...allBooks());
    },
  });
}

// ---------------------------------------------------------------------------
// Library workspace.

async function loadCatalog({ refreshCovers = false } = {}) {
  if (!invoke) {
    stats = { total: imported.length, backedUp: 0 };
    catalogLoadError = '';
    if (route === 'library') renderLibrary();
    return;
  }
  try {
    const [books, answer] = await Promise.all([invoke('list_books'), invoke('library_stats')]);
    const next = { ...(answer ?? {}) };
    if (typeof next.libraryPath !== 'string') next.libraryPath = await invoke('get_destination');
    if (refreshCovers) coverCache.clear();
    catalog = Array.isArray(books) ? books : [];
    stats = next;
    catalogLoadError = '';
    message('');
  } catch (error) {
    catalogLoadError = errorText(error);
    message(`Library could not be loaded: ${catalogLoadError}`, true);
  }
  if (route === 'library') renderLibrary();
}

function isReadingEntry(book) {
  const id = readerId(book);
  return (session && session.book.id === id) || hasStoredPosition(id);
}

function buildLibraryRail(books, onFilterChange) {
  const rail = el('aside', 'library-rail');
  rail.setAttribute('aria-label', 'Library navigation and filters');
  const { total, backedUp } = libraryTotals(books, stats);
  const head = el('div', 'rail-head');
  head.append(el('strong', 'rail-title', 'Quirevale Library'), el('span', 'rail-summary', `${total} books · ${backedUp} backed up`));
  rail.append(head);

  const item = (label, count, active, onClick) => {
    const b = button('', { className: `rail-item${active ? ' active' : ''}`, onClick });
    b.append(el('span', 'rail-label', label), el('span', 'rail-count', String(count)));
    return b;
  };
  const counts = {
    library: total,
    convert: backedUp,
    read: session ? 1 : 0,
    narration: books.filter(hasAudioFile).length,
  };
  const spaces = el('div', 'rail-group');
  spaces.append(el('h3', 'rail-group-title', 'Workspaces'));
  for (const w of WORKSPACES) spaces.append(item(w.label, counts[w.route], route === w.route, () => nav(w.route)));
  const filters = el('div', 'rail-group');
  filters.append(el('h3', 'rail-group-title', 'Status Filters'));
  for (const f of FILTERS) {
    const count = books.filter((b) => matchesFacet(b, f.id, isReadingEntry)).length;
    filters.append(
      item(f.label, count, f.id === activeFilter && route === 'library', () => {
        activeFilter = f.id;
        onFilterChange?.(f.id);
        if (route !== 'library') nav('library');
        else renderLibrary();
      }),
    );
  }
  const share = backupPercent(backedUp, total);
  const store = el('div', 'rail-storage');
  const meter = el('div', 'rail-meter');
  const fill = el('div', 'rail-meter-fill');
  fill.style.width = `${share}%`;
  meter.append(fill);
  const path = stats.libraryPath || DEFAULT_LIBRARY_LABEL;
  const pathLine = el('p', 'rail-path', path);
  pathLine.title = path;
  const storeHead = el('div', 'rail-storage-head');
  storeHead.append(el('span', '', 'Local backups'), el('span', 'rail-share', `${share}%`));
  store.append(storeHead, meter, pathLine);
  rail.append(spaces, filters, store);
  return rail;
}

function loadCover(book, element) {
  if (!invoke || !book.author_dir || !book.title_dir) return;
  element.dataset.coverState = 'loading';
  const key = `${stats.libraryPath ?? ''}\n${bookKey(book)}`;
  let pending = coverCache.get(key);
  if (!pending) {
    pending = invoke('get_book_cover', { authorDir: book.author_dir, titleDir: book.title_dir }).then(
      (value) => ({ value }),
      (error) => ({ error }),
    );
    coverCache.set(key, pending);
  }
  pending.then(({ value, error }) => {
    if (!element.isConnected) return;
    if (error !== undefined) {
      element.dataset.coverState = 'error';
      element.title = `Cover unavailable: ${errorText(error)}`;
      return;
    }
    if (!value || !value.dataUrl) {
      element.dataset.coverState = 'missing';
      return;
    }
    const img = new Image();
    img.alt = '';
    img.decoding = 'async';
    img.onload = () => {
      if (!element.isConnected) return;
      element.replaceChildren(img);
      element.classList.add('has-art');
      element.dataset.coverState = 'loaded';
    };
    img.onerror = () => {
      if (!element.isConnected) return;
      element.dataset.coverState = 'error';
      element.title = 'Cover artwork could not be displayed.';
    };
    img.src = value.dataUrl;
  });
}

async function chooseLibraryFolder({ stageOnly = false } = {}) {
  if (pickingDestination) return null;
  pickingDestination = true;
  try {
    let saved = null;
    const path = await chooseDestination({
      invoke,
      stageOnly,
      onChanged: async (value) => {
        saved = value;
      },
    });
    if (!stageOnly && saved) {
      coverCache.clear();
      stats = { ...stats, libraryPath: saved };
      await loadCatalog();
      if (route === 'convert') {
        conversionView?.destroy();
        conversionView = null;
        host.replaceChildren();
        renderConvert();
      }
      message('Library destination saved.');
    }
    return path;
  } catch (error) {
    message(`Library destination could not be changed: ${errorText(error)}`, true);
    return null;
  } finally {
    pickingDestination = false;
  }
}

function renderFirstRun() {
  const panel = el('section', 'first-run paper-surface');
  panel.append(
    el('p', 'eyebrow', 'YOUR LIBRARY, YOUR FILES'),
    el('h2', '', 'Choose where your books are saved'),
    el('p', '', 'Keep your original downloads and open exports together in a folder you control.'),
    el('h3', '', 'Your destination'),
    el('p', 'destination-path', stagedDestination || 'Choose a folder to continue.'),
  );
  const actions = el('div', 'actions');
  const choose = button(stagedDestination ? 'Choose another folder' : 'Choose library folder', {
    onClick: async () => {
      const path = await chooseLibraryFolder({ stageOnly: true });
      if (path) {
        stagedDestination = path;
        renderLibrary();
      }
    },
  });
  const use = button('Use this folder', { className: 'primary' });
  use.disabled = !stagedDestination;
  use.addEventListener('click', async () => {
    use.disabled = true;
    try {
      const saved = await invoke('set_destination', { path: stagedDestination });
      stats = { ...stats, libraryPath: saved };
      coverCache.clear();
      await loadCatalog();
      message('Library destination saved.');
    } catch (error) {
      message(`Destination could not be saved: ${errorText(error)}`, true);
      use.disabled = false;
    }
  });
  actions.append(choose, use);
  panel.append(actions);
  return panel;
}

function buildInspectorDock(book) {
  const entry = book ?? allBooks()[0] ?? SAMPLE;
  const dock = el('footer', 'inspector-dock');
  dock.setAttribute('aria-label', 'Selected book inspector');
  const head = el('div', 'inspector-head');
  head.append(
    el('p', 'eyebrow', 'Selected Book Inspector'),
    el('h2', 'inspector-title', entry.title || 'Untitled Book'),
    el('p', 'inspector-author', entry.author || 'Unknown Author'),
  );
  const rows = el('dl', 'inspector-rows');
  const row = (label, value) => {
    const r = el('div', 'inspector-row');
    const dd = el('dd');
    if (typeof value === 'string') dd.textContent = value;
    else dd.append(value);
    r.append(el('dt', '', label), dd);
    rows.append(r);
  };
  row('Source', sourceLabel(entry));
  row('Available formats', formatsLabel(entry));
  const path = stats.libraryPath || DEFAULT_LIBRARY_LABEL;
  row(
    'Destination',
    button(path, {
      className: 'destination-button',
      label: `Library destination: ${path}`,
      onClick: () => chooseLibraryFolder(),
    }),
  );
  const actions = el('div', 'inspector-actions');
  actions.append(
    button('Verify in Workbench', {
      onClick: () => {
        selectedBookId = bookKey(entry);
        pendingConversionBook = entry;
        nav('convert');
      },
    }),
    button('Read Book', {
      className: 'primary',
      onClick: () => {
        if (entry.id === SAMPLE.id) openSample();
        else openCatalogBook(entry);
      },
    }),
  );
  dock.append(head, rows, actions);
  return dock;
}

function buildCard(book, onSelect) {
  const title = book.title ?? '';
  const author = book.author ?? '';
  const card = el('article', `book-object${bookKey(book) === selectedBookId ? ' is-selected' : ''}`);
  card.setAttribute('aria-label', `${title} — ${author}`);
  const cover = button('', {
    className: 'book-cover',
    label: `Read ${title}`,
    title: `${title} — ${author}`,
    onClick: () => openCatalogBook(book),
  });
  cover.append(el('span', 'cover-mark', '✦'), el('span', 'cover-title', title), el('span', 'cover-author', author));
  loadCover(book, cover);
  const caption = el('div', 'book-caption');
  const t = el('span', 'book-title', title);
  t.title = title;
  const a = el('span', 'book-author', author);
  a.title = author;
  caption.append(t, a);
  const controls = el('div', 'book-controls');
  const badge = el('span', `book-state${isBackedUp(book) ? '' : ' state-pending'}`, stateBadge(book));
  const inspect = button('•••', {
    className: 'book-inspect',
    label: `Inspect ${title}`,
    title: `Inspect ${title}`,
    onClick: () => onSelect(book, card),
  });
  controls.append(badge, inspect);
  const face = el('div', 'book-face');
  face.append(cover, controls);
  const cloud = el('span', 'cloud-book-state', syncLabel(cloudAccount, book));
  cloud.dataset.cloudBook = localBookKey(book);
  card.append(face, caption, cloud);
  card.addEventListener('click', (event) => {
    if (event.target.closest('button')) return;
    onSelect(book, card);
  });
  return card;
}

function renderLibrary() {
  disposeQueuePanel();
  host.replaceChildren();
  if (invoke && stats.libraryPath === '' && catalog.length === 0) {
    host.append(renderFirstRun());
    return;
  }
  const books = allBooks();
  if (!selectedBookId && books.length > 0) selectedBookId = bookKey(books[0]);
  const main = el('div', 'workspace-main library-main');
  main.append(
    heading(
      'Personal Digital Library',
      'Library',
      invoke
        ? `${Number.isFinite(stats.total) ? stats.total : catalog.length} books · ${
            Number.isFinite(stats.backedUp) ? stats.backedUp : 0
          } backed up locally`
        : 'Open a local text export to start reading.',
    ),
  );

  const connection = el('dialog', 'connection-dialog');
  connection.setAttribute('aria-label', 'Amazon connection');
  const connectionBody = el('div', 'connection-body');
  connection.append(
    button('✕', { className: 'dialog-close', label: 'Close Amazon connection', onClick: () => connection.close() }),
    connectionBody,
  );

  const tools = el('div', 'library-tools');
  const search = el('input', 'library-search');
  search.type = 'search';
  search.placeholder = 'Search title or author';
  search.setAttribute('aria-label', 'Search library');
  const options = el('details', 'library-options');
  const summary = el('summary', '', 'Library options');
  const menu = el('div', 'library-options-menu');
  const action = (text, run) =>
    button(text, {
      onClick: () => {
        options.open = false;
        run();
      },
    });
  menu.append(
    action('Import text', () => textInput.click()),
    action('Choose library folder', () => chooseLibraryFolder()),
    action('Refresh library', () => loadCatalog({ refreshCovers: true })),
    action('Amazon connection', () => openConnection(connection, connectionBody)),
    action('Try original sample', openSample),
  );
  options.append(summary, menu);
  options.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !options.open) return;
    event.preventDefault();
    options.open = false;
    summary.focus();
  });
  tools.append(search, button('Convert books', { className: 'primary', onClick: () => nav('convert') }), options);
  main.append(tools);

  if (catalogLoadError) {
    const banner = el('div', 'library-banner');
    banner.setAttribute('role', 'alert');
    banner.append(
      el('span', '', `Library unavailable: ${catalogLoadError}`),
      button('Retry loading library', { onClick: () => loadCatalog() }),
    );
    main.append(banner);
  }

  const bay = el('section', 'shelf-bay');
  bay.setAttribute('aria-label', 'Shelf');
  const shelf = el('div', 'shelf');
  bay.append(shelf);
  main.append(bay);

  const shell = el('div', 'workspace-shell library-workspace');
  let inspector = buildInspectorDock(books.find((b) => bookKey(b) === selectedBookId));
  const select = (book, card) => {
    selectedBookId = bookKey(book);
    for (const c of shelf.querySelectorAll('.book-object.is-selected')) c.classList.remove('is-selected');
    card.classList.add('is-selected');
    const next = buildInspectorDock(book);
    inspector.replaceWith(next);
    inspector = next;
  };
  const drawShelf = () => {
    const query = search.value;
    const shown = books.filter((b) => matchesFacet(b, activeFilter, isReadingEntry) && matchesSearch(b, query));
    if (shown.length === 0) {
      shelf.replaceChildren(
        el(
          'p',
          'shelf-empty',
          query
            ? 'No books match your search.'
            : 'Your collection will appear here. Import a TXT export, or open the native library.',
        ),
      );
      return;
    }
    shelf.replaceChildren(...shown.map((b) => buildCard(b, select)));
  };
  search.addEventListener('input', drawShelf);
  drawShelf();
  shell.append(buildLibraryRail(books), main, inspector);
  host.append(shell, connection);
}

// The queue panel's module loads when the dialog is first opened.
async function openConnection(connection, body) {
  try {
    if (!disposeE3) {
      const { mountE3Library } = await import('./e3-library.mjs');
      if (!body.isConnected) return;
      disposeE3 = mountE3Library(body);
    }
    if (!connection.open) connection.showModal();
  } catch (error) {
    message(errorText(error), true);
  }
}

function relabelCloudBadges() {
  const books = allBooks();
  for (const badge of doc.querySelectorAll('[data-cloud-book]')) {
    const book = books.find((b) => localBookKey(b) === badge.dataset.cloudBook);
    if (book) badge.textContent = syncLabel(cloudAccount, book);
  }
}

// ---------------------------------------------------------------------------
// Appearance dialog.

function currentSkinId() {
  return (skins.previewing ?? skins.current).id;
}

function showAppearance() {
  skinChoices.replaceChildren();
  skinMessage.textContent = '';
  const selected = currentSkinId();
  for (const pack of SKINS) {
    const choice = button('', { className: `skin-choice${pack.id === selected ? ' selected' : ''}` });
    choice.dataset.choice = pack.id;
    const mini = el('span', `skin-mini ${pack.layout}`);
    mini.append(el('span', 'mini-paper', 'Aa'), el('span', 'mini-deck', '◀  ▷  ▶'));
    choice.append(
      mini,
      el('span', 'skin-name', pack.name),
      el('span', 'skin-caption', SKIN_CAPTIONS[pack.id] ?? 'Raised keys · compact deck'),
    );
    choice.addEventListener('click', () => {
      try {
        skins.preview(pack);
        for (const c of skinChoices.querySelectorAll('.skin-choice')) c.classList.toggle('selected', c === choice);
      } catch (error) {
        skinMessage.textContent = errorText(error);
      }
    });
    skinChoices.append(choice);
  }
  if (!dialog.open) dialog.showModal();
}

function exportSkin() {
  try {
    const text = skins.export();
    const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
    const link = el('a');
    link.href = url;
    link.download = `${skins.current.id || 'quirevale'}.skin.json`;
    link.hidden = true;
    doc.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  } catch (error) {
    skinMessage.textContent = errorText(error);
  }
}

async function importSkin() {
  const file = skinInput.files?.[0];
  try {
    if (!file) return;
    if (file.size > MAX_SKIN_BYTES) throw new Error('Skin JSON must be under 64 KB.');
    const pack = parseSkin(await file.text());
    skins.preview(pack);
    for (const c of skinChoices.querySelectorAll('.skin-choice')) c.classList.toggle('selected', c.dataset.choice === pack.id);
    skinMessage.textContent = `Previewing ${pack.name}. Apply to keep it.`;
  } catch (error) {
    skinMessage.textContent = errorText(error);
  } finally {
    skinInput.value = '';
  }
}

function attachDialog() {
  dialog.querySelector('.dialog-close').addEventListener('click', () => dialog.close());
  dialog.addEventListener('close', () => {
    if (!skins.previewing) return;
    try {
      skins.revert();
    } catch (error) {
      message(errorText(error), true);
    }
  });
  doc.getElementById('cancel-skin').addEventListener('click', () => {
    try {
      skins.revert();
      dialog.close();
    } catch (error) {
      skinMessage.textContent = errorText(error);
    }
  });
  doc.getElementById('apply-skin').addEventListener('click', () => {
    try {
      skins.apply(skins.previewing ?? skins.current);
      dialog.close();
      message('Skin applied. Reading position preserved.');
    } catch (error) {
      skinMessage.textContent = errorText(error);
    }
  });
  doc.getElementById('export-skin').addEventListener('click', exportSkin);
  doc.getElementById('import-skin').addEventListener('click', () => skinInput.click());
  skinInput.addEventListener('change', importSkin);
}

// ---------------------------------------------------------------------------
// Text import.

async function importText() {
  const file = textInput.files?.[0];
  try {
    if (!file) return;
    if (file.size > MAX_TEXT_BYTES) throw new Error('Choose a text export under 8 MB.');
    const text = await file.text();
    const entry = {
      id: `import:${file.name}:${file.size}`,
      title: file.name.replace(/\.txt$/i, ''),
      author: 'Local text export',
      text,
    };
    await openDocument(entry);
    const known = imported.findIndex((t) => t.id === entry.id);
    if (known >= 0) imported[known] = entry;
    else imported.push(entry);
  } catch (error) {
    message(errorText(error), true);
  } finally {
    textInput.value = '';
  }
}

// ---------------------------------------------------------------------------
// Boot.

function boot() {
  const bridge = globalThis.__QUIREVALE__;
  invoke = typeof bridge?.core?.invoke === 'function' ? bridge.core.invoke : null;

  const queueStyles = el('link');
  queueStyles.rel = 'stylesheet';
  queueStyles.href = new URL('./e3-library.css', import.meta.url).href;
  doc.head.append(queueStyles);

  skins = new SkinManager(doc.documentElement);

  nativeProgress = invoke ? nativeProgressAdapter(invoke) : null;
  cloudAccount.setLibrary(libraryAdapter);

  installCloudStyles(doc);
  mountCloudAccount(doc.querySelector('.app-account') ?? doc.querySelector('.app-header'), { compact: true });
  cloudAccount.subscribe(relabelCloudBadges);

  for (const b of doc.querySelectorAll('.app-header [data-route]')) b.addEventListener('click', () => nav(b.dataset.route));
  doc.querySelector('.app-brand').addEventListener('click', (event) => {
    event.preventDefault();
    nav('library');
  });
  doc.getElementById('appearance').addEventListener('click', showAppearance);
  textInput.addEventListener('change', importText);
  attachDialog();
  globalThis.addEventListener('pagehide', () => {
    saveAnchor();
    readerView?.destroy();
    readerView = null;
  });
  doc.addEventListener('visibilitychange', () => {
    if (!doc.hidden) return;
    session?.pause();
    saveAnchor();
  });

  try {
    skins.restore();
  } catch (error) {
    message(`Restored default appearance. ${errorText(error)}`);
  }

  if (new URLSearchParams(location.search).get('sample') === '1') {
    openSample();
  } else {
    nav('library');
    loadCatalog();
  }

  globalThis.quirevale = {
    getSession: () => session,
    getSkin: () => skins.current,
    previewSkin(id) {
      const pack = SKINS.find((s) => s.id === id);
      if (pack) skins.preview(pack);
    },
    applySkin(id) {
      const pack = SKINS.find((s) => s.id === id);
      if (pack) skins.apply(pack);
    },
    openSample,
    showAppearance,
  };
}

boot();
