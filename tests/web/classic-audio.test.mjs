import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MAX_SEEK_TRIES, createChapterAudio, restoreStep } from '../../src/classic/classic-audio.mjs';

test('a fresh source plays its moment before any seek; then a time waits for a duration and is sought', () => {
  const at = (over) => ({ readyState: 3, seeking: false, paused: true, currentTime: 0, duration: 60, ...over });
  const fresh = { primed: false, tries: 0 };
  const primed = { primed: true, tries: 0 };
  for (const [name, media, target, state, action, goal] of [
    ['no metadata yet', at({ readyState: 0 }), 30, fresh, 'wait'],
    ['never played', at({}), 30, fresh, 'prime'],
    ['never played, a seek under way', at({ seeking: true }), 30, fresh, 'prime'],
    ['never played, no duration yet', at({ duration: NaN }), 30, fresh, 'prime'],
    ['never played, nothing to reach', at({}), null, fresh, 'prime'],
    ['played, nothing to reach', at({}), null, primed, 'idle'],
    ['a seek under way', at({ seeking: true }), 30, primed, 'wait'],
    ['a duration of 0 would cut the seek to 0', at({ duration: 0 }), 30, primed, 'wait'],
    ['no duration yet', at({ duration: NaN }), 30, primed, 'wait'],
    ['duration known', at({}), 30, primed, 'seek', 30],
    ['a shorter file is sought to its end', at({ duration: 20 }), 30, primed, 'seek', 20],
    ['there', at({ currentTime: 30.02 }), 30, primed, 'settled'],
    ['paused past it is not there', at({ currentTime: 31 }), 30, primed, 'seek', 30],
    ['playing on from it is there', at({ currentTime: 31, paused: false }), 30, primed, 'settled'],
    ['playing from before it', at({ currentTime: 2, paused: false }), 30, primed, 'seek', 30],
    ['too many tries', at({}), 30, { primed: true, tries: MAX_SEEK_TRIES }, 'give-up'],
  ]) {
    const step = restoreStep(media, target, state);
    assert.equal(step.action, action, name);
    if (goal !== undefined) assert.equal(step.goal, goal, name);
  }
});

// An audio element as WebKit with GStreamer shows it: metadata may come with
// a duration of 0, a seek is cut to the duration, events come when the test
// says so. Its play moves the time on at once unless `still` is set, where
// the test moves it (`advance`).
class FakeMedia extends EventTarget {
  constructor() {
    super();
    Object.assign(this, {
      readyState: 0, seeking: false, paused: true, muted: false, duration: NaN, time: 0, played: { length: 0 },
      hidden: true, src: '', playbackRate: 1, defaultPlaybackRate: 1, seeks: [], plays: 0, still: false,
    });
  }
  get currentTime() { return this.time; }
  set currentTime(v) {
    this.seeks.push(v);
    this.seeking = true;
    this.time = Math.min(v, this.duration > 0 ? this.duration : 0);
  }
  fire(...names) { for (const n of names) this.dispatchEvent(new Event(n)); }
  metadata(duration) {
    this.readyState = 3;
    this.duration = duration;
    this.fire('durationchange', 'loadedmetadata', 'loadeddata', 'canplay');
  }
  finishSeek() {
    this.seeking = false;
    this.fire('timeupdate', 'seeked');
  }
  play() {
    this.plays += 1;
    this.paused = false;
    this.fire('play');
    if (!this.still) this.advance();
    this.fire('playing');
    return Promise.resolve();
  }
  advance() {
    if (!this.seeking) this.time += 0.03; // while seeking it reads the seek's time
    this.played = { length: 1 };
    this.fire('timeupdate');
  }
  pause() {
    if (this.paused) return;
    this.paused = true;
    this.fire('timeupdate', 'pause');
  }
  removeAttribute() { this.src = ''; }
  load() { this.played = { length: 0 }; }
}

const answer = { filename: 'chapter-01.mp3', mime: 'audio/mpeg', data_base64: 'AAAA', timing_json: null };

function setUp() {
  const media = new FakeMedia();
  const heard = [];
  const frames = [];
  const limits = [];
  const audio = createChapterAudio({
    media,
    rateWrap: { hidden: true },
    invoke: async () => answer,
    onPlay: () => heard.push('play'),
    onPause: () => heard.push('pause'),
    onEnded: () => heard.push('ended'),
    onClock: () => heard.push(`clock ${media.currentTime.toFixed(2)}`),
    urls: { createObjectURL: () => 'blob:1', revokeObjectURL: () => {} },
    nextFrame: (f) => frames.push(f),
    timers: { setTimeout: (f, ms) => limits.push({ f, ms }) - 1, clearTimeout: (i) => { if (limits[i]) limits[i].f = null; } },
  });
  const frame = () => frames.splice(0).forEach((f) => f());
  const limit = () => limits.splice(0).forEach(({ f }) => f?.());
  return { media, heard, audio, frame, limit };
}
const turn = () => new Promise((r) => setImmediate(r));
const load = (audio, startMs) => audio.load({ authorDir: 'A', titleDir: 'B', chapter: 0, chapterCount: 1, startMs });

test('a fresh source plays a muted moment before any seek, then lands on the restored time although the first duration reads 0', async () => {
  const { media, heard, audio } = setUp();
  assert.equal(await load(audio, 30000), true);
  media.metadata(0);
  assert.equal(media.plays, 1, 'the moment starts with the metadata');
  assert.equal(media.muted, true);
  assert.deepEqual(media.seeks, [], 'no seek before the element has played');
  assert.equal(audio.currentMs(), null, 'the stored time stands in meanwhile');
  await turn();
  assert.equal(media.paused, true);
  assert.equal(media.muted, false);
  assert.deepEqual(media.seeks, [], 'no seek while the duration reads 0');
  // The duration arrives without a durationchange, seen at the next event.
  media.duration = 60;
  media.fire('progress');
  assert.deepEqual(media.seeks, [30]);
  media.finishSeek();
  assert.equal(audio.currentMs(), 30000);
  assert.deepEqual(heard, [], 'neither the moment nor the restoring seeks reach the reader');
  // From here on the clock and the controls are the reader's.
  media.currentTime = 12;
  media.fire('seeking');
  media.finishSeek();
  assert.deepEqual(heard, ['clock 12.00', 'clock 12.00']);
});

test('the moment lasts until the element has played, or until its limit', async () => {
  for (const end of ['played', 'limit']) {
    const { media, audio, limit } = setUp();
    media.still = true;
    await load(audio, 0);
    media.metadata(60);
    await turn();
    // play() answered, nothing played yet: a pause now would leave the
    // element as if it had never played.
    assert.equal(media.paused, false, end);
    assert.equal(media.muted, true, end);
    if (end === 'played') media.advance();
    else limit();
    await turn();
    assert.equal(media.paused, true, end);
    assert.equal(media.muted, false, end);
    assert.equal(media.seeks.at(-1), 0, `${end}: back to the start`);
  }
});

// A rate other than 1 on a fresh source is a seek to GStreamer: the chosen
// rate, at load or by hand during the moment, waits for the moment's end.
test('a fresh source plays at rate 1 until its moment is over, then at the chosen rate', async () => {
  for (const [name, loadRate, during, after, expected] of [
    ['chosen before the load', 1.5, null, null, 1.5],
    ['chosen during the moment', 1, 2, null, 2],
    ['chosen after the moment', 1.5, null, 0.75, 0.75],
  ]) {
    const { media, audio } = setUp();
    media.playbackRate = 1.25; // the previous chapter's
    media.still = true;
    await audio.load({ authorDir: 'A', titleDir: 'B', chapter: 0, chapterCount: 1, startMs: 0, rate: loadRate });
    assert.deepEqual([media.playbackRate, media.defaultPlaybackRate], [1, 1], `${name}: the source starts at 1`);
    media.metadata(60);
    if (during !== null) audio.rate = during;
    assert.equal(media.playbackRate, 1, `${name}: the moment plays at 1`);
    media.advance();
    await turn();
    assert.equal(media.paused, true, name);
    if (after !== null) audio.rate = after;
    assert.deepEqual([media.playbackRate, media.defaultPlaybackRate], [expected, expected], name);
  }
});

test('a duration that grows without an event is seen at a later frame', async () => {
  const { media, audio, frame } = setUp();
  await load(audio, 30000);
  media.metadata(0);
  await turn();
  frame();
  assert.deepEqual(media.seeks, []);
  media.duration = 60;
  frame();
  assert.deepEqual(media.seeks, [30]);
});

test('a seek cut to 0 is asked again', async () => {
  const { media, audio } = setUp();
  await load(audio, 30000);
  media.metadata(60);
  await turn();
  assert.deepEqual(media.seeks, [30]);
  media.duration = 0; // as WebKit may report just after
  media.finishSeek();
  media.time = 0;
  media.duration = 60;
  media.fire('progress');
  assert.deepEqual(media.seeks, [30, 30]);
});

test('Play pressed during the muted moment plays from the restored time, heard once', async () => {
  const { media, heard, audio } = setUp();
  await load(audio, 5000);
  media.metadata(60);
  assert.equal(audio.paused, true);
  audio.play(); // the moment's play() has not answered yet
  assert.equal(audio.paused, false);
  await turn();
  assert.equal(media.paused, false);
  assert.equal(media.plays, 2);
  assert.deepEqual(heard.filter((h) => !h.startsWith('clock')), ['play']);
  assert.deepEqual(media.seeks, [5], 'sought to the restored time');
  // The moment's pause was its own; the reader's next one is heard.
  audio.pause();
  assert.deepEqual(heard.filter((h) => !h.startsWith('clock')), ['play', 'pause']);
});

test('Play pressed before the muted moment began plays on from the restored time', async () => {
  const { media, audio } = setUp();
  await load(audio, 5000);
  audio.play(); // loaded, no metadata yet
  assert.equal(media.paused, false);
  media.metadata(60); // playing, never sought: the moment starts
  await turn();
  assert.equal(media.paused, false, 'the reader\'s Play is not lost to the moment\'s pause');
  assert.equal(audio.paused, false);
  assert.equal(media.muted, false);
  assert.equal(media.seeks.at(-1), 5, 'sought to the restored time');
});

// The user's seek at 1.25 s, from the control's timeline (its event at once
// or only after the moment), by a word's click, and a synced position: each
// made before the moment, during it, or after it, over a restored 30 s.
test('a seek made at any moment wins over the restored time; the clock hears the user\'s', async () => {
  const ways = {
    control: (media) => { media.currentTime = 1.25; media.fire('seeking'); },
    'control, its event late': (media) => { media.currentTime = 1.25; },
    hand: (media, audio) => audio.seek(1.25),
    synced: (media, audio) => audio.restoreTo(1250),
  };
  for (const [way, seek] of Object.entries(ways)) {
    for (const when of ['before', 'during', 'after']) {
      const name = `${way}, ${when} the moment`;
      const { media, heard, audio } = setUp();
      await load(audio, 30000);
      if (when === 'before') {
        media.readyState = 1; // metadata, its events still to come
        media.duration = 60;
        seek(media, audio);
        media.fire('loadedmetadata');
      } else {
        media.metadata(60);
        if (when === 'during') seek(media, audio);
      }
      await turn();
      if (when === 'after') {
        media.finishSeek(); // the restored time reached
        heard.length = 0;
        seek(media, audio);
      }
      if (way === 'control, its event late') media.fire('seeking');
      media.finishSeek();
      assert.equal(media.time, 1.25, name);
      assert.equal(media.paused, true, name);
      assert.equal(media.muted, false, name);
      assert.equal(audio.currentMs(), 1250, name);
      // A synced position brings its word along; a user's seek moves the word by the clock.
      if (way === 'synced') assert.ok(!heard.some((h) => h.startsWith('clock')), `${name}: ${heard}`);
      else assert.equal(heard.at(-1), 'clock 1.25', name);
      audio.play();
      audio.pause();
      assert.deepEqual(heard.filter((h) => !h.startsWith('clock')), ['play', 'pause'], name);
    }
  }
});

test('an answer that comes after a release or a change is dropped', async () => {
  const { media, audio } = setUp();
  const late = load(audio, 0);
  audio.release();
  assert.equal(await late, false);
  assert.equal(media.src, '');
  assert.equal(await audio.load({ authorDir: 'A', titleDir: 'B', chapter: 0, chapterCount: 1, isCurrent: () => false }), false);
  assert.equal(audio.loaded, false);
  assert.equal(await load(audio, 0), true);
  assert.equal(audio.isLoadedFor(0), true);
  assert.equal(media.hidden, false);
});
