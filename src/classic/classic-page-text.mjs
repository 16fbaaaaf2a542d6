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
//
// The drawing itself is classic-page-drawing.mjs's; here are the current
// word and its centring, the rest after a scroll, the key scrolls and a new
// window size.
import { createDrawing, KEEP_SCREENS } from './classic-page-drawing.mjs';
import { distanceFromView, firstAtOrBelow, keyTarget, meets, wordTarget } from './classic-text-range.mjs';

const REST_MS = 250; // no scroll for this long is rest
const BURST_FRAMES = 2; // a scroll in each of this many frames before is sustained
const QUIET_FRAMES = 2; // frames without a scroll before plain blocks get their spans
const PAGE_FRACTION = 0.875; // of the box, a Page Down or Up by script

/**
 * `onRest` () is told when a scroll of the box has come to rest and what it
 * drew is in place.
 */
export function createPageText(box, { doc = document, win = window, onRest = () => {} } = {}) {
  let restTimer = 0;
  // A centring of the current word left to the next frame, so a stream of
  // highlight moves costs one layout a frame, not one forced layout each.
  let frame = 0;
  let frameSmooth = false;
  let scrolled = false; // a scroll since the last frame
  let run = 0; // frames in a row with a scroll
  let quiet = 0; // frames in a row without one
  let watchFrame = 0;
  let keyHeading = null; // where the key scrolls under way are heading

  // A key scroll under way goes on to its target, moved with the text.
  const d = createDrawing(box, {
    doc,
    win,
    onShift(shift) {
      if (keyHeading === null) return;
      keyHeading += shift;
      box.scrollTo({ top: keyHeading, behavior: 'smooth' });
    },
  });
  const { blocks, drawn } = d;

  // Once scrolling pauses: the plain blocks in view all at once, then the
  // nearest one a frame.
  function dressSome() {
    const y = box.scrollTop;
    const h = d.viewHeight();
    const { from, top, tops } = d;
    let nearest = -1;
    let distance = Infinity;
    const inView = [];
    for (const b of blocks.plain) {
      const gap = distanceFromView(top + tops[b - from], top + tops[b - from + 1], y, h);
      if (gap === 0) inView.push(b);
      else if (gap < distance) [nearest, distance] = [b, gap];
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

  function cancelRest() {
    if (restTimer !== 0) win.clearTimeout(restTimer);
    restTimer = 0;
  }

  function onScroll() {
    scrolled = true;
    if (keyHeading !== null && Math.abs(box.scrollTop - keyHeading) < 1) keyHeading = null;
    if (watchFrame === 0) watchFrame = win.requestAnimationFrame(watch);
    d.plain = run >= BURST_FRAMES;
    try {
      d.fill();
    } finally {
      d.plain = false;
    }
    cancelRest();
    restTimer = win.setTimeout(() => {
      restTimer = 0;
      if (!resumeKeyScroll()) keyHeading = null;
      d.fill({ keep: KEEP_SCREENS });
      onRest();
    }, REST_MS);
  }

  // A key scroll that stopped short of its target (a slow frame, the box's
  // height changed under it) goes on to it.
  function resumeKeyScroll() {
    if (keyHeading === null || Math.abs(box.scrollTop - keyHeading) < 1) return false;
    box.scrollTo({ top: keyHeading, behavior: 'smooth' });
    return true;
  }

  function cancelFrame() {
    if (frame !== 0) win.cancelAnimationFrame(frame);
    frame = 0;
  }

  // Scrolls the box so that the current word is in its vertical centre;
  // smoothly only when that stays within the drawn blocks.
  function centre(smooth) {
    if (!d.isShown()) return;
    d.ensure(blocks.current);
    const span = blocks.span(blocks.current);
    if (!span) return;
    keyHeading = null;
    const rect = span.getBoundingClientRect();
    const h = d.viewHeight();
    const at = d.top + rect.top - drawn.getBoundingClientRect().top;
    const target = wordTarget(at, rect.height, h, box.scrollHeight);
    const near = target >= d.top - h && target + h <= d.top + d.drawnHeight + h;
    if (smooth && near) {
      box.scrollTo({ top: target, behavior: 'smooth' });
    } else {
      box.scrollTop = target;
      d.fill();
    }
  }

  function clear(forget) {
    cancelFrame();
    cancelRest();
    if (watchFrame !== 0) win.cancelAnimationFrame(watchFrame);
    watchFrame = 0;
    run = 0;
    quiet = 0;
    keyHeading = null;
    d.clear(forget);
  }

  // The part of the box on screen: the window may cut it.
  function viewRect() {
    const r = box.getBoundingClientRect();
    return { top: Math.max(r.top, 0), bottom: Math.min(r.bottom, win.innerHeight || r.bottom) };
  }

  // Whether the current word is drawn and meets the view; with `whole`,
  // wholly within it.
  function currentInView({ whole = false } = {}) {
    if (!blocks.hasSpan(blocks.current)) return false;
    const r = blocks.span(blocks.current).getBoundingClientRect();
    const view = viewRect();
    return whole ? r.top >= view.top - 0.5 && r.bottom <= view.bottom + 0.5 : meets(r.top, r.bottom, view.top, view.bottom);
  }

  // The first word wholly in view, or -1: in the first drawn block that
  // reaches into the view (or the next, when its words above it are cut).
  function firstWholeWord() {
    if (!d.isShown() || d.to === d.from) return -1;
    const { list, from, to, top, tops } = d;
    const view = viewRect();
    const y = box.scrollTop;
    for (let b = from; b < to; b += 1) {
      if (top + tops[b - from + 1] <= y) continue;
      if (top + tops[b - from] > y + d.viewHeight()) return -1;
      blocks.dress(b);
      const first = list.blockFirst(b);
      const spanTops = [];
      for (let i = first; i < list.blockFirst(b + 1); i += 1) spanTops.push(blocks.span(i).getBoundingClientRect().top);
      const k = firstAtOrBelow(spanTops, view.top - 0.5);
      if (k < spanTops.length) {
        const r = blocks.span(first + k).getBoundingClientRect();
        return r.bottom <= view.bottom + 0.5 ? first + k : -1;
      }
    }
    return -1;
  }

  // A new width lays every line out anew: what was measured is forgotten,
  // and the word at the top of the view stays there, unless the current
  // word, drawn, would then be out of view: it is brought into it.
  function relayout() {
    if (!d.isShown() || d.to === d.from) return;
    relayoutAtTop();
    if (blocks.hasSpan(blocks.current) && !currentInView({ whole: true })) centre(false);
  }

  function relayoutAtTop() {
    const y = box.scrollTop;
    const boxTop = box.getBoundingClientRect().top;
    const { list, from, to, top, tops } = d;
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
    d.forgetLayout();
    if (!anchor) {
      d.fill();
      return;
    }
    d.dropAll();
    d.ensure(anchor.index);
    const span = blocks.span(anchor.index);
    box.scrollTop = d.top + d.relTop(span) - anchor.offset;
    d.fill();
  }

  // The pointer over a plain block (for its hover and click) dresses it.
  const dressUnder = (event) => blocks.dressAt(event.target);
  box.addEventListener('scroll', onScroll, { passive: true });
  box.addEventListener('pointerover', dressUnder, { passive: true });
  box.addEventListener('pointerdown', dressUnder, { passive: true });
  // The wheel or the pointer takes over from a key scroll under way.
  const dropKeyHeading = () => {
    keyHeading = null;
  };
  box.addEventListener('wheel', dropKeyHeading, { passive: true });
  box.addEventListener('scrollend', resumeKeyScroll, { passive: true });
  box.addEventListener('pointerdown', dropKeyHeading, { passive: true });
  win.addEventListener('resize', relayout);

  return {
    /** A new word list; nothing is drawn until `fill`, `toStart` or a centring. */
    show(words, { current: word = -1 } = {}) {
      clear(false);
      d.show(words, word);
    },
    fill: (options) => d.fill(options),
    /** Shows the chapter from its first line. */
    toStart() {
      box.scrollTop = 0;
      d.fill();
    },
    clear: () => clear(true),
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
     * After a scroll at rest: -1 while the current word meets the view, else
     * the first word wholly in view (-1 when none is).
     */
    wordInViewAtRest: () => (currentInView() ? -1 : firstWholeWord()),
    /**
     * Does what a scroll key does to the box (for a press made while the
     * focus was elsewhere): Page Up or Down, Home, End, the arrows.
     */
    scrollByKey(key, { smooth = true } = {}) {
      const h = d.viewHeight();
      const line = d.heights ? d.heights.metrics.lineHeight : 30;
      if (key === 'Home' || key === 'End') {
        keyHeading = null;
        box.scrollTo({ top: key === 'Home' ? 0 : box.scrollHeight, behavior: 'auto' });
        return true;
      }
      const delta = { PageDown: h * PAGE_FRACTION, PageUp: -h * PAGE_FRACTION, ArrowDown: line, ArrowUp: -line }[key];
      if (delta === undefined) return false;
      // A press during the scroll of the one before goes on from where that
      // one is heading, not from where it has got to, so none loses distance.
      const target = keyTarget(box.scrollTop, smooth ? keyHeading : null, delta, box.scrollHeight - h);
      keyHeading = smooth ? target : null;
      box.scrollTo({ top: target, behavior: smooth ? 'smooth' : 'auto' });
      return true;
    },
    /** Drawn block range and element count, for tests and benchmarks. */
    get drawn() {
      return { from: d.from, to: d.to, spans: blocks.spanCount, plain: blocks.plain.size, top: d.top, height: d.drawnHeight };
    },
  };
}
