import { test } from 'node:test';
import assert from 'node:assert/strict';

import { errorText } from '../../src/room-helpers.mjs';

test('a rejection is shown as its own text', () => {
  for (const [error, text] of [
    ['Invalid book folder name.', 'Invalid book folder name.'],
    [new Error('boom'), 'boom'],
    [{ message: 'kind' }, 'kind'],
    [42, '42'],
    [{ code: 7 }, ''],
    [undefined, ''],
    [null, ''],
  ]) {
    assert.equal(errorText(error), text);
  }
});
