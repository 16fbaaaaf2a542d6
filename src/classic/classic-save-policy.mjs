// When the classic reader saves its position. A forced save goes at once; an
// unforced one only once the word is SAVE_DISTANCE words or more from the
// last saved one, and while playing at most once in PLAYING_SAVE_INTERVAL_MS:
// one asked too soon waits for the interval's end and then carries wherever
// the position is by then. No DOM and no clock of its own: `now`, `setTimer`
// and `clearTimer` are passed in, so node drives it with a fake clock.
import { PLAYING_SAVE_INTERVAL_MS, playingSaveWait } from '../base/save-cadence.mjs';
import { SAVE_DISTANCE } from './classic-reading.mjs';

export { PLAYING_SAVE_INTERVAL_MS };

/**
 * `onDue` () is called when a waiting save's time has come; it asks again
 * (with the position as it is then).
 */
export function createSavePolicy({ now, setTimer, clearTimer, onDue }) {
  let lastSavedWord = -1;
  let lastSaveAt = -Infinity;
  let waiting = null;

  function cancel() {
    if (waiting !== null) clearTimer(waiting);
    waiting = null;
  }

  return {
    /**
     * Whether a save of the position at `wordIndex` goes now: the time to
     * stamp it with (and it counts as made), or null (skipped, or waiting).
     */
    decide({ force = false, wordIndex, playing = false }) {
      if (!force && Math.abs(wordIndex - lastSavedWord) < SAVE_DISTANCE) return null;
      const t = now();
      const wait = playingSaveWait(t, lastSaveAt);
      if (!force && playing && wait > 0) {
        waiting ??= setTimer(() => {
          waiting = null;
          onDue();
        }, wait);
        return null;
      }
      cancel();
      lastSaveAt = t;
      lastSavedWord = wordIndex;
      return t;
    },
    /** A waiting save is dropped. */
    cancel,
    /** A new chapter: the next unforced save is measured from nowhere. */
    forgetWord() {
      lastSavedWord = -1;
    },
    /** A new book: nothing saved yet. */
    reset() {
      cancel();
      lastSavedWord = -1;
      lastSaveAt = -Infinity;
    },
    /** A save is waiting for its time. */
    get waiting() {
      return waiting !== null;
    },
    get lastSavedWord() {
      return lastSavedWord;
    },
  };
}
