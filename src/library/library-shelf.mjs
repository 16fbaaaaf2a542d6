// The shelf bay of the library view: the books the search and the status
// filter show, drawn by the shelf, the selection that follows them and the
// inspector of the selection beside it.
import { pageBuilders } from '../dom/page-builders.mjs';
import { mountShelf } from './shelf-view.mjs';
import { buildShelfCard, refreshShelfCard } from './shelf-card.mjs';
import { bookKey, searchHits, searchTexts } from './library-model.mjs';

const NO_MATCH = 'No books match your search.';
const NO_BOOKS = 'Your collection will appear here. Import a TXT export, or open the native library.';

/**
 * books: every shown entry; inFacet: the indexes the active filter lets
 * through; search: the search field; selection: { key, set(key) };
 * on: { open(book), inspector(book) (answers its dock), loadCover(book, element) }, sample.
 * Answers { bay, inspector, draw(), drawNow() }.
 */
export function mountLibraryShelf(doc, { books, inFacet, search, selection, sample }, on) {
  const { el } = pageBuilders(doc);
  const bay = el('section', 'shelf-bay');
  bay.setAttribute('aria-label', 'Shelf');
  const shelf = el('div', 'shelf');
  bay.append(shelf);

  const slot = { dock: el('footer', 'inspector-dock'), book: undefined };
  // The inspector shows the selection while the shelf shows it; a selection
  // the search or the filter hides moves to the first book shown.
  const inspect = (book) => {
    if (book === slot.book) return;
    slot.book = book;
    const next = on.inspector(book);
    slot.dock.replaceWith(next);
    slot.dock = next;
  };
  const select = (book, card) => {
    selection.set(bookKey(book));
    for (const c of shelfView.cards()) c.classList.toggle('is-selected', c === card);
    inspect(book);
  };
  const asked = new WeakSet();
  const shelfView = mountShelf(shelf, {
    buildCard: (book) => buildShelfCard(doc, book, bookKey(book) === selection.key, { open: on.open, select }),
    refreshCard: (card, book) => refreshShelfCard(card, bookKey(book) === selection.key, book),
    // Covers are asked only for cards that come into view.
    onSeen: (card, book) => {
      const cover = card.querySelector('.book-cover');
      if (asked.has(cover)) return;
      asked.add(cover);
      on.loadCover(book, cover);
    },
  });
  const texts = searchTexts(books);
  const draw = () => {
    const query = search.value;
    const shown = searchHits(texts, query, inFacet).map((i) => books[i]);
    let chosen = shown.find((b) => bookKey(b) === selection.key);
    if (!chosen && shown.length > 0) {
      chosen = shown[0];
      selection.set(bookKey(chosen));
    }
    inspect(chosen ?? sample);
    shelfView.show(shown, el('p', 'shelf-empty', query ? NO_MATCH : NO_BOOKS));
  };
  // A new search shows its books from the top, unless the wheel turned after
  // the key that made it: WebKit hands a notch to the page ahead of keys
  // still queued, and the offset it scrolled is the user's. Event times are
  // those of the user's acts, in one clock.
  const acted = { edit: -Infinity, wheel: -Infinity };
  const edited = (event) => {
    acted.edit = Math.max(acted.edit, event.timeStamp);
  };
  search.addEventListener('keydown', edited);
  search.addEventListener('pointerdown', edited);
  bay.addEventListener('wheel', (event) => {
    acted.wheel = Math.max(acted.wheel, event.timeStamp);
  }, { passive: true });
  search.addEventListener('input', () => {
    if (!(acted.wheel > acted.edit)) bay.scrollTop = 0;
    draw();
  });
  return {
    bay,
    get inspector() {
      return slot.dock;
    },
    draw,
    /** Draws the cards for the offsets as they stand now. */
    drawNow: () => shelfView.draw(),
  };
}
