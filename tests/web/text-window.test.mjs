import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chunkEnd } from '../../src/lists/text-window.mjs';

test('chunks end after a line break, else a space, in their second half, never inside a surrogate pair', () => {
  const cases = [
    // text, from, size, end
    ['short', 0, 10, 5],
    ['aaaaaa\nbbbbbbb', 0, 10, 7],
    ['aaaaaa bb\nccc', 0, 10, 10],
    ['a\nbbbbbbbbbbbb', 0, 10, 10],
    ['aaaaaa bbbbbbb', 0, 10, 7],
    ['xxxxaaaaaa\nbbbbbbb', 4, 10, 11],
    [`${'a'.repeat(9)}😀b`, 0, 10, 9],
    ['a'.repeat(20), 0, 10, 10],
  ];
  for (const [text, from, size, end] of cases) assert.equal(chunkEnd(text, from, size), end, JSON.stringify([text, from]));
});
