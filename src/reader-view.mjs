// Quirevale reader view: renders a ReaderSession in passages, with the
// contents rail, typography, the Speed clock and the device-voice Follow.
// An assembly of parts: the layout, the text's drawing, the typography, the
// device voice, the scrolling and navigation, and the frame clock.
import { mountContentsRail } from './reader/contents-rail.mjs';
import { errorText } from './base/error-text.mjs';
import { show } from './reader/reader-controls.mjs';
import { buildReaderLayout, clearReaderLayout } from './reader/reader-layout.mjs';
import { chapterIndexFor, sentenceStep } from './reader/reader-passages.mjs';
import { createTextView } from './reader/reader-text-view.mjs';
import { buildTypographyPanel, clearTypography, mountTypography } from './reader/reader-typography.mjs';
import { createDeviceVoice } from './reader/device-voice.mjs';
import { createNavigation } from './reader/reader-navigation.mjs';
import { startFrameClock } from './reader/speed-clock.mjs';

function safeCall(fn, ...args) {
  try {
    const result = fn(...args);
    if (result && typeof result.then === 'function') result.then(undefined, () => {});
  } catch {
    // host callbacks never stop the reader
  }
}

function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** Mounts the reader view on `root`; answers {destroy}. */
export function mountReader(root, options = {}) {
  const doc = root?.ownerDocument;
  if (!root || !doc || typeof root.append !== 'function') throw new TypeError('mountReader: DOM root required');
  const { session } = options ?? {};
  if (!session || !session.book || !session.state) throw new TypeError('mountReader: session required');
  const noop = () => {};
  const onBack = typeof options.onBack === 'function' ? options.onBack : noop;
  const onAppearance = typeof options.onAppearance === 'function' ? options.onAppearance : noop;
  const onChange = typeof options.onChange === 'function' ? options.onChange : noop;
  const onCover = typeof options.onCover === 'function' ? options.onCover : noop;
  const win = doc.defaultView ?? globalThis;
  const book = session.book;
  const count = book.tokens.length;
  const chapters = Array.isArray(book.chapters) ? book.chapters : [];
  const title = book.title || 'Untitled';
  const author = book.author || '';
  const storage = pageStorage();
  let destroyed = false;
  let lastKey = null;
  // The text box is measured from the first frame on, when it is laid out
  // anyway: a measure while mounting would lay the view out once more.
  let measured = false;

  const typePanel = buildTypographyPanel(doc);
  const ui = buildReaderLayout(root, book, typePanel.box);
  const textView = createTextView(book, ui);

  // ---- cover ---------------------------------------------------------------
  const coverFailed = (error) => {
    ui.cover.dataset.coverState = 'error';
    ui.cover.title = `Cover unavailable: ${errorText(error)}`;
  };
  try {
    const result = onCover(ui.cover);
    if (result && typeof result.then === 'function') result.then(undefined, coverFailed);
  } catch (error) {
    coverFailed(error);
  }

  mountTypography(root, typePanel, storage);

  const voice = createDeviceVoice({ win, session, storage, ui, onStart: () => navigation.followVoice() });
  const navigation = createNavigation({
    win,
    session,
    body: ui.body,
    pageContent: ui.pageContent,
    textView,
    voice,
    render: () => render(),
  });
  // A chapter from the contents, the select or the chapter buttons: its
  // heading at the top of the text.
  const goToChapter = (start) => {
    navigation.navigateToToken(start);
    navigation.showAtTop(start);
    navigation.noteWordPlace();
  };
  const rail = mountContentsRail(ui.contentsList, chapters, { onPick: (chapter) => goToChapter(chapter.start) });

  function renderChapter(token) {
    const chapterIndex = chapterIndexFor(chapters, token);
    if (chapters.length > 0) ui.toc.value = String(chapters[chapterIndex].start);
    rail.select(chapterIndex);
    ui.chapterPrev.disabled = chapters.length === 0 || chapterIndex === 0;
    ui.chapterNext.disabled = chapters.length === 0 || chapterIndex >= chapters.length - 1;
  }

  function render() {
    if (destroyed) return;
    const state = session.state;
    root.dataset.mode = state.mode;
    root.dataset.focus = state.focus ? 'true' : 'false';
    if (voice.speaking && !state.playing) voice.cancel();
    textView.showPassage(navigation.viewportFor(state));
    ui.titleEl.textContent = title;
    ui.authorEl.textContent = author;
    for (const [mode, b] of Object.entries(ui.modeButtons)) b.setAttribute('aria-pressed', String(mode === state.mode));
    ui.focusCheck.checked = Boolean(state.focus);
    show(ui.focusLabel, state.mode === 'follow');
    show(ui.speedBox, state.mode === 'speed');
    show(ui.followBox, state.mode === 'follow');
    ui.wpmInput.value = String(state.wpm);
    ui.wpmOut.textContent = `${state.wpm} wpm`;
    ui.rateInput.value = String(state.rate);
    ui.rateOut.textContent = `${Number(state.rate).toFixed(1)}×`;
    ui.chunkSelect.value = String(state.chunkSize);
    show(ui.playBtn, state.mode !== 'page');
    ui.playBtn.textContent = state.playing ? 'Pause' : 'Play';
    ui.playBtn.setAttribute('aria-pressed', String(Boolean(state.playing)));
    const speed = state.mode === 'speed';
    ui.prevBtn.textContent = speed ? 'Previous phrase' : 'Previous sentence';
    ui.nextBtn.textContent = speed ? 'Next phrase' : 'Next sentence';
    ui.seekInput.max = String(Math.max(0, count - 1));
    ui.seekInput.value = String(state.token);
    ui.seekOut.textContent = `${state.token + 1} / ${count}`;
    renderChapter(state.token);
    textView.renderFocal(state);
    show(ui.returnVoice, state.mode === 'follow' && navigation.browsing);
    textView.renderHighlights(state, navigation.browsing);
    textView.renderFocus(state);
    navigation.followScroll(state);
    if (measured) navigation.noteWordPlace();
    voice.render();
  }

  function notify() {
    let snapshot;
    try {
      snapshot = session.snapshot();
    } catch {
      return;
    }
    const key = JSON.stringify([snapshot.revision, snapshot.state?.token, snapshot.state?.mode]);
    if (key === lastKey) return;
    lastKey = key;
    safeCall(onChange, snapshot);
  }

  // ---- controls ------------------------------------------------------------
  ui.back.addEventListener('click', () => safeCall(onBack));
  ui.appearance.addEventListener('click', () => safeCall(onAppearance));
  for (const [mode, b] of Object.entries(ui.modeButtons)) {
    b.addEventListener('click', () => {
      voice.cancel();
      session.setMode(mode);
    });
  }
  ui.focusCheck.addEventListener('change', () => session.setFocus(ui.focusCheck.checked));
  ui.wpmInput.addEventListener('input', () => session.setWpm(Number(ui.wpmInput.value)));
  ui.chunkSelect.addEventListener('change', () => session.setChunkSize(Number(ui.chunkSelect.value)));
  ui.rateInput.addEventListener('input', () => session.setRate(Number(ui.rateInput.value)));
  ui.rateInput.addEventListener('change', () => {
    if (voice.speaking) voice.start();
  });
  ui.playBtn.addEventListener('click', () => {
    const state = session.state;
    if (state.playing) voice.stop();
    else if (state.mode === 'follow') voice.start();
    else if (state.mode === 'speed') session.play();
  });
  const stepBy = (direction) => {
    voice.cancel();
    const state = session.state;
    if (state.mode === 'speed') session.seek(state.token + direction * state.chunkSize);
    else session.seek(sentenceStep(book, state.token, direction));
  };
  ui.prevBtn.addEventListener('click', () => stepBy(-1));
  ui.nextBtn.addEventListener('click', () => stepBy(1));
  ui.seekInput.addEventListener('change', () => {
    voice.cancel();
    session.seek(Number(ui.seekInput.value));
  });
  ui.toc.addEventListener('change', () => goToChapter(Number(ui.toc.value)));
  const chapterStep = (direction) => {
    const target = chapters[chapterIndexFor(chapters, session.state.token) + direction];
    if (target) goToChapter(target.start);
  };
  ui.chapterPrev.addEventListener('click', () => chapterStep(-1));
  ui.chapterNext.addEventListener('click', () => chapterStep(1));
  ui.earlier.addEventListener('click', () => navigation.moveWindow(-1));
  ui.later.addEventListener('click', () => navigation.moveWindow(1));
  ui.returnVoice.addEventListener('click', () => navigation.returnToVoice());

  const unsubscribe = session.subscribe(() => {
    render();
    notify();
  });
  render();
  notify();
  // Laid out with the first frame, before it is painted.
  const revealNextFrame = () => win.requestAnimationFrame?.(() => {
    navigation.revealOpening();
    measured = true;
    navigation.noteWordPlace();
  });
  revealNextFrame();
  // The select's options and the rail's links come later; the select's value
  // is set once its options are there.
  ui.fillOutline(() => renderChapter(session.state.token), () => rail.start());
  const stopClock = startFrameClock(win, session);

  return {
    /** Shows `token` as an opening does: its passage, with the word in the text box. */
    reopenAt(token) {
      navigation.navigateToToken(token);
      revealNextFrame();
    },
    destroy() {
      if (destroyed) return;
      voice.destroy();
      ui.stopOutline();
      rail.destroy();
      destroyed = true;
      navigation.destroy();
      unsubscribe();
      stopClock();
      clearReaderLayout(root);
      clearTypography(root);
    },
  };
}
