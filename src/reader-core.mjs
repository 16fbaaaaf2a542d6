// Quirevale reader core: the book model and the reader session.
// Pure logic: no DOM, no storage, no platform call.
//
// Every text offset counts UTF-16 code units. Refusals follow one convention:
// argument errors are TypeError, range errors RangeError, plain errors Error,
// each carrying its exact user-facing message.

import { firstAbove, firstAtLeast } from './base/sorted-search.mjs';
import { isSpace } from './base/word-breaks.mjs';

/** Largest text, in UTF-16 code units, that a book model accepts. */
export const MAX_TEXT_UNITS = 10_000_000;

/** The three reading modes, in their fixed order. */
export const READER_MODES = Object.freeze(['page', 'speed', 'follow']);

const FNV_OFFSET_BASIS = 0x811c9dc5;
const FNV_PRIME = 0x01000193;
const HEADING_MAX_UNITS = 100;
const MAX_PARAGRAPH_GROUPS = 100;

// ---------------------------------------------------------------------------
// Small helpers shared by the model and the session.

function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** Truncates toward zero and turns -0 into 0. */
function trunc(value) {
  return Math.trunc(value) + 0;
}

/** Reads a value as a number: numbers as they are, numeric text counts. */
function toNumber(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'string') {
    const s = value.trim();
    return s === '' ? NaN : Number(s);
  }
  if (typeof value === 'bigint') return Number(value);
  return NaN;
}

function finiteNumber(value, name) {
  const x = toNumber(value);
  if (!Number.isFinite(x)) throw new TypeError(`${name} must be finite`);
  return x;
}

function clamp(value, lo, hi) {
  return value < lo ? lo : value > hi ? hi : value;
}

/** True when the source slice ends with . ! or ? followed by ] ) } ' or ". */
function endsSentence(text, start, end) {
  let j = end - 1;
  while (j >= start) {
    const c = text.charCodeAt(j);
    if (c === 0x5d || c === 0x29 || c === 0x7d || c === 0x27 || c === 0x22) j -= 1;
    else return c === 0x2e || c === 0x21 || c === 0x3f;
  }
  return false;
}

const tokenEnd = (t) => t.end;
const tokenStart = (t) => t.start;
const itself = (x) => x;
const intervalStartMs = (interval) => interval.startMs;

// ---------------------------------------------------------------------------
// Book model.

function hashUnits(h, s) {
  for (let i = 0; i < s.length; i += 1) {
    h = Math.imul(h ^ s.charCodeAt(i), FNV_PRIME);
  }
  return h;
}

/**
 * The derived revision: "text-v1-", an 8-digit FNV-1a
 * hash over the UTF-16 code units of id, NUL, title, NUL, author, NUL, text,
 * "-", and that sequence's length in hexadecimal.
 */
export function deriveRevision({ id, title, author, text }) {
  let h = FNV_OFFSET_BASIS;
  h = hashUnits(h, id);
  h = Math.imul(h, FNV_PRIME); // XOR with U+0000 leaves h unchanged
  h = hashUnits(h, title);
  h = Math.imul(h, FNV_PRIME);
  h = hashUnits(h, author);
  h = Math.imul(h, FNV_PRIME);
  h = hashUnits(h, text);
  const length = id.length + title.length + author.length + text.length + 3;
  return `text-v1-${(h >>> 0).toString(16).padStart(8, '0')}-${length.toString(16)}`;
}

// A token's position in a key such as "12" (the only keys that name
// tokens), else -1.
function tokenIndex(key, count) {
  if (typeof key !== 'string' || key.length === 0 || key.length > 10) return -1;
  if (key.length > 1 && key.charCodeAt(0) === 48) return -1;
  let i = 0;
  for (let k = 0; k < key.length; k += 1) {
    const digit = key.charCodeAt(k) - 48;
    if (digit < 0 || digit > 9) return -1;
    i = i * 10 + digit;
  }
  return i < count ? i : -1;
}

const BOUNDS = new WeakMap(); // token list -> its {starts, ends} columns

/**
 * The tokens' start and end offsets as integer columns, for walks over many
 * tokens: each read of the model's list makes a record. Built once for a
 * list of records from elsewhere.
 */
export function tokenBounds(tokens) {
  const known = BOUNDS.get(tokens);
  if (known) return known;
  const starts = new Int32Array(tokens.length);
  const ends = new Int32Array(tokens.length);
  for (let i = 0; i < tokens.length; i += 1) {
    starts[i] = tokens[i].start;
    ends[i] = tokens[i].end;
  }
  const bounds = { starts, ends };
  BOUNDS.set(tokens, bounds);
  return bounds;
}

/**
 * The tokens, held as four columns of integers and handed out as a
 * read-only list whose entries are BookToken records made when read (the
 * text of one is its slice of the book's text). A book of a million words
 * kept a million token objects alive: about 78 bytes a token in the web
 * process, over ten times the text; the columns take 16.
 */
function tokenList(text, starts, ends, sentenceOf, paragraphOf) {
  const count = starts.length;
  const at = (i) => ({ text: text.slice(starts[i], ends[i]), start: starts[i], end: ends[i], sentence: sentenceOf[i], paragraph: paragraphOf[i] });
  const refuse = () => false;
  const list = new Proxy([], {
    get(target, key, receiver) {
      const i = tokenIndex(key, count);
      if (i >= 0) return at(i);
      if (key === 'length') return count;
      return Reflect.get(target, key, receiver);
    },
    has: (target, key) => tokenIndex(key, count) >= 0 || Reflect.has(target, key),
    ownKeys(target) {
      const keys = new Array(count);
      for (let i = 0; i < count; i += 1) keys[i] = String(i);
      return keys.concat(Reflect.ownKeys(target));
    },
    getOwnPropertyDescriptor(target, key) {
      const i = tokenIndex(key, count);
      if (i >= 0) return { value: at(i), writable: false, enumerable: true, configurable: true };
      if (key === 'length') return { value: count, writable: true, enumerable: false, configurable: false };
      return Reflect.getOwnPropertyDescriptor(target, key);
    },
    set: refuse,
    defineProperty: refuse,
    deleteProperty: refuse,
  });
  BOUNDS.set(list, { starts, ends });
  return list;
}

// The scans made here: a record handed in as one is used only if it is one.
const SCANS = new WeakSet();

/**
 * One pass over the text: tokens (steps 2 and 5), sentences (step 3) and
 * paragraphs (step 4). A paragraph separator exists between two tokens when
 * the whitespace between them holds a line feed, then only tabs, spaces and
 * carriage returns, then another line feed.
 */
function scanText(text) {
  // Columns grown by doubling from a guess (a token and its space take about
  // six units in prose), then cut to size: cheaper than a counting pass.
  let capacity = Math.max(16, text.length >>> 3);
  let starts = new Int32Array(capacity);
  let ends = new Int32Array(capacity);
  let sentenceOf = new Int32Array(capacity);
  let paragraphOf = new Int32Array(capacity);
  const grown = (column) => {
    const wider = new Int32Array(capacity);
    wider.set(column);
    return wider;
  };
  const sentences = [];
  const paragraphs = [];
  const n = text.length;
  let index = 0;
  let i = 0;
  let lineBlank = false; // a line feed was seen, followed only by tab/space/CR
  let paragraphBreak = false;
  let sentenceStart = 0;
  let paragraphStart = 0;
  while (i < n) {
    const c = text.charCodeAt(i);
    if (isSpace(c)) {
      if (c === 10) {
        if (lineBlank) paragraphBreak = true;
        lineBlank = true;
      } else if (c !== 9 && c !== 32 && c !== 13) {
        lineBlank = false;
      }
      i += 1;
      continue;
    }
    const start = i;
    i += 1;
    while (i < n && !isSpace(text.charCodeAt(i))) i += 1;
    if (paragraphBreak && index > 0) {
      paragraphs.push({ start: paragraphStart, end: index });
      paragraphStart = index;
    }
    paragraphBreak = false;
    lineBlank = false;
    if (index === starts.length) {
      capacity *= 2;
      starts = grown(starts);
      ends = grown(ends);
      sentenceOf = grown(sentenceOf);
      paragraphOf = grown(paragraphOf);
    }
    starts[index] = start;
    ends[index] = i;
    sentenceOf[index] = sentences.length;
    paragraphOf[index] = paragraphs.length;
    index += 1;
    if (endsSentence(text, start, i)) {
      sentences.push({ start: sentenceStart, end: index });
      sentenceStart = index;
    }
  }
  const count = index;
  if (count === 0) return null;
  if (sentenceStart < count) sentences.push({ start: sentenceStart, end: count });
  paragraphs.push({ start: paragraphStart, end: count });
  const cut = (column) => (column.length === count ? column : column.slice(0, count));
  const scan = { text, tokens: tokenList(text, cut(starts), cut(ends), cut(sentenceOf), cut(paragraphOf)), sentences, paragraphs };
  SCANS.add(scan);
  return scan;
}

/**
 * The first and longest part of createBookFromText on its own: the text cut
 * into tokens, sentences and paragraphs. A caller that has the text before
 * the rest of the book's record (the chapter outline comes in a second
 * answer) runs it meanwhile and hands it in as the record's `scanned`; it
 * counts only for that very text. Null when the text is no string, is too
 * long or holds no token (createBookFromText then says why).
 */
export function scanBookText(text) {
  return typeof text === 'string' && text.length <= MAX_TEXT_UNITS ? scanText(text) : null;
}

/** Step 6: the first token whose end lies after start, up to the last whose start lies before end. */
export function tokenRangeForSource(tokens, sourceStart, sourceEnd) {
  // The model's own list has its columns; another list is searched as it is.
  const bounds = BOUNDS.get(tokens);
  const first = bounds ? firstAbove(bounds.ends, sourceStart, itself) : firstAbove(tokens, sourceStart, tokenEnd);
  const end = bounds ? firstAtLeast(bounds.starts, sourceEnd, itself) : firstAtLeast(tokens, sourceEnd, tokenStart);
  return { start: first, end: Math.max(first, end) };
}

function explicitChapters(list, text, tokens) {
  const chapters = [];
  const ids = new Set();
  let previousSourceEnd = 0;
  let previousTokenEnd = 0;
  for (let k = 0; k < list.length; k += 1) {
    const entry = list[k];
    if (!isRecord(entry)) throw new TypeError('chapter entry must be an object');
    const id = entry.id === undefined ? `chapter-${k + 1}` : entry.id;
    if (typeof id !== 'string' || id === '') throw new TypeError('chapter id must be a non-empty string');
    if (ids.has(id)) throw new RangeError('chapter ids must be unique');
    ids.add(id);
    if (typeof entry.title !== 'string' || entry.title.trim() === '') {
      throw new TypeError('chapter title must be a non-empty string');
    }
    const start = trunc(finiteNumber(entry.start, 'chapter.start'));
    const end = trunc(finiteNumber(entry.end, 'chapter.end'));
    if (start < 0 || end <= start || end > text.length) {
      throw new RangeError('chapter source range is invalid');
    }
    if (start < previousSourceEnd) throw new RangeError('chapter ranges overlap or are not ordered');
    const range = tokenRangeForSource(tokens, start, end);
    if (range.end <= range.start) {
      throw new RangeError('chapter source range contains no readable tokens');
    }
    if (range.start < previousTokenEnd) {
      throw new RangeError('chapter source ranges must align to distinct token boundaries');
    }
    const depth = entry.depth === undefined ? 0 : trunc(finiteNumber(entry.depth, 'chapter.depth'));
    if (depth < 0) throw new RangeError('chapter depth must be non-negative');
    chapters.push({
      id,
      title: entry.title.trim(),
      start: range.start,
      end: range.end,
      depth,
      sourceStart: start,
      sourceEnd: end,
    });
    previousSourceEnd = end;
    previousTokenEnd = range.end;
  }
  return chapters;
}

const KEYWORD_HEADING_RE =
  /^(?:[Cc][Hh][Aa][Pp][Tt][Ee][Rr]|[Pp][Aa][Rr][Tt]|[Bb][Oo][Oo][Kk]|[Ss][Ee][Cc][Tt][Ii][Oo][Nn])(?![A-Za-z0-9_])(?:\s+[\p{L}\p{N}._:'\u2019-]+){0,10}$/u;
const NUMBERED_HEADING_RE = /^[0-9]{1,3}[.)]\s+\p{Lu}[^\n\r\u2028\u2029]{0,80}$/u;

/** Step 7: true when a paragraph label is a heading. */
export function isHeadingLabel(label) {
  if (label.length > HEADING_MAX_UNITS) return false;
  return KEYWORD_HEADING_RE.test(label) || NUMBERED_HEADING_RE.test(label);
}

function inferredChapters(text, tokens, paragraphs) {
  const { starts, ends } = tokenBounds(tokens);
  const headings = [];
  for (let p = 0; p < paragraphs.length; p += 1) {
    const para = paragraphs[p];
    const labelStart = starts[para.start];
    const labelEnd = ends[para.end - 1];
    if (labelEnd - labelStart > HEADING_MAX_UNITS) continue;
    const label = text.slice(labelStart, labelEnd);
    if (isHeadingLabel(label)) headings.push({ token: para.start, label, labelStart });
  }
  const chapters = [];
  if (headings.length > 0) {
    const first = headings[0];
    if (first.token !== 0) {
      chapters.push({
        id: 'opening',
        title: 'Opening',
        start: 0,
        end: first.token,
        depth: 0,
        sourceStart: 0,
        sourceEnd: first.labelStart,
      });
    }
    for (let k = 0; k < headings.length; k += 1) {
      const h = headings[k];
      const next = headings[k + 1];
      chapters.push({
        id: `heading-${k + 1}`,
        title: h.label,
        start: h.token,
        end: next ? next.token : tokens.length,
        depth: 0,
        sourceStart: h.labelStart,
        sourceEnd: next ? next.labelStart : text.length,
      });
    }
    return chapters;
  }
  const count = paragraphs.length;
  const stride = Math.max(1, Math.ceil(count / MAX_PARAGRAPH_GROUPS));
  for (let s = 0; s < count; s += stride) {
    const last = paragraphs[Math.min(count, s + stride) - 1];
    const firstPara = paragraphs[s];
    chapters.push({
      id: `paragraph-${s + 1}`,
      title: `Paragraph ${s + 1}`,
      start: firstPara.start,
      end: last.end,
      depth: 0,
      sourceStart: starts[firstPara.start],
      sourceEnd: ends[last.end - 1],
    });
  }
  return chapters;
}

/**
 * Builds a `BookModel` from {id, title, author, text, revision?, chapters?}
 * Other keys of the record are ignored.
 */
export function createBookFromText(input) {
  const source = isRecord(input) ? input : {};
  const { id, title, author, text } = source;
  if (typeof id !== 'string' || id === '') throw new TypeError('id must be a non-empty string');
  if (typeof title !== 'string') throw new TypeError('title must be a string');
  if (typeof author !== 'string') throw new TypeError('author must be a string');
  if (typeof text !== 'string') throw new TypeError('text must be a string');
  if (text.length > MAX_TEXT_UNITS) throw new RangeError('text exceeds the finite reader limit');
  const hasRevision = source.revision !== undefined;
  if (hasRevision && (typeof source.revision !== 'string' || source.revision === '')) {
    throw new TypeError('revision must be a non-empty string');
  }
  const handed = source.scanned;
  const scanned = handed?.text === text && SCANS.has(handed) ? handed : scanText(text);
  if (!scanned) throw new RangeError('text contains no readable tokens');
  const { tokens, sentences, paragraphs } = scanned;
  let chapters;
  if (source.chapters === undefined) {
    chapters = inferredChapters(text, tokens, paragraphs);
  } else {
    if (!Array.isArray(source.chapters)) throw new TypeError('chapters must be an array');
    chapters = explicitChapters(source.chapters, text, tokens);
  }
  const revision = hasRevision ? source.revision : deriveRevision({ id, title, author, text });
  return { id, title, author, revision, text, tokens, sentences, paragraphs, chapters };
}

// ---------------------------------------------------------------------------
// Reader session.

const DEFAULT_WPM = 300;
const DEFAULT_CHUNK_SIZE = 3;
const MIN_WPM = 100;
const MAX_WPM = 700;
const MIN_CHUNK = 1;
const MAX_CHUNK = 4;
const MIN_RATE = 0.5;
const MAX_RATE = 2;

function monotonicNow() {
  const perf = globalThis.performance;
  return perf && typeof perf.now === 'function' ? perf.now() : Date.now();
}

function isMode(value) {
  return value === 'page' || value === 'speed' || value === 'follow';
}

function clampWpm(x) {
  return clamp(trunc(x), MIN_WPM, MAX_WPM);
}

function clampChunk(x) {
  return clamp(trunc(x), MIN_CHUNK, MAX_CHUNK);
}

function clampRate(x) {
  return clamp(x, MIN_RATE, MAX_RATE);
}

/**
 * Alignment fields must be real numbers: unlike finiteNumber, numeric text is
 * refused. The name is built only on failure, as lists run to a million entries.
 */
function requireFiniteNumber(value, kind, field) {
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    throw new TypeError(`${kind}.${field} must be finite`);
  }
}

function validateIntervals(list, kind, tokenCount) {
  if (!Array.isArray(list)) throw new TypeError(`${kind} alignment must be an array`);
  const out = new Array(list.length);
  let previousEndMs = -Infinity;
  let previousToken = 0;
  let previousEnd = 0;
  for (let k = 0; k < list.length; k += 1) {
    const entry = list[k];
    if (!isRecord(entry)) throw new TypeError(`${kind} alignment entry must be an object`);
    const { startMs, endMs } = entry;
    requireFiniteNumber(startMs, kind, 'startMs');
    requireFiniteNumber(endMs, kind, 'endMs');
    if (startMs < 0 || endMs <= startMs) {
      throw new RangeError(`${kind} interval must be positive and half-open`);
    }
    if (startMs < previousEndMs) throw new RangeError(`${kind} alignment intervals overlap`);
    if (kind === 'word') {
      requireFiniteNumber(entry.token, kind, 'token');
      const token = trunc(entry.token);
      if (token < 0 || token >= tokenCount) throw new RangeError('word token is outside the book');
      if (k > 0 && token < previousToken) {
        throw new RangeError('word alignment moves backward through the book');
      }
      previousToken = token;
      out[k] = { token, startMs, endMs };
    } else {
      requireFiniteNumber(entry.start, kind, 'start');
      requireFiniteNumber(entry.end, kind, 'end');
      const start = trunc(entry.start);
      const end = trunc(entry.end);
      if (start < 0 || end <= start || end > tokenCount) {
        throw new RangeError('sentence token range is invalid');
      }
      if (start < previousEnd) {
        throw new RangeError('sentence token ranges overlap or move backward');
      }
      previousEnd = end;
      out[k] = { start, end, startMs, endMs };
    }
    previousEndMs = endMs;
  }
  return out;
}

/**
 * The interval holding time t (half-open). The lists are in time order
 * without overlap, so the last interval starting at or before t is the only
 * candidate; this equals a plain first-match scan.
 */
function intervalAt(list, t) {
  const lo = firstAbove(list, t, intervalStartMs);
  if (lo === 0) return null;
  const candidate = list[lo - 1];
  return t < candidate.endMs ? candidate : null;
}

/**
 * The reading position and mode over one `BookModel`.
 * `book` and the live `state` record are readable by every holder.
 */
export class ReaderSession {
  #alignment = null;
  #listeners = new Set();
  #destroyed = false;
  #origin = null; // Speed clock origin in milliseconds, or null

  constructor(book, options) {
    if (!isRecord(book) || typeof book.revision !== 'string' || !Array.isArray(book.tokens)) {
      throw new TypeError('book must come from createBookFromText');
    }
    const opts = isRecord(options) ? options : {};
    const wpm = opts.wpm == null ? DEFAULT_WPM : clampWpm(finiteNumber(opts.wpm, 'wpm'));
    const chunkSize =
      opts.chunkSize == null ? DEFAULT_CHUNK_SIZE : clampChunk(finiteNumber(opts.chunkSize, 'chunkSize'));
    this.book = book;
    this.state = {
      mode: 'page',
      focus: false,
      playing: false,
      token: 0,
      wpm,
      chunkSize,
      rate: 1,
      grade: 'none',
      audioMs: 0,
    };
    this._restore(opts.anchor);
  }

  /** True once `destroy` has run. */
  get destroyed() {
    return this.#destroyed;
  }

  get #lastToken() {
    return Math.max(0, this.book.tokens.length - 1);
  }

  #clampToken(x) {
    return clamp(trunc(x), 0, this.#lastToken);
  }

  #textLength() {
    const { text, tokens } = this.book;
    if (typeof text === 'string') return text.length;
    return tokens.length > 0 ? tokens[tokens.length - 1].end : 0;
  }

  #notify() {
    if (this.#destroyed || this.#listeners.size === 0) return;
    const listeners = Array.from(this.#listeners);
    for (let i = 0; i < listeners.length; i += 1) listeners[i](this.state, this);
  }

  /** Algorithms step 2: restores a saved position of the same book and revision. */
  _restore(anchor) {
    if (!isRecord(anchor)) return;
    if (anchor.revision !== this.book.revision) return;
    if (anchor.bookId !== undefined && anchor.bookId !== this.book.id) return;
    const saved = isRecord(anchor.state) ? anchor.state : anchor;
    const s = this.state;
    const finite = (v) => typeof v === 'number' && Number.isFinite(v);
    if (isMode(saved.mode)) s.mode = saved.mode;
    if (typeof saved.focus === 'boolean') s.focus = saved.focus;
    if (finite(saved.token)) s.token = this.#clampToken(saved.token);
    if (finite(saved.wpm)) s.wpm = clampWpm(saved.wpm);
    if (finite(saved.chunkSize)) s.chunkSize = clampChunk(saved.chunkSize);
    if (finite(saved.rate)) s.rate = clampRate(saved.rate);
    if (finite(saved.audioMs) && saved.audioMs >= 0) s.audioMs = saved.audioMs;
    s.grade = 'none';
    s.playing = false;
    this.#origin = null;
  }

  subscribe(listener) {
    if (typeof listener !== 'function') throw new TypeError('subscriber must be a function');
    if (this.#destroyed) return () => {};
    this.#listeners.add(listener);
    return () => {
      this.#listeners.delete(listener);
    };
  }

  snapshot() {
    const s = this.state;
    return {
      bookId: this.book.id,
      revision: this.book.revision,
      state: {
        mode: s.mode,
        focus: s.focus,
        playing: false,
        token: s.token,
        wpm: s.wpm,
        chunkSize: s.chunkSize,
        rate: s.rate,
        grade: s.grade,
        audioMs: s.audioMs,
      },
    };
  }

  setMode(mode) {
    if (!isMode(mode)) throw new RangeError('mode must be page, speed, or follow');
    if (mode === this.state.mode) return;
    this.pause();
    this.state.mode = mode;
    this.state.grade = 'none';
    this.#notify();
  }

  setFocus(value) {
    this.state.focus = Boolean(value);
    this.#notify();
  }

  /** A new pace would skew the running Speed clock, so it pauses first. */
  #setPace(key, value) {
    if (value === this.state[key]) return;
    if (this.state.playing) this.pause();
    this.state[key] = value;
    this.#notify();
  }

  setWpm(value) {
    this.#setPace('wpm', clampWpm(finiteNumber(value, 'wpm')));
  }

  setChunkSize(value) {
    this.#setPace('chunkSize', clampChunk(finiteNumber(value, 'chunkSize')));
  }

  setRate(value) {
    this.state.rate = clampRate(finiteNumber(value, 'rate'));
    this.#notify();
  }

  seek(token) {
    this.pause();
    const target = this.#clampToken(finiteNumber(token, 'token'));
    this.state.token = target;
    this.state.grade = 'none';
    this.#notify();
  }

  step(delta) {
    const d = trunc(finiteNumber(delta, 'delta'));
    this.seek(this.state.token + d);
  }

  play(now) {
    const t = now === undefined ? monotonicNow() : finiteNumber(now, 'now');
    if (this.state.playing) return;
    this.#origin = t;
    this.state.playing = true;
    this.#notify();
  }

  pause() {
    const active = this.state.playing || this.#origin !== null;
    this.state.playing = false;
    this.#origin = null;
    if (active) this.#notify();
  }

  /**
   * Algorithms step 3. Called once per display frame, so the path that
   * advances nothing allocates nothing: a number argument is read in place
   * (no helper returns a double) and nothing is notified.
   */
  tick(now) {
    const t = typeof now === 'number' ? now : toNumber(now);
    if (!Number.isFinite(t)) throw new TypeError('now must be finite');
    const s = this.state;
    if (!s.playing || s.mode !== 'speed') return;
    if (this.#origin === null) this.#origin = t;
    if (t < this.#origin) {
      this.#origin = t;
      return;
    }
    const span = s.chunkSize * 60000; // one dwell is span / wpm milliseconds
    const chunks = Math.floor(((t - this.#origin) * s.wpm) / span);
    if (chunks < 1) return;
    this.#origin += (chunks * span) / s.wpm;
    const last = this.#lastToken;
    s.token = Math.min(last, s.token + chunks * s.chunkSize);
    if (s.token >= last) {
      s.playing = false;
      this.#origin = null;
    }
    this.#notify();
  }

  setAlignment(alignment) {
    if (alignment === null) {
      this.#alignment = null;
      this.state.grade = 'none';
      this.#notify();
      return;
    }
    if (!isRecord(alignment)) throw new TypeError('alignment must be an object or null');
    if (alignment.revision !== this.book.revision) {
      throw new Error('alignment revision does not match the book');
    }
    const count = this.book.tokens.length;
    const words = validateIntervals(alignment.words, 'word', count);
    const sentences = validateIntervals(alignment.sentences, 'sentence', count);
    this.#alignment = { revision: alignment.revision, words, sentences };
    this.state.grade = 'none';
    this.#notify();
  }

  setAudioTime(ms) {
    const t = Math.max(0, finiteNumber(ms, 'audio time'));
    const s = this.state;
    s.audioMs = t;
    const alignment = this.#alignment;
    const word = alignment ? intervalAt(alignment.words, t) : null;
    if (word) {
      s.token = word.token;
      s.grade = 'word';
    } else {
      const sentence = alignment ? intervalAt(alignment.sentences, t) : null;
      if (sentence) {
        s.token = sentence.start;
        s.grade = 'sentence';
      } else {
        s.grade = 'none';
      }
    }
    this.#notify();
  }

  applyBoundary(charIndex, kind = 'word') {
    const offset = finiteNumber(charIndex, 'charIndex');
    if (kind !== 'word' && kind !== 'sentence') {
      throw new RangeError('boundary kind must be word or sentence');
    }
    const tokens = this.book.tokens;
    const index = firstAbove(tokens, offset, tokenEnd); // first token with end > offset
    if (index >= tokens.length || tokens[index].start > offset) return false;
    if (kind === 'word') {
      this.state.token = index;
      this.state.grade = 'word';
    } else {
      const sentenceIndex = tokens[index].sentence;
      const sentences = this.book.sentences;
      const sentence = Array.isArray(sentences) ? sentences[sentenceIndex] : undefined;
      this.state.token = sentence ? sentence.start : index;
      this.state.grade = 'sentence';
    }
    this.#notify();
    return true;
  }

  completeSpokenRange(sourceEnd) {
    const end = finiteNumber(sourceEnd, 'spoken source end');
    if (end < 0 || end > this.#textLength()) {
      throw new RangeError('spoken source end is outside the book');
    }
    const tokens = this.book.tokens;
    const first = firstAtLeast(tokens, end, tokenStart);
    const next = first < tokens.length ? first : this.#lastToken;
    this.state.token = Math.max(this.state.token, next);
    this.state.grade = 'none';
    this.#notify();
  }

  destroy() {
    this.state.playing = false;
    this.#origin = null;
    this.#alignment = null;
    this.#listeners.clear();
    this.#destroyed = true;
  }
}
