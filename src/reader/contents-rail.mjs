// The contents rail: a link per chapter of the book's outline, of which only
// those in and near the rail's view are in the document. Each drawn link sits
// at its own offset in a box of the whole list's height, so the scrollbar is
// that of every chapter, and a link kept for its focus stays where it belongs.
import { button, element } from '../dom/element.mjs';
import { clamp } from './reader-passages.mjs';
import { shelfWindow } from '../lists/shelf-window.mjs';

/**
 * The scroll offset that shows row `index` (rows `pitch` px apart, `height`
 * px high) in a view `view` px high now at `top`, of a list `total` px high:
 * `top` itself when the row is whole in view, else the offset that centres it.
 */
export function revealTop({ index, pitch, height, top, view, total }) {
  const rowTop = index * pitch;
  if (rowTop >= top && rowTop + height <= top + view) return top;
  return clamp(Math.round(rowTop - (view - height) / 2), 0, Math.max(0, total - view));
}

/**
 * Draws the links of `chapters` into the scroll box `list` once `start()` is
 * called; `onPick(chapter)` runs for a click on one. Answers
 * {start, select(index), destroy}.
 */
export function mountContentsRail(list, chapters, { onPick = () => {} } = {}) {
  const doc = list.ownerDocument;
  const win = doc.defaultView ?? globalThis;
  const count = chapters.length;
  const box = element(doc, 'div', 'reader-contents-links');
  const drawn = new Map(); // index -> link
  const indexOf = new WeakMap(); // link -> index
  let selected = -1;
  let pitch = 0;
  let started = false;
  let live = true;
  // The current link is scrolled into view once, the first time the rail is
  // laid out (at open, or when a narrow window that hid it widens).
  let reveal = true;
  let frame = 0;
  let resizes = null;

  const mark = (link, on) => {
    if (!link) return;
    link.classList.toggle('selected', on);
    if (on) link.setAttribute('aria-current', 'location');
    else link.removeAttribute('aria-current');
  };

  const build = (i) => {
    const chapter = chapters[i];
    const link = button(doc, chapter.title, { className: 'reader-section-link' });
    link.title = chapter.title;
    link.style.setProperty('--chapter-depth', String(clamp(Math.trunc(chapter.depth) || 0, 0, 4)));
    link.style.top = `${i * pitch}px`;
    indexOf.set(link, i);
    if (i === selected) mark(link, true);
    return link;
  };

  const focusedIndex = () => {
    const active = doc.activeElement;
    return active && indexOf.has(active) && active.parentNode === box ? indexOf.get(active) : -1;
  };

  // Drawn links stay in chapter order for Tab. A focused link is kept, with
  // its neighbours, however far the rail scrolls: Tab and Shift+Tab then move
  // to the next chapter's link, never out of the rail; a kept link is never
  // taken out and put back, since that would drop its focus.
  function place(first, end) {
    const focused = focusedIndex();
    const near = (i) => focused >= 0 && Math.abs(i - focused) <= 1;
    for (const [i, link] of drawn) {
      if ((i < first || i >= end) && !near(i)) {
        link.remove();
        drawn.delete(i);
      }
    }
    const wanted = [];
    for (let i = Math.max(0, focused - 1); i <= Math.min(count - 1, focused + 1) && focused >= 0; i += 1) {
      if (i < first || i >= end) wanted.push(i);
    }
    for (let i = first; i < end; i += 1) wanted.push(i);
    wanted.sort((a, b) => a - b);
    let cursor = box.firstElementChild;
    for (const i of wanted) {
      while (cursor && indexOf.get(cursor) < i) cursor = cursor.nextElementSibling;
      const kept = drawn.get(i);
      if (kept) {
        cursor = kept.nextElementSibling;
        continue;
      }
      const link = build(i);
      drawn.set(i, link);
      box.insertBefore(link, cursor);
    }
  }

  function draw() {
    if (!live || !started || count === 0) return;
    // A hidden rail has no boxes to measure: it is drawn once it shows.
    if (list.getClientRects().length === 0) return;
    if (drawn.size === 0) place(Math.max(0, selected), Math.max(0, selected) + 1);
    const height = drawn.values().next().value.getBoundingClientRect().height;
    if (!(height > 0)) return;
    const gap = parseFloat(win.getComputedStyle(list).rowGap) || 0;
    const step = height + gap;
    const total = count * step - gap;
    box.style.height = `${total}px`;
    if (step !== pitch) {
      pitch = step;
      for (const [i, link] of drawn) link.style.top = `${i * pitch}px`;
    }
    const view = list.clientHeight;
    if (reveal && view > 0) {
      reveal = false;
      if (selected >= 0) {
        const top = revealTop({ index: selected, pitch, height, top: list.scrollTop, view, total });
        if (top !== list.scrollTop) list.scrollTop = top;
      }
    }
    const top = list.scrollTop;
    const w = shelfWindow({ count, columns: 1, pitch, gap, top, bottom: top + view, margin: Math.max(view, 4 * pitch) });
    place(w.first, w.end);
  }

  const onFrame = () => {
    frame = 0;
    draw();
  };
  const later = () => {
    if (live && frame === 0) frame = win.requestAnimationFrame(onFrame);
  };
  const onClick = (event) => {
    const link = event.target?.closest?.('.reader-section-link');
    if (link && indexOf.has(link)) onPick(chapters[indexOf.get(link)]);
  };

  return {
    /** Puts the links in; until then the list is empty. */
    start() {
      if (!live || started || count === 0) return;
      started = true;
      list.append(box);
      box.addEventListener('click', onClick);
      // The focused link's neighbours are drawn at once, before the next key;
      // links kept only for a focus go once it leaves them.
      box.addEventListener('focusin', draw);
      box.addEventListener('focusout', later);
      list.addEventListener('scroll', draw, { passive: true });
      if (typeof win.ResizeObserver === 'function') {
        resizes = new win.ResizeObserver(() => draw());
        resizes.observe(list);
      } else {
        win.addEventListener('resize', later);
      }
      draw();
    },
    /** Marks chapter `index` as the one read, on its link now or when drawn. */
    select(index) {
      if (index === selected) return;
      mark(drawn.get(selected), false);
      selected = index;
      mark(drawn.get(selected), true);
    },
    destroy() {
      if (!live) return;
      live = false;
      if (frame !== 0) win.cancelAnimationFrame(frame);
      frame = 0;
      box.removeEventListener('click', onClick);
      box.removeEventListener('focusin', draw);
      box.removeEventListener('focusout', later);
      list.removeEventListener('scroll', draw, { passive: true });
      win.removeEventListener('resize', later);
      resizes?.disconnect();
      resizes = null;
    },
  };
}
