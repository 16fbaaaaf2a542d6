// The reader view's scrolling and navigation: which token's passage is in
// view, browsing away from the voice and back, the view's own following
// scroll in Follow (told apart from the reader's), and moves to a token, a
// passage or a chapter that resume what was playing.
import { WINDOW_TOKENS, windowFor } from './reader-passages.mjs';

// Keys that scroll the box where it, or the page, has the focus.
const SCROLL_KEYS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', ' ']);

// Where scrolling an element into view with the nearest alignment leaves the
// box's scrollTop: the edge of the element that lies out of view is brought
// to the box's edge on that side (the top edge when the element is taller
// than the box and lies below it), clamped to the scroll range.
export function nearestScrollTop({ scrollTop, maxTop, boxTop, boxBottom, top, bottom }) {
  const above = top < boxTop;
  const below = bottom > boxBottom;
  if (above === below) return scrollTop;
  const taller = bottom - top > boxBottom - boxTop;
  const shift = above !== taller ? top - boxTop : bottom - boxBottom;
  return Math.min(Math.max(0, scrollTop + shift), Math.max(0, maxTop));
}

// The view's own following scroll, told apart from the reader's by where it
// takes the box, not by how long it takes: a slow machine may start a smooth
// scroll late and deliver its events (and an earlier scroll's end) long
// after any timer. A scroll position on the way from the start to the
// target, or at the target, is the view's own; each such position narrows
// the way left, so the reader scrolling back during the flight is seen.
const SCROLL_SLACK_PX = 1;

export function createOwnScroll() {
  let lo = null;
  let hi = null;
  let target = null;
  return {
    /** The view starts scrolling the box from `start` to `to`. */
    begin(start, to) {
      // Taken up mid-flight, the box may already be past `start` on its way
      // to the earlier target.
      const from = target === null ? [start] : [start, target];
      lo = Math.min(to, ...from);
      hi = Math.max(to, ...from);
      target = to;
    },
    /** Whether the box at `top` is where the view's own scroll puts it. */
    owns(top) {
      if (target === null || top < lo - SCROLL_SLACK_PX || top > hi + SCROLL_SLACK_PX) return false;
      lo = Math.min(top, target);
      hi = Math.max(top, target);
      return true;
    },
    forget() {
      lo = hi = target = null;
    },
  };
}

/**
 * Keeps the current word in view over a resize of the text's box (the
 * window, the transport or the contents moving): a word in view before is
 * centred again once out of it. Its place is noted as the box scrolls, at
 * the size the box had then, so a scroll the resize itself makes (the box's
 * end clamped) is not taken for the reader's. `word()` answers the current
 * word's span or none; `inView` and `centre` test and scroll a span.
 */
export function keepWordOverResize({ win, body, word, inView, centre }) {
  const sizeOf = () => `${body.clientWidth}x${body.clientHeight}`;
  const shown = (span) => Boolean(span) && span.getClientRects().length > 0;
  // The box is first measured by the first note, not when this starts: the
  // view is then laid out once, with its text, not also before it.
  let noted = null;
  let wordInView = true;
  function note() {
    const size = sizeOf();
    if (noted === null) noted = size;
    else if (size !== noted) return;
    const span = word();
    wordInView = shown(span) && inView(span);
  }
  function resized() {
    const size = sizeOf();
    if (size === noted) return;
    const measured = noted !== null;
    noted = size;
    const span = word();
    if (measured && wordInView && shown(span) && !inView(span)) centre(span);
    note();
  }
  body.addEventListener('scroll', note, { passive: true });
  const observer = typeof win.ResizeObserver === 'function' ? new win.ResizeObserver(resized) : null;
  observer?.observe(body);
  return {
    note,
    stop() {
      body.removeEventListener('scroll', note);
      observer?.disconnect();
    },
  };
}

/**
 * body: the scrolling text area; pageContent: the passage's host; textView
 * draws the passages; voice is the device voice; render() redraws the view.
 */
export function createNavigation({ win, session, body, pageContent, textView, voice, render }) {
  const count = session.book.tokens.length;
  let destroyed = false;
  let viewport = session.state.token;
  let browsing = false;
  const ownScroll = createOwnScroll();
  // A scroll of the box is the reader's only after the reader's own input
  // that can scroll it: a key (until the view scrolls the box itself) or a
  // press in the box (until it is let go). A box moved by no input (the
  // layout changed under the view's own scroll, a font arrived on a late
  // frame, a scroll anchored) is never taken for the reader's. Not the box's
  // rest: on a busy page an earlier scroll's end comes after the next key.
  let keyInput = false;
  let pressInput = false;
  const doc = body.ownerDocument;

  const bar = body.querySelector('.reader-window-nav');

  // The box's visible text (inside its borders, below the passage bar, which
  // stays at the box's top) in the page's coordinates.
  function visibleBox() {
    const top = body.getBoundingClientRect().top + body.clientTop;
    const below = bar ? bar.getBoundingClientRect().bottom : top;
    return { top: Math.max(top, below), bottom: top + body.clientHeight };
  }

  function inView(span) {
    const box = visibleBox();
    const r = span.getBoundingClientRect();
    return r.top >= box.top && r.bottom <= box.bottom;
  }

  const clampTop = (top) => Math.min(Math.max(0, top), Math.max(0, body.scrollHeight - body.clientHeight));

  /** Keeps the spoken word in view while the voice leads in Follow. */
  function followScroll(state) {
    if (browsing || !voice.speaking || state.mode !== 'follow') return;
    const span = textView.spanOf(state.token);
    if (!span) return;
    if (!inView(span)) {
      const box = visibleBox();
      const r = span.getBoundingClientRect();
      const scrollTop = body.scrollTop;
      keyInput = false;
      const to = nearestScrollTop({
        scrollTop,
        maxTop: body.scrollHeight - body.clientHeight,
        boxTop: box.top,
        boxBottom: box.bottom,
        top: r.top,
        bottom: r.bottom,
      });
      ownScroll.begin(scrollTop, to);
      // Not scrollIntoView: it would put a word above the box under the
      // passage bar, which stays at the box's top.
      body.scrollTo({ top: to });
    }
  }

  /**
   * At opening, the session's word in view: centred in the box when the
   * passage's first screen does not hold it, as a word deep in a passage
   * otherwise opens below the fold. A word not laid out (hidden) is left.
   */
  function revealOpening() {
    const span = textView.spanOf(session.state.token);
    if (destroyed || !span || span.getClientRects().length === 0 || inView(span)) return;
    centre(span);
  }

  function centre(span) {
    const box = visibleBox();
    const r = span.getBoundingClientRect();
    body.scrollTo({ top: clampTop(body.scrollTop + (r.top + r.bottom - box.top - box.bottom) / 2), behavior: 'instant' });
  }

  /**
   * A chapter or passage reached from the contents or the passage bar: its
   * first word's paragraph (the heading) at the top of the text, below the
   * passage bar. The passage it lies in may start many lines before it.
   */
  function showAtTop(token) {
    const span = textView.spanOf(token);
    if (destroyed || !span || span.getClientRects().length === 0) return;
    const line = span.closest('.reader-para') ?? span;
    const barHeight = bar && bar.getClientRects().length > 0 ? bar.getBoundingClientRect().height : 0;
    // The bar is in the flow at the box's top and held there once scrolled:
    // the text's top is the box's top plus the bar, wherever the box stands.
    const boxTop = body.getBoundingClientRect().top + body.clientTop;
    const top = body.scrollTop + line.getBoundingClientRect().top - boxTop - barHeight;
    // A heading near the passage's end has too little text under it to
    // reach the top: room is made below the text, until the passage changes.
    const short = top - (body.scrollHeight - body.clientHeight);
    if (short > 0) pageContent.style.paddingBottom = `${Math.ceil(short)}px`;
    body.scrollTo({ top: clampTop(top), behavior: 'instant' });
  }

  const resizes = keepWordOverResize({
    win,
    body,
    word: () => (destroyed ? null : textView.spanOf(session.state.token)),
    inView,
    centre,
  });
  const noteWordPlace = () => resizes.note();

  /** The token whose passage the render shows: the session's, unless browsing. */
  function viewportFor(state) {
    if (!browsing) viewport = state.token;
    return viewport;
  }

  /** The voice takes the lead again: browsing ends at the session's token. */
  function followVoice() {
    browsing = false;
    keyInput = false;
    viewport = session.state.token;
  }

  function navigateToToken(target) {
    const state = session.state;
    const resume =
      (voice.speaking && state.mode === 'follow' && state.playing) || (state.mode === 'speed' && state.playing);
    voice.cancel();
    browsing = false;
    keyInput = false;
    viewport = target;
    textView.rebuild();
    session.seek(target);
    if (resume) {
      if (session.state.mode === 'follow') voice.start();
      else session.play();
    }
  }

  function moveWindow(direction) {
    const { start, end } = windowFor(viewport, count);
    const target = direction < 0 ? Math.max(0, start - WINDOW_TOKENS) : Math.min(end, Math.max(0, count - 1));
    viewport = target;
    textView.rebuild();
    if (session.state.mode === 'follow' && voice.speaking) {
      browsing = true;
      render();
    } else {
      // Page moves the position with the passage; so do Speed and a silent
      // Follow, where the passage would otherwise snap back to the position.
      voice.cancel();
      session.seek(target);
    }
    // The new passage from its start, not at the old one's scroll offset.
    showAtTop(target);
    noteWordPlace();
  }

  function returnToVoice() {
    browsing = false;
    keyInput = false;
    viewport = session.state.token;
    textView.rebuild();
    render();
  }

  function tokenFromEvent(event) {
    const span = event.target?.closest?.('.reader-tok');
    if (!span || !pageContent.contains(span)) return null;
    const i = Number(span.dataset.i);
    return Number.isInteger(i) ? i : null;
  }

  function goToTokenAndFocus(i) {
    navigateToToken(i);
    textView.spanOf(i)?.focus({ preventScroll: true });
  }

  pageContent.addEventListener('click', (event) => {
    const i = tokenFromEvent(event);
    if (i === null) return;
    const selection = win.getSelection?.();
    if (selection && String(selection) !== '') return;
    goToTokenAndFocus(i);
  });
  pageContent.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    const i = tokenFromEvent(event);
    if (i === null) return;
    event.preventDefault();
    goToTokenAndFocus(i);
  });

  const userScroll = (event) => {
    if (destroyed || !event.isTrusted || !voice.speaking || session.state.mode !== 'follow' || browsing) return;
    // Every position is seen, so the way left to the view's own scroll narrows.
    if (event.type === 'scroll' && (ownScroll.owns(body.scrollTop) || !(keyInput || pressInput))) return;
    ownScroll.forget();
    keyInput = false;
    browsing = true;
    render();
  };
  // Heard after the view's own key handling: a key it took scrolls nothing.
  const scrollKey = (event) => {
    if (!event.isTrusted || event.defaultPrevented) return;
    const target = event.target;
    const inBox = target === doc.body || target === doc.documentElement || body.contains(target);
    // Tab from anywhere may bring a word of the box into view.
    if (event.key === 'Tab' || (inBox && SCROLL_KEYS.has(event.key))) keyInput = true;
  };
  // A press on the box's scroll bar, or a drag that scrolls it.
  const press = (event) => {
    if (event.isTrusted) pressInput = event.type === 'pointerdown';
  };
  body.addEventListener('wheel', userScroll, { passive: true });
  body.addEventListener('touchstart', userScroll, { passive: true });
  body.addEventListener('scroll', userScroll, { passive: true });
  body.addEventListener('pointerdown', press, { passive: true });
  win.addEventListener('pointerup', press, { passive: true });
  win.addEventListener('pointercancel', press, { passive: true });
  win.addEventListener('keydown', scrollKey);

  return {
    viewportFor,
    followVoice,
    followScroll,
    revealOpening,
    showAtTop,
    noteWordPlace,
    navigateToToken,
    moveWindow,
    returnToVoice,
    get browsing() {
      return browsing;
    },
    destroy() {
      destroyed = true;
      ownScroll.forget();
      resizes.stop();
      win.removeEventListener('keydown', scrollKey);
      win.removeEventListener('pointerup', press);
      win.removeEventListener('pointercancel', press);
    },
  };
}
