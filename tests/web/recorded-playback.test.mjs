// Tests for src/recorded-playback.mjs (the media-clock adapter),
// with a fake media element built on EventTarget.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createBookFromText, ReaderSession } from '../../src/reader-core.mjs';
import { validateRecordedTiming } from '../../src/recorded-timing.mjs';
import { createRecordedPlayback } from '../../src/recorded-playback.mjs';

const BOOK = createBookFromText({ id: 'b', title: '', author: '', text: 'First word. Last word.' });
const SHA = `sha256-${'a'.repeat(64)}`;
const NO_SEEK = 'Precise recorded-audio seeking is unavailable at this word. Your text position was preserved.';

const timing = (words, sentences) =>
  validateRecordedTiming({ schema: 'quirevale.timing.v1', revision: BOOK.revision, audio: { sha256: SHA }, words, sentences }, { book: BOOK, audioSha256: SHA });
const WORDS = [{ token: 0, startMs: 0, endMs: 100 }, { token: 1, startMs: 150, endMs: 250 }];
const ALIGNMENTS = {
  none: null,
  words: timing(WORDS, []),
  both: timing(WORDS, [{ start: 0, end: 2, startMs: 0, endMs: 300 }]),
  sentenceOnly: timing([], [{ start: 0, end: 2, startMs: 1000, endMs: 2000 }]),
};

/**
 * A media element stand-in. play() answers a promise: resolved at once
 * ("resolve"), rejected ("reject"), or held until the test settles it
 * ("manual"). Like HTMLMediaElement, pause() on a playing element sets paused
 * at once and fires its "pause" event later, as a task.
 */
class FakeMedia extends EventTarget {
  currentTime = 0;
  duration = NaN;
  playbackRate = 1;
  paused = true;
  error = null;
  playMode = 'resolve';
  rejectWith = new Error('Codec unavailable');
  pending = [];
  playCalls = 0;
  pauseCalls = 0;
  failSeek = null;
  failPause = null;

  constructor() {
    super();
    let time = 0;
    Object.defineProperty(this, 'currentTime', {
      get: () => time,
      set: (value) => {
        if (this.failSeek) throw this.failSeek;
        time = value;
      },
    });
  }

  play() {
    this.playCalls += 1;
    if (this.playMode === 'reject') return Promise.reject(this.rejectWith);
    this.paused = false;
    if (this.playMode === 'manual') {
      return new Promise((resolve, reject) => this.pending.push({ resolve, reject }));
    }
    return Promise.resolve();
  }

  pause() {
    this.pauseCalls += 1;
    if (this.failPause) throw this.failPause;
    if (!this.paused) {
      this.paused = true;
      // As a real element, the event comes in a later task.
      this.delivered = new Promise((resolve) => setTimeout(() => {
        this.dispatchEvent(new Event('pause'));
        resolve();
      }, 0));
    }
  }

  fire(type) {
    this.dispatchEvent(new Event(type));
  }
}

// Once the media's queued pause event has come and every promise it set off has settled.
const settle = async (h) => {
  await h.media.delivered;
  await new Promise((resolve) => setImmediate(resolve));
};

function setup({ alignment = 'both', mode = 'follow', onState } = {}) {
  const session = new ReaderSession(BOOK);
  session.setMode(mode);
  const media = new FakeMedia();
  const reports = [];
  const h = { session, media, reports, released: 0 };
  h.controller = createRecordedPlayback({
    session,
    media,
    alignment: ALIGNMENTS[alignment],
    onState: onState ?? ((report) => reports.push(report)),
    release: () => { h.released += 1; },
  });
  h.states = () => reports.map((r) => r.state);
  h.last = () => reports.at(-1);
  return h;
}

/** Start playback and let the media's play promise settle. */
async function playing(h) {
  const answer = await h.controller.play();
  assert.equal(answer, true);
  h.media.fire('playing');
}

function expectState(h, expect) {
  const { session, media } = h;
  const actual = {};
  for (const key of Object.keys(expect)) {
    if (key === 'mediaTime') actual[key] = media.currentTime;
    else if (key === 'mediaPaused') actual[key] = media.paused;
    else if (key === 'lastReport') actual[key] = { state: h.last().state, error: h.last().error };
    else if (key === 'released') actual[key] = h.released;
    else actual[key] = session.state[key];
  }
  assert.deepEqual(actual, expect);
}

describe('recorded playback: creation', () => {
  test('creating neither plays the media nor sets the session playing', () => {
    const session = new ReaderSession(BOOK);
    session.setMode('follow');
    session.setRate(1.25);
    session.play(0);
    const media = new FakeMedia();
    const reports = [];
    createRecordedPlayback({ session, media, alignment: ALIGNMENTS.both, onState: (r) => reports.push(r) });
    assert.equal(media.playCalls, 0);
    assert.equal(session.state.playing, false);
    assert.equal(media.playbackRate, 1.25);
    assert.deepEqual(reports, [{ state: 'ready', error: '', precision: 'none', audioMs: 0 }]);
    session.setAudioTime(175);
    assert.equal(session.state.grade, 'word'); // the alignment is installed
  });

  const refusals = [
    ['no session', () => ({ media: new FakeMedia() })],
    ['a session without a book', () => ({ session: {}, media: new FakeMedia() })],
    ['no media', () => ({ session: new ReaderSession(BOOK) })],
    ['media without event listening', () => ({ session: new ReaderSession(BOOK), media: { play() {}, pause() {} } })],
    ['media without play', () => ({ session: new ReaderSession(BOOK), media: Object.assign(new EventTarget(), { pause() {} }) })],
  ];
  for (const [name, options] of refusals) {
    test(`refused: ${name}`, () => {
      assert.throws(() => createRecordedPlayback(options()), (e) => e instanceof TypeError && e.message === 'A reader session and media element are required');
    });
  }
  test('refused: no options at all', () => {
    assert.throws(() => createRecordedPlayback(), { message: 'A reader session and media element are required' });
  });

  test('an alignment the session refuses fails the creation', () => {
    const session = new ReaderSession(BOOK);
    assert.throws(
      () => createRecordedPlayback({ session, media: new FakeMedia(), alignment: { revision: 'other', words: [], sentences: [] } }),
      { message: 'alignment revision does not match the book' },
    );
  });
});

describe('recorded playback: media time and precision', () => {
  const cases = [
    { name: 'word timing, 0.175 s', alignment: 'words', time: 0.175, expect: { token: 1, grade: 'word', audioMs: 175 } },
    { name: 'words-only timing, 0.12 s after token 1', alignment: 'words', before: 0.175, time: 0.12, expect: { token: 1, grade: 'none' } },
    { name: 'word and sentence timing, 0.12 s', alignment: 'both', time: 0.12, expect: { token: 0, grade: 'sentence' } },
    { name: 'no alignment, after seeking token 2, 8 s', alignment: 'none', seek: 2, time: 8, expect: { token: 2, grade: 'none', audioMs: 8000 } },
    { name: 'a non-finite media time is ignored', alignment: 'words', before: 0.175, time: NaN, expect: { token: 1, grade: 'word', audioMs: 175 } },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const h = setup({ alignment: c.alignment });
      if (c.seek !== undefined) h.session.seek(c.seek);
      await playing(h);
      for (const t of [c.before, c.time]) {
        if (t === undefined) continue;
        h.media.currentTime = t;
        h.media.fire('timeupdate');
      }
      expectState(h, { playing: true, ...c.expect });
    });
  }

  test('after seeking token 3, a timeupdate at 0.05 s while not wanted leaves token 3', () => {
    const h = setup();
    h.controller.seekToken(3);
    h.media.currentTime = 0.05;
    h.media.fire('timeupdate');
    h.media.fire('seeked');
    h.controller.sample();
    expectState(h, { token: 3, grade: 'none', playing: false });
  });

  test('the session rate is copied to the media on every notification', () => {
    const h = setup();
    h.session.setRate(1.7);
    assert.equal(h.media.playbackRate, 1.7);
    h.session.setRate(9);
    assert.equal(h.media.playbackRate, 2);
  });
});

describe('recorded playback: play and pause ordering', () => {
  test('play reports loading then playing, and the session plays', async () => {
    const h = setup();
    assert.equal(await h.controller.play(), true);
    expectState(h, { playing: true, mediaPaused: false });
    assert.deepEqual(h.states(), ['ready', 'loading', 'playing']);
  });

  test('play outside Follow answers false and leaves the media alone', async () => {
    const h = setup({ mode: 'speed' });
    assert.equal(await h.controller.play(), false);
    assert.equal(h.media.playCalls, 0);
    assert.deepEqual(h.states(), ['ready']);
  });

  test('a media play that fails with Codec unavailable', async () => {
    const h = setup();
    h.session.seek(2);
    h.media.playMode = 'reject';
    assert.equal(await h.controller.play(), false);
    expectState(h, { token: 2, playing: false, lastReport: { state: 'error', error: 'Recorded narration could not play: Codec unavailable' } });
    assert.deepEqual(h.states(), ['ready', 'loading', 'paused', 'error']);
  });

  const staleCases = [
    { name: 'pause before the play settles', act: (h) => h.controller.pause() },
    { name: 'destroy before the play settles', act: (h) => h.controller.destroy() },
    { name: 'the mode leaves Follow before the play settles', act: (h) => h.session.setMode('page') },
    { name: 'a media pause event before the play settles', act: (h) => { h.media.paused = true; h.media.fire('pause'); } },
  ];
  for (const c of staleCases) {
    test(`${c.name}: the play answers false and the session stays paused`, async () => {
      const h = setup();
      h.media.playMode = 'manual';
      const answer = h.controller.play();
      c.act(h);
      h.media.pending[0].resolve();
      assert.equal(await answer, false);
      expectState(h, { playing: false });
      assert.notEqual(h.last().state, 'playing');
    });
  }

  test('an older play attempt that settles after a newer one changes nothing', async () => {
    const h = setup();
    h.media.playMode = 'manual';
    const first = h.controller.play();
    const second = h.controller.play();
    h.media.pending[1].resolve();
    assert.equal(await second, true);
    h.media.pending[0].reject(new Error('late failure'));
    assert.equal(await first, false);
    expectState(h, { playing: true, lastReport: { state: 'playing', error: '' } });
  });

  test('pause stops media and session and reports paused', async () => {
    const h = setup();
    await playing(h);
    h.controller.pause();
    expectState(h, { playing: false, mediaPaused: true, lastReport: { state: 'paused', error: '' } });
  });

  test('a pause the media refuses pauses the session and reports its text', async () => {
    const h = setup();
    await playing(h);
    h.media.failPause = new Error('pause refused');
    h.controller.pause();
    expectState(h, { playing: false, lastReport: { state: 'error', error: 'pause refused' } });
  });

  test('waiting reports buffering only while wanted; playing resumes the report', async () => {
    const h = setup();
    h.media.fire('waiting');
    assert.deepEqual(h.states(), ['ready']);
    await playing(h);
    h.media.fire('waiting');
    assert.equal(h.last().state, 'buffering');
    h.media.fire('playing');
    assert.equal(h.last().state, 'playing');
  });

  test('a playing event while not wanted does not start the session', () => {
    const h = setup();
    h.media.fire('playing');
    expectState(h, { playing: false });
  });
});

describe('recorded playback: a stale pause', () => {
  test('a pause event queued by a seek does not cancel the newer play attempt', async () => {
    const h = setup();
    await playing(h);
    h.media.playMode = 'manual';
    assert.equal(h.controller.seekToken(1), true); // pauses (queues a pause event), seeks, resumes
    assert.equal(h.media.paused, false);
    await settle(h); // the queued pause event arrives while the media plays again
    h.media.pending[0].resolve();
    await settle(h);
    h.media.fire('playing');
    expectState(h, { token: 1, playing: true, mediaPaused: false, lastReport: { state: 'playing', error: '' } });
  });

  test('with the play settling first, the late pause event is ignored too', async () => {
    const h = setup();
    await playing(h);
    h.controller.seekToken(1); // default play mode resolves at once
    await Promise.resolve();
    await Promise.resolve();
    await settle(h); // the queued pause event
    expectState(h, { token: 1, playing: true, mediaPaused: false });
    h.media.currentTime = 0.2;
    h.media.fire('timeupdate');
    expectState(h, { token: 1, grade: 'word', audioMs: 200 });
  });

  test('a genuine pause event (the media is paused) still pauses the session', async () => {
    const h = setup();
    await playing(h);
    h.media.paused = true; // e.g. the system media controls
    h.media.fire('pause');
    expectState(h, { playing: false, lastReport: { state: 'paused', error: '' } });
    h.media.currentTime = 0.2;
    h.media.fire('timeupdate');
    expectState(h, { token: 0, audioMs: 0 });
  });
});

describe('recorded playback: seeking', () => {
  const tokenCases = [
    { name: 'seekToken 1 (word entry)', alignment: 'both', token: 1, answer: true, expect: { token: 1, grade: 'word', mediaTime: 0.15, playing: false } },
    { name: 'seekToken 3 (no interval)', alignment: 'both', token: 3, answer: false, expect: { token: 3, playing: false, mediaTime: 0.5, lastReport: { state: 'paused', error: NO_SEEK } } },
    { name: 'sentence-only alignment, seekToken 1', alignment: 'sentenceOnly', token: 1, answer: true, expect: { token: 0, grade: 'sentence', mediaTime: 1 } },
    { name: 'no alignment', alignment: 'none', token: 2, answer: false, expect: { token: 2, mediaTime: 0.5, lastReport: { state: 'paused', error: NO_SEEK } } },
  ];
  for (const c of tokenCases) {
    test(c.name, () => {
      const h = setup({ alignment: c.alignment });
      h.media.currentTime = 0.5;
      assert.equal(h.controller.seekToken(c.token), c.answer);
      expectState(h, c.expect);
    });
  }

  test('seekToken while playing resumes playback', async () => {
    const h = setup();
    await playing(h);
    h.controller.seekToken(1);
    await settle(h);
    expectState(h, { token: 1, playing: true });
    assert.equal(h.media.playCalls, 2);
  });

  for (const bad of [1.5, -1, 4, NaN, '1', null]) {
    test(`seekToken refuses ${String(bad)}`, () => {
      const h = setup();
      assert.throws(() => h.controller.seekToken(bad), { message: 'Choose an exact source token' });
      expectState(h, { token: 0, mediaTime: 0 });
    });
  }

  test('a failing media seek reports the error and answers false', () => {
    const h = setup();
    h.media.failSeek = new Error('not seekable');
    assert.equal(h.controller.seekToken(1), false);
    expectState(h, { token: 1, lastReport: { state: 'error', error: 'Recorded narration could not seek: not seekable' } });
  });

  const timeCases = [
    { name: 'seekTime 0.175 s with a known duration', duration: 10, seconds: 0.175, answer: true, expect: { token: 1, grade: 'word', playing: false, mediaTime: 0.175, lastReport: { state: 'paused', error: '' } } },
    { name: 'seekTime to the duration itself', duration: 10, seconds: 10, answer: true, expect: { mediaTime: 10, grade: 'none' } },
    { name: 'seekTime without a known duration', duration: NaN, seconds: 0.175, answer: false, expect: { mediaTime: 0, lastReport: { state: 'paused', error: 'Recording duration is not available yet.' } } },
    { name: 'seekTime with a zero duration', duration: 0, seconds: 0, answer: false, expect: { mediaTime: 0 } },
    { name: 'seekTime outside Follow', duration: 10, seconds: 1, mode: 'page', answer: false, expect: { mediaTime: 0 } },
  ];
  for (const c of timeCases) {
    test(c.name, () => {
      const h = setup({ mode: c.mode });
      h.media.duration = c.duration;
      assert.equal(h.controller.seekTime(c.seconds), c.answer);
      expectState(h, c.expect);
    });
  }

  const badTimes = [
    [-1, 'Choose a finite nonnegative recording time'],
    [NaN, 'Choose a finite nonnegative recording time'],
    [Infinity, 'Choose a finite nonnegative recording time'],
    ['1', 'Choose a finite nonnegative recording time'],
    [11, 'Recording time exceeds the media duration'],
  ];
  for (const [seconds, message] of badTimes) {
    test(`seekTime refuses ${String(seconds)}`, () => {
      const h = setup();
      h.media.duration = 10;
      h.media.currentTime = 0.5;
      assert.throws(() => h.controller.seekTime(seconds), { message });
      expectState(h, { mediaTime: 0.5 });
    });
  }

  test('seekTime while playing reports playing; a failing seek pauses and reports', async () => {
    const h = setup();
    h.media.duration = 10;
    await playing(h);
    assert.equal(h.controller.seekTime(0.2), true);
    expectState(h, { token: 1, grade: 'word', playing: true, lastReport: { state: 'playing', error: '' } });
    h.media.failSeek = new Error('busy');
    assert.equal(h.controller.seekTime(0.05), false);
    expectState(h, { token: 1, playing: false, lastReport: { state: 'error', error: 'Recorded narration could not seek: busy' } });
  });
});

describe('recorded playback: session changes, end, errors and destroy', () => {
  test('after playing, switching to Speed and seeking token 3 pauses the media; a later timeupdate leaves token 3', async () => {
    const h = setup();
    await playing(h);
    h.session.setMode('speed');
    h.session.seek(3);
    expectState(h, { mediaPaused: true, token: 3, mode: 'speed' });
    h.media.currentTime = 0.175;
    h.media.fire('timeupdate');
    expectState(h, { token: 3, mode: 'speed' });
  });

  test('a seek in the reader stops the recording', async () => {
    const h = setup();
    await playing(h);
    h.session.seek(2);
    expectState(h, { mediaPaused: true, playing: false, lastReport: { state: 'paused', error: '' } });
  });

  test('the media ending at 0.3 s after token 1 was voiced', async () => {
    const h = setup();
    await playing(h);
    h.media.currentTime = 0.175;
    h.media.fire('timeupdate');
    h.media.currentTime = 0.3;
    h.media.fire('ended');
    expectState(h, { token: 1, grade: 'none', playing: false, mediaTime: 0.3, lastReport: { state: 'ended', error: '' } });
    h.media.currentTime = 0.2;
    h.media.fire('timeupdate');
    expectState(h, { token: 1, grade: 'none' });
  });

  const errorCases = [
    { name: 'with the message Decode failed', error: { message: 'Decode failed' }, text: 'Decode failed' },
    { name: 'without a message', error: { code: 3 }, text: 'The selected recording could not be decoded.' },
    { name: 'without an error record', error: null, text: 'The selected recording could not be decoded.' },
  ];
  for (const c of errorCases) {
    test(`a media error ${c.name}`, async () => {
      const h = setup({ alignment: 'none' }); // with timing, media time 0 s would itself put the position on token 0
      h.session.seek(2);
      await playing(h);
      h.media.error = c.error;
      h.media.fire('error');
      expectState(h, { token: 2, playing: false, mediaPaused: true, lastReport: { state: 'error', error: c.text } });
      assert.equal(h.reports.at(-2).state, 'paused');
    });
  }

  test('destroy: events and play change nothing; release runs exactly once', async () => {
    const h = setup();
    await playing(h);
    const count = h.reports.length;
    h.controller.destroy();
    h.controller.destroy();
    expectState(h, { playing: false, mediaPaused: true, released: 1 });
    for (const type of ['playing', 'timeupdate', 'ended', 'error', 'pause', 'waiting']) h.media.fire(type);
    assert.equal(await h.controller.play(), false);
    h.controller.pause();
    assert.equal(h.controller.seekToken(1), false);
    assert.equal(h.controller.seekTime(0.1), false);
    h.session.setRate(1.5);
    assert.equal(h.media.playbackRate, 1);
    assert.equal(h.reports.length, count);
    h.session.setAudioTime(175);
    expectState(h, { token: 0, grade: 'none' }); // the alignment was cleared
  });

  test('destroy still releases when the media pause throws', () => {
    const h = setup();
    h.media.failPause = new Error('gone');
    h.controller.destroy();
    expectState(h, { released: 1, playing: false });
  });

  test("a failing onState callback never stops the adapter", async () => {
    const h = setup({ onState: () => { throw new Error('host bug'); } });
    assert.equal(await h.controller.play(), true);
    h.controller.pause();
    expectState(h, { playing: false });
  });
});
