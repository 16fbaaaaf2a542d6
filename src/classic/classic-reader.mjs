// The classic reader: Page, Speed and Follow over one position, restored from
// and saved to the reading-state store, with chapter audio and its word timing.
// setUpReader assembles it from parts by job: the drawing
// (classic-reader-draw.mjs), the moves and pace (classic-reader-moves.mjs),
// the saves (classic-position-save.mjs), the chapter audio
// (classic-audio.mjs); the page text scrolls in its own box, drawn around
// what is on screen (classic-page-text.mjs).
import { builders } from '../dom/element.mjs';
import { errorText } from '../base/error-text.mjs';
import { cloudAccount, localBookKey } from '../cloud-account.mjs';
import { nativeProgressAdapter } from '../cloud-sync.mjs';
import { DEFAULT_CHUNK, DEFAULT_WPM, clampWord, isMode, restoredPosition } from './classic-reading.mjs';
import { chapterWordList } from './classic-words.mjs';
import { createPageText } from './classic-page-text.mjs';
import { createChapterAudio } from './classic-audio.mjs';
import {
  drawBadge, drawBookHead, drawChapterControls, drawChapterList, drawFlash, drawMode, drawProgress, readerElements,
} from './classic-reader-draw.mjs';
import { createReaderMoves } from './classic-reader-moves.mjs';
import { bookArgs, createPositionSaver } from './classic-position-save.mjs';

export { PLAYING_SAVE_INTERVAL_MS } from './classic-save-policy.mjs';

const EMPTY_WORDS = chapterWordList(null);
const SCROLL_KEYS = new Set(['PageDown', 'PageUp', 'Home', 'End', 'ArrowDown', 'ArrowUp']);
const systemClock = {
  now: () => Date.now(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (id) => clearTimeout(id),
};

export function setUpReader(invoke, { onClose = () => {}, clock = systemClock } = {}) {
  const view = readerElements(document);
  const R = {
    book: null,
    chapters: [],
    chapter: 0,
    words: EMPTY_WORDS,
    wordIndex: 0,
    mode: 'page',
    wpm: DEFAULT_WPM,
    chunk: DEFAULT_CHUNK,
    playing: false,
    savedAnchor: null,
    cloudAudioMs: 0,
    ended: false,
  };
  // Until the stored state (or its failure) is applied, nothing may be saved:
  // an early key press would otherwise overwrite the stored position with 0/0.
  const flags = { applyingCloudPosition: false, stateApplied: false, openSeq: 0 };
  const ctx = { R, view, flags, invoke, clock };

  // The chapter audio's clock moves nothing until a restored time is reached.
  ctx.chapterAudio = createChapterAudio({
    media: view.audio,
    rateWrap: view.rateWrap,
    invoke,
    onPlay: () => ctx.moves.setPlaying(true),
    onPause: () => {
      ctx.moves.setPlaying(false);
      ctx.saver.save(true);
    },
    onEnded: () => {
      ctx.moves.setPlaying(false);
      ctx.moves.endChapter();
    },
    onClock: () => ctx.moves.audioClock(),
  });
  const { chapterAudio } = ctx;
  ctx.saver = createPositionSaver({
    R,
    invoke,
    clock,
    canSave: () => R.book !== null && !flags.applyingCloudPosition && flags.stateApplied,
    audioMs: () => chapterAudio.currentMs() ?? R.cloudAudioMs,
  });
  ctx.pageText = createPageText(view.page, { onRest: () => ctx.moves.restAway(ctx.pageText.wordInViewAtRest()) });
  ctx.show = createReaderShow(ctx);
  ctx.loadAudio = () => loadAudio(ctx);
  ctx.moves = createReaderMoves(ctx);
  const book = createBookOpening(ctx, onClose);

  wireReader(view, ctx, book);
  cloudAccount.setLibrary(libraryAdapter(ctx, book.applyCloudPosition));
  return { openBook: book.openBook };
}

// What shows the state: the whole render, the text and its highlight.
function createReaderShow({ R, view, pageText, chapterAudio }) {
  let textDrawn = false;
  const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');

  function rebuildWords() {
    R.words = chapterWordList(R.chapters[R.chapter]);
    R.wordIndex = clampWord(R.wordIndex, R.words.length);
    textDrawn = false;
  }

  // A move while playing centres its word in the next frame: several moves
  // before a frame cost one scroll, and none forces a layout here.
  function highlight(scroll) {
    const follow = scroll && R.mode === 'follow';
    pageText.setCurrent(R.wordIndex, { scroll: follow, smooth: follow && !reducedMotion.matches, nextFrame: true });
  }

  // The text of the chapter: drawn anew after a chapter change or an
  // opening, else only the highlight moves. In Follow the current word is
  // centred, and so is the restored word of a book just opened (`reveal`);
  // otherwise a chapter is shown from its top, with the reader's head (`top`).
  function renderText({ top = false, reveal = false } = {}) {
    const follow = R.mode === 'follow';
    if (textDrawn) {
      pageText.fill();
      pageText.setCurrent(R.wordIndex, { scroll: follow });
      return;
    }
    pageText.show(R.words, { current: R.wordIndex });
    textDrawn = true;
    if (top) showReader();
    if (follow || reveal) pageText.setCurrent(R.wordIndex, { scroll: true });
    else pageText.toStart();
  }

  // The reader fills the window and its text scrolls in its own box: the
  // window is brought back to the reader's head when it was moved off it.
  function showReader() {
    const r = view.readerView.getBoundingClientRect();
    if (r.top < -0.5 || (r.top > 0.5 && r.bottom > window.innerHeight && r.height <= window.innerHeight + 1)) {
      window.scrollBy(0, r.top);
    }
  }

  // Keys reach the text box when the focus is in it: after an opening, and
  // at the first scroll key pressed while the focus is elsewhere on the page.
  function focusText() {
    if (!view.page.hidden && !view.page.contains(document.activeElement)) view.page.focus({ preventScroll: true });
  }

  function render({ top = false, reveal = false } = {}) {
    drawMode(view, R);
    if (R.mode === 'speed') drawFlash(view, R);
    else renderText({ top, reveal });
    drawBadge(view, R, chapterAudio);
    drawChapterControls(view, R);
    drawProgress(view, R);
  }

  return {
    rebuildWords,
    highlight,
    render,
    showReader,
    focusText,
    reducedMotion,
    /** The text drawn stays (a cloud position in the same chapter). */
    keepText(keep) {
      textDrawn = keep;
    },
    get textDrawn() {
      return textDrawn;
    },
  };
}

async function loadAudio({ R, view, chapterAudio }) {
  if (!R.book) return;
  if (!R.book.audio) {
    chapterAudio.hide();
    return;
  }
  if (chapterAudio.isLoadedFor(R.chapter)) return;
  const { book, chapter } = R;
  // A late answer for another book, chapter or mode is dropped.
  const loaded = await chapterAudio.load({
    ...bookArgs(book),
    chapter,
    chapterCount: R.chapters.length,
    startMs: R.cloudAudioMs,
    rate: Number(view.rate.value) || 1,
    isCurrent: () => R.book === book && R.chapter === chapter && R.mode === 'follow',
  });
  if (loaded) drawBadge(view, R, chapterAudio);
}

// Opening and closing a book, and a position the cloud sync applies.
function createBookOpening(ctx, onClose) {
  const { R, view, flags, invoke, chapterAudio, pageText, show, saver, moves } = ctx;
  const { el } = builders(document);

  function resetReader(book) {
    moves.stopPace();
    saver.reset();
    chapterAudio.release();
    Object.assign(R, {
      book, chapters: [], chapter: 0, words: EMPTY_WORDS, wordIndex: 0, mode: 'page',
      savedAnchor: null, cloudAudioMs: 0, ended: false,
    });
    pageText.clear();
    show.keepText(false);
    moves.setPlaying(false);
    flags.stateApplied = false;
    flags.openSeq += 1;
  }

  function showOpening(book) {
    drawBookHead(view, book);
    // The previous book's chapters go at once, so a failed open never shows them.
    view.chapSelect.replaceChildren();
    drawChapterControls(view, R);
    view.progress.textContent = '';
    view.rsvpProgress.textContent = '';
    view.display.replaceChildren();
    view.libraryView.hidden = true;
    view.readerView.hidden = false;
    view.readerView.scrollIntoView({ block: 'start' });
  }

  async function openBook(book) {
    resetReader(book);
    const seq = flags.openSeq;
    showOpening(book);
    let chapters;
    try {
      chapters = await invoke('get_book_chapters', bookArgs(book));
    } catch (e) {
      if (seq !== flags.openSeq) return;
      R.chapters = [];
      drawChapterControls(view, R);
      view.page.replaceChildren(el('p', 'reader-para empty', `Could not open this book: ${errorText(e)}`));
      return;
    }
    if (seq !== flags.openSeq) return;
    R.chapters = Array.isArray(chapters) ? chapters : [];
    drawChapterList(view, R.chapters);

    let state = null;
    try {
      state = await invoke('get_reading_state', bookArgs(book));
    } catch {
      state = null;
    }
    if (seq !== flags.openSeq) return;
    const restored = restoredPosition(state, R.chapters.length);
    if (restored) {
      R.savedAnchor = restored.anchor;
      R.cloudAudioMs = restored.audioMs;
      R.chapter = restored.chapter;
      R.wordIndex = restored.wordIndex;
      if (restored.mode) R.mode = restored.mode;
    }
    flags.stateApplied = true;
    show.rebuildWords();
    show.render({ reveal: true });
    if (R.mode !== 'speed') show.focusText();
    if (R.mode === 'follow') ctx.loadAudio();
  }

  function closeBook() {
    if (!R.book) return;
    moves.pause();
    saver.save(true);
    saver.cancel();
    chapterAudio.release();
    pageText.clear();
    view.readerView.hidden = true;
    view.libraryView.hidden = false;
    onClose();
    R.book = null;
    flags.stateApplied = false;
    flags.openSeq += 1;
  }

  function applyCloudPosition(anchor) {
    flags.applyingCloudPosition = true;
    try {
      moves.stopPace();
      saver.cancel();
      if (chapterAudio.loaded && !chapterAudio.paused) chapterAudio.pause();
      moves.setPlaying(false);
      const last = Math.max(0, R.chapters.length - 1);
      const chapter = Math.min(Math.max(0, Math.trunc(Number(anchor.chapter) || 0)), last);
      const changed = chapter !== R.chapter;
      R.chapter = chapter;
      R.wordIndex = Math.max(0, Math.trunc(Number(anchor.word_index) || 0));
      if (isMode(anchor.mode)) R.mode = anchor.mode;
      const saved = { ...anchor };
      delete saved.revision;
      R.savedAnchor = saved;
      R.cloudAudioMs = Math.max(0, Math.trunc(Number(anchor.audio_ms) || 0));
      const sameChapter = !changed && show.textDrawn;
      show.rebuildWords();
      show.keepText(sameChapter);
      if (chapterAudio.loaded) {
        if (changed) chapterAudio.release();
        else chapterAudio.restoreTo(R.cloudAudioMs);
      }
      show.render();
    } finally {
      flags.applyingCloudPosition = false;
    }
  }

  return { openBook, closeBook, applyCloudPosition };
}

// The cloud account's view of the library: the open book's position is saved
// before it is read, and a newer one the store accepted is applied at once.
function libraryAdapter({ R, invoke, saver }, applyCloudPosition) {
  const progressStore = nativeProgressAdapter(invoke);
  const isOpenBook = (book) => R.book !== null && localBookKey(R.book) === localBookKey(book);
  return {
    async getBooks() {
      await saver.save(true);
      return invoke('list_books');
    },
    async readProgress(book) {
      if (isOpenBook(book)) await saver.save(true);
      return progressStore.readProgress(book);
    },
    async writeProgress(book, anchor) {
      await progressStore.writeProgress(book, anchor);
      const stored = await progressStore.readProgress(book);
      if (isOpenBook(book) && stored && stored.updated_at === anchor.updated_at) applyCloudPosition(anchor);
    },
  };
}

// The controls, the keys, the word clicks and leaving the page.
function wireReader(view, { R, pageText, show, moves, saver }, book) {
  function onKey(event) {
    if (!R.book || view.readerView.hidden) return;
    const focus = document.activeElement;
    if (focus && ['INPUT', 'SELECT', 'TEXTAREA'].includes(focus.tagName)) return;
    // A text box swapped out of the page (a benchmark's static copy) keeps its keys.
    if (SCROLL_KEYS.has(event.key) && !view.page.isConnected) return;
    if (SCROLL_KEYS.has(event.key) && R.mode !== 'speed' && !event.altKey && !event.ctrlKey && !event.metaKey) {
      show.showReader();
      // Every scroll key is the text's own, also with the focus in the box:
      // quick presses then add up, where the browser's own would start each
      // from where the last one had got to. Home and End jump at once: an
      // animated jump would aim at the end the box had when it started.
      show.focusText();
      if (pageText.scrollByKey(event.key, { smooth: !show.reducedMotion.matches })) event.preventDefault();
      return;
    }
    if (event.key === 'ArrowRight') moves.stepWord(1);
    else if (event.key === 'ArrowLeft') moves.stepWord(-1);
    else if (event.key === ' ' || event.code === 'Space') {
      event.preventDefault();
      moves.toggleTransport();
    }
  }

  view.back.addEventListener('click', book.closeBook);
  for (const [mode, button] of Object.entries(view.modes)) button.addEventListener('click', () => moves.setMode(mode));
  view.chapPrev.addEventListener('click', () => moves.goToChapter(R.chapter - 1));
  view.chapNext.addEventListener('click', () => moves.goToChapter(R.chapter + 1));
  view.chapSelect.addEventListener('change', (e) => moves.goToChapter(e.target.value));
  view.transport.addEventListener('click', moves.toggleTransport);
  view.wpm.addEventListener('input', (e) => moves.setWpm(e.target.value));
  for (const preset of view.presets) preset.addEventListener('click', () => moves.setWpm(preset.dataset.wpm));
  view.chunk.addEventListener('change', (e) => moves.setChunk(e.target.value));
  view.rate.addEventListener('change', (e) => moves.setRate(e.target.value));
  view.page.addEventListener('click', (e) => {
    const span = e.target instanceof Element ? e.target.closest('.w') : null;
    if (span && R.book) moves.clickWord(Number(span.dataset.i));
  });
  document.addEventListener('keydown', onKey);
  window.addEventListener('pagehide', saver.leave);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') saver.leave();
  });
}
