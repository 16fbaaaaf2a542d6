// The native chapters' words tied to their offsets in the modern reader's
// text: each native paragraph is found in the text, in order, and its words
// are the model's tokens clipped to it, or its own starts where dashes cut
// words the tokens keep whole. Native words break at white space, em dashes
// and double hyphens.

import { firstAbove } from '../base/sorted-search.mjs';
import { tokenBounds } from '../reader-core.mjs';
import { DOUBLE_HYPHEN, EM_DASH, isSpace, nextDash } from '../base/word-breaks.mjs';
import { findParagraph, trimmedEnd, trimmedStart, wordStarts } from './native-paragraph-text.mjs';

const NATIVE_UNMAPPED = 'Native chapter text cannot be mapped to reading progress';

// First index at or after `from` whose token ends after `bound` (`byEnd`),
// else starts at or after it: the tokens ascend, and paragraphs come in
// order, so the search gallops forward from where the last one ended.
// `bounds` holds the tokens' offsets as columns (tokenBounds).
function gallop(bounds, from, bound, byEnd) {
  const column = byEnd ? bounds.ends : bounds.starts;
  const edge = byEnd ? bound + 1 : bound; // ends pass when > bound, starts when >= bound
  const n = column.length;
  let lo = from;
  let step = 1;
  while (lo < n && column[lo] < edge) {
    const probe = lo + step;
    if (probe >= n || column[probe] >= edge) {
      let hi = Math.min(probe, n);
      lo += 1;
      while (lo < hi) {
        const mid = (lo + hi) >>> 1;
        if (column[mid] >= edge) hi = mid;
        else lo = mid + 1;
      }
      return lo;
    }
    lo = probe + 1;
    step *= 2;
  }
  return lo;
}

// The words of the paragraph at text[from, to): its tokens (the first
// found from `near` on), clipped to it, with a token a dash cuts split into
// its pieces. Only such a token is walked unit by unit; a walk of every unit
// of a dashed paragraph ran before the engine had compiled it, and cost the
// opening more than all else in a book of change logs. Pieces never cross a
// token's edge: white space ends a token and a dash is none. Answers the
// token after the paragraph's.
function addStretchWords(words, text, bounds, near, from, to) {
  const { starts: tokenStarts, ends: tokenEnds } = bounds;
  const first = gallop(bounds, near, from, true);
  const after = gallop(bounds, first, to, false);
  const stretch = text.slice(from, to);
  let next = first; // the first token not yet added
  let rangeFrom = from;
  for (let at = nextDash(stretch, 0); at >= 0; at = nextDash(stretch, at + 1)) {
    const dashed = gallop(bounds, next, from + at, true);
    if (dashed >= after) break;
    words.addTokens(next, dashed, rangeFrom);
    const starts = [];
    wordStarts(text, Math.max(tokenStarts[dashed], from), Math.min(tokenEnds[dashed], to), starts);
    words.addStarts(starts);
    next = dashed + 1;
    rangeFrom = next < tokenStarts.length ? tokenStarts[next] : to;
    at = Math.max(at, tokenEnds[dashed] - from - 1);
  }
  words.addTokens(next, after, rangeFrom);
  return after;
}

/**
 * One native chapter's word starts, ascending, held as runs: the words of
 * a paragraph are the model's tokens clipped to it (both break at the same
 * white space), kept as a token range, except in a token a dash cuts, whose
 * pieces are a list of starts (so are all a paragraph's words when the model
 * has no tokens). Token ranges that follow on join, so a new run starts only
 * past skipped text or at a dashed token, and no list of every word is built
 * unless asked for.
 */
class ChapterWords {
  constructor(bounds) {
    this.starts = bounds?.starts ?? null; // the tokens' starts
    this.runs = []; // {at: index of the run's first word, count, token, from, starts}
    this.length = 0;
  }

  addTokens(token, end, from) {
    if (end <= token) return;
    // A paragraph whose tokens go straight on from the last one's, first
    // one unclipped, lengthens its run.
    const last = this.runs[this.runs.length - 1];
    if (last && !last.starts && last.token + last.count === token && this.starts[token] >= from) {
      last.count += end - token;
    } else {
      this.runs.push({ at: this.length, count: end - token, token, from, starts: null });
    }
    this.length += end - token;
  }

  addStarts(starts) {
    if (starts.length === 0) return;
    this.runs.push({ at: this.length, count: starts.length, token: -1, from: starts[0], starts });
    this.length += starts.length;
  }

  startOf(run, j) {
    if (run.starts) return run.starts[j];
    const start = this.starts[run.token + j];
    return j === 0 && start < run.from ? run.from : start;
  }

  /** Start of word `index` (0 <= index < length). */
  at(index) {
    const runs = this.runs;
    let lo = 0;
    let hi = runs.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >>> 1;
      if (runs[mid].at <= index) lo = mid;
      else hi = mid - 1;
    }
    return this.startOf(runs[lo], index - runs[lo].at);
  }

  /** Number of words that start at or before `position`. */
  countAtMost(position) {
    const runs = this.runs;
    let lo = 0;
    let hi = runs.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (this.startOf(runs[mid], 0) <= position) lo = mid + 1;
      else hi = mid;
    }
    if (lo === 0) return 0;
    const run = runs[lo - 1];
    let a = 0;
    let b = run.count;
    while (a < b) {
      const mid = (a + b) >>> 1;
      if (this.startOf(run, mid) <= position) a = mid + 1;
      else b = mid;
    }
    return run.at + a;
  }

  toArray() {
    const out = new Array(this.length);
    for (const run of this.runs) for (let j = 0; j < run.count; j += 1) out[run.at + j] = this.startOf(run, j);
    return out;
  }
}

/**
 * The native chapters' words tied to the model's text a paragraph at a time,
 * only as far as a question needs: opening a long book asks for one position,
 * and the rest is mapped after its first frame. A paragraph not found in the
 * text ends the mapping: `failure` then holds why, every question answers
 * false or nothing, and the caller decides what the book becomes.
 */
export class NativeWordMap {
  constructor(model, chapters) {
    this.text = model.text;
    this.tokens = Array.isArray(model.tokens) ? model.tokens : null;
    this.bounds = this.tokens ? tokenBounds(this.tokens) : null;
    this.chapters = chapters;
    this.lists = chapters.map(() => new ChapterWords(this.bounds));
    this.chapter = 0; // the chapter being mapped
    this.paragraph = 0; // its next paragraph
    this.cursor = 0; // where the last mapped paragraph ended
    this.after = 0; // the token after the last paragraph's
    this.words = 0;
    this.done = false;
    this.failure = null;
    this.paired = null; // {token, position, chapter, index}, see pair
  }

  // Every word that starts at or before `position` is mapped.
  passed(position) {
    return this.done || this.cursor > position;
  }

  /** The paired token for native word `index` of `chapter` while the map has not reached it, else -1. */
  pairedToken(chapter, index) {
    const p = this.paired;
    return p && p.chapter === chapter && p.index === index && !this.passed(p.position) ? p.token : -1;
  }

  /** The paired native word {chapter, index} of `token` while the map has not reached it, else null. */
  pairedWord(token) {
    const p = this.paired;
    return p && p.token === token && !this.passed(p.position) ? p : null;
  }

  /** Maps the next paragraph; a paragraph not in the text ends the map with its failure. */
  step() {
    const paragraphs = Array.isArray(this.chapters[this.chapter]?.paragraphs) ? this.chapters[this.chapter].paragraphs : [];
    if (this.paragraph >= paragraphs.length) {
      this.chapter += 1;
      this.paragraph = 0;
      if (this.chapter >= this.chapters.length) this.finish();
      return;
    }
    const { text, bounds } = this;
    const words = this.lists[this.chapter];
    const paragraph = String(paragraphs[this.paragraph]);
    const found = findParagraph(text, paragraph, this.cursor);
    if (!found) {
      this.failure = new Error(NATIVE_UNMAPPED);
      this.finish();
      return;
    }
    const { start: from, end: to } = found;
    const before = words.length;
    if (bounds) {
      // The last paragraph's final token may run on into this one.
      this.after = addStretchWords(words, text, bounds, Math.max(0, this.after - 1), from, to);
    } else {
      const starts = [];
      wordStarts(text, from, to, starts);
      words.addStarts(starts);
    }
    this.words += words.length - before;
    this.cursor = to;
    this.paragraph += 1;
  }

  // The chapters' paragraphs are a second copy of the book's text: once
  // mapped, they are let go.
  finish() {
    this.done = true;
    this.chapters = null;
  }

  /** Maps every word that starts at or before `position`; false when the map failed on the way. */
  reachPosition(position) {
    while (!this.passed(position)) this.step();
    return this.failure === null;
  }

  /** Maps until chapter `chapter` holds word `index`, or all its words; false when the map failed. */
  reachWord(chapter, index) {
    while (!this.done && this.chapter <= chapter && this.lists[chapter].length <= index) this.step();
    return this.failure === null;
  }

  /** True once some chapter has a word, mapping as far as the first one. */
  hasWords() {
    while (!this.done && this.words === 0) this.step();
    return this.failure === null && this.words > 0;
  }

  /**
   * Maps more, for about `budgetMs` (all of it without a budget): {done,
   * failure}, done once every word is mapped or the map failed.
   */
  proceed(budgetMs = Infinity) {
    const started = performance.now();
    let steps = 0;
    while (!this.done) {
      this.step();
      // The clock is read every so many paragraphs, not at each one.
      steps += 1;
      if ((steps & 63) === 0 && performance.now() - started >= budgetMs) break;
    }
    return { done: this.done, failure: this.failure };
  }

  /**
   * Ties `token` of `model` to native word `index` of `chapter` (true when
   * it did), a pair the page stored together: until the map reaches the
   * token, a question about either is answered by the other, so reopening a
   * book does not map it up to the position it stored before drawing it.
   */
  pair(model, token, chapter, index) {
    const start = model?.tokens?.[token]?.start;
    if (!Number.isInteger(token) || !Number.isInteger(start)) return false;
    this.paired = { token, position: start, chapter, index };
    return true;
  }

  /**
   * Once the map has reached the pair (stored or estimated): {paired, token},
   * the pair's token and the one the map puts its word in; null before then,
   * with no pair, or when the map failed. Answered once.
   */
  reachedPair() {
    const p = this.paired;
    if (!p || !this.passed(p.position) || this.failure) return null;
    this.paired = null;
    return { paired: p.token, token: mappedToken(this, this.tokens, p.chapter, p.index) };
  }

  toLists() {
    return this.lists.map((words) => words.toArray());
  }
}

/** The native words of `chapters` over `model`'s text, none mapped yet; null without chapters. */
export function createNativeWords(model, chapters) {
  return Array.isArray(chapters) && chapters.length > 0 ? new NativeWordMap(model, chapters) : null;
}

// True when paragraph[at, at + word.length) is `word` with a word break
// (white space or an edge of [lo, hi)) on each side.
function wordStandsAt(paragraph, word, at, lo, hi) {
  if (at < lo || at + word.length > hi || !paragraph.startsWith(word, at)) return false;
  const end = at + word.length;
  return (at === lo || isSpace(paragraph.charCodeAt(at - 1))) && (end === hi || isSpace(paragraph.charCodeAt(end)));
}

/**
 * Pairs native word `index` of `chapter` with the token the map would put
 * it in, without mapping the words before it, where the native paragraphs
 * are the model's one for one (a text export, split at its blank lines as
 * the model splits it). Then a chapter's words are its tokens, a dashed one
 * counted in pieces, so only the dashes are walked; paragraphs' first and
 * last words are compared with their tokens' at intervals, and the words
 * themselves once the map reaches the pair (see reachedPair). False
 * where the paragraphs do not line up.
 */
export function pairEstimatedWord(map, model, chapter, index) {
  const { tokens, paragraphs, text } = model ?? {};
  // A map done already answers for every word itself.
  if (!(map instanceof NativeWordMap) || map.done || !map.tokens || !Array.isArray(paragraphs)) return false;
  if (!Number.isInteger(chapter) || !Number.isInteger(index) || chapter < 0 || index < 0 || chapter >= map.chapters.length) {
    return false;
  }
  const lists = map.chapters.map((c) => (Array.isArray(c?.paragraphs) ? c.paragraphs : []));
  if (lists.reduce((n, list) => n + list.length, 0) !== paragraphs.length || lists[chapter].length === 0) return false;
  let first = 0; // the chapter's first paragraph
  for (let c = 0; c < chapter; c += 1) first += lists[c].length;
  const last = first + lists[chapter].length - 1;
  const start = paragraphs[first].start;
  const end = paragraphs[last].end;
  const token = estimatedToken(text, map.bounds, start, end, index);
  if (token < 0) return false;
  // Sampled, and the paragraph itself: a paragraph out of line shifts every
  // one after it.
  const at = tokens[token].paragraph;
  for (let p = first; p < at; p += EDGE_STRIDE) if (!sameEdges(lists, first, chapter, p, tokens, paragraphs)) return false;
  if (!sameEdges(lists, first, chapter, at, tokens, paragraphs)) return false;
  return map.pair(model, token, chapter, index);
}

const EDGE_STRIDE = 64;

// The token holding word `index` of the words of tokens [start, end), each
// one word but a dashed token, which is its pieces (none for a lone "--");
// else -1. Dashes are rare: a cursor for each kind finds the next one.
function estimatedToken(text, bounds, start, end, index) {
  const { starts, ends } = bounds;
  const endAt = ends[end - 1];
  let em = text.indexOf(EM_DASH, starts[start]);
  let hyphens = text.indexOf(DOUBLE_HYPHEN, starts[start]);
  let extra = 0; // pieces beyond one of the dashed tokens so far
  let next = start;
  for (let dash = firstOf(em, hyphens); dash >= 0 && dash < endAt; dash = firstOf(em, hyphens)) {
    const dashed = gallop(bounds, next, dash, true);
    // Its pieces, as the map counts them (none for a lone "--").
    const pieces = wordStarts(text, starts[dashed], ends[dashed]);
    const before = dashed - start + extra;
    if (index < before) return start + index - extra;
    if (index < before + pieces) return dashed;
    extra += pieces - 1;
    next = dashed + 1;
    const after = ends[dashed];
    if (em >= 0 && em < after) em = text.indexOf(EM_DASH, after);
    if (hyphens >= 0 && hyphens < after) hyphens = text.indexOf(DOUBLE_HYPHEN, after);
  }
  return index < end - start + extra ? start + index - extra : -1;
}

// The nearer of two offsets, -1 standing for none.
function firstOf(a, b) {
  if (a < 0) return b;
  return b < 0 || a < b ? a : b;
}

// Native paragraph p (counted from the book's first) starts with model
// paragraph p's first token and ends with its last.
function sameEdges(lists, first, chapter, p, tokens, paragraphs) {
  const paragraph = String(lists[chapter][p - first]);
  const para = paragraphs[p];
  const lo = trimmedStart(paragraph, 0, paragraph.length);
  const hi = trimmedEnd(paragraph, lo, paragraph.length);
  const head = tokens[para.start].text;
  const tail = tokens[para.end - 1].text;
  return wordStandsAt(paragraph, head, lo, lo, hi) && wordStandsAt(paragraph, tail, hi - tail.length, lo, hi);
}

/**
 * The token of `tokens` holding native word `index` of `chapter` as `map`
 * has it, mapping as far as that needs: past the last chapter, the last
 * chapter; past a chapter's words, its last word.
 */
export function mappedToken(map, tokens, chapter, index) {
  const last = map.lists.length - 1;
  map.reachWord(Math.min(chapter, last), index);
  const list = map.lists[Math.min(chapter, last)];
  const position = list && list.length > 0 ? list.at(Math.min(index, list.length - 1)) : 0;
  return Math.min(firstAbove(tokens, position, (t) => t.end), tokens.length - 1);
}

/**
 * Ties every native chapter word to its offset in the model's text, as the
 * plain lists `nativeProgressWords`; throws when a paragraph is not in the
 * text, leaving the model as it was.
 */
export function attachNativeProgress(model, chapters) {
  const map = createNativeWords(model, chapters);
  if (!map) return model;
  const { failure } = map.proceed();
  if (failure) throw failure;
  model.nativeProgressWords = map.toLists();
  return model;
}

/** True when native words are attached and at least one chapter has any. */
export function hasNativeWords(model) {
  const words = model?.nativeProgressWords;
  if (words instanceof NativeWordMap) return words.hasWords();
  return Array.isArray(words) && words.some((w) => w.length > 0);
}

// Native words given as plain lists (nativeProgressWords), as one mapped in full.
function listedWords(lists) {
  return {
    lists: lists.map((starts) => {
      const words = new ChapterWords(null);
      words.addStarts(starts);
      return words;
    }),
    reachPosition: () => true,
    reachWord: () => true,
  };
}

/**
 * The model's native words to ask positions of: the plain lists, or the map
 * an opening attached while it has not failed; else null.
 */
export function nativeWordMap(model) {
  const words = model?.nativeProgressWords;
  if (words instanceof NativeWordMap) return words.failure ? null : words;
  return Array.isArray(words) ? listedWords(words) : null;
}
