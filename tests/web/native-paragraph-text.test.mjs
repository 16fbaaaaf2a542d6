import { test } from 'node:test';
import assert from 'node:assert/strict';

import { wordsEndAt } from '../../src/native-words/native-paragraph-text.mjs';

test('a paragraph\'s words end where the text holds them, however its lines and runs differ', () => {
  // [text, paragraph, start, end or -1]
  const cases = [
    ['one two\nthree four', 'one two three four', 0, 18],
    ['one two \nthree', 'one two three', 0, 14],
    ['one two  \n  three', 'one two three', 0, 17],
    ['one\r\ntwo\r\n', 'one two', 0, 8],
    ['one\ttwo three', 'one two three', 0, 13],
    ['one  two\nthree', 'one two three', 0, 14],
    ['one two', 'one  two', 0, 7],
    ['one  two\nthree  four', 'one two three four', 0, 20],
    ['one  two  three four', 'one  two  three four', 0, 20],
    ['one \t\n\u00a0 two', 'one two', 0, 11],
    ['one\u00a0two\u2028three', 'one two three', 0, 13],
    ['one two', 'one\u2003two', 0, 7],
    ['xx one two\nthree', 'one two three', 3, 16],
    ['well\u2014maybe\nso -- it is', 'well\u2014maybe so -- it is', 0, 22],
    ['well\u2014\nmaybe--\nso', 'well\u2014 maybe-- so', 0, 16],
    // The paragraph ends inside a line, after a wider run, inside a word.
    ['one two three four', 'one two', 0, 7],
    ['one  two three', 'one two', 0, 8],
    ['one twofold', 'one two', 0, 7],
    ['one two three', 'one two thre', 0, 12],
    // A line or more matches, then the paragraph differs.
    ['one two three\nfour', 'one two thr33 four', 0, -1],
    ['alpha beta\ngamma delta', 'alpha beta gamma delts', 0, -1],
    ['one twos three', 'one two three', 0, -1],
    ['one  two  three four', 'one  two  three fovr', 0, -1],
    ['one -- two', 'one --two', 0, -1],
    ['one two', 'onetwo', 0, -1],
    ['onetwo', 'one two', 0, -1],
    // The text ends first; the start is white space.
    ['one two', 'one two three', 0, -1],
    ['one two \n', 'one two three', 0, -1],
    [' one', 'one', 0, -1],
  ];
  for (const [text, paragraph, at, end] of cases) {
    assert.equal(wordsEndAt(text, paragraph, 0, paragraph.length, at), end, JSON.stringify([text, paragraph]));
  }
});
