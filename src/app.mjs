// The modern page ("Reading Room"): boot, router, views, opening books,
// reading positions and the appearance dialog. The library workspace is its
// own module.
import { pageBuilders } from './page-builders.mjs';
import { createBookFromText, ReaderSession } from './reader-core.mjs';
import { mountReader } from './reader-view.mjs';
import { mountNarration } from './narration-view.mjs';
import { mountConversion } from './conversion-view.mjs';
import { SKINS, SkinManager, parseSkin } from './skin-engine.mjs';
import { withChapterRanges } from './library-flow.mjs';
import { cloudAccount } from './cloud-account.mjs';
import { installCloudStyles, mountCloudAccount } from './cloud-account-view.mjs';
import { nativeProgressAdapter } from './cloud-sync.mjs';
import {
  anchorFromSnapshot,
  attachNativeProgress,
  hasNativeWords,
  samePosition,
  snapshotFromAnchor,
} from './reader-cloud-progress.mjs';
import { POSITION_PREFIX, readerId } from './library-model.mjs';
import { errorText } from './error-text.mjs';
import { createLibraryWorkspace } from './library-workspace.mjs';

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
let session = null;
let openBook = null; // {entry, native} of the session's book
let readerView = null;
let narrationView = null;
let conversionView = null;
let route = 'library';
let pendingConversionBook = null;

let lastLocalSave = -Infinity;
let writeChain = Promise.resolve();
let applyingCloud = false;
let nativeDirty = false;
let nativeProgress = null;
let skins = null;
let messageSerial = 0;
let roomMessageSerial = -1; // the status line's text belongs to the room it was shown in

// ---------------------------------------------------------------------------
// Small DOM helpers.

const { el, button, heading } = pageBuilders(doc);

function message(text, isError = false) {
  messageSerial += 1;
  statusLine.textContent = text;
  statusLine.classList.toggle('is-error', Boolean(text) && Boolean(isError));
}

const library = createLibraryWorkspace(doc, host, {
  invoke: () => invoke,
  route: () => route,
  session: () => session,
  isReading: (book) => {
    const id = readerId(book);
    return (session && session.book.id === id) || hasStoredPosition(id);
  },
  nav: (name) => nav(name),
  message: (text, isError) => message(text, isError),
  openCatalogBook: (book) => openCatalogBook(book),
  openSample: () => openSample(),
  openConvert(book) {
    pendingConversionBook = book;
    nav('convert');
  },
  rebuildConvert() {
    conversionView?.destroy();
    conversionView = null;
    host.replaceChildren();
    renderConvert();
  },
  pickTextFile: () => textInput.click(),
  sample: SAMPLE,
});
const allBooks = () => library.allBooks();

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
  const text = JSON.stringify(record);
  // The session and the view both report one change; the second finds it stored.
  if (store.getItem(POSITION_PREFIX + id) === text) return;
  store.setItem(POSITION_PREFIX + id, text);
}

const timeOf = (record) => (record && Number.isFinite(record.updated_at) ? record.updated_at : 0);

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

/**
 * The cadence of saves while reading: every change while paused, at most one
 * per PLAYING_SAVE_MS while playing. Pausing notifies with playing false, so
 * it saves at once; navigation, page hide and closing save unconditionally.
 */
function saveWhenDue() {
  if (!session) return;
  if (!session.state.playing || performance.now() - lastLocalSave > PLAYING_SAVE_MS) saveAnchor();
}

// The native position as a settled record, so one asked early never goes unhandled.
function readNativePosition(entry) {
  return writeChain
    .then(() => nativeProgress.readProgress(entry))
    .then((value) => ({ value }), (error) => ({ error }));
}

/**
 * The anchor the session opens with: the newer of the local and native
 * positions. `asked` is the native position when it was asked already.
 */
async function restoreCandidate(book, entry, native, asked) {
  let candidate = readAnchor(book.id);
  if (invoke && entry && native) {
    try {
      const { value: stored, error } = await (asked ?? readNativePosition(entry));
      if (error !== undefined) throw error;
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
  const entry = invoke ? library.libraryEntryFor(book.id) : null;
  const candidate = await restoreCandidate(book, entry, native, data.storedPosition);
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
  opened.subscribe(() => {
    if (session === opened) saveWhenDue();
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
    // Both answers are asked at once. The text first: its read starts on the
    // native side's pool, and goes on while the chapters are parsed on the
    // main thread. A chapter failure is settled here so it never goes
    // unhandled while the text is awaited.
    const reading = invoke('read_book_text', args);
    const asked = invoke('get_book_chapters', args).then(
      (answer) => ({ chapters: Array.isArray(answer) ? answer : [] }),
      (error) => ({ chapters: [], error }),
    );
    // The stored position too, once the native writes already asked for are
    // done: its round trip then passes while the book is built.
    const storedPosition = readNativePosition(book);
    const text = await reading;
    const { chapters, error: chapterError } = await asked;
    if (chapterError !== undefined) {
      message(`Chapter metadata unavailable. Using the text section outline. ${errorText(chapterError)}`);
    }
    await openDocument({ ...withChapterRanges(text, chapters), nativeChapters: chapters, storedPosition });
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

function nav(name) {
  const from = route;
  if (from === 'library') library.rememberPlace();
  library.disposeQueuePanel();
  stopView();
  if (messageSerial === roomMessageSerial) message('');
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
  // Back from a book, the shelf stands where it was left.
  else library.renderLibrary({ restorePlace: from === 'read' });
}

function workspace(main, extraClass = '') {
  const shell = el('div', `workspace-shell${extraClass ? ` ${extraClass}` : ''}`);
  shell.append(library.buildLibraryRail(allBooks()), main);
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
    // The view reports every word while playing; it follows the same cadence.
    onChange: () => saveWhenDue(),
    onCover: (element) => {
      const id = current.book.id;
      const book = allBooks().find((b) => b.id === id || (b.author_dir && readerId(b) === id));
      if (book) library.loadCover(book, element);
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
    libraryPath: library.libraryPath,
    invoke,
    mountAccount: (target) => mountCloudAccount(target, { compact: false }),
    onPickDestination: (options) => library.chooseLibraryFolder(options),
    onRead: openCatalogBook,
    onRefresh: async () => {
      await library.loadCatalog();
      books.splice(0, books.length, ...allBooks());
    },
  });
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
      roomMessageSerial = messageSerial;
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
    library.addImported(entry);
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
  cloudAccount.subscribe(() => library.relabelCloudBadges());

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
    library.loadCatalog();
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
