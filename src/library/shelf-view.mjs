// The shelf's drawing: the whole list is kept, and only the cards near the
// view are in the document. Space before and after the drawn rows keeps the
// shelf its full height, so the scrollbar and the scroll position are those
// of every card; drawn cards stay in list order for the keyboard and screen
// readers, and each one says where it stands in the list.
import { columnCount, shelfWindow } from '../lists/shelf-window.mjs';

// Built cards kept for reuse by one drawing (a card keeps its cover art).
const KEEP_CARDS = 480;

/**
 * Draws books into the grid `shelf` with `buildCard(book)`; a kept card is
 * brought up to date with `refreshCard(card, book)` when it is drawn again;
 * `onSeen(card, book)` runs for each card in view (not for the margin).
 */
export function mountShelf(shelf, { buildCard, refreshCard = () => {}, onSeen = () => {} }) {
  const doc = shelf.ownerDocument;
  const win = doc.defaultView;
  let books = [];
  let layout = null; // {width, columns, pitch, gap}
  let drawn = { first: 0, end: 0 };
  const built = new Map(); // book -> card, oldest use first

  function cardFor(book) {
    let card = built.get(book);
    if (card) {
      built.delete(book);
      if (!card.isConnected) refreshCard(card, book);
    } else {
      card = buildCard(book);
    }
    built.set(book, card);
    return card;
  }

  function trim() {
    if (built.size <= KEEP_CARDS) return;
    for (const [book, card] of built) {
      if (built.size <= KEEP_CARDS) break;
      if (!card.isConnected) built.delete(book);
    }
  }

  // The part of the shelf in view, in px from its top edge: the window clipped
  // by every scrolling box around the shelf.
  function inView() {
    let top = 0;
    let bottom = win.innerHeight;
    for (let node = shelf.parentElement; node && node !== doc.body; node = node.parentElement) {
      if (win.getComputedStyle(node).overflowY === 'visible') continue;
      const box = node.getBoundingClientRect();
      top = Math.max(top, box.top);
      bottom = Math.min(bottom, box.bottom);
    }
    const origin = shelf.getBoundingClientRect().top;
    return { top: top - origin, bottom: bottom - origin };
  }

  function measure() {
    const style = win.getComputedStyle(shelf);
    const gap = parseFloat(style.rowGap) || 0;
    const columns = columnCount(style.gridTemplateColumns);
    const cards = shelf.children;
    let pitch = cards[0].getBoundingClientRect().height + gap;
    // Two drawn rows tell the pitch the grid really lays out.
    if (cards.length > columns) pitch = cards[columns].getBoundingClientRect().top - cards[0].getBoundingClientRect().top;
    return { width: shelf.clientWidth, columns, gap, pitch: Math.max(1, pitch) };
  }

  function place(first, end) {
    const { first: was, end: wasEnd } = drawn;
    if (end <= was || first >= wasEnd || shelf.children.length !== wasEnd - was) {
      const cards = [];
      for (let i = first; i < end; i += 1) cards.push(cardFor(books[i]));
      shelf.replaceChildren(...cards);
    } else {
      // Only the rows that come and go move, so a focused card in view stays.
      for (let i = was; i < Math.min(first, wasEnd); i += 1) shelf.firstElementChild.remove();
      for (let i = wasEnd; i > Math.max(end, was); i -= 1) shelf.lastElementChild.remove();
      const head = [];
      for (let i = first; i < Math.min(was, end); i += 1) head.push(cardFor(books[i]));
      shelf.prepend(...head);
      const tail = [];
      for (let i = Math.max(wasEnd, first); i < end; i += 1) tail.push(cardFor(books[i]));
      shelf.append(...tail);
    }
    const size = String(books.length);
    for (let i = first; i < end; i += 1) {
      const card = shelf.children[i - first];
      card.setAttribute('aria-posinset', String(i + 1));
      card.setAttribute('aria-setsize', size);
    }
    drawn = { first, end };
  }

  function draw() {
    if (!shelf.isConnected || books.length === 0) return;
    if (!layout || layout.width !== shelf.clientWidth) {
      // The drawn cards tell the new columns and pitch; with none drawn yet,
      // the first two rows are laid out to learn them.
      if (drawn.end === 0) {
        shelf.style.paddingTop = '';
        shelf.style.paddingBottom = '';
        place(0, Math.min(books.length, columnCount(win.getComputedStyle(shelf).gridTemplateColumns) * 2));
      }
      layout = measure();
    }
    const view = inView();
    const margin = Math.max(480, view.bottom - view.top);
    const w = shelfWindow({ count: books.length, ...layout, top: view.top, bottom: view.bottom, margin });
    if (w.first !== drawn.first || w.end !== drawn.end) place(w.first, w.end);
    shelf.style.paddingTop = `${w.before}px`;
    shelf.style.paddingBottom = `${w.after}px`;
    for (let i = w.seenFirst; i < w.seenEnd; i += 1) onSeen(shelf.children[i - w.first], books[i]);
    trim();
  }

  const onScroll = () => {
    if (shelf.isConnected) draw();
    else destroy();
  };
  // Redrawn on the next frame: the draw sets the shelf's own padding, and a
  // size change inside the observer's delivery is a loop the page reports.
  let resizePending = false;
  const resizes = new ResizeObserver(() => {
    if (resizePending) return;
    resizePending = true;
    win.requestAnimationFrame(() => {
      resizePending = false;
      if (!shelf.isConnected) destroy();
      else if (layout && layout.width !== shelf.clientWidth) draw();
    });
  });
  doc.addEventListener('scroll', onScroll, { capture: true, passive: true });
  win.addEventListener('resize', onScroll);
  // Observed from a frame callback, so that its first notice is delivered in
  // that same frame: observed from a task, WebKit on a busy machine may run a
  // frame that runs no callbacks, counts the pending notice as undelivered
  // and reports a loop. Its first notice redraws on a width moved till then.
  let destroyed = false;
  win.requestAnimationFrame(() => {
    if (!destroyed) resizes.observe(shelf);
  });

  function destroy() {
    destroyed = true;
    doc.removeEventListener('scroll', onScroll, { capture: true });
    win.removeEventListener('resize', onScroll);
    resizes.disconnect();
  }

  return {
    /** Shows a new list (the search or filter changed); `empty` is drawn when it is empty. */
    show(list, empty) {
      books = list;
      drawn = { first: 0, end: 0 };
      if (list.length === 0) {
        shelf.style.paddingTop = '';
        shelf.style.paddingBottom = '';
        shelf.replaceChildren(empty);
        return;
      }
      shelf.replaceChildren();
      draw();
    },
    /** The drawn card of a book, if it is drawn. */
    cardOf(book) {
      const card = built.get(book);
      return card?.isConnected ? card : null;
    },
    /** Built cards, drawn or kept. */
    cards: () => built.values(),
    draw,
    destroy,
  };
}
