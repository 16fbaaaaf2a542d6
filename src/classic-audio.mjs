// The classic reader's chapter audio: one audio element that plays the open
// chapter's recording from memory, its word timing, and the time a restored
// or synced position asks it to start from.
//
// WebKitGTK with GStreamer needs two things of a fresh source before a seek
// lands and its controls work: a duration above 0 (a seek made while it still
// reads 0 is cut to 0, and it may grow later without a durationchange), and
// one moment of playing (until the element has played, its controls show a
// spinner and "--:--" and no timeline, and a click there seeks nowhere). So a
// new source plays muted for a moment and pauses, and the restored time is
// asked for again, on each media event, until the element reports it.
import { base64Bytes, isChapterAudio, parseTiming } from './classic-reading.mjs';

// An audio time within this of the restored one counts as reached.
export const SEEK_TOLERANCE_S = 0.05;
export const MAX_SEEK_TRIES = 5;
const HAVE_METADATA = 1;

/**
 * What a pending restored time asks of the element now: 'wait' for a later
 * event, 'seek' to `goal`, 'prime' (play a muted moment) once it is there,
 * 'settled' when it is there and primed, or 'give-up' after too many seeks.
 */
export function restoreStep({ readyState, seeking, paused, currentTime, duration }, target, { primed, tries }) {
  if (readyState < HAVE_METADATA || seeking) return { action: 'wait' };
  // NaN or 0: a seek now would be cut to 0.
  if (!(duration > 0)) return { action: 'wait' };
  const goal = Math.min(target, duration);
  const reached = paused
    ? Math.abs(currentTime - goal) <= SEEK_TOLERANCE_S
    : currentTime >= goal - SEEK_TOLERANCE_S;
  if (!reached) return tries >= MAX_SEEK_TRIES ? { action: 'give-up' } : { action: 'seek', goal };
  return { action: primed ? 'settled' : 'prime' };
}

// Time updates count only while playing: a paused element reports the end of
// a seek by its seeked event, which the clock hears first.
const RESTORE_EVENTS = ['loadedmetadata', 'durationchange', 'loadeddata', 'canplay', 'progress', 'playing', 'seeked'];

/**
 * The chapter audio on `media`, shown with `rateWrap`. The handlers hear the
 * element's play, pause and end, and its clock (time updates and seeks) once
 * no restored time is pending; nothing of a dropped source or of the muted
 * moment reaches them.
 */
export function createChapterAudio({
  media, rateWrap, invoke, onPlay = () => {}, onPause = () => {}, onEnded = () => {}, onClock = () => {}, urls = URL,
  nextFrame = (f) => requestAnimationFrame(f),
}) {
  let url = null;
  let chapter = -1;
  let timing = null;
  let seq = 0;
  // The restored time (seconds) still to reach, or null.
  let target = null;
  let tries = 0;
  let primed = false;
  let priming = false;
  let userPlay = false;
  let swallowPause = false;
  let mutedBefore = false;
  // Set from our own seek until its seeking event.
  let ownSeek = false;
  let frameAsked = false;

  const loaded = () => url !== null;

  function hide() {
    media.hidden = true;
    rateWrap.hidden = true;
  }

  function seekTo(seconds) {
    ownSeek = true;
    media.currentTime = seconds;
    // A seek the element ignored outright starts no seeking at all.
    if (!media.seeking) ownSeek = false;
  }

  function reconcile() {
    if (!loaded() || target === null || priming) return;
    const step = restoreStep(media, target, { primed, tries });
    // The duration may come without an event: look again next frame.
    if (step.action === 'wait' && media.readyState >= HAVE_METADATA && !media.seeking && !frameAsked) {
      frameAsked = true;
      nextFrame(() => {
        frameAsked = false;
        reconcile();
      });
    }
    if (step.action === 'prime') {
      prime();
    } else if (step.action === 'settled') {
      target = null;
    } else if (step.action === 'give-up') {
      target = null;
      if (!primed) prime();
    } else if (step.action === 'seek') {
      tries += 1;
      seekTo(step.goal);
      // Ignored without a trace: ask again now, the element gives no event.
      if (!media.seeking) reconcile();
    }
  }

  async function prime() {
    const source = url;
    priming = true;
    // A Play pressed before the moment began is already playing: it plays on
    // once the moment is over, not lost to the moment's pause.
    userPlay = !media.paused;
    mutedBefore = media.muted;
    media.muted = true;
    let played = true;
    try {
      await media.play();
    } catch {
      played = false; // refused: the seeks go ahead without it
    }
    if (url !== source) return;
    primed = true;
    if (played) {
      swallowPause = true;
      media.pause();
    }
    media.muted = mutedBefore;
    // The moment played moved the time: back to where the position is.
    if (target !== null && media.duration > 0) seekTo(Math.min(target, media.duration));
    priming = false;
    reconcile();
    // A Play pressed during the moment plays now, from the position.
    if (userPlay) play();
  }

  function release() {
    seq += 1;
    if (url !== null) {
      media.pause();
      media.removeAttribute('src');
      media.load();
      urls.revokeObjectURL(url);
    }
    url = null;
    chapter = -1;
    timing = null;
    target = null;
    if (priming) media.muted = mutedBefore;
    priming = false;
    swallowPause = false;
    hide();
  }

  /**
   * Loads the chapter's audio, to start at startMs. Answers false when the
   * answer came too late to use (`isCurrent` turned false, or another load or
   * a release came after it), true when the audio was loaded or hidden.
   */
  async function load({ authorDir, titleDir, chapter: wanted, chapterCount, startMs = 0, rate = 1, isCurrent = () => true }) {
    const mine = ++seq;
    let answer = null;
    try {
      answer = await invoke('get_book_audio', { authorDir, titleDir, chapter: wanted });
    } catch {
      answer = null;
    }
    if (mine !== seq || !isCurrent()) return false;
    // The book's main file stands in for a chapter only where it cannot be
    // another chapter's audio: a one-chapter book, or the first chapter.
    if (!answer || !isChapterAudio(answer.filename, wanted, chapterCount)) {
      release();
      return true;
    }
    let next;
    try {
      next = urls.createObjectURL(new Blob([base64Bytes(answer.data_base64)], { type: answer.mime }));
    } catch {
      release();
      return true;
    }
    release();
    url = next;
    chapter = wanted;
    timing = parseTiming(answer.timing_json);
    target = startMs > 0 ? startMs / 1000 : 0;
    tries = 0;
    primed = false;
    media.defaultPlaybackRate = rate;
    media.src = next;
    media.playbackRate = rate;
    media.hidden = false;
    rateWrap.hidden = false;
    return true;
  }

  /** Moves the loaded audio to a synced position's time, paused. */
  function restoreTo(ms) {
    if (!loaded()) return;
    media.pause();
    target = Math.max(0, ms) / 1000;
    tries = 0;
    reconcile();
  }

  /** A seek by hand: wins over a restored time still pending. */
  function seek(seconds) {
    if (!loaded()) return;
    target = null;
    seekTo(seconds);
  }

  function play() {
    if (!loaded()) return;
    if (priming) {
      userPlay = true;
      return;
    }
    if (target !== null && primed) reconcile();
    media.play().catch(() => {});
  }

  function pause() {
    if (!loaded()) return;
    // The muted moment pauses by itself.
    if (priming) {
      userPlay = false;
      return;
    }
    media.pause();
  }

  // Heard before the restoring step of the same event: the seek that reaches
  // the restored time does not move the position, only what comes after it.
  const clock = () => {
    if (loaded() && target === null && !priming) onClock();
  };
  media.addEventListener('timeupdate', clock);
  media.addEventListener('seeked', clock);
  media.addEventListener('play', () => {
    if (loaded() && !priming) onPlay();
  });
  media.addEventListener('pause', () => {
    if (!loaded()) return;
    if (swallowPause) {
      swallowPause = false;
      return;
    }
    if (!priming) onPause();
  });
  media.addEventListener('ended', () => {
    if (loaded() && !priming) onEnded();
  });
  media.addEventListener('seeking', () => {
    // A seek from the element's own controls wins over the restored time.
    if (!ownSeek && !priming && target !== null) target = null;
    ownSeek = false;
  });
  for (const name of RESTORE_EVENTS) media.addEventListener(name, reconcile);
  media.addEventListener('timeupdate', () => {
    if (!media.paused) reconcile();
  });

  return {
    load,
    release,
    hide,
    restoreTo,
    seek,
    play,
    pause,
    /** Whether this chapter's audio is the one loaded. */
    isLoadedFor: (c) => loaded() && chapter === c,
    get loaded() {
      return loaded();
    },
    get timing() {
      return timing;
    },
    /** Paused as the reader sees it: the muted moment is not playing. */
    get paused() {
      return priming ? !userPlay : media.paused;
    },
    get time() {
      return media.currentTime;
    },
    get duration() {
      return media.duration;
    },
    set rate(value) {
      media.playbackRate = value;
    },
    /** The audio time to store, in whole milliseconds; null while a restored time is pending. */
    currentMs() {
      if (!loaded() || target !== null || priming) return null;
      return Math.trunc(media.currentTime * 1000);
    },
  };
}
