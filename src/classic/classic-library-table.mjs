// The library table's body, drawn for the rows in view and a margin around
// them: the rows above and below stand as two spacer rows, so the page keeps
// its full length. Rows not drawn yet count at an estimate (row-window.mjs).
//
// Nothing here moves the page while it scrolls: WebKit keeps no scroll
// anchor, and a scroll set by the page ends the smooth scroll of a Page Down
// or of the wheel. So rows measured above the view change the top spacer by
// what keeps the rows in view in place (the `shift` between the estimate and
// the page), and the rows are redrawn only when the view nears the edge of
// those drawn, a screen's worth at once. A row stays drawn as long as its
// book is in view, across a search too.
import { element } from '../dom/element.mjs';
import { covers, createRowHeights, medianOf, placeOf, rowsBetween } from '../lists/row-window.mjs';

const MARGIN_SCREENS = 1; // drawn beyond the view on each side
const REDRAW_SCREENS = 0.5; // redrawn when the view comes this near the drawn edge
const FIRST_ESTIMATE_PX = 72;
const MAX_SAMPLES = 256;
const KEEP_FOCUSED_ROWS = 100;
const HIDDEN_ROWS = 40;

export function createLibraryTable(tbody, { rowFor, doc = document, win = window }) {
  let shown = [];
  let heights = createRowHeights(0, FIRST_ESTIMATE_PX);
  let first = 0; // index into shown of the first drawn row
  let drawn = []; // rows drawn, in order: {book, tr}
  let shift = 0; // the page's top of row i, less the estimate's
  let measured = new WeakMap(); // book -> measured height, at the current width
  let samples = [];
  let width = 0;
  const table = tbody.closest('table');
  const root = doc.documentElement;

  const isShown = () => tbody.getClientRects().length > 0;
  const viewHeight = () => win.innerHeight || 800;

  function spacer() {
    const tr = element(doc, 'tr', 'spacer');
    tr.setAttribute('aria-hidden', 'true');
    const td = element(doc, 'td');
    td.colSpan = 5;
    tr.append(td);
    return tr;
  }
  const topSpacer = spacer();
  const bottomSpacer = spacer();

  function setSpacer(node, px, before) {
    if (px <= 0.5) {
      node.remove();
      return;
    }
    node.firstChild.style.height = `${px}px`;
    if (!node.isConnected) {
      if (before) tbody.insertBefore(node, tbody.firstChild);
      else tbody.append(node);
    }
  }

  function rowAt(index, reuse) {
    const book = shown[index];
    const tr = reuse.get(book) ?? rowFor(book);
    reuse.delete(book);
    tr.setAttribute('aria-rowindex', String(index + 2));
    return { book, tr };
  }

  // The heights of the list, with what is known of its books.
  function indexHeights(list) {
    heights = createRowHeights(list.length, heights.estimate);
    list.forEach((book, i) => {
      const h = measured.get(book);
      if (h !== undefined) heights.set(i, h);
    });
  }

  // Measures the drawn rows not measured yet: one layout for all of them.
  function measure() {
    const boxes = drawn.map(({ tr }) => tr.getBoundingClientRect().height);
    let added = false;
    drawn.forEach(({ book }, k) => {
      const h = boxes[k];
      if (h <= 0 || heights.has(first + k)) return;
      heights.set(first + k, h);
      measured.set(book, h);
      if (samples.length < MAX_SAMPLES) {
        samples.push(h);
        added = true;
      }
    });
    if (added) heights.estimate = medianOf(samples);
  }

  // The view as a stretch of the list, in the estimate's terms.
  function view() {
    const top = -tbody.getBoundingClientRect().top - shift;
    return { top, bottom: top + viewHeight() };
  }

  // The drawn index of the row that holds the focus, or -1.
  function focusedIndex() {
    const active = doc.activeElement;
    if (!active || !tbody.contains(active)) return -1;
    const at = drawn.findIndex((d) => d.tr.contains(active));
    return at < 0 ? -1 : first + at;
  }

  // The rows to draw for a view: it and a margin, one row more at each end
  // (so Tab and Shift+Tab find the next row's button however tall the rows
  // are), and a focused row near it: removing it would send the focus back
  // to the page's start.
  function wanted({ top, bottom }, margin) {
    let [from, to] = rowsBetween(heights, top - margin, bottom + margin);
    from = Math.max(0, from - 1);
    to = Math.min(shown.length, to + 1);
    const focused = focusedIndex();
    if (focused >= 0 && focused >= from - KEEP_FOCUSED_ROWS && focused < to + KEEP_FOCUSED_ROWS) {
      from = Math.min(from, focused);
      to = Math.max(to, focused + 1);
    }
    return [from, to];
  }

  // Draws [from, to), keeping the rows of books that stay, and keeps the row
  // at the view's top where it was (`anchor`: its index and page offset).
  function draw(from, to, anchor) {
    const rowsInView = tbody.getBoundingClientRect().top < 0;
    const reuse = new Map(drawn.map((d) => [d.book, d.tr]));
    const next = [];
    for (let i = from; i < to; i += 1) next.push(rowAt(i, reuse));
    for (const tr of reuse.values()) tr.remove();
    // In order, moving only what is out of place.
    let at = topSpacer.isConnected ? topSpacer.nextSibling : tbody.firstChild;
    for (const { tr } of next) {
      if (tr !== at) tbody.insertBefore(tr, at);
      else at = at.nextSibling;
    }
    drawn = next;
    first = from;
    measure();
    shift = anchor ? anchor.y - heights.offsetOf(anchor.index) : 0;
    let topPx = heights.offsetOf(from) + shift;
    // At the list's start the estimate's error has nowhere to go: the
    // rows move by it, and with rows in view the view moves with them, so
    // nothing in view moves. (With the table's top in view, what is above
    // it does not move.)
    if (from === 0 || topPx < 0) {
      const by = -topPx;
      shift += by;
      topPx = 0;
      if (rowsInView && Math.abs(by) > 0.5) win.scrollBy({ top: by, behavior: 'instant' });
    }
    setSpacer(topSpacer, topPx, true);
    setSpacer(bottomSpacer, heights.total() - heights.offsetOf(to), false);
  }

  // The row at the view's top and its page offset, before anything changes.
  function anchorAt(v) {
    const index = heights.indexAt(Math.max(0, v.top));
    return { index, y: heights.offsetOf(index) + shift };
  }

  function update() {
    if (shown.length === 0 || !isShown()) return;
    let v = view();
    let anchor = null;
    const w = tbody.clientWidth;
    if (w !== width) {
      // Other widths wrap other lines: every height is measured again, and
      // the row at the view's top stays where it is.
      if (width !== 0) {
        anchor = anchorAt(v);
        forgetHeights();
        shift = anchor.y - heights.offsetOf(anchor.index);
        v = view();
      }
      width = w;
    }
    const [needFrom, needTo] = wanted(v, viewHeight() * REDRAW_SCREENS);
    if (drawn.length > 0 && covers(first, first + drawn.length, needFrom, needTo)) return;
    const [from, to] = wanted(v, viewHeight() * MARGIN_SCREENS);
    draw(from, to, anchor ?? anchorAt(v));
  }

  function forgetHeights() {
    measured = new WeakMap();
    samples = [];
    heights = createRowHeights(shown.length, heights.estimate);
    for (const { tr } of drawn) tr.remove();
    drawn = [];
  }

  // End: the last rows drawn and measured, then the page's end, which no
  // estimate stands between any more.
  function showEnd() {
    const n = shown.length;
    let from = n;
    for (let px = 0; from > 0 && px < 2 * viewHeight(); ) {
      from -= 1;
      px += heights.height(from);
    }
    const bottom = heights.offsetOf(n) + shift;
    draw(Math.max(0, from - 1), n, { index: n, y: bottom });
    win.scrollTo({ top: root.scrollHeight, behavior: 'instant' });
    update();
  }

  const isTyping = (node) => node instanceof win.HTMLElement
    && (['INPUT', 'SELECT', 'TEXTAREA'].includes(node.tagName) || node.isContentEditable);
  function onKey(event) {
    if (event.key !== 'End' || event.altKey || event.shiftKey || event.metaKey || event.defaultPrevented) return;
    if (shown.length === 0 || !isShown() || isTyping(doc.activeElement)) return;
    event.preventDefault();
    showEnd();
  }

  function clear() {
    for (const { tr } of drawn) tr.remove();
    drawn = [];
    first = 0;
    shift = 0;
    topSpacer.remove();
    bottomSpacer.remove();
  }

  const sameList = (list) => list.length === shown.length && list.every((b, i) => b === shown[i]);

  win.addEventListener('scroll', update, { passive: true });
  win.addEventListener('resize', update);
  doc.addEventListener('keydown', onKey);
  // Focus scrolls its row into view at once, the scroll event comes later:
  // the next Tab must already find the row after it.
  tbody.addEventListener('focusin', update);

  return {
    /** Shows these books (already filtered), drawing only what is in view; rows of books in view stay. */
    showBooks(list) {
      if (drawn.length > 0 && sameList(list)) return;
      const v = drawn.length > 0 && isShown() ? view() : null;
      if (drawn.length === 0) tbody.replaceChildren();
      shown = list;
      indexHeights(list);
      table?.setAttribute('aria-rowcount', String(list.length + 1));
      if (!isShown()) {
        // Not laid out (hidden): drawn from the top, measured once shown.
        draw(0, Math.min(list.length, HIDDEN_ROWS), null);
        return;
      }
      const at = v ?? view();
      const [from, to] = wanted(at, viewHeight() * MARGIN_SCREENS);
      draw(from, to, v ? anchorAt(v) : null);
      update();
    },
    /** One cell over the five columns, in place of the rows. */
    showEmpty(text) {
      clear();
      shown = [];
      heights = createRowHeights(0, heights.estimate);
      table?.removeAttribute('aria-rowcount');
      const tr = element(doc, 'tr');
      const td = element(doc, 'td', 'empty', text);
      td.colSpan = 5;
      tr.append(td);
      tbody.replaceChildren(tr);
    },
    update,
    /** Where the view is in the list: a row and its offset from the view's top. */
    place() {
      if (shown.length === 0 || !isShown()) return null;
      const v = view();
      const at = placeOf(heights, v.top + shift, shift);
      return at && { ...at, book: shown[at.index] };
    },
    /** Brings the view back to a place: its row at the same offset from the view's top. */
    restore(at) {
      if (!at || shown.length === 0 || !isShown()) return;
      const index = shown[at.index] === at.book ? at.index : shown.indexOf(at.book);
      if (index < 0) return;
      const rowTop = () => tbody.getBoundingClientRect().top + heights.offsetOf(index) + shift;
      win.scrollBy({ top: rowTop() - at.offset, behavior: 'instant' });
      update();
      // Rows measured on the way may have moved it.
      const off = rowTop() - at.offset;
      if (Math.abs(off) > 0.5) win.scrollBy({ top: off, behavior: 'instant' });
    },
    /** The rows drawn now: tr elements with their books. */
    get drawn() {
      return drawn.slice();
    },
  };
}
