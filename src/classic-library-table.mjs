// The library table's body, drawn for the rows in view and a margin around
// them: the rows above and below stand as two spacer rows of their height
// (measured once drawn, else the average), so the page keeps its full length
// and scrolls without a gap. Rows that stay in view are kept as they are.
// Measuring rows changes the spacers: a view at the page's end is kept there,
// and End draws and measures the last rows before it scrolls to them.
import { element } from './element.mjs';

const MARGIN_SCREENS = 1; // drawn beyond the viewport on each side
const FIRST_ESTIMATE_PX = 72;
const MAX_SAMPLES = 256;
const SETTLE_PASSES = 4;
const KEEP_FOCUSED_ROWS = 100;

export function createLibraryTable(tbody, { rowFor, doc = document, win = window }) {
  let shown = [];
  let first = 0; // first drawn index into shown
  let drawn = []; // rows drawn, in order: {book, tr}
  const heights = new WeakMap(); // book -> measured row height
  const samples = []; // measured heights, for the estimate of rows not drawn yet
  let estimated = FIRST_ESTIMATE_PX;
  const table = tbody.closest('table');

  // The median: one very tall row (a title of one long run) must not stretch
  // every row not drawn yet.
  const estimate = () => estimated;
  const heightOf = (book) => heights.get(book) ?? estimate();
  const isShown = () => tbody.getClientRects().length > 0;
  const root = doc.documentElement;
  const atEnd = () => win.scrollY + win.innerHeight >= root.scrollHeight - 1;
  const toEnd = () => win.scrollTo({ top: root.scrollHeight, behavior: 'instant' });

  function spacer() {
    const tr = element(doc, 'tr', 'spacer');
    tr.setAttribute('aria-hidden', 'true');
    const td = element(doc, 'td');
    td.colSpan = 5;
    tr.append(td);
    return tr;
  }
  const top = spacer();
  const bottom = spacer();

  function rowAt(index) {
    const book = shown[index];
    const tr = rowFor(book);
    tr.setAttribute('aria-rowindex', String(index + 2));
    return { book, tr };
  }

  function measure() {
    let added = false;
    for (const { book, tr } of drawn) {
      if (heights.has(book)) continue;
      const h = tr.getBoundingClientRect().height;
      if (h <= 0) continue;
      heights.set(book, h);
      if (samples.length < MAX_SAMPLES) {
        samples.push(h);
        added = true;
      }
    }
    if (added) estimated = [...samples].sort((a, b) => a - b)[samples.length >> 1];
  }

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

  // The index range [from, to) that covers the viewport and its margins.
  function rangeInView() {
    const height = win.innerHeight || 800;
    const origin = tbody.getBoundingClientRect().top;
    const startY = -origin - height * MARGIN_SCREENS;
    const endY = -origin + height * (1 + MARGIN_SCREENS);
    let y = 0;
    let from = 0;
    while (from < shown.length && y + heightOf(shown[from]) < startY) {
      y += heightOf(shown[from]);
      from += 1;
    }
    let to = from;
    while (to < shown.length && y < endY) {
      y += heightOf(shown[to]);
      to += 1;
    }
    // One row more at each end, so Tab and Shift+Tab always find the next
    // row's button, however tall the rows in view are.
    return [Math.max(0, Math.min(from, shown.length) - 1), Math.min(shown.length, to + 1)];
  }

  function sumHeights(from, to) {
    let sum = 0;
    for (let i = from; i < to; i += 1) sum += heightOf(shown[i]);
    return sum;
  }

  // Draws the rows for [from, to), keeping the drawn rows that stay.
  function drawRange(from, to) {
    const last = first + drawn.length;
    if (drawn.length === 0 || to <= first || from >= last) {
      for (const { tr } of drawn) tr.remove();
      drawn = [];
      for (let i = from; i < to; i += 1) drawn.push(rowAt(i));
      const rows = drawn.map((d) => d.tr);
      if (bottom.isConnected) bottom.before(...rows);
      else tbody.append(...rows);
    } else {
      while (first < from) {
        drawn.shift().tr.remove();
        first += 1;
      }
      while (first + drawn.length > to) drawn.pop().tr.remove();
      const head = [];
      for (let i = from; i < first; i += 1) head.push(rowAt(i));
      if (head.length) {
        const anchor = drawn[0]?.tr;
        if (anchor) anchor.before(...head.map((d) => d.tr));
        else tbody.append(...head.map((d) => d.tr));
        drawn = head.concat(drawn);
      }
      const tail = [];
      for (let i = first + drawn.length - head.length; i < to; i += 1) tail.push(rowAt(i));
      if (tail.length) {
        const after = drawn[drawn.length - 1]?.tr;
        if (after) after.after(...tail.map((d) => d.tr));
        drawn = drawn.concat(tail);
      }
    }
    first = from;
  }

  // The drawn index of the row that holds the focus, or -1.
  function focusedIndex() {
    const active = doc.activeElement;
    if (!active || !tbody.contains(active)) return -1;
    const at = drawn.findIndex((d) => d.tr.contains(active));
    return at < 0 ? -1 : first + at;
  }

  // The range in view, stretched to keep a focused row near it: removing it
  // would send the focus back to the page's start.
  function rangeToDraw() {
    let [from, to] = rangeInView();
    const focused = focusedIndex();
    if (focused >= 0 && focused >= from - KEEP_FOCUSED_ROWS && focused < to + KEEP_FOCUSED_ROWS) {
      from = Math.min(from, focused);
      to = Math.max(to, focused + 1);
    }
    return [from, to];
  }

  // Measured heights change what the viewport covers: settle a few times.
  function settle() {
    for (let pass = 0; pass < SETTLE_PASSES; pass += 1) {
      const [from, to] = rangeToDraw();
      if (from === first && first + drawn.length === to && drawn.length > 0) return;
      drawRange(from, to);
      measure();
      setSpacer(top, sumHeights(0, from), true);
      setSpacer(bottom, sumHeights(to, shown.length), false);
    }
  }

  // WebKit keeps no scroll anchor: rows measured above the view would move
  // the page's end away from a view that was at it.
  function update() {
    if (shown.length === 0 || !isShown()) return;
    const wasAtEnd = win.scrollY > 0 && atEnd();
    settle();
    if (wasAtEnd && !atEnd()) showEnd();
  }

  // The page's end with the last rows drawn: each pass draws and measures
  // the rows at the end, which may move it again.
  function showEnd() {
    for (let pass = 0; pass < SETTLE_PASSES; pass += 1) {
      toEnd();
      settle();
      if (atEnd()) return;
    }
    toEnd();
  }

  const isTyping = (node) => node instanceof win.HTMLElement
    && (['INPUT', 'SELECT', 'TEXTAREA'].includes(node.tagName) || node.isContentEditable);
  function onKey(event) {
    if (event.key !== 'End' || event.altKey || event.shiftKey || event.metaKey || event.defaultPrevented) return;
    if (shown.length === 0 || !isShown() || isTyping(doc.activeElement)) return;
    event.preventDefault();
    showEnd();
  }

  function reset() {
    for (const { tr } of drawn) tr.remove();
    drawn = [];
    first = 0;
    top.remove();
    bottom.remove();
  }

  win.addEventListener('scroll', update, { passive: true });
  win.addEventListener('resize', update);
  doc.addEventListener('keydown', onKey);
  // Focus scrolls its row into view at once, the scroll event comes later:
  // the next Tab must already find the row after it.
  tbody.addEventListener('focusin', update);

  return {
    /** Shows these books (already filtered), redrawing only what is in view. */
    showBooks(list) {
      reset();
      tbody.replaceChildren();
      shown = list;
      table?.setAttribute('aria-rowcount', String(list.length + 1));
      // Drawn at once from the top when the table is not laid out (hidden).
      if (!isShown()) {
        drawRange(0, Math.min(list.length, 40));
        setSpacer(bottom, sumHeights(drawn.length, list.length), false);
        return;
      }
      settle();
    },
    /** One cell over the five columns, in place of the rows. */
    showEmpty(text) {
      reset();
      shown = [];
      table?.removeAttribute('aria-rowcount');
      const tr = element(doc, 'tr');
      const td = element(doc, 'td', 'empty', text);
      td.colSpan = 5;
      tr.append(td);
      tbody.replaceChildren(tr);
    },
    update,
    /** The rows drawn now: tr elements with their books. */
    get drawn() {
      return drawn.slice();
    },
  };
}
