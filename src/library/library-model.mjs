// The modern library's pure rules: book keys, reader ids, status filters,
// search, counts and the labels of shelf cards and the inspector.

export const POSITION_PREFIX = 'quirevale.reader.';
export const DEFAULT_LIBRARY_LABEL = '~/Quirevale Library';

export const WORKSPACES = Object.freeze([
  { route: 'library', label: '▣ Library Shelf' },
  { route: 'convert', label: '⇄ Convert & Verify' },
  { route: 'read', label: '🎧 Read Studio' },
  { route: 'narration', label: 'Narration preparation' },
]);

export const FILTERS = Object.freeze([
  { id: 'all', label: '◎ All Books' },
  { id: 'backed-up', label: '✓ Backed Up' },
  { id: 'reading', label: '📖 Reading' },
  { id: 'audio', label: '🔊 Audio Ready' },
  { id: 'attention', label: '⚠ Needs Attention' },
]);

const AUDIO_FORMATS = new Set(['m4b', 'mp3', 'wav']);

/** Selection and cover-cache key of a shown entry. */
export function bookKey(book) {
  if (book.id) return book.id;
  return `${book.author_dir || 'author'}/${book.title_dir || book.title || 'book'}`;
}

/** The reader's book id of a shown entry. */
export function readerId(book) {
  return book.author_dir ? `library:${book.author_dir}/${book.title_dir}` : book.id;
}

export function isBackedUp(book) {
  return book.status === 'backed-up' || book.status === 'local-text';
}

export function hasAudioFile(book) {
  return typeof book.audio === 'string' && book.audio !== '';
}

export function isAudioReady(book) {
  if (hasAudioFile(book)) return true;
  return Array.isArray(book.formats) && book.formats.some((f) => AUDIO_FORMATS.has(String(f).toLowerCase()));
}

/** `isReading(book)` tells whether the entry is open or has a stored position. */
export function matchesFacet(book, filter, isReading = () => false) {
  switch (filter) {
    case 'backed-up':
      return isBackedUp(book);
    case 'reading':
      return isReading(book);
    case 'audio':
      return isAudioReady(book);
    case 'attention':
      return !isBackedUp(book);
    default:
      return true;
  }
}

const searchText = (book) => `${book.title ?? ''} ${book.author ?? ''}`.toLowerCase();

/** Title and author joined by one blank, case-blind plain substring. */
export function matchesSearch(book, query) {
  if (!query) return true;
  return searchText(book).includes(query.toLowerCase());
}

/** The texts `searchHits` looks in, made once per list of books. */
export function searchTexts(books) {
  return books.map(searchText);
}

/** The indexes among `candidates` whose book matches the query, as `matchesSearch` decides. */
export function searchHits(texts, query, candidates) {
  if (!query) return [...candidates];
  const q = query.toLowerCase();
  return candidates.filter((i) => texts[i].includes(q));
}

/** Totals of the rail: the statistics when given, else counted from the entries. */
export function libraryTotals(books, stats) {
  const total = Number.isFinite(stats?.total) ? stats.total : books.length;
  const backedUp = Number.isFinite(stats?.backedUp) ? stats.backedUp : books.filter(isBackedUp).length;
  return { total, backedUp };
}

export function backupPercent(backedUp, total) {
  if (!total) return 0;
  return Math.min(100, Math.max(0, Math.round((backedUp / total) * 100)));
}

export function stateBadge(book) {
  if (book.status === 'backed-up') return 'Backed up locally';
  if (book.status === 'local-text') return 'Imported text';
  return book.status || 'Not exported';
}

export function sourceLabel(book) {
  return book.author_dir && book.title_dir ? `${book.author_dir}/${book.title_dir}` : 'Local Archive';
}

export function formatsLabel(book) {
  const formats = Array.isArray(book.formats) ? book.formats : [];
  return formats.length > 0 ? formats.map((f) => String(f).toUpperCase()).join(' · ') : 'No exports reported';
}

// What a card or the inspector lays out of a long text.
export { SHOWN_CHARS, shownText } from '../base/shown-text.mjs';
