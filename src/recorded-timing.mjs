// Quirevale recorded narration timing: validates a
// "quirevale.timing.v1" sidecar against the open book text (its revision)
// and the selected recording (its SHA-256 identity), and answers an
// Alignment for the ReaderSession.
//
// Error kinds: argument errors TypeError, range errors RangeError, plain
// errors Error; a sidecar that is not JSON fails with the parser's own
// SyntaxError and message.
import { indexOfKey } from './base/sorted-search.mjs';

export const TIMING_SCHEMA = 'quirevale.timing.v1';
export const MAX_SIDECAR_BYTES = 16 * 1024 * 1024;
export const MAX_INTERVALS = 1_000_000;
export const MAX_TIMING_MS = Number.MAX_SAFE_INTEGER;

const AUDIO_IDENTITY_RE = /^sha256-[0-9a-f]{64}$/;

function isJsonObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** UTF-8 length of a UTF-16 string; a lone surrogate counts as U+FFFD (3 bytes). */
function utf8Length(text) {
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        bytes += 4;
        i += 1;
      } else {
        bytes += 3;
      }
    } else bytes += 3;
  }
  return bytes;
}

function checkTime(value, name) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0 || value > MAX_TIMING_MS) {
    throw new TypeError(`${name} must be a finite nonnegative millisecond value`);
  }
  return value;
}

function checkPosition(value, name, max) {
  if (typeof value !== 'number' || !Number.isInteger(value) || value < 0 || value > max) {
    throw new RangeError(`${name} must be an integral source position within the book`);
  }
  return value;
}

function intervals(list, kind, book) {
  if (list === undefined) return [];
  if (!Array.isArray(list) || list.length > MAX_INTERVALS) {
    throw new RangeError(`${kind} timing must be a bounded array`);
  }
  const { tokens, sentences } = book;
  const lastToken = tokens.length - 1;
  const out = new Array(list.length);
  let previousEndMs = 0;
  let previousToken = 0;
  let previousSentenceEnd = 0;
  for (let k = 0; k < list.length; k += 1) {
    const entry = list[k];
    if (!isJsonObject(entry)) throw new TypeError(`Invalid ${kind} timing entry`);
    const startMs = checkTime(entry.startMs, `${kind}.startMs`);
    const endMs = checkTime(entry.endMs, `${kind}.endMs`);
    if (endMs <= startMs || startMs < previousEndMs) {
      throw new RangeError(`${kind} timing overlaps or has an empty interval`);
    }
    previousEndMs = endMs;
    if (kind === 'word') {
      const token = checkPosition(entry.token, 'word.token', lastToken);
      if (token < previousToken) throw new RangeError('Word timing moves backward through the book');
      if (entry.text !== undefined && entry.text !== tokens[token].text) {
        throw new Error('Word timing text does not match the source token');
      }
      previousToken = token;
      out[k] = { token, startMs, endMs };
    } else {
      const start = checkPosition(entry.start, 'sentence.start', lastToken);
      const end = checkPosition(entry.end, 'sentence.end', tokens.length);
      const index = indexOfKey(sentences, start, (s) => s.start);
      if (index < 0 || sentences[index].end !== end || start < previousSentenceEnd) {
        throw new RangeError('Sentence timing must identify an actual ordered source sentence');
      }
      previousSentenceEnd = end;
      out[k] = { start, end, startMs, endMs };
    }
  }
  return out;
}

/**
 * Validates a timing sidecar (text or an already parsed value) for the open
 * book and the selected recording. Answers null when there is no timing or
 * the sidecar holds no entry, else a new Alignment {revision, words, sentences}.
 */
export function validateRecordedTiming(raw, { book, audioSha256 } = {}) {
  if (raw === undefined || raw === null || raw === '') return null;
  if (
    book === null ||
    typeof book !== 'object' ||
    !Array.isArray(book.tokens) ||
    book.tokens.length === 0 ||
    !Array.isArray(book.sentences)
  ) {
    throw new TypeError('A canonical reader book is required');
  }
  if (typeof audioSha256 !== 'string' || !AUDIO_IDENTITY_RE.test(audioSha256)) {
    throw new Error('The selected recording has no verified SHA-256 identity');
  }
  const text = typeof raw === 'string' ? raw : JSON.stringify(raw);
  if (typeof text !== 'string') throw new Error('Unsupported recorded timing schema');
  if (
    text.length > MAX_SIDECAR_BYTES ||
    (text.length * 3 > MAX_SIDECAR_BYTES && utf8Length(text) > MAX_SIDECAR_BYTES)
  ) {
    throw new RangeError('Timing sidecar exceeds 16 MiB');
  }
  const doc = JSON.parse(text); // a parse failure keeps the parser's SyntaxError and message
  if (!isJsonObject(doc) || doc.schema !== TIMING_SCHEMA) {
    throw new Error('Unsupported recorded timing schema');
  }
  if (typeof doc.revision !== 'string' || doc.revision === '' || doc.revision !== book.revision) {
    throw new Error('Timing text revision does not match the active book');
  }
  if (!isJsonObject(doc.audio) || doc.audio.sha256 !== audioSha256) {
    throw new Error('Timing recording identity does not match the selected audio');
  }
  const words = intervals(doc.words, 'word', book);
  const sentences = intervals(doc.sentences, 'sentence', book);
  if (words.length === 0 && sentences.length === 0) return null;
  return { revision: book.revision, words, sentences };
}
