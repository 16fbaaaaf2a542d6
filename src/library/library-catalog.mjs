// The page's library: the books and statistics the native side answers and
// the texts imported in this page. A failed load keeps the last good one.
import { readerId } from './library-model.mjs';
import { errorText } from '../base/error-text.mjs';

/** `invoke()` answers the bridge or null. */
export function createLibraryCatalog(invoke) {
  let catalog = [];
  let stats = { total: 0, backedUp: 0 };
  const imported = [];
  let loadError = '';

  return {
    /** The library's books, then the imported texts. */
    allBooks: () => [
      ...catalog,
      ...imported.map((t) => ({ ...t, status: 'local-text', formats: ['txt'], imported: true })),
    ],
    entryFor: (id) => catalog.find((b) => readerId(b) === id) ?? null,
    /** Keeps an imported text, replacing an earlier import of the same file. */
    addImported(entry) {
      const known = imported.findIndex((t) => t.id === entry.id);
      if (known >= 0) imported[known] = entry;
      else imported.push(entry);
    },
    get stats() {
      return stats;
    },
    get loadError() {
      return loadError;
    },
    get size() {
      return catalog.length;
    },
    setLibraryPath(path) {
      stats = { ...stats, libraryPath: path };
    },
    /** Loads the books and statistics; answers {} or { error } (the error's text). */
    async load() {
      const call = invoke();
      if (!call) {
        stats = { total: imported.length, backedUp: 0 };
        loadError = '';
        return {};
      }
      try {
        const [books, answer] = await Promise.all([call('list_books'), call('library_stats')]);
        const next = { ...(answer ?? {}) };
        if (typeof next.libraryPath !== 'string') next.libraryPath = await call('get_destination');
        catalog = Array.isArray(books) ? books : [];
        stats = next;
        loadError = '';
        return {};
      } catch (error) {
        loadError = errorText(error);
        return { error: loadError };
      }
    },
  };
}
