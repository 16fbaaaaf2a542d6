import { test } from 'node:test';
import assert from 'node:assert/strict';

import { errorText } from '../../src/cloud-values.mjs';

test('a cloud failure always has a reason to show', () => {
  for (const [error, text] of [
    [new Error('Request timed out'), 'Request timed out'],
    ['Sign in to sync your library', 'Sign in to sync your library'],
    [{ message: 'quota' }, 'quota'],
    [404, '404'],
    [undefined, 'undefined'],
  ]) {
    assert.equal(errorText(error), text);
  }
});
