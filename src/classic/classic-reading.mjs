// The classic reader's pure logic: words, progress text, the pace, the Speed
// flash, the classic timing sidecar, the audio clock and the position record.
// No DOM and no clock here; classic-reader.mjs drives it.

import { splitWords } from '../base/word-breaks.mjs';

/** A paragraph's words: split at whitespace runs, em dashes and double hyphens. */
export { splitWords };

export const MODES = ['page', 'speed', 'follow'];
export const SAVE_DISTANCE = 50;
export const MIN_DWELL_MS = 80;
export const DEFAULT_WPM = 400;
export const DEFAULT_CHUNK = 3;
export const RATES = [0.75, 1, 1.25, 1.5, 1.75, 2];

export const isMode = (mode) => MODES.includes(mode);

/** A chapter's words, its paragraphs' words in order. */
export function chapterWords(chapter) {
  const paragraphs = Array.isArray(chapter?.paragraphs) ? chapter.paragraphs : [];
  return paragraphs.flatMap((p) => splitWords(p));
}

export const clampWord = (index, count) => (count <= 0 ? 0 : Math.min(Math.max(0, index), count - 1));

/** The progress line under the reader. */
export function progressText({ chapter, chapters, wordIndex, wordCount, ended }) {
  const current = chapters[chapter];
  let text = `Chapter ${chapter + 1} of ${chapters.length}`;
  if (current) text += ` · ${current.title}`;
  text += ` · word ${wordCount > 0 ? wordIndex + 1 : 0} of ${wordCount}`;
  if (ended) text += ' · End of chapter';
  return text;
}

/** The chapter label beside the chapter list; empty without a chapter. */
export function chapterLabel(chapter, chapters) {
  const current = chapters[chapter];
  return current ? `${chapter + 1}/${chapters.length} · ${current.title}` : '';
}

/** How long a flash of `words` words stays, at `wpm`, never below the floor. */
export const dwell = (words, wpm) => Math.max(MIN_DWELL_MS, (words / wpm) * 60000);

/** Position of the focal letter for a word of `length` code points. */
export function focalPosition(length) {
  if (length <= 1) return 0;
  if (length <= 5) return 1;
  if (length <= 9) return 2;
  if (length <= 13) return 3;
  return 4;
}

/**
 * The Speed flash at wordIndex: null without words, else the chunk's words
 * and, for the focal word, its text cut around the focal letter.
 */
export function flashAt(words, wordIndex, chunk) {
  if (words.length === 0) return null;
  const start = Math.min(wordIndex, words.length - 1);
  const shown = words.slice(start, start + chunk);
  const focal = Math.floor(shown.length / 2);
  const letters = Array.from(shown[focal]);
  const at = Math.min(focalPosition(letters.length), letters.length - 1);
  return {
    words: shown,
    focal,
    before: letters.slice(0, at).join(''),
    letter: letters[at] ?? '',
    after: letters.slice(at + 1).join(''),
  };
}

export function normalizeWpm(value) {
  const n = Number(value);
  return Number.isFinite(n) && String(value).trim() !== '' ? n : DEFAULT_WPM;
}

export function normalizeChunk(value) {
  const n = Math.trunc(Number(value));
  return Number.isFinite(n) && String(value).trim() !== '' ? Math.min(6, Math.max(1, n)) : 1;
}

/** The playback rate for a wpm while audio plays, and the listed rate nearest to it. */
export function rateForWpm(wpm) {
  const rate = Math.min(2, Math.max(0.5, wpm / 400));
  let nearest = RATES[0];
  for (const r of RATES) if (Math.abs(r - rate) < Math.abs(nearest - rate)) nearest = r;
  return { rate, nearest };
}

export const wpmForRate = (rate) => Math.round(rate * 400);
export const clampSlider = (wpm) => Math.min(1000, Math.max(100, wpm));

/**
 * The classic timing sidecar's word entries, ordered by start; null when the
 * text gives none. A word number must be a non-negative integer.
 */
export function parseTiming(text) {
  if (typeof text !== 'string') return null;
  let doc;
  try {
    doc = JSON.parse(text);
  } catch {
    return null;
  }
  if (!doc || !Array.isArray(doc.words)) return null;
  const entries = [];
  for (const e of doc.words) {
    if (e === null || typeof e !== 'object') continue;
    const w = Number(e.w);
    const start = Number(e.start);
    const end = Number(e.end);
    if (!Number.isFinite(w) || !Number.isFinite(start) || !Number.isFinite(end)) continue;
    if (!Number.isInteger(w) || w < 0) continue;
    entries.push({ w, start, end });
  }
  if (entries.length === 0) return null;
  return entries.sort((a, b) => a.start - b.start);
}

/** The word the audio time points at: the last entry starting at or before it (0 when none). */
export function wordAtTime(timing, seconds, wordCount) {
  let lo = 0;
  let hi = timing.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (timing[mid].start <= seconds) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return clampWord(found < 0 ? 0 : timing[found].w, wordCount);
}

/** Word from the audio time without timing; null when the duration is unknown. */
export function wordAtFraction(seconds, duration, wordCount) {
  if (!Number.isFinite(duration) || duration <= 0 || wordCount <= 0) return null;
  return Math.min(Math.floor((seconds / duration) * wordCount), wordCount - 1);
}

/**
 * Where a click on `word` seeks timed audio: the first entry of that word, else
 * the last timed word before it, so the highlight never jumps past the click;
 * 0 when no timed word comes at or before it.
 */
export function seekTimeForWord(timing, word) {
  let best = null;
  for (const e of timing) {
    if (e.w > word) continue;
    if (best === null || e.w > best.w) best = e;
  }
  return best === null ? 0 : best.start;
}

/** The file names that are this chapter's own audio, in the native lookup order. */
export function chapterAudioNames(chapter) {
  const n = chapter + 1;
  const padded = String(n).padStart(2, '0');
  return [`chapter-${padded}.mp3`, `chapter-${n}.mp3`, `chapter-${padded}.m4b`];
}

/**
 * Whether an audio answer belongs to the chapter: its own file, or the book's
 * main file where that can only mean this chapter (one chapter, or the first).
 */
export function isChapterAudio(filename, chapter, chapterCount) {
  if (chapterAudioNames(chapter).includes(filename)) return true;
  return chapterCount === 1 || chapter === 0;
}

/**
 * The position record of a save. updated_at keeps the saved record's time for
 * the same position, is 0 for an untouched new book, else now.
 */
export function positionRecord({ chapter, wordIndex, mode, audioMs }, savedAnchor, now, same) {
  const record = { v: 1, chapter, word_index: wordIndex, mode, audio_ms: audioMs, updated_at: now };
  if (savedAnchor && same(record, savedAnchor)) record.updated_at = savedAnchor.updated_at;
  else if (!savedAnchor && chapter === 0 && wordIndex === 0 && audioMs === 0) record.updated_at = 0;
  return record;
}

/** The reader position a stored state restores, clamped to the book; null when none applies. */
export function restoredPosition(state, chapterCount) {
  if (!state || typeof state !== 'object' || chapterCount <= 0) return null;
  const chapter = Math.min(Math.max(0, Math.trunc(Number(state.chapter) || 0)), chapterCount - 1);
  const wordIndex = Math.max(0, Math.trunc(Number(state.word_index) || 0));
  const audioMs = Math.max(0, Math.trunc(Number(state.audio_ms) || 0));
  const anchor = { ...state };
  delete anchor.revision;
  return { chapter, wordIndex, audioMs, mode: isMode(state.mode) ? state.mode : null, anchor };
}

/** Bytes of a Base64 text. */
export function base64Bytes(text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i += 1) out[i] = raw.charCodeAt(i);
  return out;
}
