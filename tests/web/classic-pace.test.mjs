import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createPace } from '../../src/classic/classic-pace.mjs';
import { fakeClock } from './fake-clock.mjs';

// A pace over `count` words, logging each step and the end with its time.
function paced(count, { wpm = 400, chunk = 3, wordIndex = 0, ended = false } = {}) {
  const clock = fakeClock(0);
  const state = { words: Array.from({ length: count }, (_, i) => `w${i}`), wordIndex, wpm, chunk, ended };
  const log = [];
  const pace = createPace(state, clock, {
    onStart: (kind) => log.push(`start ${kind} at ${state.wordIndex}`),
    onSpeedStep: (last) => log.push(`${clock.now()}: flash ${state.wordIndex}${last ? ' last' : ''}`),
    onFollowStep: () => log.push(`${clock.now()}: word ${state.wordIndex}`),
    onEnd: () => {
      pace.stop();
      state.ended = true;
      log.push(`${clock.now()}: end`);
    },
  });
  return { clock, state, log, pace };
}

test('Speed flashes its chunks at their dwell and ends showing the last word', () => {
  for (const [count, steps] of [
    [7, ['450: flash 3', '900: flash 6', '1050: flash 6 last', '1050: end']], // the last chunk is one word
    [6, ['450: flash 3', '900: flash 5 last', '900: end']],
  ]) {
    const { clock, log, pace } = paced(count);
    pace.startSpeed();
    clock.advance(10000);
    assert.deepEqual(log, ['start speed at 0', ...steps], `${count} words`);
  }
  // At 1000 WPM one word a flash stays the floor of 80 ms.
  const { clock, log, pace } = paced(3, { wpm: 1000, chunk: 1 });
  pace.startSpeed();
  clock.advance(1000);
  assert.deepEqual(log, ['start speed at 0', '80: flash 1', '160: flash 2', '240: flash 2 last', '240: end']);
});

test('Follow without audio moves a word a dwell; an ended chapter restarts from its first word', () => {
  const { clock, log, pace, state } = paced(3, { wpm: 600, wordIndex: 2, ended: true });
  pace.startFollow();
  clock.advance(1000);
  assert.deepEqual(log, ['start follow at 0', '100: word 1', '200: word 2', '200: end']);
  assert.equal(state.wordIndex, 2);
  // Started on the last word (not ended): it ends at once.
  const last = paced(3, { wordIndex: 2 });
  last.pace.startFollow();
  assert.deepEqual(last.log, ['start follow at 2', '0: end']);
  // Stopped, nothing more happens.
  const stopped = paced(10);
  stopped.pace.startFollow();
  stopped.pace.stop();
  stopped.clock.advance(10000);
  assert.deepEqual(stopped.log, ['start follow at 0']);
  assert.equal(stopped.pace.running, false);
});
