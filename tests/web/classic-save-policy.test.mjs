import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PLAYING_SAVE_INTERVAL_MS, createSavePolicy } from '../../src/classic/classic-save-policy.mjs';
import { fakeClock } from './fake-clock.mjs';

// A reader's view of the policy: its position, and the saves made (at the time given).
function reader() {
  const clock = fakeClock();
  const state = { wordIndex: 0, playing: false };
  const saves = [];
  const ask = (force = false) => {
    const at = policy.decide({ force, wordIndex: state.wordIndex, playing: state.playing });
    if (at !== null) saves.push({ word: state.wordIndex, at });
  };
  const policy = createSavePolicy({ ...clock, onDue: () => ask(false) });
  return { clock, state, saves, ask, policy };
}

test('an unforced save waits for 50 words from the last one; a forced one goes at once', () => {
  const { state, saves, ask } = reader();
  ask(true);
  for (const [word, saved] of [[49, false], [50, true], [99, false], [51, false], [0, true]]) {
    state.wordIndex = word;
    const before = saves.length;
    ask(false);
    assert.equal(saves.length > before, saved, `word ${word}`);
  }
  state.wordIndex = 1;
  ask(true);
  assert.deepEqual(saves.map((s) => s.word), [0, 50, 0, 1]);
});

test('while playing, moves save at most once in five seconds; the one held back carries the position at its time', () => {
  const { clock, state, saves, ask, policy } = reader();
  state.playing = true;
  ask(true);
  // A clock report every 100 ms, each 60 words on.
  for (let i = 1; i <= 120; i += 1) {
    clock.advance(100);
    state.wordIndex = i * 60;
    ask(false);
  }
  const gaps = saves.slice(1).map((s, i) => s.at - saves[i].at);
  assert.ok(gaps.every((g) => g >= PLAYING_SAVE_INTERVAL_MS), `gaps ${gaps}`);
  assert.equal(saves.length, 3, JSON.stringify(saves));
  // The save held back at 0.1 s is made 5 s after the first, with the word
  // reached by then (the report at that moment comes after it).
  assert.deepEqual(saves[1], { word: 49 * 60, at: 1000 + PLAYING_SAVE_INTERVAL_MS });
  assert.equal(policy.waiting, true);
  // A forced save (a pause) drops the waiting one.
  ask(true);
  assert.equal(policy.waiting, false);
  assert.equal(clock.pending, 0);
  const made = saves.length;
  clock.advance(10 * PLAYING_SAVE_INTERVAL_MS);
  assert.equal(saves.length, made);
});

test('not playing, moves save as far apart as they come; a new chapter or book measures from nothing', () => {
  const { clock, state, saves, ask, policy } = reader();
  ask(true);
  for (const word of [50, 100, 150]) {
    clock.advance(10);
    state.wordIndex = word;
    ask(false);
  }
  assert.deepEqual(saves.map((s) => s.word), [0, 50, 100, 150]);
  // A new chapter's words count from −1: word 48 is too near, 49 far enough.
  policy.forgetWord();
  for (const word of [48, 49]) {
    state.wordIndex = word;
    ask(false);
  }
  assert.deepEqual(saves.slice(-2).map((s) => s.word), [150, 49]);
  state.playing = true;
  policy.reset();
  state.wordIndex = 60;
  ask(false);
  assert.equal(saves.at(-1).word, 60, 'a new book saves at once, also while playing');
  assert.equal(policy.lastSavedWord, 60);
});
