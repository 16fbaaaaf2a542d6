import { test } from 'node:test';
import assert from 'node:assert/strict';
import { windowFor, passageStatus, chapterIndexFor, followGroup, sentenceStep } from '../../src/reader/reader-passages.mjs';
import { createBookFromText } from '../../src/reader-core.mjs';

function wordsBook(n) {
  const words = Array.from({ length: n }, (_, i) => `w${i}${i % 10 === 9 ? '.' : ''}`);
  return createBookFromText({ id: 't', title: 'T', author: 'A', text: words.join(' ') });
}

test('passages of 250 tokens and their status line', () => {
  const book = wordsBook(600);
  assert.deepEqual(windowFor(260, 600), { start: 250, end: 500 });
  assert.deepEqual(windowFor(599, 600), { start: 500, end: 600 });
  assert.deepEqual(windowFor(0, 600), { start: 0, end: 250 });
  assert.equal(passageStatus(book, 260), 'Passage 2 of 3 · Paragraph 1 of 1');
});

test('chapter of a token: holding chapter, else last started, else 0', () => {
  const chapters = [
    { start: 2, end: 5 },
    { start: 8, end: 10 },
  ];
  assert.equal(chapterIndexFor(chapters, 3), 0);
  assert.equal(chapterIndexFor(chapters, 6), 0);
  assert.equal(chapterIndexFor(chapters, 9), 1);
  assert.equal(chapterIndexFor(chapters, 0), 0);
  assert.equal(chapterIndexFor([], 4), 0);
});

test('follow groups and sentence steps', () => {
  const book = wordsBook(30); // sentences of ten tokens
  assert.deepEqual(
    (({ start, end }) => ({ start, end }))(followGroup(book, 14)),
    { start: 13, end: 16 },
  );
  assert.deepEqual((({ start, end }) => ({ start, end }))(followGroup(book, 19)), { start: 19, end: 20 });
  assert.equal(sentenceStep(book, 14, -1), 0);
  assert.equal(sentenceStep(book, 14, 1), 20);
  assert.equal(sentenceStep(book, 25, 1), 20);
  assert.equal(sentenceStep(book, 3, -1), 0);
});
