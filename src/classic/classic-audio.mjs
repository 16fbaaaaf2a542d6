// The classic reader's chapter audio: one audio element that plays the open
// chapter's recording from memory, its word timing, and the time it is to
// stand at: a restored or synced position's, or the user's latest seek.
//
// WebKitGTK with GStreamer needs two things of a fresh source: one moment of
// playing before any seek (a seek on a paused element that has never played
// is sometimes dropped, its duration may stay 0 until it plays, and until it
// has played its controls show a spinner and "--:--" and a timeline that
// takes no click), and a duration above 0 for a seek (a seek made while it
// reads 0 is cut to 0, and it may grow later without a durationchange). So a
// new source plays muted as soon as it has metadata, until its time has moved
// on, and pauses; then the time it is to stand at is asked for, on each media
// event, until the element reports it. A seek of the user's, made at any
// moment, replaces a restored time and is never sought over.
//
// A playback rate other than 1 is a seek to GStreamer too: set on a fresh
// source, it may leave the element with a duration of a few milliseconds, an
// end reached at once, and the same dead control. So a source starts at rate
// 1 and takes the chosen rate once its moment is over.
import { base64Bytes, isChapterAudio, parseTiming } from './classic-reading.mjs';

// An audio time within this of the wished one counts as reached.
export const SEEK_TOLERANCE_S = 0.05;
export const MAX_SEEK_TRIES = 5;
// The muted moment ends once the element has played, or after this long.
export const MOMENT_LIMIT_MS = 2000;
const HAVE_METADATA = 1;

/**
 * What the element needs now to stand at `target` (seconds, or null for no
 * wish): 'wait' for a later event, 'prime' (play the muted moment), 'seek' to
 * `goal`, 'settled' when it is there, 'idle' with nothing to reach, or
 * 'give-up' after too many seeks.
 */
export function restoreStep({ readyState, seeking, paused, currentTime, duration }, target, { primed, tries }) {
  if (readyState < HAVE_METADATA) return { action: 'wait' };
  // Before any seek: one that comes first may be dropped.
  if (!primed) return { action: 'prime' };
  if (target === null) return { action: 'idle' };
  // NaN or 0: a seek now would be cut to 0.
  if (seeking || !(duration > 0)) return { action: 'wait' };
  const goal = Math.min(target, duration);
  const reached = paused
    ? Math.abs(currentTime - goal) <= SEEK_TOLERANCE_S
    : currentTime >= goal - SEEK_TOLERANCE_S;
  if (reached) return { action: 'settled' };
  return tries >= MAX_SEEK_TRIES ? { action: 'give-up' } : { action: 'seek', goal };
}

// Time updates count only while playing: a paused element reports the end of
// a seek by its seeked event, which the clock hears first.
const RESTORE_EVENTS = ['loadedmetadata', 'durationchange', 'loadeddata', 'canplay', 'progress', 'playing', 'seeked'];
const MOMENT_STOPS = ['pause', 'ended', 'emptied', 'error'];

/**
 * Resolves once `media` has played (a played range exists), has stopped, or
 * after MOMENT_LIMIT_MS: a play() that resolved is no proof, as a pause right
 * after it may leave nothing played.
 */
function momentPlayed(media, timers) {
  return new Promise((resolve) => {
    let timer = null;
    const done = () => {
      timers.clearTimeout(timer);
      media.removeEventListener('timeupdate', onTime);
      for (const name of MOMENT_STOPS) media.removeEventListener(name, done);
      resolve();
    };
    const onTime = () => {
      if (media.played.length > 0) done();
    };
    media.addEventListener('timeupdate', onTime);
    for (const name of MOMENT_STOPS) media.addEventListener(name, done);
    timer = timers.setTimeout(done, MOMENT_LIMIT_MS);
    onTime();
  });
}

/**
 * The chosen playback rate of `media`, held at 1 from a new source's start
 * (`hold`) until its moment is over (`apply`).
 */
function heldRate(media) {
  let rate = 1;
  let held = false;
  const set = (value) => {
    media.defaultPlaybackRate = value;
    media.playbackRate = value;
  };
  return {
    hold(value) {
      rate = value;
      held = true;
      set(1);
    },
    choose(value) {
      rate = value;
      if (!held) set(rate);
    },
    apply() {
      held = false;
      set(rate);
    },
  };
}

/**
 * The chapter audio on `media`, shown with `rateWrap`. The handlers hear the
 * element's play, pause and end, and its clock (time updates and seeks) once
 * no restored time is pending; nothing of a dropped source or of the muted
 * moment reaches them. A user's seek the element reaches after the moment is
 * told to the clock.
 */
export function createChapterAudio({
  media, rateWrap, invoke, onPlay = () => {}, onPause = () => {}, onEnded = () => {}, onClock = () => {}, urls = URL,
  nextFrame = (f) => requestAnimationFrame(f), timers = globalThis,
}) {
  let url = null;
  let chapter = -1;
  let timing = null;
  let seq = 0;
  // The time to stand at, {time (seconds), user (a seek of the user's)}, or null.
  let wish = null;
  let tries = 0;
  let primed = false;
  let priming = false;
  let userPlay = false;
  let swallowPause = false;
  let mutedBefore = false;
  // The time of the latest seek made here or heard of: a seek to elsewhere is
  // a new one of the user's.
  let lastGoal = null;
  let frameAsked = false;
  const rate = heldRate(media);

  const loaded = () => url !== null;

  function hide() {
    media.hidden = true;
    rateWrap.hidden = true;
  }

  function seekTo(seconds) {
    lastGoal = seconds;
    media.currentTime = seconds;
  }

  const isKnownSeek = () => lastGoal !== null && Math.abs(media.currentTime - lastGoal) <= SEEK_TOLERANCE_S;

  // Until the moment is over, a seek may be dropped and the moment moves the
  // time: the user's is asked for again after it. Later it stands by itself.
  function userSought(seconds) {
    lastGoal = seconds;
    wish = primed ? null : { time: seconds, user: true };
    tries = 0;
  }

  function settle() {
    const { user } = wish;
    wish = null;
    if (user) onClock();
  }

  // The duration may come without an event: look again next frame.
  function lookNextFrame() {
    if (frameAsked) return;
    frameAsked = true;
    nextFrame(() => {
      frameAsked = false;
      reconcile();
    });
  }

  function reconcile() {
    if (!loaded() || priming) return;
    const step = restoreStep(media, wish === null ? null : wish.time, { primed, tries });
    if (step.action === 'wait') {
      if (primed && media.readyState >= HAVE_METADATA && !media.seeking) lookNextFrame();
    } else if (step.action === 'prime') {
      prime();
    } else if (step.action === 'settled' || step.action === 'give-up') {
      settle();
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
      await momentPlayed(media, timers);
    } catch {
      played = false; // refused: the seeks go ahead without it
    }
    if (url !== source) return;
    endMoment(played);
  }

  function endMoment(played) {
    // A seek of the user's whose event has not come yet.
    if (media.seeking && !isKnownSeek()) userSought(media.currentTime);
    primed = true;
    if (played && !media.paused) {
      swallowPause = true;
      media.pause();
    }
    // Unmuted by the user meanwhile: left so.
    if (media.muted) media.muted = mutedBefore;
    rate.apply();
    // The moment moved the time: back to where it is to stand.
    if (wish !== null && media.duration > 0) seekTo(Math.min(wish.time, media.duration));
    priming = false;
    reconcile();
    // A Play pressed during the moment plays now, from that time.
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
    wish = null;
    lastGoal = null;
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
  async function load({ authorDir, titleDir, chapter: wanted, chapterCount, startMs = 0, rate: chosenRate = 1, isCurrent = () => true }) {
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
    wish = { time: startMs > 0 ? startMs / 1000 : 0, user: false };
    tries = 0;
    primed = false;
    rate.hold(chosenRate);
    media.src = next;
    media.hidden = false;
    rateWrap.hidden = false;
    return true;
  }

  /** Moves the loaded audio to a synced position's time, paused. */
  function restoreTo(ms) {
    if (!loaded()) return;
    // The muted moment pauses by itself.
    if (priming) userPlay = false;
    else media.pause();
    wish = { time: Math.max(0, ms) / 1000, user: false };
    tries = 0;
    reconcile();
  }

  /** A seek by hand: wins over a restored time still pending. */
  function seek(seconds) {
    if (!loaded()) return;
    if (primed) {
      wish = null;
      seekTo(seconds);
      return;
    }
    wish = { time: seconds, user: true };
    tries = 0;
    if (priming) seekTo(seconds);
    else reconcile();
  }

  function play() {
    if (!loaded()) return;
    if (priming) {
      userPlay = true;
      return;
    }
    if (wish !== null && primed) reconcile();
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
  // a restored time does not move the position, only what comes after it.
  const clock = () => {
    if (loaded() && wish === null && !priming) onClock();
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
    // The control's own pause during the moment: no Play to carry over.
    if (priming) userPlay = false;
    else onPause();
  });
  media.addEventListener('ended', () => {
    if (loaded() && !priming) onEnded();
  });
  media.addEventListener('seeking', () => {
    // A seek from the element's own controls wins over the restored time.
    if (loaded() && !isKnownSeek()) userSought(media.currentTime);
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
      rate.choose(value);
    },
    /**
     * The audio time to store, in whole milliseconds: the user's seek while it
     * is still to reach; null while a restored time is.
     */
    currentMs() {
      if (!loaded()) return null;
      if (wish !== null) return wish.user ? Math.trunc(wish.time * 1000) : null;
      if (priming) return null;
      return Math.trunc(media.currentTime * 1000);
    },
  };
}
