import { test } from 'node:test';
import assert from 'node:assert/strict';

import { errorText, messageElse, messageOrText } from '../../src/base/error-text.mjs';

const bare = Object.create(null);

test('a failure is shown by its own text', () => {
  // [failure, errorText, messageOrText, messageElse]
  for (const [error, text, queue, room] of [
    ['Choose a book from the library.', 'Choose a book from the library.', 'Choose a book from the library.', 'Choose a book from the library.'],
    [new Error('Request timed out'), 'Request timed out', 'Request timed out', 'Request timed out'],
    [new Error(''), '', 'Error', ''],
    [{ message: 'quota' }, 'quota', 'quota', 'quota'],
    [{ code: 7 }, '[object Object]', '[object Object]', ''],
    [404, '404', '404', '404'],
    [undefined, 'undefined', 'undefined', ''],
    [null, 'null', 'null', ''],
    [bare, 'unknown error', 'unknown error', ''],
  ]) {
    assert.equal(errorText(error), text, `errorText(${String(text)})`);
    assert.equal(messageOrText(error), queue, `messageOrText(${String(queue)})`);
    assert.equal(messageElse(error), room, `messageElse(${String(room)})`);
  }
});

test('a room gives its own text where the failure has none', () => {
  for (const error of [undefined, null, '', new Error(''), { code: 7 }]) {
    assert.equal(messageElse(error, 'Backup failed.'), 'Backup failed.');
  }
  assert.equal(messageElse('Account gate required', 'Backup failed.'), 'Account gate required');
});
