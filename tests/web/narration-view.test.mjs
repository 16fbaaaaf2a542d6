import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  chooseNarrationBook,
  fallbackPreparation,
  readPreparation,
} from '../../src/narration-view.mjs';

test('the room opens on the first backed-up book, else the first, else none', () => {
  const a = { title: 'A', status: '' };
  const b = { title: 'B', status: 'converting' };
  const c = { title: 'C', status: 'backed-up' };
  const d = { title: 'D', status: 'backed-up' };
  for (const [books, expected] of [
    [[a, b, c, d], c],
    [[a, b], a],
    [[], null],
    [undefined, null],
  ]) {
    assert.equal(chooseNarrationBook(books), expected);
  }
});

test('the chapter fallback joins titles and paragraphs with blank lines', () => {
  const book = { title: 'Shelf', author: 'Ann' };
  const chapters = [
    { index: 0, title: 'Chapter 1', paragraphs: ['A', 'B'] },
    { index: 1, title: 'Chapter 2', paragraphs: ['C'] },
  ];
  const answer = fallbackPreparation(book, chapters);
  assert.equal(answer.scriptPreview, 'Chapter 1\n\nA\n\nB\n\nChapter 2\n\nC');
  assert.deepEqual(answer.chapters, [
    { index: 0, title: 'Chapter 1', label: 'Script available · audio not prepared' },
    { index: 1, title: 'Chapter 2', label: 'Script available · audio not prepared' },
  ]);
  assert.deepEqual(answer.pipeline, ['Review script', 'Prepare voice', 'Align words', 'Ready']);
  assert.equal(answer.activeStage, 'Review script');
  assert.equal(answer.localOnly, true);
  const view = readPreparation(answer, book);
  assert.equal(view.title, 'Shelf');
  assert.equal(view.author, 'Ann');
});

test('absent keys take the room defaults', () => {
  const view = readPreparation({ chapters: [{ state: 'Only state' }, { title: 'T' }], alignmentIssue: {} }, {});
  assert.equal(view.title, 'Narration');
  assert.equal(view.author, 'Review the words before preparing a voice.');
  assert.deepEqual(view.pipeline, ['Review script', 'Prepare voice', 'Align words', 'Ready']);
  assert.equal(view.activeStage, null);
  assert.equal(view.localOnly, false);
  assert.equal(view.scriptPreview, 'No narration script is available for this book.');
  assert.equal(view.bookPreview, null);
  assert.deepEqual(view.chapters.map((c) => c.label), ['Only state', 'Unavailable']);
  assert.deepEqual(view.alignmentIssue, {
    section: 'NARRATION ALIGNMENT',
    headline: 'Word timing unavailable',
    detail: '',
    availabilityNote: 'Page and Speed remain available',
    audioOnlyNote: 'Audio-only fallback has no word highlights.',
  });
  assert.equal(view.sentenceFollow, false);
});

test('the answer wins over the book record; a null issue shows no panel', () => {
  const view = readPreparation(
    { title: 'Told', author: 'Teller', alignmentIssue: null, followPrecision: 'sentence', bookPreview: 'Text' },
    { title: 'Record', author: 'Writer' },
  );
  assert.equal(view.title, 'Told');
  assert.equal(view.author, 'Teller');
  assert.equal(view.alignmentIssue, null);
  assert.equal(view.sentenceFollow, true);
  assert.equal(view.bookPreview, 'Text');
});

