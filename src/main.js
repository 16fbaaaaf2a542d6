// The classic page: the library table with its forms and backup, and the
// classic reader in the same page. Native work goes through application
// commands only; every book or native text enters the page as text content.
import { element } from './element.mjs';
import { cloudAccount, localBookKey, syncLabel } from './cloud-account.mjs';
import { installCloudStyles, mountCloudAccount } from './cloud-account-view.mjs';
import { nativeProgressAdapter } from './cloud-sync.mjs';
import { samePosition } from './reader-cloud-progress.mjs';
import { mountE3Library } from './e3-library.mjs';
import {
  barWidth, filterBooks, publisherText, splitImportPaths, summarizeImport,
} from './classic-library.mjs';
import {
  SAVE_DISTANCE, base64Bytes, chapterLabel, clampSlider, clampWord, dwell, flashAt, isChapterAudio, isMode,
  normalizeChunk, normalizeWpm, paragraphWords, parseTiming, positionRecord, progressText, rateForWpm,
  restoredPosition, seekTimeForWord, wordAtFraction, wordAtTime, wpmForRate,
} from './classic-reading.mjs';

const invoke = window.__QUIREVALE__?.core?.invoke
  ?? (async () => { throw 'The desktop bridge is unavailable.'; });
const progressStore = nativeProgressAdapter(invoke);

const $ = (id) => document.getElementById(id);
const el = (tag, className, text) => element(document, tag, className, text);
const bookArgs = (book) => ({ authorDir: book.author_dir, titleDir: book.title_dir });
const errorText = (e) => (typeof e === 'string' ? e : (e?.message ?? String(e)));

// ---------------------------------------------------------------- library

let books = [];
let loadSeq = 0;

function emptyRow(text) {
  const tr = el('tr');
  const td = el('td', 'empty', text);
  td.colSpan = 5;
  tr.append(td);
  $('rows').replaceChildren(tr);
}

async function load() {
  // Only the latest load's answer is applied; an older one arriving late is dropped.
  const seq = ++loadSeq;
  let list;
  let stats;
  try {
    [list, stats] = await Promise.all([invoke('list_books'), invoke('library_stats')]);
  } catch {
    if (seq === loadSeq) emptyRow('Library unavailable.');
    return;
  }
  if (seq !== loadSeq) return;
  books = Array.isArray(list) ? list : [];
  $('count').textContent = String(stats.backedUp);
  $('barfill').style.width = barWidth(stats.backedUp, stats.total);
  $('libpath').textContent = stats.libraryPath;
  $('dest-current').textContent = stats.libraryPath;
  if ($('dest-input').value === '') $('dest-input').value = stats.libraryPath;
  renderTable();
}

function renderTable() {
  const shown = filterBooks(books, $('q').value);
  if (shown.length === 0) {
    emptyRow('No books match.');
    return;
  }
  $('rows').replaceChildren(...shown.map(bookRow));
}

function bookRow(book) {
  const tr = el('tr');

  const bookCell = el('td');
  bookCell.append(el('div', 'title', book.title), el('div', 'author', book.author));

  const statusCell = el('td');
  const badge = el('span', 'cloud-book-state', syncLabel(cloudAccount, book));
  badge.dataset.cloudBook = localBookKey(book);
  statusCell.append(el('span', 'status', book.status), badge);

  const formatsCell = el('td');
  for (const format of Array.isArray(book.formats) ? book.formats : []) {
    formatsCell.append(el('span', 'fmt', String(format).toUpperCase()), ' ');
  }
  if (book.audio) formatsCell.append(el('span', 'fmt', 'AUDIO'));

  const publisherCell = el('td', '', publisherText(book));

  const readCell = el('td');
  const read = el('button', 'read-btn', 'Read');
  read.type = 'button';
  read.addEventListener('click', () => openBook(book));
  readCell.append(read);
  if (book.audio) readCell.append(el('div', 'read-note', 'Audiobook available'));

  tr.append(bookCell, statusCell, formatsCell, publisherCell, readCell);
  return tr;
}

function relabelCloudBadges() {
  for (const node of document.querySelectorAll('[data-cloud-book]')) {
    const book = books.find((b) => localBookKey(b) === node.dataset.cloudBook);
    if (book) node.textContent = syncLabel(cloudAccount, book);
  }
}

function status(node, text, kind) {
  node.textContent = text;
  node.className = kind ? `dest-msg ${kind}` : 'dest-msg';
}

async function setDestination() {
  const path = $('dest-input').value.trim();
  const msg = $('dest-msg');
  if (path === '') {
    status(msg, 'Enter a destination folder path first.', 'error');
    return;
  }
  try {
    const saved = await invoke('set_destination', { path });
    status(msg, `Destination saved: ${saved}`, 'success');
    load();
  } catch (e) {
    status(msg, `Could not set destination: ${errorText(e)}`, 'error');
  }
}

async function importFiles(event) {
  event.preventDefault();
  const area = $('import-paths');
  const button = $('import-files');
  const msg = $('import-msg');
  const list = $('import-results');
  const paths = splitImportPaths(area.value);
  list.replaceChildren();
  if (paths.length === 0) {
    status(msg, 'Enter at least one file path first.', 'error');
    return;
  }
  button.disabled = true;
  area.disabled = true;
  status(msg, 'Importing files…');
  try {
    const summary = summarizeImport(await invoke('import_files', { paths }));
    list.replaceChildren(...summary.items.map((i) => el('li', i.ok ? 'success' : 'error', i.text)));
    status(msg, summary.message, summary.allImported ? 'success' : 'error');
    area.value = summary.retry.join('\n');
    load();
  } catch (e) {
    status(msg, `Could not import files: ${errorText(e)}`, 'error');
  } finally {
    button.disabled = false;
    area.disabled = false;
  }
}

async function runBackup() {
  const out = $('backup-out');
  out.textContent = 'Backing up…';
  try {
    out.textContent = String(await invoke('run_backup'));
  } catch (e) {
    out.textContent = `Backup finished with failures:\n${errorText(e)}`;
  }
  load();
}

// ----------------------------------------------------------------- reader

const R = {
  book: null,
  chapters: [],
  chapter: 0,
  paras: [],
  words: [],
  wordIndex: 0,
  mode: 'page',
  wpm: 400,
  chunk: 3,
  playing: false,
  timer: null,
  spans: [],
  lastSavedWord: -1,
  savedAnchor: null,
  cloudAudioMs: 0,
  audioUrl: null,
  audioChapter: -1,
  timingWords: null,
  ended: false,
};
let applyingCloudPosition = false;
// Until the stored state (or its failure) is applied, nothing may be saved:
// an early key press would otherwise overwrite the stored position with 0/0.
let stateApplied = false;
let openSeq = 0;
let audioSeq = 0;
let saveChain = Promise.resolve();

const audio = () => $('reader-audio');
const hasAudio = () => R.audioUrl !== null;
const lastWord = () => Math.max(0, R.words.length - 1);
const isOpenBook = (book) => R.book !== null && localBookKey(R.book) === localBookKey(book);

function rebuildWords() {
  const chapter = R.chapters[R.chapter];
  R.paras = paragraphWords(chapter);
  R.words = R.paras.flatMap((p) => p.words);
  R.wordIndex = clampWord(R.wordIndex, R.words.length);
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
  $('reader-progress').textContent = text;
  if (R.mode === 'speed') $('rsvp-progress').textContent = text;
}

function renderText() {
  const spans = [];
  const paragraphs = R.paras.map(({ first, words }) => {
    const p = el('p', 'reader-para');
    words.forEach((word, i) => {
      const span = el('span', 'w', word);
      span.dataset.i = String(first + i);
      spans.push(span);
      p.append(span, ' ');
    });
    return p;
  });
  R.spans = spans;
  $('reader-page').replaceChildren(...paragraphs);
  highlight(false);
}

function highlight(scroll) {
  for (const node of $('reader-page').querySelectorAll('.w.current')) node.classList.remove('current');
  const span = R.spans[R.wordIndex];
  if (!span) return;
  span.classList.add('current');
  if (scroll && R.mode === 'follow') {
    const smooth = !window.matchMedia('(prefers-reduced-motion: reduce)').matches;
    span.scrollIntoView({ block: 'center', behavior: smooth ? 'smooth' : 'auto' });
  }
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
  const grade = hasAudio() && R.timingWords ? 'word' : 'estimated';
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

function renderChapterControls() {
  $('chap-label').textContent = chapterLabel(R.chapter, R.chapters);
  if (R.chapters.length > 0) $('chap-select').value = String(R.chapter);
  $('chap-prev').disabled = R.chapter <= 0;
  $('chap-next').disabled = R.chapter >= R.chapters.length - 1;
}

function render() {
  $('reader-speed').hidden = R.mode !== 'speed';
  $('reader-page').hidden = R.mode === 'speed';
  $('transport').hidden = R.mode === 'page';
  for (const mode of ['page', 'speed', 'follow']) {
    const button = $(`mode-${mode}`);
    button.classList.toggle('active', mode === R.mode);
    button.setAttribute('aria-selected', String(mode === R.mode));
  }
  if (R.mode === 'speed') renderFlash();
  else renderText();
  renderBadge();
  renderChapterControls();
  renderProgress();
}

function currentAudioMs() {
  return hasAudio() ? Math.trunc(audio().currentTime * 1000) : R.cloudAudioMs;
}

/** Saves the position; resolves once this save (and every earlier one) is done. */
function save(force) {
  if (!R.book || applyingCloudPosition || !stateApplied) return saveChain;
  if (!force && Math.abs(R.wordIndex - R.lastSavedWord) < SAVE_DISTANCE) return saveChain;
  R.lastSavedWord = R.wordIndex;
  const record = positionRecord(
    { chapter: R.chapter, wordIndex: R.wordIndex, mode: R.mode, audioMs: currentAudioMs() },
    R.savedAnchor, Date.now(), samePosition,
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

function hideAudio() {
  audio().hidden = true;
  $('rate-wrap').hidden = true;
}

function releaseAudio() {
  const a = audio();
  if (R.audioUrl !== null) {
    a.pause();
    a.removeAttribute('src');
    a.load();
    URL.revokeObjectURL(R.audioUrl);
  }
  R.audioUrl = null;
  R.audioChapter = -1;
  R.timingWords = null;
  hideAudio();
}

async function loadAudio() {
  if (!R.book) return;
  if (!R.book.audio) {
    hideAudio();
    return;
  }
  if (hasAudio() && R.audioChapter === R.chapter) return;
  const seq = ++audioSeq;
  const { book, chapter } = R;
  let answer = null;
  try {
    answer = await invoke('get_book_audio', { ...bookArgs(book), chapter });
  } catch {
    answer = null;
  }
  // A late answer for another book, chapter or mode is dropped.
  if (seq !== audioSeq || R.book !== book || R.chapter !== chapter || R.mode !== 'follow') return;
  // The book's main file stands in for a chapter only where it cannot be
  // another chapter's audio: a one-chapter book, or the first chapter.
  if (!answer || !isChapterAudio(answer.filename, chapter, R.chapters.length)) {
    releaseAudio();
    renderBadge();
    return;
  }
  let url;
  try {
    url = URL.createObjectURL(new Blob([base64Bytes(answer.data_base64)], { type: answer.mime }));
  } catch {
    releaseAudio();
    renderBadge();
    return;
  }
  releaseAudio();
  R.audioUrl = url;
  R.audioChapter = chapter;
  R.timingWords = parseTiming(answer.timing_json);
  const a = audio();
  const rate = Number($('rate').value) || 1;
  a.defaultPlaybackRate = rate;
  a.src = url;
  a.playbackRate = rate;
  // A restored or synced position carries this chapter's audio time.
  if (R.cloudAudioMs > 0) {
    const startAt = R.cloudAudioMs / 1000;
    a.addEventListener('loadedmetadata', () => {
      if (R.audioUrl === url) a.currentTime = startAt;
    }, { once: true });
  }
  a.hidden = false;
  $('rate-wrap').hidden = false;
  renderBadge();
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
  if (R.mode === 'follow' && hasAudio() && !audio().paused) audio().pause();
  setPlaying(false);
  save(true);
}

function toggleTransport() {
  if (R.mode === 'speed') {
    if (R.playing) pause();
    else startSpeed();
  } else if (R.mode === 'follow') {
    if (hasAudio()) {
      if (audio().paused) audio().play().catch(() => {});
      else audio().pause();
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
  audioSeq += 1;
  releaseAudio();
  render();
  if (R.mode === 'follow') loadAudio();
  save(true);
}

function clickWord(index) {
  R.ended = false;
  R.wordIndex = clampWord(index, R.words.length);
  if (R.mode === 'follow' && hasAudio()) {
    const a = audio();
    if (R.timingWords) {
      // A word without timing seeks to the last timed word before it, so the
      // audio clock cannot carry the highlight past the clicked word.
      a.currentTime = seekTimeForWord(R.timingWords, R.wordIndex);
    } else if (Number.isFinite(a.duration) && R.words.length > 0) {
      a.currentTime = (R.wordIndex / R.words.length) * a.duration;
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
  const a = audio();
  const word = R.timingWords
    ? wordAtTime(R.timingWords, a.currentTime, R.words.length)
    : wordAtFraction(a.currentTime, a.duration, R.words.length);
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
    audio().playbackRate = rate;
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
  audio().playbackRate = rate;
  R.wpm = wpmForRate(rate);
  $('wpm').value = String(clampSlider(R.wpm));
  $('wpm-val').textContent = `${R.wpm} WPM`;
}

function resetReader(book) {
  stopTimer();
  releaseAudio();
  Object.assign(R, {
    book, chapters: [], chapter: 0, paras: [], words: [], wordIndex: 0, mode: 'page', spans: [],
    lastSavedWord: -1, savedAnchor: null, cloudAudioMs: 0, audioChapter: -1, timingWords: null, ended: false,
  });
  setPlaying(false);
  stateApplied = false;
  openSeq += 1;
  audioSeq += 1;
}

async function openBook(book) {
  resetReader(book);
  const seq = openSeq;
  $('reader-title').textContent = book.title;
  $('reader-author').textContent = book.author;
  // The previous book's chapters go at once, so a failed open never shows them.
  $('chap-select').replaceChildren();
  $('chap-label').textContent = '';
  $('reader-progress').textContent = '';
  $('rsvp-progress').textContent = '';
  $('rsvp-display').replaceChildren();
  $('reader-page').replaceChildren();
  $('library-view').hidden = true;
  $('reader-view').hidden = false;

  let chapters;
  try {
    chapters = await invoke('get_book_chapters', bookArgs(book));
  } catch (e) {
    if (seq !== openSeq) return;
    R.chapters = [];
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
  render();
  if (R.mode === 'follow') loadAudio();
}

function closeBook() {
  if (!R.book) return;
  pause();
  save(true);
  releaseAudio();
  $('reader-view').hidden = true;
  $('library-view').hidden = false;
  R.book = null;
  stateApplied = false;
  openSeq += 1;
  audioSeq += 1;
}

function applyCloudPosition(anchor) {
  applyingCloudPosition = true;
  try {
    stopTimer();
    if (hasAudio() && !audio().paused) audio().pause();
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
    rebuildWords();
    if (hasAudio()) {
      audio().pause();
      if (changed) releaseAudio();
      else audio().currentTime = R.cloudAudioMs / 1000;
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
  if (event.key === 'ArrowRight') stepWord(1);
  else if (event.key === 'ArrowLeft') stepWord(-1);
  else if (event.key === ' ' || event.code === 'Space') {
    event.preventDefault();
    toggleTransport();
  }
}

function setUpReader() {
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
  const a = audio();
  // Events of a source already dropped are ignored.
  a.addEventListener('play', () => { if (hasAudio()) setPlaying(true); });
  a.addEventListener('pause', () => {
    if (!hasAudio()) return;
    setPlaying(false);
    save(true);
  });
  a.addEventListener('ended', () => {
    if (!hasAudio()) return;
    setPlaying(false);
    endChapter();
  });
  a.addEventListener('timeupdate', audioClock);
  a.addEventListener('seeked', audioClock);
  document.addEventListener('keydown', onKey);
  cloudAccount.setLibrary(libraryAdapter);
}

// ------------------------------------------------------------------ start

installCloudStyles();
mountCloudAccount(document.querySelector('header'), { compact: true });
cloudAccount.subscribe(relabelCloudBadges);
mountE3Library($('e3-library-host'));
$('q').addEventListener('input', renderTable);
$('refresh').addEventListener('click', load);
$('dest-set').addEventListener('click', setDestination);
$('import-form').addEventListener('submit', importFiles);
$('backup').addEventListener('click', runBackup);
load();
setUpReader();
