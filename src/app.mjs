// The modern page ("Reading Room"): boot, the router and its views, and the
// opening of books. The library workspace, the reading positions and the
// appearance dialog are modules of their own.
import { pageBuilders } from './dom/page-builders.mjs';
import { createBookFromText, ReaderSession, scanBookText } from './reader-core.mjs';
import { mountReader } from './reader-view.mjs';
import { mountNarration } from './narration-view.mjs';
import { mountConversion } from './conversion-view.mjs';
import { SKINS, SkinManager } from './skin-engine.mjs';
import { withChapterRanges } from './library-flow.mjs';
import { cloudAccount } from './cloud-account.mjs';
import { installCloudStyles, mountCloudAccount } from './cloud-account-view.mjs';
import { openingPosition } from './reader/book-opening.mjs';
import { readerId } from './library/library-model.mjs';
import { errorText } from './base/error-text.mjs';
import { shellBridge } from './base/shell-bridge.mjs';
import { createLibraryWorkspace } from './library/library-workspace.mjs';
import { createReadingPositions } from './reader/reading-positions.mjs';
import { createAppearanceDialog } from './skins/appearance-dialog.mjs';

const MAX_TEXT_BYTES = 8 * 1024 * 1024;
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

// ---------------------------------------------------------------------------
// Page state.

const doc = document;
const host = doc.getElementById('app');
const statusLine = doc.getElementById('app-message');
const textInput = doc.getElementById('text-file');

const { invoke } = shellBridge();
let session = null;
let readerView = null;
let narrationView = null;
let conversionView = null;
let route = 'library';
let pendingConversionBook = null;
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

// A text that the next navigation clears, as it belongs to the room it was shown in.
function roomMessage(text) {
  message(text);
  roomMessageSerial = messageSerial;
}

const library = createLibraryWorkspace(doc, host, {
  invoke: () => invoke,
  route: () => route,
  session: () => session,
  isReading: (book) => {
    const id = readerId(book);
    return (session && session.book.id === id) || positions.hasStoredPosition(id);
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

const positions = createReadingPositions({
  invoke,
  session: () => session,
  allBooks,
  message: (text, isError) => message(text, isError),
});
const appearance = createAppearanceDialog(doc, {
  skins: () => skins,
  message: (text, isError) => message(text, isError),
  roomMessage,
});
const showAppearance = () => appearance.show();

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
      scanned: data.scanned,
    });
  } catch (error) {
    // The model's own refusal of an empty text reads as the page's message.
    if (error instanceof RangeError && /no readable tokens/.test(error.message)) throw new Error(NO_WORDS);
    throw error;
  }
  if (book.tokens.length === 0) throw new Error(NO_WORDS);

  stopView();
  session?.destroy();
  session = null;
  const entry = invoke ? library.libraryEntryFor(book.id) : null;
  // The native store's answer, for a library book whose words can be mapped.
  const stored = entry && Array.isArray(data.nativeChapters) && data.nativeChapters.length > 0
    ? await (data.storedPosition ?? positions.readNativePosition(entry))
    : null;
  const opening = openingPosition({ book, chapters: data.nativeChapters, local: positions.readAnchor(book.id), stored });
  if (opening.failures.native) message(`Cloud reading position unavailable: ${errorText(opening.failures.native)}`);
  if (opening.failures.restore) message(`Reading position could not be restored: ${errorText(opening.failures.restore)}`);
  const opened = new ReaderSession(book, { anchor: opening.anchor });
  session = opened;
  positions.track(opened, { entry, native: opening.native !== null }, opening.anchor);
  nav('read');
  if (opening.afterFirstFrame) mapRestAfterFirstFrame(opened, opening.afterFirstFrame);
}

// The rest of the native words, once the text is drawn, a slice a task so
// the view answers meanwhile. A paragraph found missing ends the native
// positions for this opening, as it would have at its start.
const NATIVE_SLICE_MS = 8;
function mapRestAfterFirstFrame(opened, mapMore) {
  const slice = () => {
    if (session !== opened || opened.destroyed) return;
    const { done, failure, moveTo } = mapMore(NATIVE_SLICE_MS);
    if (failure) {
      opened.book.nativeProgressWords = undefined;
      opened.book.nativeProgressUnavailable = true;
      message(`Cloud reading position unavailable: ${errorText(failure)}`);
      return;
    }
    // The opening's word was shown at a token stored or estimated: where the
    // map puts it instead, the view moves there, unless the reader has moved
    // on meanwhile.
    if (moveTo && opened.state.token === moveTo.from && !opened.state.playing) readerView?.reopenAt(moveTo.to);
    if (!done) setTimeout(slice, 0);
  };
  requestAnimationFrame(() => setTimeout(slice, 0));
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
    // The text first, alone: a text the reader refuses (too large, not UTF-8)
    // makes the chapters and the stored position useless, and the chapters
    // of a refused 50 MB book cost seconds on the window's thread, where the
    // refusal's answer then waits behind them.
    const text = await invoke('read_book_text', args);
    // A chapter failure is a value: the book opens on the text's own outline.
    const asked = invoke('get_book_chapters', args).then(
      (answer) => ({ chapters: Array.isArray(answer) ? answer : [] }),
      (error) => ({ chapters: [], error }),
    );
    // The stored position too, once the native writes already asked for are
    // done: its round trip then passes while the chapters are read.
    const storedPosition = positions.readNativePosition(book);
    // Meanwhile the text is cut into tokens, the longest part of its model.
    const scanned = scanBookText(text?.text);
    const { chapters, error: chapterError } = await asked;
    if (chapterError !== undefined) {
      message(`Chapter metadata unavailable. Using the text section outline. ${errorText(chapterError)}`);
    }
    await openDocument({ ...withChapterRanges(text, chapters), nativeChapters: chapters, storedPosition, scanned });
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
  positions.saveAnchor();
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
    onChange: () => positions.saveWhenDue(),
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
  const queueStyles = el('link');
  queueStyles.rel = 'stylesheet';
  queueStyles.href = new URL('./e3-library.css', import.meta.url).href;
  doc.head.append(queueStyles);

  skins = new SkinManager(doc.documentElement);

  cloudAccount.setLibrary(positions.libraryAdapter);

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
  appearance.attach();
  globalThis.addEventListener('pagehide', () => {
    positions.saveAnchor();
    readerView?.destroy();
    readerView = null;
  });
  doc.addEventListener('visibilitychange', () => {
    if (!doc.hidden) return;
    session?.pause();
    positions.saveAnchor();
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
