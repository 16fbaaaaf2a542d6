// The reader's page text in its own scroll box, drawn in blocks of whole
// paragraphs (or pieces of a long one) around what is on screen; the blocks'
// elements are classic-page-blocks.mjs's. Two spacers stand for the blocks
// not drawn, so the box is as tall as the whole chapter (estimated where not
// yet drawn) and its scroll bar spans it.
//
// Scrolling never writes the scroll offset: blocks drawn above the view
// shrink the upper spacer by their measured height, so the text on screen
// stays put (WebKit anchors no scroll), and a key press or wheel keeps its
// whole distance. The upper spacer may drift from the estimate; it is set
// right (one write) only when the chapter's first block is reached, or when
// the drift leaves no room above. A scroll far from the drawn blocks draws
// afresh where the view is.
//
// While scrolling, the box keeps its height: the lower spacer takes up what
// the measured blocks differ from their estimates, and the height changes
// only when the drawn text would not fit, or when the chapter's end is drawn
// and the box ends there. WebKit repaints the whole box, at several frames'
// cost, whenever its scroll height changes. For the same reason blocks far
// from the view are dropped once scrolling has rested, not on the way.
//
// A block drawn during a sustained scroll (a scroll in each of the frames
// before: the wheel, a smooth key scroll, a drag) is drawn plain, and gets
// its word spans once the scroll has paused, the blocks in view first, or as
// soon as the pointer comes over it or a word of it is asked for.
import { element } from './element.mjs';
import { createBlocks } from './classic-page-blocks.mjs';
import { createHeights } from './classic-text-heights.mjs';

const AHEAD_SCREENS = 1.5; // drawn beyond the view on each side
const KEEP_SCREENS = 4; // drawn blocks wholly beyond this are dropped once at rest
const CAP_SCREENS = 16; // and beyond this while scrolling
const REST_MS = 250; // no scroll for this long is rest
const JUMP_SCREENS = 2; // a view this far from the drawn blocks is drawn afresh
const NEAR_BLOCKS = 2; // a word this close to the drawn blocks extends them
const MAX_BLOCKS_A_FILL = 64;
const BURST_FRAMES = 2; // a scroll in each of this many frames before is sustained
const QUIET_FRAMES = 2; // frames without a scroll before plain blocks get their spans
// Browsers lay out no box much taller than 2^25 px: a longer chapter's
// undrawn part is scaled down to this.
const MAX_BOX_PX = 15e6;
const PAGE_FRACTION = 0.875; // of the box, a Page Down or Up by script

export function createPageText(box, { doc = document, win = window } = {}) {
  let list = null;
  let heights = null;
  let calibrated = false;
  let sized = false; // the estimates use the laid-out width
  let from = 0; // first drawn block
  let to = 0; // block after the last drawn one
  let top = 0; // the upper spacer: where the drawn blocks start in the box
  let drawnHeight = 0;
  let boxHeight = -1; // the box's scroll height while it holds (-1: from the estimate)
  let restTimer = 0;
  let tops = []; // drawn block tops, relative to the first, and the end
  // A centring of the current word left to the next frame, so a stream of
  // highlight moves costs one layout a frame, not one forced layout each.
  let frame = 0;
  let frameSmooth = false;
  let drawPlain = false; // set while a sustained scroll draws
  let scrolled = false; // a scroll since the last frame
  let run = 0; // frames in a row with a scroll
  let quiet = 0; // frames in a row without one
  let watchFrame = 0;

  const upper = element(doc, 'div', 'reader-spacer');
  const drawn = element(doc, 'div', 'reader-drawn');
  const lower = element(doc, 'div', 'reader-spacer');
  const blocks = createBlocks(drawn, { doc });

  const isShown = () => list !== null && box.getClientRects().length > 0;
  const viewHeight = () => box.clientHeight || win.innerHeight || 800;
  const count = () => (list ? list.blockCount : 0);
  const scale = () => (heights && heights.total > MAX_BOX_PX ? MAX_BOX_PX / heights.total : 1);
  const relTop = (node) => node.getBoundingClientRect().top - drawn.getBoundingClientRect().top;

  function metrics() {
    const style = win.getComputedStyle(box);
    const size = parseFloat(style.fontSize) || 18;
    const lineHeight = parseFloat(style.lineHeight) || size * 1.65;
    const width = drawn.clientWidth || box.clientWidth || 600;
    return { lineHeight, gap: size, charsPerLine: width / (0.5 * size) };
  }

  // Once scrolling pauses: the plain blocks in view all at once, then the
  // nearest one a frame.
  function dressSome() {
    const y = box.scrollTop;
    const h = viewHeight();
    let nearest = -1;
    let distance = Infinity;
    const inView = [];
    for (const b of blocks.plain) {
      const start = top + tops[b - from];
      const end = top + tops[b - from + 1];
      const d = end < y ? y - end : start > y + h ? start - y - h : 0;
      if (d === 0) inView.push(b);
      else if (d < distance) [nearest, distance] = [b, d];
    }
    if (inView.length > 0) for (const b of inView) blocks.dress(b);
    else if (nearest >= 0) blocks.dress(nearest);
  }

  // Counts the frames with and without a scroll, and dresses plain blocks
  // in the quiet ones.
  function watch() {
    watchFrame = 0;
    if (scrolled) {
      scrolled = false;
      run += 1;
      quiet = 0;
    } else {
      run = 0;
      quiet += 1;
    }
    if (quiet >= QUIET_FRAMES && blocks.plain.size > 0) dressSome();
    if (quiet < QUIET_FRAMES || blocks.plain.size > 0) watchFrame = win.requestAnimationFrame(watch);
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
    if (to >= count()) boxHeight = end;
    else if (boxHeight < end + 1) boxHeight = end + scale() * heights.rest(to);
    lower.style.height = `${boxHeight - end}px`;
  }

  // The upper spacer set right where it must be: zero at the first block,
  // never below zero (the one place a scroll offset is written).
  function reconcile() {
    let shift = 0;
    if (from === 0 && top !== 0) shift = -top;
    else if (top < 0) shift = scale() * heights.prefix(from) - top;
    if (shift === 0) return;
    const y = box.scrollTop;
    top += shift;
    if (boxHeight >= 0) boxHeight += shift;
    setSpacers();
    box.scrollTop = y + shift;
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
    let f = from;
    while (f < to - 1 && top + tops[f - from + 1] < keepLo) f += 1;
    let t = to;
    while (t > f + 1 && top + tops[t - 1 - from] > keepHi) t -= 1;
    if (f > from || t < to) {
      const shift = tops[f - from];
      while (to > t) drop(to - 1);
      while (from < f) drop(from);
      top += shift;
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
    const lo = y - AHEAD_SCREENS * h;
    const hi = y + (1 + AHEAD_SCREENS) * h;
    const far = JUMP_SCREENS * h;
    if (to === from || top > hi + far || top + drawnHeight < lo - far) {
      drawAt(y, h);
      return;
    }
    cover(lo, hi, y - keep * h, y + (1 + keep) * h);
  }

  function cancelRest() {
    if (restTimer !== 0) win.clearTimeout(restTimer);
    restTimer = 0;
  }

  function onScroll() {
    scrolled = true;
    if (watchFrame === 0) watchFrame = win.requestAnimationFrame(watch);
    drawPlain = run >= BURST_FRAMES;
    try {
      fill();
    } finally {
      drawPlain = false;
    }
    cancelRest();
    restTimer = win.setTimeout(() => {
      restTimer = 0;
      fill({ keep: KEEP_SCREENS });
    }, REST_MS);
  }

  // Draws afresh for a view at offset y: from the first block at the top,
  // up from the last one at the bottom (the box keeps its height, so the
  // view stays at the end), else from the block the heights put there.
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
      // The offset's share of the box is the share of the estimate drawn
      // there: the box's height may differ from the estimate now.
      const at = height > h ? (y * scale() * heights.total) / height : y;
      from = heights.find(at / scale());
      to = from;
      top = scale() * heights.prefix(from) + (y - at);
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

  function cancelFrame() {
    if (frame !== 0) win.cancelAnimationFrame(frame);
    frame = 0;
  }

  // Scrolls the box so that the current word is in its vertical centre;
  // smoothly only when that stays within the drawn blocks.
  function centre(smooth) {
    if (!isShown()) return;
    ensure(blocks.current);
    const span = blocks.span(blocks.current);
    if (!span) return;
    const rect = span.getBoundingClientRect();
    const h = viewHeight();
    const at = top + rect.top - drawn.getBoundingClientRect().top;
    const target = Math.max(0, Math.min(at + rect.height / 2 - h / 2, box.scrollHeight - h));
    const near = target >= top - h && target + h <= top + drawnHeight + h;
    if (smooth && near) {
      box.scrollTo({ top: target, behavior: 'smooth' });
    } else {
      box.scrollTop = target;
      fill();
    }
  }

  function clear() {
    cancelFrame();
    cancelRest();
    if (watchFrame !== 0) win.cancelAnimationFrame(watchFrame);
    watchFrame = 0;
    run = 0;
    quiet = 0;
    dropAll();
    top = 0;
    boxHeight = -1;
  }

  // A new width lays every line out anew: what was measured is forgotten,
  // and the word at the top of the view stays there.
  function relayout() {
    if (!isShown() || to === from) return;
    const y = box.scrollTop;
    const boxTop = box.getBoundingClientRect().top;
    let anchor = null;
    for (let b = from; b < to && !anchor; b += 1) {
      if (top + tops[b - from + 1] <= y) continue;
      blocks.dress(b);
      for (let i = list.blockFirst(b); i < list.blockFirst(b + 1); i += 1) {
        const span = blocks.span(i);
        if (span && span.getBoundingClientRect().bottom > boxTop) {
          anchor = { index: i, offset: span.getBoundingClientRect().top - boxTop };
          break;
        }
      }
    }
    calibrated = false;
    sized = true;
    heights.setMetrics(metrics(), { forget: true });
    boxHeight = -1;
    if (!anchor) {
      fill();
      return;
    }
    dropAll();
    ensure(anchor.index);
    const span = blocks.span(anchor.index);
    box.scrollTop = top + relTop(span) - anchor.offset;
    fill();
  }

  // The pointer over a plain block (for its hover and click) dresses it.
  const dressUnder = (event) => blocks.dressAt(event.target);
  box.addEventListener('scroll', onScroll, { passive: true });
  box.addEventListener('pointerover', dressUnder, { passive: true });
  box.addEventListener('pointerdown', dressUnder, { passive: true });
  win.addEventListener('resize', relayout);

  return {
    /** A new word list; nothing is drawn until `fill`, `toStart` or a centring. */
    show(words, { current: word = -1 } = {}) {
      clear();
      list = words;
      blocks.reset(words, word);
      box.replaceChildren(upper, drawn, lower);
      heights = createHeights(list, metrics());
      calibrated = false;
      sized = isShown();
      setSpacers();
    },
    fill,
    /** Shows the chapter from its first line. */
    toStart() {
      box.scrollTop = 0;
      fill();
    },
    clear() {
      clear();
      list = null;
      heights = null;
      blocks.reset(null);
      box.replaceChildren();
    },
    /** The drawn span of word `index`, or null. */
    spanFor: (index) => blocks.span(index),
    /**
     * Moves the highlight; with `scroll` the word is drawn and centred, now or,
     * with `nextFrame`, in the next frame (the latest word of the moves made
     * until then). A move without `scroll` drops a centring still to come.
     */
    setCurrent(index, { scroll = false, smooth = false, nextFrame = false } = {}) {
      blocks.setCurrent(index);
      if (scroll && nextFrame) {
        frameSmooth = smooth;
        if (frame === 0) {
          frame = win.requestAnimationFrame(() => {
            frame = 0;
            centre(frameSmooth);
          });
        }
        return;
      }
      cancelFrame();
      if (scroll) centre(smooth);
    },
    /**
     * Does what a scroll key does to the box (for a press made while the
     * focus was elsewhere): Page Up or Down, Home, End, the arrows.
     */
    scrollByKey(key, { smooth = true } = {}) {
      const h = viewHeight();
      const behavior = smooth ? 'smooth' : 'auto';
      const line = heights ? heights.metrics.lineHeight : 30;
      if (key === 'Home') box.scrollTo({ top: 0, behavior: 'auto' });
      else if (key === 'End') box.scrollTo({ top: box.scrollHeight, behavior: 'auto' });
      else if (key === 'PageDown') box.scrollBy({ top: h * PAGE_FRACTION, behavior });
      else if (key === 'PageUp') box.scrollBy({ top: -h * PAGE_FRACTION, behavior });
      else if (key === 'ArrowDown') box.scrollBy({ top: line, behavior });
      else if (key === 'ArrowUp') box.scrollBy({ top: -line, behavior });
      else return false;
      return true;
    },
    /** Drawn block range and element count, for tests and benchmarks. */
    get drawn() {
      return { from, to, spans: blocks.spanCount, plain: blocks.plain.size, top, height: drawnHeight };
    },
  };
}
