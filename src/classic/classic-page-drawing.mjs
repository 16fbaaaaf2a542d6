// The drawn part of the reader's text box (classic-page-text.mjs): blocks of
// the chapter drawn around the view between two spacers that stand for the
// blocks not drawn, their measured places and the box's height. Where they go
// is classic-text-range.mjs's arithmetic; the blocks' elements are
// classic-page-blocks.mjs's.
import { element } from '../dom/element.mjs';
import { createBlocks } from './classic-page-blocks.mjs';
import { createHeights } from './classic-text-heights.mjs';
import {
  boxHeightFor, boxScale, coverRange, drawStart, isFar, keptRange, spacerShift,
} from './classic-text-range.mjs';

export const AHEAD_SCREENS = 1.5; // drawn beyond the view on each side
export const KEEP_SCREENS = 4; // drawn blocks wholly beyond this are dropped once at rest
const CAP_SCREENS = 16; // and beyond this while scrolling
const JUMP_SCREENS = 2; // a view this far from the drawn blocks is drawn afresh
const NEAR_BLOCKS = 2; // a word this close to the drawn blocks extends them
const MAX_BLOCKS_A_FILL = 64;

/**
 * `onShift` (px) is told when the upper spacer was set right and the scroll
 * offset moved with it.
 */
export function createDrawing(box, { doc = document, win = window, onShift = () => {} } = {}) {
  let list = null;
  let heights = null;
  let calibrated = false;
  let sized = false; // the estimates use the laid-out width
  let from = 0; // first drawn block
  let to = 0; // block after the last drawn one
  let top = 0; // the upper spacer: where the drawn blocks start in the box
  let drawnHeight = 0;
  let boxHeight = -1; // the box's scroll height while it holds (-1: from the estimate)
  let tops = []; // drawn block tops, relative to the first, and the end
  let drawPlain = false; // set while a sustained scroll draws

  const upper = element(doc, 'div', 'reader-spacer');
  const drawn = element(doc, 'div', 'reader-drawn');
  const lower = element(doc, 'div', 'reader-spacer');
  const blocks = createBlocks(drawn, { doc });

  const isShown = () => list !== null && box.getClientRects().length > 0;
  const viewHeight = () => box.clientHeight || win.innerHeight || 800;
  const count = () => (list ? list.blockCount : 0);
  const scale = () => (heights ? boxScale(heights.total) : 1);
  const relTop = (node) => node.getBoundingClientRect().top - drawn.getBoundingClientRect().top;

  function metrics() {
    const style = win.getComputedStyle(box);
    const size = parseFloat(style.fontSize) || 18;
    const lineHeight = parseFloat(style.lineHeight) || size * 1.65;
    const width = drawn.clientWidth || box.clientWidth || 600;
    return { lineHeight, gap: size, charsPerLine: width / (0.5 * size) };
  }

  function append() {
    blocks.append(to, drawPlain);
    to += 1;
  }

  function prepend() {
    blocks.prepend(from - 1, drawPlain);
    from -= 1;
  }

  function drop(b) {
    blocks.drop(b);
    if (b === from) from += 1;
    else to -= 1;
  }

  function dropAll() {
    blocks.clear();
    from = 0;
    to = 0;
    drawnHeight = 0;
    tops = [];
  }

  // Reads the drawn blocks' places (one layout) and tells the heights.
  function measure() {
    const base = drawn.getBoundingClientRect();
    drawnHeight = base.height;
    tops = [];
    for (let b = from; b < to; b += 1) tops.push(blocks.first(b).getBoundingClientRect().top - base.top);
    tops.push(drawnHeight);
    if (!sized) {
      sized = true;
      heights.setMetrics(metrics());
      boxHeight = -1;
    }
    for (let b = from; b < to; b += 1) heights.measure(b, tops[b - from + 1] - tops[b - from]);
    if (!calibrated && to > from) calibrate();
  }

  // Characters a line holds, from the drawn paragraphs of three lines or more.
  function calibrate() {
    const { lineHeight } = heights.metrics;
    let chars = 0;
    let lines = 0;
    for (const p of blocks.paragraphs()) {
      const n = Math.round(p.getBoundingClientRect().height / lineHeight);
      if (n < 3) continue;
      chars += p.textContent.length;
      lines += n - 0.5;
    }
    if (lines < 12) return;
    calibrated = true;
    heights.setMetrics({ charsPerLine: chars / lines });
    boxHeight = -1;
  }

  function setSpacers() {
    upper.style.height = `${top}px`;
    const end = top + drawnHeight;
    boxHeight = boxHeightFor(end, boxHeight, to >= count(), to >= count() ? 0 : heights.rest(to), scale());
    lower.style.height = `${boxHeight - end}px`;
  }

  // The upper spacer set right where it must be: zero at the first block,
  // never below zero (the one place a scroll offset is written).
  function reconcile() {
    const shift = spacerShift(from, top, from > 0 && top < 0 ? heights.prefix(from) : 0, scale());
    if (shift === 0) return;
    const y = box.scrollTop;
    top += shift;
    if (boxHeight >= 0) boxHeight += shift;
    setSpacers();
    box.scrollTop = y + shift;
    onShift(shift);
  }

  // Draws below and above the drawn blocks until the range [lo, hi) of the
  // box is covered, then drops what is beyond the kept range.
  function cover(lo, hi, keepLo, keepHi) {
    let budget = MAX_BLOCKS_A_FILL;
    let changed = false;
    if (top + drawnHeight < hi && to < count()) {
      for (let end = top + drawnHeight; to < count() && end < hi && budget > 0; budget -= 1) {
        end += scale() * heights.height(to);
        append();
      }
      changed = true;
    }
    if (top > lo && from > 0) {
      const anchor = blocks.first(from);
      const before = anchor ? relTop(anchor) : 0;
      for (let start = top; from > 0 && start > lo && budget > 0; budget -= 1) {
        prepend();
        start -= scale() * heights.height(from);
      }
      top -= anchor ? relTop(anchor) - before : 0;
      changed = true;
    }
    if (changed) measure();
    const kept = keptRange(tops, top, keepLo, keepHi);
    const f = from + kept.first;
    const t = from + kept.end;
    if (f > from || t < to) {
      const shift = tops[f - from];
      while (to > t) drop(to - 1);
      while (from < f) drop(from);
      top += shift;
      // The upper spacer takes the dropped blocks' place before the layout
      // that measures: a box shorter for a moment moves a view at its end up.
      upper.style.height = `${top}px`;
      measure();
    }
    reconcile();
    setSpacers();
  }

  /** Draws and drops blocks so that the view and a margin on each side are covered. */
  function fill({ keep = CAP_SCREENS } = {}) {
    if (!isShown() || count() === 0) return;
    const y = box.scrollTop;
    const h = viewHeight();
    const range = coverRange(y, h, AHEAD_SCREENS);
    if (to === from || isFar(top, drawnHeight, range, JUMP_SCREENS * h)) {
      drawAt(y, h);
      return;
    }
    cover(range.lo, range.hi, y - keep * h, y + (1 + keep) * h);
  }

  function drawAt(y, h) {
    const bottom = y > 0 && y + h >= box.scrollHeight - 1;
    const height = box.scrollHeight;
    dropAll();
    if (y <= 0) {
      top = 0;
    } else if (bottom) {
      from = count();
      to = from;
      for (let start = 0; from > 0 && start < (1 + AHEAD_SCREENS) * h; ) {
        prepend();
        start += scale() * heights.height(from);
      }
      measure();
      top = height - drawnHeight;
    } else {
      const start = drawStart(y, h, height, heights.total, scale());
      from = heights.find(start.estimate);
      to = from;
      top = start.spacer(heights.prefix(from));
    }
    cover(y - AHEAD_SCREENS * h, y + (1 + AHEAD_SCREENS) * h, y - CAP_SCREENS * h, y + (1 + CAP_SCREENS) * h);
    if (bottom) box.scrollTop = box.scrollHeight;
  }

  /** Makes sure word `index` is drawn: extends the blocks near it, or draws afresh around it. */
  function ensure(index) {
    if (!list || index < 0 || index >= list.length || blocks.hasSpan(index)) return;
    const b = list.blockOf(index);
    if (b >= from && b < to) {
      blocks.dress(b);
      return;
    }
    if (to > from && b >= to && b < to + NEAR_BLOCKS) {
      while (to <= b) append();
      measure();
    } else if (to > from && b < from && b >= from - NEAR_BLOCKS) {
      const anchor = blocks.first(from);
      const before = relTop(anchor);
      while (from > b) prepend();
      top -= relTop(anchor) - before;
      measure();
      reconcile();
    } else {
      dropAll();
      from = b;
      to = b;
      top = scale() * heights.prefix(b);
      append();
      measure();
    }
    setSpacers();
  }

  return {
    upper, drawn, lower, blocks, isShown, viewHeight, relTop, fill, ensure, dropAll,
    /** A new word list, nothing drawn. */
    show(words, current) {
      dropAll();
      top = 0;
      boxHeight = -1;
      list = words;
      blocks.reset(words, current);
      box.replaceChildren(upper, drawn, lower);
      heights = createHeights(list, metrics());
      calibrated = false;
      sized = isShown();
      setSpacers();
    },
    /** Nothing drawn; `forget` drops the word list too. */
    clear(forget) {
      dropAll();
      top = 0;
      boxHeight = -1;
      if (!forget) return;
      list = null;
      heights = null;
      blocks.reset(null);
      box.replaceChildren();
    },
    /** The width changed: what was measured is forgotten. */
    forgetLayout() {
      calibrated = false;
      sized = true;
      heights.setMetrics(metrics(), { forget: true });
      boxHeight = -1;
    },
    /** Blocks drawn from now on are plain (while a sustained scroll draws). */
    set plain(on) {
      drawPlain = on;
    },
    get list() {
      return list;
    },
    get heights() {
      return heights;
    },
    get from() {
      return from;
    },
    get to() {
      return to;
    },
    get top() {
      return top;
    },
    get tops() {
      return tops;
    },
    get drawnHeight() {
      return drawnHeight;
    },
  };
}
