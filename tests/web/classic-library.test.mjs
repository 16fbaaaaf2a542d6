import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  barWidth, createBookSearch, filterBooks, publisherText, shownText, splitImportPaths, summarizeImport, SHOWN_TEXT_MAX,
} from '../../src/classic/classic-library.mjs';

const BOOKS = [
  { title: 'alpha tale', author: 'Ann Author' },
  { title: 'Beta', author: 'Bob Writer' },
  { title: 'Gamma', author: 'Cy' },
];

test('search matches title or author, case-folded, untrimmed, in list order', () => {
  const titles = (q) => filterBooks(BOOKS, q).map((b) => b.title);
  for (const [query, expected] of [
    ['', ['alpha tale', 'Beta', 'Gamma']],
    [' ', ['alpha tale', 'Beta']],
    ['ALPHA', ['alpha tale']],
    ['writer', ['Beta']],
    ['a', ['alpha tale', 'Beta', 'Gamma']],
    [' cy', []],
    ['zzz', []],
  ]) assert.deepEqual(titles(query), expected, JSON.stringify(query));
});

test('bar width is unrounded and 0 for an empty library', () => {
  assert.equal(barWidth(0, 0), '0');
  assert.equal(barWidth(2, 3), `${(100 * 2) / 3}%`);
  assert.equal(barWidth(3, 3), '100%');
});

test('import paths: line ends, trimming, empty lines dropped, duplicates kept', () => {
  assert.deepEqual(splitImportPaths(' /a.epub \r\n\n/b.txt\n   \n/a.epub\n'), ['/a.epub', '/b.txt', '/a.epub']);
  assert.deepEqual(splitImportPaths('  \n\r\n'), []);
});

test('import summary keeps the failed paths for another try', () => {
  const s = summarizeImport([
    { path: '/ok.epub', imported: true, error: null },
    { path: ' /bad.doc', imported: false, error: 'Unsupported file type.' },
  ]);
  assert.deepEqual(s.items, [
    { ok: true, text: '/ok.epub: Imported' },
    { ok: false, text: ' /bad.doc: Unsupported file type.' },
  ]);
  assert.equal(s.message, '1 imported, 1 skipped.');
  assert.equal(s.allImported, false);
  assert.deepEqual(s.retry, [' /bad.doc']);
  assert.equal(summarizeImport([{ path: '/x', imported: true }]).allImported, true);
});

test('publisher cell adds the published value only when present', () => {
  assert.equal(publisherText({ publisher: 'P', published: '2001' }), 'P · 2001');
  assert.equal(publisherText({ publisher: 'P', published: '' }), 'P');
});

test('a search made once per list answers as filterBooks does, and keeps the books themselves', () => {
  const search = createBookSearch(BOOKS);
  for (const query of ['', ' ', 'ALPHA', 'writer', 'a', ' cy', 'zzz']) {
    assert.deepEqual(search(query), filterBooks(BOOKS, query), JSON.stringify(query));
  }
  assert.equal(search('beta')[0], BOOKS[1]);
  assert.notEqual(search(''), BOOKS, 'a copy, not the list');
});

test('a row shows a long text cut with an ellipsis, never half a surrogate pair', () => {
  for (const [text, expected] of [
    ['Short title', 'Short title'],
    ['x'.repeat(SHOWN_TEXT_MAX), 'x'.repeat(SHOWN_TEXT_MAX)],
    ['x'.repeat(300000), `${'x'.repeat(SHOWN_TEXT_MAX)}…`],
    [`${'x'.repeat(SHOWN_TEXT_MAX - 1)}\u{1F4D6}tail`, `${'x'.repeat(SHOWN_TEXT_MAX - 1)}…`],
    [undefined, ''],
  ]) assert.equal(shownText(text), expected);
});
