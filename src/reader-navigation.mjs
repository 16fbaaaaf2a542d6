// The reader view's scrolling and navigation: which token's passage is in
// view, browsing away from the voice and back, the view's own following
// scroll in Follow (told apart from the reader's), and moves to a token, a
// passage or a chapter that resume what was playing.
import { WINDOW_TOKENS, windowFor } from './reader-passages.mjs';

const PROGRAMMATIC_SCROLL_MS = 250;
const SCROLL_SETTLE_MS = 100;
const SCROLL_IDLE_MS = 1000;
const SCROLL_MARK_CAP_MS = 10000;
const SCROLL_END_EVENTS = typeof globalThis.document !== 'undefined' && 'onscrollend' in globalThis.document;

/**
 * body: the scrolling text area; pageContent: the passage's host; textView
 * draws the passages; voice is the device voice; render() redraws the view.
 */
export function createNavigation({ win, session, body, pageContent, textView, voice, render }) {
  const count = session.book.tokens.length;
  let destroyed = false;
  let viewport = session.state.token;
  let browsing = false;
  let programmatic = false;
  let scrollTimer = null;
  let scrollMinDone = false;
  let scrollSeen = false;
  let scrollEnded = false;

  // The mark stays until the scroll has ended, never less than 250 ms: a
  // smooth scroll outlasts a fixed timer and would otherwise read as the
  // reader scrolling away. Without a scroll-end event the position is
  // watched until it stops moving.
  function clearProgrammatic() {
    clearTimeout(scrollTimer);
    scrollTimer = null;
    programmatic = false;
  }

  function markProgrammatic(target) {
    clearTimeout(scrollTimer);
    programmatic = true;
    scrollMinDone = false;
    scrollSeen = false;
    scrollEnded = false;
    const startTop = body.scrollTop;
    const startedAt = win.performance.now();
    let lastTop = startTop;
    const settle = () => {
      if (destroyed) return;
      const top = body.scrollTop;
      const elapsed = win.performance.now() - startedAt;
      const moved = scrollSeen || top !== startTop;
      // A smooth scroll may start late on a busy page: no movement yet is an
      // end only once the page had time to begin and the word is in view.
      let stopped;
      if (!moved) stopped = elapsed >= SCROLL_IDLE_MS && inView(target);
      else stopped = SCROLL_END_EVENTS ? scrollEnded : top === lastTop;
      if (stopped || elapsed > SCROLL_MARK_CAP_MS) {
        clearProgrammatic();
        return;
      }
      lastTop = top;
      scrollTimer = setTimeout(settle, SCROLL_SETTLE_MS);
    };
    scrollTimer = setTimeout(() => {
      scrollMinDone = true;
      settle();
    }, PROGRAMMATIC_SCROLL_MS);
  }

  function inView(span) {
    const box = body.getBoundingClientRect();
    const r = span.getBoundingClientRect();
    return r.top >= box.top && r.bottom <= box.bottom;
  }

  /** Keeps the spoken word in view while the voice leads in Follow. */
  function followScroll(state) {
    if (browsing || !voice.speaking || state.mode !== 'follow') return;
    const span = textView.spanOf(state.token);
    if (!span) return;
    if (!inView(span)) {
      markProgrammatic(span);
      span.scrollIntoView({ block: 'nearest' });
    }
  }

  /** The token whose passage the render shows: the session's, unless browsing. */
  function viewportFor(state) {
    if (!browsing) viewport = state.token;
    return viewport;
  }

  /** The voice takes the lead again: browsing ends at the session's token. */
  function followVoice() {
    browsing = false;
    viewport = session.state.token;
  }

  function navigateToToken(target) {
    const state = session.state;
    const resume =
      (voice.speaking && state.mode === 'follow' && state.playing) || (state.mode === 'speed' && state.playing);
    voice.cancel();
    browsing = false;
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
      return;
    }
    // Page moves the position with the passage; so do Speed and a silent
    // Follow, where the passage would otherwise snap back to the position.
    voice.cancel();
    session.seek(target);
  }

  function returnToVoice() {
    browsing = false;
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
    if (!event.isTrusted || !voice.speaking || session.state.mode !== 'follow' || browsing) return;
    if (event.type === 'scroll' && programmatic) return;
    browsing = true;
    render();
  };
  body.addEventListener('wheel', userScroll, { passive: true });
  body.addEventListener('touchstart', userScroll, { passive: true });
  body.addEventListener('scroll', userScroll, { passive: true });
  body.addEventListener('scroll', () => {
    scrollSeen = true;
  }, { passive: true });
  body.addEventListener('scrollend', () => {
    scrollEnded = true;
    if (programmatic && scrollMinDone) clearProgrammatic();
  });

  return {
    viewportFor,
    followVoice,
    followScroll,
    navigateToToken,
    moveWindow,
    returnToVoice,
    get browsing() {
      return browsing;
    },
    destroy() {
      destroyed = true;
      clearTimeout(scrollTimer);
    },
  };
}
