// The classic reader: Page, Speed and Follow over one position, restored from
// and saved to the reading-state store, with chapter audio and its word timing.
// The page text scrolls in its own box, drawn around what is on screen
// (classic-page-text.mjs).
import { element } from './element.mjs';
import { errorText } from './error-text.mjs';
import { cloudAccount, localBookKey } from './cloud-account.mjs';
import { nativeProgressAdapter } from './cloud-sync.mjs';
import { samePosition } from './reader-cloud-progress.mjs';
import {
  SAVE_DISTANCE, chapterLabel, clampSlider, clampWord, dwell, flashAt, isMode, normalizeChunk, normalizeWpm,
  positionRecord, progressText, rateForWpm, restoredPosition, seekTimeForWord, wordAtFraction, wordAtTime, wpmForRate,
} from './classic-reading.mjs';
import { chapterWordList } from './classic-words.mjs';
import { createPageText } from './classic-page-text.mjs';
import { createChapterAudio } from './classic-audio.mjs';

// While playing, a stream of moves saves at most this often.
export const PLAYING_SAVE_INTERVAL_MS = 5000;

const $ = (id) => document.getElementById(id);
const el = (tag, className, text) => element(document, tag, className, text);
const bookArgs = (book) => ({ authorDir: book.author_dir, titleDir: book.title_dir });
const setText = (node, text) => {
  if (node.textContent !== text) node.textContent = text;
};
const EMPTY_WORDS = chapterWordList(null);
const SCROLL_KEYS = new Set(['PageDown', 'PageUp', 'Home', 'End', 'ArrowDown', 'ArrowUp']);

export function setUpReader(invoke, { onClose = () => {} } = {}) {
  const progressStore = nativeProgressAdapter(invoke);
  const pageText = createPageText($('reader-page'));

  const R = {
    book: null,
    chapters: [],
    chapter: 0,
    words: EMPTY_WORDS,
    wordIndex: 0,
    mode: 'page',
    wpm: 400,
    chunk: 3,
    playing: false,
    timer: null,
    lastSavedWord: -1,
    savedAnchor: null,
    cloudAudioMs: 0,
    ended: false,
  };
  let applyingCloudPosition = false;
  // Until the stored state (or its failure) is applied, nothing may be saved:
  // an early key press would otherwise overwrite the stored position with 0/0.
  let stateApplied = false;
  let textDrawn = false;
  let openSeq = 0;
  let saveChain = Promise.resolve();
  let lastSaveAt = -Infinity;
  let trailingSave = null;

  // The chapter audio's clock moves nothing until a restored time is reached.
  const chapterAudio = createChapterAudio({
    media: $('reader-audio'),
    rateWrap: $('rate-wrap'),
    invoke,
    onPlay: () => setPlaying(true),
    onPause: () => {
      setPlaying(false);
      save(true);
    },
    onEnded: () => {
      setPlaying(false);
      endChapter();
    },
    onClock: () => audioClock(),
  });
  const hasAudio = () => chapterAudio.loaded;
  const lastWord = () => Math.max(0, R.words.length - 1);
  const isOpenBook = (book) => R.book !== null && localBookKey(R.book) === localBookKey(book);
  const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');

  function rebuildWords() {
    R.words = chapterWordList(R.chapters[R.chapter]);
    R.wordIndex = clampWord(R.wordIndex, R.words.length);
    textDrawn = false;
  }

  function setPlaying(playing) {
    R.playing = playing;
    $('transport').textContent = playing ? 'Pause' : 'Play';
  }

  function stopTimer() {
    if (R.timer !== null) clearTimeout(R.timer);
    R.timer = null;
  }

  function renderProgress() {
    const text = progressText({
      chapter: R.chapter, chapters: R.chapters, wordIndex: R.wordIndex, wordCount: R.words.length, ended: R.ended,
    });
    setText($('reader-progress'), text);
    if (R.mode === 'speed') setText($('rsvp-progress'), text);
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
    const r = $('reader-view').getBoundingClientRect();
    if (r.top < -0.5 || (r.top > 0.5 && r.bottom > window.innerHeight && r.height <= window.innerHeight + 1)) {
      window.scrollBy(0, r.top);
    }
  }

  // Keys reach the text box when the focus is in it: after an opening, and
  // at the first scroll key pressed while the focus is elsewhere on the page.
  function focusText() {
    const box = $('reader-page');
    if (!box.hidden && !box.contains(document.activeElement)) box.focus({ preventScroll: true });
  }

  function renderFlash() {
    const display = $('rsvp-display');
    const flash = flashAt(R.words, R.wordIndex, R.chunk);
    if (!flash) {
      display.replaceChildren('—');
      return;
    }
    const parts = [];
    flash.words.forEach((word, i) => {
      if (i > 0) parts.push(' ');
      if (i === flash.focal) {
        const focal = el('span', 'rsvp-focal');
        focal.append(flash.before, el('span', 'orp', flash.letter), flash.after);
        parts.push(focal);
      } else {
        parts.push(el('span', 'rsvp-word', word));
      }
    });
    display.replaceChildren(...parts);
  }

  function renderBadge() {
    const badge = $('follow-badge');
    const line = $('follow-status');
    if (R.mode !== 'follow') {
      badge.textContent = '';
      badge.className = 'follow-badge';
      delete badge.dataset.grade;
      line.textContent = R.mode === 'speed' ? 'Speed reader — no audio, paced by WPM.' : '';
      return;
    }
    const grade = hasAudio() && chapterAudio.timing ? 'word' : 'estimated';
    badge.className = `follow-badge grade-${grade}`;
    badge.dataset.grade = grade;
    if (grade === 'word') {
      badge.textContent = 'Word timing · narration sidecar';
      line.textContent = 'Highlight follows the narration timing file.';
      return;
    }
    badge.textContent = 'Estimated highlighting — no narration timing';
    if (hasAudio()) line.textContent = 'Highlight is estimated from playback position.';
    else if (!R.book?.audio) line.textContent = 'No audiobook for this book; highlight is paced by WPM.';
    else line.textContent = 'Highlight is paced by WPM.';
  }

  // Without chapters (a failed or pending open) no chapter control can act.
  function renderChapterControls() {
    const none = R.chapters.length === 0;
    $('chap-label').textContent = chapterLabel(R.chapter, R.chapters);
    if (!none) $('chap-select').value = String(R.chapter);
    $('chap-select').disabled = none;
    $('chap-prev').disabled = none || R.chapter <= 0;
    $('chap-next').disabled = none || R.chapter >= R.chapters.length - 1;
  }

  function render({ top = false, reveal = false } = {}) {
    $('reader-speed').hidden = R.mode !== 'speed';
    $('reader-page').hidden = R.mode === 'speed';
    $('transport').hidden = R.mode === 'page';
    for (const mode of ['page', 'speed', 'follow']) {
      const button = $(`mode-${mode}`);
      button.classList.toggle('active', mode === R.mode);
      button.setAttribute('aria-selected', String(mode === R.mode));
    }
    if (R.mode === 'speed') renderFlash();
    else renderText({ top, reveal });
    renderBadge();
    renderChapterControls();
    renderProgress();
  }

  function currentAudioMs() {
    return chapterAudio.currentMs() ?? R.cloudAudioMs;
  }

  function cancelTrailingSave() {
    if (trailingSave !== null) clearTimeout(trailingSave);
    trailingSave = null;
  }

  /** Saves the position; resolves once this save (and every earlier one) is done. */
  function save(force) {
    if (!R.book || applyingCloudPosition || !stateApplied) return saveChain;
    if (!force && Math.abs(R.wordIndex - R.lastSavedWord) < SAVE_DISTANCE) return saveChain;
    const now = Date.now();
    if (!force && R.playing && now - lastSaveAt < PLAYING_SAVE_INTERVAL_MS) {
      // The position moved far enough, but a save was made just now: this one
      // waits, and carries wherever the position is by then.
      trailingSave ??= setTimeout(() => {
        trailingSave = null;
        save(false);
      }, lastSaveAt + PLAYING_SAVE_INTERVAL_MS - now);
      return saveChain;
    }
    cancelTrailingSave();
    lastSaveAt = now;
    R.lastSavedWord = R.wordIndex;
    const record = positionRecord(
      { chapter: R.chapter, wordIndex: R.wordIndex, mode: R.mode, audioMs: currentAudioMs() },
      R.savedAnchor, now, samePosition,
    );
    if (!samePosition(record, R.savedAnchor)) cloudAccount.markDirty(R.book);
    R.savedAnchor = record;
    const args = {
      ...bookArgs(R.book), chapter: record.chapter, wordIndex: record.word_index, mode: record.mode,
      updatedAt: record.updated_at, audioMs: record.audio_ms,
    };
    // One save at a time, in the order made: two saves with the same updated_at
    // (a mode change) must reach the store in that order.
    saveChain = saveChain.then(() => invoke('save_reading_state', args)).catch(() => {});
    return saveChain;
  }

  function movedSinceSave() {
    const saved = R.savedAnchor;
    if (!saved) return R.chapter !== 0 || R.wordIndex !== 0;
    return saved.chapter !== R.chapter || saved.word_index !== R.wordIndex || saved.mode !== R.mode;
  }

  async function loadAudio() {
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
      rate: Number($('rate').value) || 1,
      isCurrent: () => R.book === book && R.chapter === chapter && R.mode === 'follow',
    });
    if (loaded) renderBadge();
  }

  function startSpeed() {
    if (R.ended && R.wordIndex >= lastWord()) R.wordIndex = 0;
    R.ended = false;
    setPlaying(true);
    renderFlash();
    renderProgress();
    scheduleSpeed();
  }

  function scheduleSpeed() {
    const remaining = R.words.length - R.wordIndex;
    if (remaining <= 0) {
      endChapter();
      return;
    }
    R.timer = setTimeout(speedStep, dwell(Math.min(R.chunk, remaining), R.wpm));
  }

  function speedStep() {
    R.timer = null;
    R.wordIndex += R.chunk;
    if (R.wordIndex >= R.words.length) {
      R.wordIndex = lastWord();
      renderFlash();
      endChapter();
      return;
    }
    renderFlash();
    renderProgress();
    save(false);
    scheduleSpeed();
  }

  function startFollowPace() {
    if (R.ended && R.wordIndex >= lastWord()) R.wordIndex = 0;
    R.ended = false;
    setPlaying(true);
    if (R.wordIndex >= R.words.length - 1) {
      endChapter();
      return;
    }
    R.timer = setTimeout(followStep, dwell(1, R.wpm));
  }

  function followStep() {
    R.timer = null;
    R.wordIndex += 1;
    highlight(true);
    renderProgress();
    save(false);
    if (R.wordIndex >= R.words.length - 1) {
      endChapter();
      return;
    }
    R.timer = setTimeout(followStep, dwell(1, R.wpm));
  }

  function endChapter() {
    stopTimer();
    setPlaying(false);
    R.ended = true;
    renderProgress();
    if (R.mode === 'speed') renderFlash();
    save(true);
    if ($('auto-advance').checked && R.chapter < R.chapters.length - 1) {
      const wasSpeed = R.mode === 'speed';
      goToChapter(R.chapter + 1);
      if (wasSpeed) startSpeed();
    }
  }

  function pause() {
    stopTimer();
    if (R.mode === 'follow' && hasAudio() && !chapterAudio.paused) chapterAudio.pause();
    setPlaying(false);
    save(true);
  }

  function toggleTransport() {
    if (R.mode === 'speed') {
      if (R.playing) pause();
      else startSpeed();
    } else if (R.mode === 'follow') {
      if (hasAudio()) {
        if (chapterAudio.paused) chapterAudio.play();
        else chapterAudio.pause();
      } else if (R.playing) {
        pause();
      } else {
        startFollowPace();
      }
    }
  }

  function setMode(mode) {
    if (!R.book || !isMode(mode)) return;
    if (mode !== R.mode) pause();
    R.mode = mode;
    R.ended = false;
    render();
    if (mode === 'follow') loadAudio();
    save(true);
  }

  function goToChapter(target) {
    if (!R.book || R.chapters.length === 0) return;
    const chapter = Math.min(Math.max(0, Math.trunc(Number(target) || 0)), R.chapters.length - 1);
    pause();
    R.chapter = chapter;
    R.cloudAudioMs = 0;
    R.wordIndex = 0;
    R.ended = false;
    R.lastSavedWord = -1;
    rebuildWords();
    chapterAudio.release();
    render({ top: true });
    if (R.mode === 'follow') loadAudio();
    save(true);
  }

  function clickWord(index) {
    R.ended = false;
    R.wordIndex = clampWord(index, R.words.length);
    if (R.mode === 'follow' && hasAudio()) {
      const { timing, duration } = chapterAudio;
      if (timing) {
        // A word without timing seeks to the last timed word before it, so the
        // audio clock cannot carry the highlight past the clicked word.
        chapterAudio.seek(seekTimeForWord(timing, R.wordIndex));
      } else if (Number.isFinite(duration) && R.words.length > 0) {
        chapterAudio.seek((R.wordIndex / R.words.length) * duration);
      }
    }
    highlight(false);
    renderProgress();
    save(false);
  }

  function stepWord(delta) {
    R.wordIndex = clampWord(R.wordIndex + delta, R.words.length);
    if (R.mode === 'speed') renderFlash();
    else highlight(false);
    renderProgress();
  }

  function audioClock() {
    if (!R.book || R.mode !== 'follow' || R.words.length === 0 || !hasAudio()) return;
    const { timing, time, duration } = chapterAudio;
    const word = timing ? wordAtTime(timing, time, R.words.length) : wordAtFraction(time, duration, R.words.length);
    if (word === null || word === R.wordIndex) return;
    R.wordIndex = word;
    R.ended = false;
    highlight(R.playing);
    renderProgress();
    save(false);
  }

  function setWpm(value) {
    R.wpm = normalizeWpm(value);
    $('wpm').value = String(R.wpm);
    $('wpm-val').textContent = `${R.wpm} WPM`;
    const followingAudio = R.mode === 'follow' && hasAudio();
    if (R.playing && !followingAudio) pause();
    if (followingAudio) {
      const { rate, nearest } = rateForWpm(R.wpm);
      chapterAudio.rate = rate;
      $('rate').value = String(nearest);
    }
  }

  function setChunk(value) {
    R.chunk = normalizeChunk(value);
    $('chunk').value = String(R.chunk);
    if (R.playing) pause();
    if (R.mode === 'speed') renderFlash();
  }

  function setRate(value) {
    const rate = Number(value);
    if (!Number.isFinite(rate) || rate <= 0) return;
    chapterAudio.rate = rate;
    R.wpm = wpmForRate(rate);
    $('wpm').value = String(clampSlider(R.wpm));
    $('wpm-val').textContent = `${R.wpm} WPM`;
  }

  function resetReader(book) {
    stopTimer();
    cancelTrailingSave();
    chapterAudio.release();
    Object.assign(R, {
      book, chapters: [], chapter: 0, words: EMPTY_WORDS, wordIndex: 0, mode: 'page',
      lastSavedWord: -1, savedAnchor: null, cloudAudioMs: 0, ended: false,
    });
    pageText.clear();
    textDrawn = false;
    setPlaying(false);
    stateApplied = false;
    lastSaveAt = -Infinity;
    openSeq += 1;
  }

  async function openBook(book) {
    resetReader(book);
    const seq = openSeq;
    $('reader-title').textContent = book.title;
    $('reader-author').textContent = book.author;
    // The previous book's chapters go at once, so a failed open never shows them.
    $('chap-select').replaceChildren();
    renderChapterControls();
    $('reader-progress').textContent = '';
    $('rsvp-progress').textContent = '';
    $('rsvp-display').replaceChildren();
    $('library-view').hidden = true;
    $('reader-view').hidden = false;
    $('reader-view').scrollIntoView({ block: 'start' });

    let chapters;
    try {
      chapters = await invoke('get_book_chapters', bookArgs(book));
    } catch (e) {
      if (seq !== openSeq) return;
      R.chapters = [];
      renderChapterControls();
      $('reader-page').replaceChildren(el('p', 'reader-para empty', `Could not open this book: ${errorText(e)}`));
      return;
    }
    if (seq !== openSeq) return;
    R.chapters = Array.isArray(chapters) ? chapters : [];
    $('chap-select').replaceChildren(...R.chapters.map((c, i) => {
      const option = el('option', '', `${i + 1}. ${c.title}`);
      option.value = String(i);
      return option;
    }));

    let state = null;
    try {
      state = await invoke('get_reading_state', bookArgs(book));
    } catch {
      state = null;
    }
    if (seq !== openSeq) return;
    const restored = restoredPosition(state, R.chapters.length);
    if (restored) {
      R.savedAnchor = restored.anchor;
      R.cloudAudioMs = restored.audioMs;
      R.chapter = restored.chapter;
      R.wordIndex = restored.wordIndex;
      if (restored.mode) R.mode = restored.mode;
    }
    stateApplied = true;
    rebuildWords();
    render({ reveal: true });
    if (R.mode !== 'speed') focusText();
    if (R.mode === 'follow') loadAudio();
  }

  function closeBook() {
    if (!R.book) return;
    pause();
    save(true);
    cancelTrailingSave();
    chapterAudio.release();
    pageText.clear();
    $('reader-view').hidden = true;
    $('library-view').hidden = false;
    onClose();
    R.book = null;
    stateApplied = false;
    openSeq += 1;
  }

  function applyCloudPosition(anchor) {
    applyingCloudPosition = true;
    try {
      stopTimer();
      cancelTrailingSave();
      if (hasAudio() && !chapterAudio.paused) chapterAudio.pause();
      setPlaying(false);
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
      const sameChapter = !changed && textDrawn;
      rebuildWords();
      textDrawn = sameChapter;
      if (hasAudio()) {
        if (changed) chapterAudio.release();
        else chapterAudio.restoreTo(R.cloudAudioMs);
      }
      render();
    } finally {
      applyingCloudPosition = false;
    }
  }

  const libraryAdapter = {
    async getBooks() {
      await save(true);
      return invoke('list_books');
    },
    async readProgress(book) {
      if (isOpenBook(book)) await save(true);
      return progressStore.readProgress(book);
    },
    async writeProgress(book, anchor) {
      await progressStore.writeProgress(book, anchor);
      const stored = await progressStore.readProgress(book);
      if (isOpenBook(book) && stored && stored.updated_at === anchor.updated_at) applyCloudPosition(anchor);
    },
  };

  function onKey(event) {
    if (!R.book || $('reader-view').hidden) return;
    const focus = document.activeElement;
    if (focus && ['INPUT', 'SELECT', 'TEXTAREA'].includes(focus.tagName)) return;
    if (SCROLL_KEYS.has(event.key) && R.mode !== 'speed' && !event.altKey && !event.ctrlKey && !event.metaKey) {
      showReader();
      // Home and End jump at once: an animated jump would aim at the end the
      // box had when it started, and the box's height follows what is drawn.
      const jump = event.key === 'Home' || event.key === 'End';
      if (jump || !$('reader-page').contains(focus)) {
        focusText();
        if (pageText.scrollByKey(event.key, { smooth: !reducedMotion.matches })) event.preventDefault();
      }
      return;
    }
    if (event.key === 'ArrowRight') stepWord(1);
    else if (event.key === 'ArrowLeft') stepWord(-1);
    else if (event.key === ' ' || event.code === 'Space') {
      event.preventDefault();
      toggleTransport();
    }
  }

  $('reader-back').addEventListener('click', closeBook);
  for (const mode of ['page', 'speed', 'follow']) {
    $(`mode-${mode}`).addEventListener('click', () => setMode(mode));
  }
  $('chap-prev').addEventListener('click', () => goToChapter(R.chapter - 1));
  $('chap-next').addEventListener('click', () => goToChapter(R.chapter + 1));
  $('chap-select').addEventListener('change', (e) => goToChapter(e.target.value));
  $('transport').addEventListener('click', toggleTransport);
  $('wpm').addEventListener('input', (e) => setWpm(e.target.value));
  for (const preset of document.querySelectorAll('.wpm-preset')) {
    preset.addEventListener('click', () => setWpm(preset.dataset.wpm));
  }
  $('chunk').addEventListener('change', (e) => setChunk(e.target.value));
  $('rate').addEventListener('change', (e) => setRate(e.target.value));
  $('reader-page').addEventListener('click', (e) => {
    const span = e.target instanceof Element ? e.target.closest('.w') : null;
    if (span && R.book) clickWord(Number(span.dataset.i));
  });
  document.addEventListener('keydown', onKey);
  // Leaving the page saves at once what a save has not carried yet.
  const leave = () => {
    if (R.playing || trailingSave !== null || movedSinceSave()) save(true);
  };
  window.addEventListener('pagehide', leave);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') leave();
  });
  cloudAccount.setLibrary(libraryAdapter);

  return { openBook };
}
