// The classic page: the library table with its forms and backup; the classic
// reader in the same page lives in classic-reader.mjs. Native work goes
// through application commands only; every book or native text enters the
// page as text content.
import { builders } from './dom/element.mjs';
import { errorText } from './base/error-text.mjs';
import { cloudAccount, localBookKey, syncLabel } from './cloud-account.mjs';
import { installCloudStyles, mountCloudAccount } from './cloud-account-view.mjs';
import { mountE3Library } from './e3-library.mjs';
import {
  barWidth, createBookSearch, publisherText, shownText, splitImportPaths, summarizeImport,
} from './classic/classic-library.mjs';
import { createLibraryTable } from './classic/classic-library-table.mjs';
import { shellBridge } from './base/shell-bridge.mjs';

const invoke = shellBridge().invoke
  ?? (async () => { throw 'The desktop bridge is unavailable.'; });

const $ = (id) => document.getElementById(id);
const { el } = builders(document);

// ---------------------------------------------------------------- library

let books = [];
let booksByKey = new Map();
let search = createBookSearch(books);
let loadSeq = 0;
const table = createLibraryTable($('rows'), { rowFor: bookRow });

function setBooks(list) {
  books = list;
  booksByKey = new Map(books.map((b) => [localBookKey(b), b]));
  search = createBookSearch(books);
}

// Resolves once the frame after the current one has begun: what was drawn
// is on screen. A page not shown has no frames; it goes on after a while.
const FRAMELESS_MS = 500;
const afterNextFrame = () => new Promise((resolve) => {
  const timer = setTimeout(resolve, FRAMELESS_MS);
  requestAnimationFrame(() => requestAnimationFrame(() => {
    clearTimeout(timer);
    setTimeout(resolve, 0);
  }));
});

// The list is drawn as soon as it comes; the statistics, a scan of their
// own, are asked only after the rows are on screen, as the native side
// serves one command at a time. Only the latest load's answers are applied;
// an older one arriving late is dropped.
async function load() {
  const seq = ++loadSeq;
  const previous = books;
  let list;
  try {
    list = await invoke('list_books');
  } catch {
    if (seq === loadSeq) table.showEmpty('Library unavailable.');
    firstDrawn.resolve();
    return;
  }
  if (seq !== loadSeq) return;
  setBooks(Array.isArray(list) ? list : []);
  renderTable();
  await afterNextFrame();
  firstDrawn.resolve();
  if (seq !== loadSeq) return;
  let stats;
  try {
    stats = await invoke('library_stats');
  } catch {
    if (seq !== loadSeq) return;
    // A failed load keeps the earlier books for a search.
    setBooks(previous);
    table.showEmpty('Library unavailable.');
    return;
  }
  if (seq !== loadSeq) return;
  $('count').textContent = String(stats.backedUp);
  $('barfill').style.width = barWidth(stats.backedUp, stats.total);
  $('libpath').textContent = stats.libraryPath;
  $('dest-current').textContent = stats.libraryPath;
  if ($('dest-input').value === '') $('dest-input').value = stats.libraryPath;
}

function renderTable() {
  const shown = search($('q').value);
  if (shown.length === 0) table.showEmpty('No books match.');
  else table.showBooks(shown);
}

// A text cut to what a row shows; the whole of it is the tooltip.
function shownLine(className, text) {
  const node = el('div', className, shownText(text));
  node.title = String(text ?? '');
  return node;
}

function bookRow(book) {
  const tr = el('tr');

  const bookCell = el('td');
  bookCell.append(shownLine('title', book.title), shownLine('author', book.author));
  // The accessible name keeps the whole text where the row shows a part.
  if (shownText(book.title) !== String(book.title ?? '') || shownText(book.author) !== String(book.author ?? '')) {
    bookCell.setAttribute('aria-label', `${book.title} — ${book.author}`);
  }

  const statusCell = el('td');
  const badge = el('span', 'cloud-book-state', syncLabel(cloudAccount, book));
  badge.dataset.cloudBook = localBookKey(book);
  statusCell.append(el('span', 'status', shownText(book.status)), badge);

  const formatsCell = el('td');
  for (const format of Array.isArray(book.formats) ? book.formats : []) {
    formatsCell.append(el('span', 'fmt', String(format).toUpperCase()), ' ');
  }
  if (book.audio) formatsCell.append(el('span', 'fmt', 'AUDIO'));

  const publisherCell = el('td');
  publisherCell.append(shownLine('publisher', publisherText(book)));

  const readCell = el('td');
  const read = el('button', 'read-btn', 'Read');
  read.type = 'button';
  read.addEventListener('click', () => openBook(book));
  readCell.append(read);
  if (book.audio) readCell.append(el('div', 'read-note', 'Audiobook available'));

  tr.append(bookCell, statusCell, formatsCell, publisherCell, readCell);
  return tr;
}

function relabelCloudBadges() {
  for (const node of document.querySelectorAll('[data-cloud-book]')) {
    const book = booksByKey.get(node.dataset.cloudBook);
    if (book) node.textContent = syncLabel(cloudAccount, book);
  }
}

function status(node, text, kind) {
  node.textContent = text;
  node.className = kind ? `dest-msg ${kind}` : 'dest-msg';
}

async function setDestination() {
  const path = $('dest-input').value.trim();
  const msg = $('dest-msg');
  if (path === '') {
    status(msg, 'Enter a destination folder path first.', 'error');
    return;
  }
  try {
    const saved = await invoke('set_destination', { path });
    status(msg, `Destination saved: ${saved}`, 'success');
    load();
  } catch (e) {
    status(msg, `Could not set destination: ${errorText(e)}`, 'error');
  }
}

async function importFiles(event) {
  event.preventDefault();
  const area = $('import-paths');
  const button = $('import-files');
  const msg = $('import-msg');
  const list = $('import-results');
  const paths = splitImportPaths(area.value);
  list.replaceChildren();
  if (paths.length === 0) {
    status(msg, 'Enter at least one file path first.', 'error');
    return;
  }
  button.disabled = true;
  area.disabled = true;
  status(msg, 'Importing files…');
  try {
    const summary = summarizeImport(await invoke('import_files', { paths }));
    list.replaceChildren(...summary.items.map((i) => el('li', i.ok ? 'success' : 'error', i.text)));
    status(msg, summary.message, summary.allImported ? 'success' : 'error');
    area.value = summary.retry.join('\n');
    load();
  } catch (e) {
    status(msg, `Could not import files: ${errorText(e)}`, 'error');
  } finally {
    button.disabled = false;
    area.disabled = false;
  }
}

// The output sits under the button's row, so it shows where the user
// clicked whatever the table's length; it is only nudged into view when the
// row is at the window's bottom edge.
function showBackupOut(text) {
  const out = $('backup-out');
  out.textContent = text;
  out.scrollIntoView({ block: 'nearest' });
}

async function runBackup() {
  showBackupOut('Backing up…');
  let text;
  try {
    text = String(await invoke('run_backup'));
  } catch (e) {
    text = `Backup finished with failures:\n${errorText(e)}`;
  }
  showBackupOut(text);
  load();
}

// ------------------------------------------------------- reader hand-over

// The reader's modules load once the first rows are on screen, not before
// them; a Read click that comes first waits for them.
const firstDrawn = Promise.withResolvers();
let readerReady = null;

// Where the library was when a book opened: going back shows it there.
let libraryPlace = null;
async function openBook(book) {
  libraryPlace = table.place();
  (await readerReady).openBook(book);
}
function backToLibrary() {
  table.restore(libraryPlace);
  libraryPlace = null;
}

// ------------------------------------------------------------------ start

// The list is asked first: the native side serves one command at a time,
// and the panels' own first calls can wait for it.
load();
installCloudStyles();
mountCloudAccount(document.querySelector('header'), { compact: true });
cloudAccount.subscribe(relabelCloudBadges);
mountE3Library($('e3-library-host'));
$('q').addEventListener('input', renderTable);
$('refresh').addEventListener('click', load);
$('dest-set').addEventListener('click', setDestination);
$('import-form').addEventListener('submit', importFiles);
$('backup').addEventListener('click', runBackup);
readerReady = firstDrawn.promise
  .then(() => import('./classic/classic-reader.mjs'))
  .then(({ setUpReader }) => setUpReader(invoke, { onClose: backToLibrary }));
