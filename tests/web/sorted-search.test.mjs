import { test } from 'node:test';
import assert from 'node:assert/strict';

import { firstAbove, firstAtLeast, indexOfKey } from '../../src/base/sorted-search.mjs';

const at = (n) => ({ n });
const key = (e) => e.n;

test('searches over sorted keys, with repeats, gaps and the ends', () => {
  const list = [1, 3, 3, 5].map(at);
  // [value, firstAbove, firstAtLeast, indexOfKey]
  for (const [value, above, atLeast, index] of [
    [0, 0, 0, -1],
    [1, 1, 0, 0],
    [2, 1, 1, -1],
    [3, 3, 1, 1],
    [5, 4, 3, 3],
    [6, 4, 4, -1],
  ]) {
    assert.equal(firstAbove(list, value, key), above, `firstAbove ${value}`);
    assert.equal(firstAtLeast(list, value, key), atLeast, `firstAtLeast ${value}`);
    assert.equal(indexOfKey(list, value, key), index, `indexOfKey ${value}`);
  }
  assert.equal(indexOfKey([], 1, key), -1);
});
