// Where a token stands in the book, for the reader view: its passage of
// WINDOW_TOKENS tokens, its chapter, its sentence and Follow's focus group.
// Pure: works on the book model's lists only.
import { firstAbove } from '../base/sorted-search.mjs';

export const WINDOW_TOKENS = 250;

export function clamp(x, lo, hi) {
  return x < lo ? lo : x > hi ? hi : x;
}

/** The passage holding token t: [start, end) on multiples of WINDOW_TOKENS. */
export function windowFor(t, count) {
  const last = Math.max(0, count - 1);
  const token = clamp(Math.trunc(t) || 0, 0, last);
  const start = token - (token % WINDOW_TOKENS);
  return { start, end: Math.min(start + WINDOW_TOKENS, count) };
}

/** "Passage n of total · Paragraph m of count" for the viewport token. */
export function passageStatus(book, viewport) {
  const count = book.tokens.length;
  const { start } = windowFor(viewport, count);
  const n = start / WINDOW_TOKENS + 1;
  const total = Math.ceil(count / WINDOW_TOKENS);
  const token = book.tokens[viewport];
  const m = token && Number.isInteger(token.paragraph) ? token.paragraph + 1 : 1;
  const paragraphs = Math.max(1, Array.isArray(book.paragraphs) ? book.paragraphs.length : 0);
  return `Passage ${n} of ${total} · Paragraph ${m} of ${paragraphs}`;
}

/**
 * The first chapter holding the token, else the last starting at or before it,
 * else 0. Chapters are ordered by start and never share a token, so a holding
 * chapter is the last one starting at or before the token: one binary search.
 */
export function chapterIndexFor(chapters, token) {
  if (!Array.isArray(chapters) || chapters.length === 0) return 0;
  return Math.max(0, firstAbove(chapters, token, (c) => c.start) - 1);
}

/** The sentence record of a token, or one covering just the token. */
export function sentenceOf(book, token) {
  const t = book.tokens[token];
  const s = t && Array.isArray(book.sentences) ? book.sentences[t.sentence] : undefined;
  return s || { start: token, end: token + 1 };
}

/** Follow's focus group: three tokens of the sentence, aligned from its start. */
export function followGroup(book, token) {
  const sentence = sentenceOf(book, token);
  const start = sentence.start + 3 * Math.floor((token - sentence.start) / 3);
  return { start, end: Math.min(start + 3, sentence.end), sentence };
}

/** Sentence steps for Page and Follow: the start of the sentence before or after. */
export function sentenceStep(book, token, direction) {
  const sentences = book.sentences;
  if (!Array.isArray(sentences) || sentences.length === 0) return token;
  const t = book.tokens[token];
  const index = t ? t.sentence : 0;
  const target = clamp(index + direction, 0, sentences.length - 1);
  return sentences[target].start;
}
