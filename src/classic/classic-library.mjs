// The classic page's library logic: which books a search shows, the header
// figures, and the import form's paths and summary. No DOM here.

/** Books whose title or author contains the query, in list order; an empty query shows all. */
export function filterBooks(books, rawQuery) {
  return createBookSearch(books)(rawQuery);
}

/**
 * A search over one list: each book's title and author in lower case once,
 * not again at every keystroke. Answers filterBooks's books for a query.
 */
export function createBookSearch(books) {
  const keys = books.map((b) => [String(b?.title ?? '').toLowerCase(), String(b?.author ?? '').toLowerCase()]);
  return (rawQuery) => {
    const query = String(rawQuery ?? '').toLowerCase();
    if (query === '') return books.slice();
    return books.filter((_, i) => keys[i][0].includes(query) || keys[i][1].includes(query));
  };
}

// What a row lays out of a long text.
export { SHOWN_CHARS as SHOWN_TEXT_MAX, shownText } from '../base/shown-text.mjs';

/** The width of the backed-up bar: an unrounded percentage, or "0" for an empty library. */
export function barWidth(backedUp, total) {
  if (!total) return '0';
  return `${(100 * backedUp) / total}%`;
}

/** The import text area's paths: one a line, trimmed, empty lines dropped; order and duplicates kept. */
export function splitImportPaths(text) {
  return String(text ?? '')
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

/** One import answer as the page shows it: the items, the summary line and the paths to send again. */
export function summarizeImport(results) {
  const list = Array.isArray(results) ? results : [];
  const items = list.map((r) => ({
    ok: r?.imported === true,
    text: `${r?.path ?? ''}: ${r?.imported === true ? 'Imported' : (r?.error ?? '')}`,
  }));
  const imported = items.filter((i) => i.ok).length;
  const skipped = items.length - imported;
  return {
    items,
    message: `${imported} imported, ${skipped} skipped.`,
    allImported: skipped === 0,
    retry: list.filter((r) => r?.imported !== true).map((r) => String(r?.path ?? '')),
  };
}

/** The Publisher cell: the publisher, then " · " and the published value when there is one. */
export function publisherText(book) {
  const publisher = String(book?.publisher ?? '');
  const published = String(book?.published ?? '');
  return published === '' ? publisher : `${publisher} · ${published}`;
}
