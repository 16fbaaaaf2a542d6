// The classic reader's moves over its one position: the pace clocks and the
// end of a chapter, pause and the transport, the mode and chapter moves, a
// word clicked or stepped to, the audio clock, and the speed controls.
// Assembled by setUpReader (classic-reader.mjs) over its shared parts `ctx`:
// the state R, the view, the chapter audio, the drawing and the saving.
import {
  clampSlider, clampWord, isMode, normalizeChunk, normalizeWpm, rateForWpm, seekTimeForWord, wordAtFraction,
  wordAtTime, wpmForRate,
} from './classic-reading.mjs';
import { createPace } from './classic-pace.mjs';
import { drawFlash, drawProgress, drawTransport, drawWpm } from './classic-reader-draw.mjs';

export function createReaderMoves(ctx) {
  const { R, view, chapterAudio, show, clock } = ctx;
  const hasAudio = () => chapterAudio.loaded;
  const save = (force) => ctx.saver.save(force);

  function setPlaying(playing) {
    R.playing = playing;
    drawTransport(view, playing);
  }

  const pace = createPace(R, clock, {
    onStart(kind) {
      setPlaying(true);
      if (kind === 'speed') {
        drawFlash(view, R);
        drawProgress(view, R);
      }
    },
    onSpeedStep(last) {
      drawFlash(view, R);
      if (last) return;
      drawProgress(view, R);
      save(false);
    },
    onFollowStep() {
      show.highlight(true);
      drawProgress(view, R);
      save(false);
    },
    onEnd: () => endChapter(),
  });

  function endChapter() {
    pace.stop();
    setPlaying(false);
    R.ended = true;
    drawProgress(view, R);
    if (R.mode === 'speed') drawFlash(view, R);
    save(true);
    if (view.autoAdvance.checked && R.chapter < R.chapters.length - 1) {
      const wasSpeed = R.mode === 'speed';
      goToChapter(R.chapter + 1);
      if (wasSpeed) pace.startSpeed();
    }
  }

  function pause() {
    pace.stop();
    if (R.mode === 'follow' && hasAudio() && !chapterAudio.paused) chapterAudio.pause();
    setPlaying(false);
    save(true);
  }

  function toggleTransport() {
    if (R.mode === 'speed') {
      if (R.playing) pause();
      else pace.startSpeed();
    } else if (R.mode === 'follow') {
      if (hasAudio()) {
        if (chapterAudio.paused) chapterAudio.play();
        else chapterAudio.pause();
      } else if (R.playing) {
        pause();
      } else {
        pace.startFollow();
      }
    }
  }

  function setMode(mode) {
    if (!R.book || !isMode(mode)) return;
    if (mode !== R.mode) pause();
    R.mode = mode;
    R.ended = false;
    show.render();
    if (mode === 'follow') ctx.loadAudio();
    save(true);
  }

  function goToChapter(target) {
    if (!R.book || R.chapters.length === 0) return;
    const chapter = Math.min(Math.max(0, Math.trunc(Number(target) || 0)), R.chapters.length - 1);
    pause();
    R.chapter = chapter;
    R.cloudAudioMs = 0;
    R.wordIndex = 0;
    R.ended = false;
    ctx.saver.forgetWord();
    show.rebuildWords();
    chapterAudio.release();
    show.render({ top: true });
    if (R.mode === 'follow') ctx.loadAudio();
    save(true);
  }

  function clickWord(index) {
    R.ended = false;
    R.wordIndex = clampWord(index, R.words.length);
    if (R.mode === 'follow' && hasAudio()) {
      const { timing, duration } = chapterAudio;
      if (timing) {
        // A word without timing seeks to the last timed word before it, so the
        // audio clock cannot carry the highlight past the clicked word.
        chapterAudio.seek(seekTimeForWord(timing, R.wordIndex));
      } else if (Number.isFinite(duration) && R.words.length > 0) {
        chapterAudio.seek((R.wordIndex / R.words.length) * duration);
      }
    }
    show.highlight(false);
    drawProgress(view, R);
    save(false);
  }

  function stepWord(delta) {
    R.wordIndex = clampWord(R.wordIndex + delta, R.words.length);
    if (R.mode === 'speed') drawFlash(view, R);
    else show.highlight(false);
    drawProgress(view, R);
  }

  // In Page, a scroll that rests away from the current word makes the first
  // word wholly in view the position.
  function restAway(word) {
    if (!R.book || !ctx.flags.stateApplied || R.mode !== 'page') return;
    if (word < 0 || word === R.wordIndex) return;
    R.wordIndex = word;
    R.ended = false;
    show.highlight(false);
    drawProgress(view, R);
    save(false);
  }

  function audioClock() {
    if (!R.book || R.mode !== 'follow' || R.words.length === 0 || !hasAudio()) return;
    const { timing, time, duration } = chapterAudio;
    const word = timing ? wordAtTime(timing, time, R.words.length) : wordAtFraction(time, duration, R.words.length);
    if (word === null || word === R.wordIndex) return;
    R.wordIndex = word;
    R.ended = false;
    show.highlight(R.playing);
    drawProgress(view, R);
    save(false);
  }

  function setWpm(value) {
    R.wpm = normalizeWpm(value);
    drawWpm(view, R.wpm);
    const followingAudio = R.mode === 'follow' && hasAudio();
    if (R.playing && !followingAudio) pause();
    if (followingAudio) {
      const { rate, nearest } = rateForWpm(R.wpm);
      chapterAudio.rate = rate;
      view.rate.value = String(nearest);
    }
  }

  function setChunk(value) {
    R.chunk = normalizeChunk(value);
    view.chunk.value = String(R.chunk);
    if (R.playing) pause();
    if (R.mode === 'speed') drawFlash(view, R);
  }

  function setRate(value) {
    const rate = Number(value);
    if (!Number.isFinite(rate) || rate <= 0) return;
    chapterAudio.rate = rate;
    R.wpm = wpmForRate(rate);
    drawWpm(view, R.wpm, clampSlider(R.wpm));
  }

  return {
    setPlaying, endChapter, pause, toggleTransport, setMode, goToChapter, clickWord, stepWord, restAway, audioClock,
    setWpm, setChunk, setRate, stopPace: () => pace.stop(),
  };
}
