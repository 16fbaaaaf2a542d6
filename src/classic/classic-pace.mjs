// The classic reader's pace clocks: Speed steps a chunk of words at a time
// and Follow without audio one word at a time, each step after its dwell at
// the reader's wpm. It moves the reader state's wordIndex and ended; what is
// drawn or saved on each step is the hooks'. Timers are passed in
// (`setTimer`, `clearTimer`), so node runs it on a fake clock.
import { dwell } from './classic-reading.mjs';

/**
 * `state` holds words, wordIndex, wpm, chunk and ended. Hooks: `onStart`
 * (kind: 'speed' or 'follow') when a clock starts, `onSpeedStep` (last) after
 * a Speed step (last: the chunk ran past the end), `onFollowStep` () after a
 * Follow step, `onEnd` () when the chapter's end is reached.
 */
export function createPace(state, { setTimer, clearTimer }, { onStart, onSpeedStep, onFollowStep, onEnd }) {
  let timer = null;
  const lastWord = () => Math.max(0, state.words.length - 1);

  function stop() {
    if (timer !== null) clearTimer(timer);
    timer = null;
  }

  // A chapter that had ended on its last word starts again from its first.
  function restart() {
    if (state.ended && state.wordIndex >= lastWord()) state.wordIndex = 0;
    state.ended = false;
  }

  function scheduleSpeed() {
    const remaining = state.words.length - state.wordIndex;
    if (remaining <= 0) {
      onEnd();
      return;
    }
    timer = setTimer(speedStep, dwell(Math.min(state.chunk, remaining), state.wpm));
  }

  function speedStep() {
    timer = null;
    state.wordIndex += state.chunk;
    if (state.wordIndex >= state.words.length) {
      state.wordIndex = lastWord();
      onSpeedStep(true);
      onEnd();
      return;
    }
    onSpeedStep(false);
    scheduleSpeed();
  }

  function followStep() {
    timer = null;
    state.wordIndex += 1;
    onFollowStep();
    if (state.wordIndex >= state.words.length - 1) {
      onEnd();
      return;
    }
    timer = setTimer(followStep, dwell(1, state.wpm));
  }

  return {
    startSpeed() {
      restart();
      onStart('speed');
      scheduleSpeed();
    },
    startFollow() {
      restart();
      onStart('follow');
      if (state.wordIndex >= state.words.length - 1) {
        onEnd();
        return;
      }
      timer = setTimer(followStep, dwell(1, state.wpm));
    },
    stop,
    get running() {
      return timer !== null;
    },
  };
}
