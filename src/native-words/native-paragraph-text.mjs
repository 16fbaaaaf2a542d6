// Where a native chapter's paragraph stands in the modern reader's text,
// and the starts of the native words in a stretch of that text. Native words
// break at white space, em dashes and double hyphens.
import { breakLength, isSpace } from '../base/word-breaks.mjs';

// The paragraph's stretch of text at or after `from`: the first place where
// its words follow one another, separated by any white space (TXT chapters
// join wrapped lines), or its exact text where that comes first. The exact
// text is not searched for on its own first: a wrapped paragraph's joined
// form often occurs later in the book (a repeated licence, say), and taking
// that occurrence skipped everything between.
export function findParagraph(text, paragraph, from) {
  const lo = trimmedStart(paragraph, 0, paragraph.length);
  const hi = trimmedEnd(paragraph, lo, paragraph.length);
  if (lo === hi) {
    const exact = text.indexOf(paragraph, from);
    return exact >= 0 ? { start: exact, end: exact + paragraph.length } : null;
  }
  if (lo === 0 && hi === paragraph.length) {
    // Paragraphs come in order, so the next one nearly always starts at the
    // next word; there, a trimmed paragraph's exact text and its words are
    // the same stretch.
    SPACE_RUN.lastIndex = from;
    const at = SPACE_RUN.test(text) ? SPACE_RUN.lastIndex : from;
    if (text.startsWith(paragraph, at)) return { start: at, end: at + paragraph.length };
    const end = wordsEndAt(text, paragraph, lo, hi, at);
    if (end >= 0) return { start: at, end };
    return flexibleMatch(text, paragraph, lo, hi, from);
  }
  const flexible = flexibleMatch(text, paragraph, lo, hi, from);
  const exact = text.indexOf(paragraph, from);
  if (exact >= 0 && (!flexible || exact <= flexible.start)) return { start: exact, end: exact + paragraph.length };
  return flexible;
}

// The first stretch at or after `from` holding paragraph[lo, hi)'s words:
// tried wherever its first word occurs, which is the leftmost match of the
// words joined by /\s+/ (no pattern is built: a paragraph can run to
// megabytes, beyond what a regular expression's stack takes).
function flexibleMatch(text, paragraph, lo, hi, from) {
  let first = lo;
  while (first < hi && !isSpace(paragraph.charCodeAt(first))) first += 1;
  const word = paragraph.slice(lo, first);
  for (let at = text.indexOf(word, from); at >= 0; at = text.indexOf(word, at + 1)) {
    const end = wordsEndAt(text, paragraph, lo, hi, at);
    if (end >= 0) return { start: at, end };
  }
  return null;
}

// Where paragraph[lo, hi)'s words, each matched literally and separated by
// runs of white space, end when they start at `at`; else -1. The same
// stretch as the flexible pattern matched at `at`: a word never starts with
// white space, so each run is taken whole.
//
// A wrapped paragraph differs from its text only where a line breaks or a
// run is wider than one space, so from a word on, the rest of its line (else
// its words up to such a run) is compared with one string compare, and only
// a stretch that differs is walked unit by unit. A stretch that ends in a
// non-space unit and stands as it is in the paragraph takes the unit walk to
// the same place: each run inside it is bounded alike on both sides.
export function wordsEndAt(text, paragraph, lo, hi, at) {
  const n = text.length;
  let i = at;
  let j = lo;
  let lineEnd = -1;
  let lineDiffers = -1; // the end of the line that compared unequal
  let unitsTo = at; // the stretch below this offset differed
  while (j < hi) {
    const c = paragraph.charCodeAt(j);
    if (c === 32 || isSpace(c)) {
      // Runs skipped by the engine's own matcher: the opening maps the
      // paragraphs before the engine has compiled this loop, and a wrapped
      // line's indent is a run of many units.
      SPACE_RUN.lastIndex = j;
      SPACE_RUN.test(paragraph);
      j = Math.min(SPACE_RUN.lastIndex, hi);
      SPACE_RUN.lastIndex = i;
      if (!SPACE_RUN.test(text)) return -1;
      i = SPACE_RUN.lastIndex;
      continue;
    }
    if (i >= unitsTo) {
      if (lineEnd < i) {
        lineEnd = text.indexOf('\n', i);
        if (lineEnd < 0) lineEnd = n;
      }
      const limit = i + hi - j;
      let end = -1;
      let line = -1;
      if (lineEnd !== lineDiffers) {
        // Tried once a line: again from each word, a difference late in a
        // long line would be compared up to once a word.
        line = trimmedEnd(text, i, Math.min(lineEnd, limit));
        if (sameStretch(text, i, line, paragraph, j)) end = line;
        else lineDiffers = lineEnd;
      }
      if (end < 0) {
        const words = wordsStretchEnd(text, i, limit);
        if (words !== line && sameStretch(text, i, words, paragraph, j)) end = words;
        else unitsTo = words;
      }
      if (end > i) {
        j += end - i;
        i = end;
        continue;
      }
    }
    if (i >= n || text.charCodeAt(i) !== c) return -1;
    i += 1;
    j += 1;
  }
  return i;
}

const SPACE_RUN = /\s+/y;

// Two slices compared whole: startsWith with a slice costs V8 a runtime call.
function sameStretch(text, from, to, paragraph, at) {
  return to > from && text.slice(from, to) === paragraph.slice(at, at + to - from);
}

// Where text[from, to) starts and ends without its white space.
export function trimmedStart(text, from, to) {
  let start = from;
  while (start < to && isSpace(text.charCodeAt(start))) start += 1;
  return start;
}

export function trimmedEnd(text, from, to) {
  let end = to;
  while (end > from && isSpace(text.charCodeAt(end - 1))) end -= 1;
  return end;
}

// Words joined by single spaces, as a joined paragraph holds them.
const SPACED_WORDS = /\S+(?: \S+)*/y;

// The end of the words at `from` joined by single spaces, at most `limit`.
function wordsStretchEnd(text, from, limit) {
  SPACED_WORDS.lastIndex = from;
  if (!SPACED_WORDS.test(text)) return from;
  return trimmedEnd(text, from, Math.min(SPACED_WORDS.lastIndex, limit));
}

// Start offsets of the pieces of text[from, to) between word breaks, the
// leftmost match of /\s+|\u2014|--/ at each offset, added to `into` (when
// given); answers how many. A loop over code units: a regular expression
// match per word cost most of an 8 MiB book's opening.
export function wordStarts(text, from, to, into = null) {
  let count = 0;
  let i = from;
  let pieceStart = from;
  while (i < to) {
    const breakEnd = i + breakLength(text, i, to);
    if (breakEnd === i) {
      i += 1;
      continue;
    }
    if (i > pieceStart) {
      into?.push(pieceStart);
      count += 1;
    }
    pieceStart = breakEnd;
    i = breakEnd;
  }
  if (pieceStart < to) {
    into?.push(pieceStart);
    count += 1;
  }
  return count;
}
