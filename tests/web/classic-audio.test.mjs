import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MAX_SEEK_TRIES, createChapterAudio, restoreStep } from '../../src/classic-audio.mjs';

test('a restored time waits for a duration, is sought, then primed once', () => {
  const at = (over) => ({ readyState: 3, seeking: false, paused: true, currentTime: 0, duration: 60, ...over });
  const fresh = { primed: false, tries: 0 };
  for (const [name, media, target, state, action, goal] of [
    ['no metadata yet', at({ readyState: 0 }), 30, fresh, 'wait'],
    ['a seek under way', at({ seeking: true }), 30, fresh, 'wait'],
    ['a duration of 0 would cut the seek to 0', at({ duration: 0 }), 30, fresh, 'wait'],
    ['no duration yet', at({ duration: NaN }), 30, fresh, 'wait'],
    ['duration known', at({}), 30, fresh, 'seek', 30],
    ['a shorter file is sought to its end', at({ duration: 20 }), 30, fresh, 'seek', 20],
    ['there, not yet played', at({ currentTime: 30.02 }), 30, fresh, 'prime'],
    ['there and primed', at({ currentTime: 30 }), 30, { primed: true, tries: 1 }, 'settled'],
    ['paused past it is not there', at({ currentTime: 31 }), 30, { primed: true, tries: 1 }, 'seek', 30],
    ['playing on from it is there', at({ currentTime: 31, paused: false }), 30, { primed: true, tries: 1 }, 'settled'],
    ['playing from before it', at({ currentTime: 2, paused: false }), 30, { primed: true, tries: 1 }, 'seek', 30],
    ['too many tries', at({}), 30, { primed: true, tries: MAX_SEEK_TRIES }, 'give-up'],
  ]) {
    const step = restoreStep(media, target, state);
    assert.equal(step.action, action, name);
    if (goal !== undefined) assert.equal(step.goal, goal, name);
  }
});

// An audio element as WebKit with GStreamer shows it: metadata may come with
// a duration of 0, a seek is cut to the duration, events come when the test
// says so.
class FakeMedia extends EventTarget {
  constructor() {
    super();
    Object.assign(this, {
      readyState: 0, seeking: false, paused: true, muted: false, duration: NaN, time: 0,
      hidden: true, src: '', playbackRate: 1, defaultPlaybackRate: 1, seeks: [], plays: 0,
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
    this.time += 0.03;
    this.fire('playing', 'timeupdate');
    return Promise.resolve();
  }
  pause() {
    if (this.paused) return;
    this.paused = true;
    this.fire('timeupdate', 'pause');
  }
  removeAttribute() { this.src = ''; }
  load() {}
}

const answer = { filename: 'chapter-01.mp3', mime: 'audio/mpeg', data_base64: 'AAAA', timing_json: null };

function setUp() {
  const media = new FakeMedia();
  const heard = [];
  const frames = [];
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
  });
  const frame = () => frames.splice(0).forEach((f) => f());
  return { media, heard, audio, frame };
}
const turn = () => new Promise((r) => setImmediate(r));
const load = (audio, startMs) => audio.load({ authorDir: 'A', titleDir: 'B', chapter: 0, chapterCount: 1, startMs });

test('a restored time lands before Play although the first duration reads 0, and the element has played once', async () => {
  const { media, heard, audio } = setUp();
  assert.equal(await load(audio, 30000), true);
  media.metadata(0);
  assert.deepEqual(media.seeks, [], 'no seek while the duration reads 0');
  assert.equal(audio.currentMs(), null, 'the stored time stands in meanwhile');
  // The duration arrives without a durationchange, seen at the next event.
  media.duration = 60;
  media.fire('progress');
  assert.deepEqual(media.seeks, [30]);
  media.finishSeek();
  // A muted moment of playing, then back to the time.
  assert.equal(media.plays, 1);
  await turn();
  assert.equal(media.paused, true);
  assert.equal(media.muted, false);
  assert.deepEqual(media.seeks, [30, 30]);
  media.finishSeek();
  assert.equal(audio.currentMs(), 30000);
  assert.deepEqual(heard, [], 'neither the moment nor the restoring seeks reach the reader');
  // From here on the clock and the controls are the reader's.
  media.currentTime = 12;
  media.fire('seeking');
  media.finishSeek();
  assert.deepEqual(heard, ['clock 12.00', 'clock 12.00']);
});

test('a duration that grows without an event is seen at a later frame', async () => {
  const { media, audio, frame } = setUp();
  await load(audio, 30000);
  media.metadata(0);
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
  media.finishSeek();
  assert.equal(audio.paused, true);
  audio.play(); // the moment's play() has not answered yet
  assert.equal(audio.paused, false);
  await turn();
  assert.equal(media.paused, false);
  assert.equal(media.plays, 2);
  assert.deepEqual(heard.filter((h) => !h.startsWith('clock')), ['play']);
  assert.equal(media.seeks[1], 5, 'sought back before playing');
});

test('Play pressed before the muted moment began plays on from the restored time', async () => {
  const { media, audio } = setUp();
  await load(audio, 5000);
  audio.play(); // loaded, no metadata yet
  assert.equal(media.paused, false);
  media.metadata(60);
  media.finishSeek(); // there while playing, not yet primed: the moment starts
  await turn();
  assert.equal(media.paused, false, 'the reader\'s Play is not lost to the moment\'s pause');
  assert.equal(audio.paused, false);
  assert.equal(media.muted, false);
  assert.equal(media.seeks.at(-1), 5, 'sought back to the restored time before playing on');
});

test('a seek from the controls wins over a pending restored time', async () => {
  const { media, audio } = setUp();
  await load(audio, 30000);
  media.readyState = 1;
  media.duration = 60;
  media.currentTime = 8; // the user's, before any event asked for the restored time
  media.fire('seeking');
  media.finishSeek();
  assert.deepEqual(media.seeks, [8]);
  assert.equal(audio.currentMs(), 8000);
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
