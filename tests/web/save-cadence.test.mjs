import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PLAYING_SAVE_INTERVAL_MS, playingSaveWait } from '../../src/base/save-cadence.mjs';

test('a save while playing waits out five seconds from the last one', () => {
  assert.equal(PLAYING_SAVE_INTERVAL_MS, 5000);
  for (const [now, last, wait] of [
    [0, -Infinity, 0], // nothing saved yet
    [1000, 1000, 5000],
    [5999, 1000, 1],
    [6000, 1000, 0],
    [9000, 1000, 0],
    [500, 1000, 5500], // a clock that went back waits, it does not save
  ]) assert.equal(playingSaveWait(now, last), wait, `${now} after ${last}`);
});
