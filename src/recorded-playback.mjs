// Quirevale recorded narration playback: couples a media
// element and a ReaderSession so that only the media element's actual time
// moves the position in Follow, with word or sentence precision coming only
// from a validated Alignment (recorded-timing.mjs).
//
// A media "pause" event that arrives while the media element
// is already playing again (it is the queued event of a pause that a seek
// issued before resuming) is stale and is ignored; acting on it would cancel
// the newer play attempt, leaving audio playing while the session believes
// it is paused.
import { errorText } from './base/error-text.mjs';
import { firstAbove, indexOfKey } from './base/sorted-search.mjs';

const MEDIA_EVENTS = ['timeupdate', 'seeked', 'playing', 'pause', 'waiting', 'ended', 'error'];
const NO_SEEK_MESSAGE =
  'Precise recorded-audio seeking is unavailable at this word. Your text position was preserved.';
const NO_DURATION_MESSAGE = 'Recording duration is not available yet.';
const DECODE_MESSAGE = 'The selected recording could not be decoded.';

/** Index of the sentence entry whose token range holds `token`, or -1 (ranges ordered). */
function sentenceEntryFor(sentences, token) {
  const at = firstAbove(sentences, token, (s) => s.start) - 1;
  return at >= 0 && token < sentences[at].end ? at : -1;
}

function copyAlignment(alignment) {
  if (!alignment) return null;
  const words = Array.isArray(alignment.words) ? alignment.words : [];
  const sentences = Array.isArray(alignment.sentences) ? alignment.sentences : [];
  return {
    words: words.map((w) => ({ token: Math.trunc(w.token) + 0, startMs: w.startMs })),
    sentences: sentences.map((s) => ({
      start: Math.trunc(s.start) + 0,
      end: Math.trunc(s.end) + 0,
      startMs: s.startMs,
    })),
  };
}

/**
 * Creates the recorded-narration adapter over {session, media, alignment,
 * onState, release}; answers {play, pause, seekToken, seekTime, sample, destroy}.
 */
export function createRecordedPlayback({ session, media, alignment = null, onState, release } = {}) {
  if (
    session === null ||
    typeof session !== 'object' ||
    !session.book ||
    media === null ||
    typeof media !== 'object' ||
    typeof media.addEventListener !== 'function' ||
    typeof media.play !== 'function' ||
    typeof media.pause !== 'function'
  ) {
    throw new TypeError('A reader session and media element are required');
  }

  session.pause();
  session.setAlignment(alignment ?? null); // a refused alignment fails the creation
  const timing = copyAlignment(alignment);

  let destroyed = false;
  let wanted = false; // playback is wanted
  let attempt = 0; // play attempt number; every pause, end or destroy takes a new one
  let released = false;
  let wasPlaying = session.state.playing;

  const inFollow = () => session.state.mode === 'follow';

  function report(state, error = '') {
    if (typeof onState !== 'function') return;
    try {
      onState({ state, error, precision: session.state.grade, audioMs: session.state.audioMs });
    } catch {
      // a host callback never stops the adapter
    }
  }

  function copyRate() {
    try {
      media.playbackRate = session.state.rate;
    } catch {
      // an element that refuses the rate keeps its own
    }
  }

  function applyTime(force) {
    if (destroyed || !inFollow() || (!wanted && !force)) return;
    const seconds = media.currentTime;
    if (typeof seconds === 'number' && Number.isFinite(seconds) && seconds >= 0) {
      session.setAudioTime(seconds * 1000);
    }
  }

  function sample() {
    applyTime(false);
  }

  function stopWanting() {
    wanted = false;
    attempt += 1;
  }

  function pause() {
    if (destroyed) return;
    stopWanting();
    try {
      media.pause();
    } catch (error) {
      session.pause();
      report('error', errorText(error));
      return;
    }
    session.pause();
    report('paused');
  }

  async function play() {
    if (destroyed || !inFollow()) return false;
    wanted = true;
    attempt += 1;
    const mine = attempt;
    report('loading');
    try {
      await media.play();
    } catch (error) {
      if (!destroyed && mine === attempt) {
        pause();
        report('error', `Recorded narration could not play: ${errorText(error)}`);
      }
      return false;
    }
    if (destroyed || !wanted || mine !== attempt || !inFollow()) return false;
    session.play();
    report('playing');
    return true;
  }

  function setMediaTime(seconds) {
    media.currentTime = seconds;
  }

  function seekToken(token) {
    if (destroyed) return false;
    const count = session.book.tokens.length;
    if (typeof token !== 'number') throw new TypeError('Choose an exact source token');
    if (!Number.isInteger(token) || token < 0 || token >= count) {
      throw new RangeError('Choose an exact source token');
    }
    const resume = wanted || session.state.playing;
    pause();
    session.seek(token);
    let startMs = null;
    if (timing) {
      const w = indexOfKey(timing.words, token, (entry) => entry.token);
      if (w >= 0) startMs = timing.words[w].startMs;
      else {
        const s = sentenceEntryFor(timing.sentences, token);
        if (s >= 0) startMs = timing.sentences[s].startMs;
      }
    }
    if (startMs === null) {
      report('paused', NO_SEEK_MESSAGE);
      return false;
    }
    try {
      setMediaTime(startMs / 1000);
    } catch (error) {
      report('error', `Recorded narration could not seek: ${errorText(error)}`);
      return false;
    }
    applyTime(true);
    if (resume) void play();
    return true;
  }

  function seekTime(seconds) {
    if (destroyed || !inFollow()) return false;
    if (typeof seconds !== 'number') throw new TypeError('Choose a finite nonnegative recording time');
    if (!Number.isFinite(seconds) || seconds < 0) {
      throw new RangeError('Choose a finite nonnegative recording time');
    }
    const duration = media.duration;
    if (typeof duration !== 'number' || !Number.isFinite(duration) || duration <= 0) {
      report('paused', NO_DURATION_MESSAGE);
      return false;
    }
    if (seconds > duration) throw new RangeError('Recording time exceeds the media duration');
    try {
      setMediaTime(seconds);
    } catch (error) {
      pause();
      report('error', `Recorded narration could not seek: ${errorText(error)}`);
      return false;
    }
    applyTime(true);
    report(wanted ? 'playing' : 'paused');
    return true;
  }

  const handlers = {
    timeupdate() {
      sample();
    },
    seeked() {
      sample();
    },
    playing() {
      if (!wanted || !inFollow()) return;
      session.play();
      sample();
      report('playing');
    },
    pause() {
      // The element already plays again, so this event belongs to an
      // older pause (such as the one a seek queued) and must not cancel the
      // newer play attempt.
      if (media.paused === false) return;
      stopWanting();
      session.pause();
      report('paused');
    },
    waiting() {
      if (wanted) report('buffering');
    },
    ended() {
      if (wanted) sample();
      stopWanting();
      session.pause();
      report('ended');
    },
    error() {
      pause();
      const own = media.error && typeof media.error.message === 'string' ? media.error.message : '';
      report('error', own || DECODE_MESSAGE);
    },
  };

  copyRate();
  const listeners = {};
  for (const name of MEDIA_EVENTS) {
    listeners[name] = () => {
      if (!destroyed) handlers[name]();
    };
    media.addEventListener(name, listeners[name]);
  }

  const unsubscribe = session.subscribe((state) => {
    if (destroyed) return;
    copyRate();
    const stopped = wasPlaying && !state.playing;
    wasPlaying = state.playing;
    if (wanted && (state.mode !== 'follow' || stopped)) pause();
  });

  function destroy() {
    if (destroyed) return;
    destroyed = true;
    stopWanting();
    try {
      unsubscribe();
      if (typeof media.removeEventListener === 'function') {
        for (const name of MEDIA_EVENTS) media.removeEventListener(name, listeners[name]);
      }
      media.pause();
    } catch {
      // the media element may already be gone; the session is released below
    } finally {
      try {
        session.pause();
        session.setAlignment(null);
      } finally {
        if (!released) {
          released = true;
          if (typeof release === 'function') {
            try {
              release();
            } catch {
              // the caller's release never stops the teardown
            }
          }
        }
      }
    }
  }

  report('ready');
  return { play, pause, seekToken, seekTime, sample, destroy };
}
