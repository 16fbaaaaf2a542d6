import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  bookKey, readerId, matchesFacet, matchesSearch, libraryTotals, backupPercent, stateBadge, formatsLabel,
  sourceLabel, searchHits, searchTexts, shownText, SHOWN_CHARS,
} from '../../src/library/library-model.mjs';

const lib = { title: 'Alpha Tale', author: 'Ann', author_dir: 'Ann', title_dir: 'Alpha', status: 'queued', formats: ['txt'], audio: null };
const audio = { ...lib, title_dir: 'Audio', status: 'backed-up', audio: 'audiobook/book.mp3' };
const wav = { ...lib, title_dir: 'Wav', formats: ['WAV'] };
const text = { id: 'import:n.txt:4', title: 'n', author: 'Local text export', status: 'local-text', formats: ['txt'] };

test('keys and reader ids of library books and imported texts', () => {
  assert.equal(bookKey(lib), 'Ann/Alpha');
  assert.equal(bookKey(text), 'import:n.txt:4');
  assert.equal(bookKey({ title: 'T' }), 'author/T');
  assert.equal(bookKey({}), 'author/book');
  assert.equal(readerId(lib), 'library:Ann/Alpha');
  assert.equal(readerId(text), 'import:n.txt:4');
});

test('status filters', () => {
  const reading = (b) => b === wav;
  const cases = [
    ['all', [lib, audio, wav, text]],
    ['backed-up', [audio, text]],
    ['attention', [lib, wav]],
    ['audio', [audio, wav]],
    ['reading', [wav]],
  ];
  for (const [filter, want] of cases) {
    assert.deepEqual([lib, audio, wav, text].filter((b) => matchesFacet(b, filter, reading)), want, filter);
  }
});

test('search joins title and author with one blank, ignoring case', () => {
  assert.equal(matchesSearch(lib, 'TALE ann'), true);
  assert.equal(matchesSearch(lib, 'taleann'), false);
  assert.equal(matchesSearch(lib, ''), true);
});

test('the kept search texts find what matchesSearch finds, among the candidates only', () => {
  const books = [lib, audio, wav, text, { title: 'ÉTÉ', author: null }];
  const texts = searchTexts(books);
  for (const query of ['', 'TALE ann', 'taleann', 'local', 'été', 'n']) {
    const want = books.map((b, i) => i).filter((i) => matchesSearch(books[i], query));
    assert.deepEqual(searchHits(texts, query, [0, 1, 2, 3, 4]), want, query);
  }
  assert.deepEqual(searchHits(texts, 'ann', [1, 3]), [1]);
});

test('totals, share and labels', () => {
  assert.deepEqual(libraryTotals([lib, audio, text], undefined), { total: 3, backedUp: 2 });
  assert.deepEqual(libraryTotals([lib], { total: 9, backedUp: 4 }), { total: 9, backedUp: 4 });
  assert.equal(backupPercent(2, 3), 67);
  assert.equal(backupPercent(5, 0), 0);
  assert.equal(backupPercent(7, 3), 100);
  assert.deepEqual([lib, audio, text, { status: '' }].map(stateBadge), ['queued', 'Backed up locally', 'Imported text', 'Not exported']);
  assert.equal(formatsLabel({ formats: ['epub', 'txt'] }), 'EPUB · TXT');
  assert.equal(formatsLabel({ formats: [] }), 'No exports reported');
  assert.equal(sourceLabel(lib), 'Ann/Alpha');
  assert.equal(sourceLabel(text), 'Local Archive');
});

test('a long title or author is drawn cut, a surrogate pair kept whole', () => {
  const cases = [
    ['Short title', 'Short title'],
    ['', ''],
    [undefined, ''],
    ['x'.repeat(SHOWN_CHARS), 'x'.repeat(SHOWN_CHARS)],
    ['x'.repeat(SHOWN_CHARS + 1), `${'x'.repeat(SHOWN_CHARS)}…`],
    [`${'x'.repeat(SHOWN_CHARS - 1)}😀tail`, `${'x'.repeat(SHOWN_CHARS - 1)}…`],
  ];
  for (const [text, shown] of cases) assert.equal(shownText(text), shown, String(text).slice(0, 20));
  assert.equal(shownText('x'.repeat(300000)).length, SHOWN_CHARS + 1);
});
