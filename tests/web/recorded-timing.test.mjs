// Tests for src/recorded-timing.mjs (validation of timing sidecars).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createBookFromText, ReaderSession } from '../../src/reader-core.mjs';
import { MAX_SIDECAR_BYTES, validateRecordedTiming } from '../../src/recorded-timing.mjs';

const BOOK = createBookFromText({ id: 'b', title: '', author: '', text: 'First word. Last word.' });
const SHA = `sha256-${'a'.repeat(64)}`;
const OPTIONS = { book: BOOK, audioSha256: SHA };

const WORDS = [{ token: 0, startMs: 0, endMs: 100 }, { token: 1, startMs: 150, endMs: 250 }];
const SENTENCES = [{ start: 0, end: 2, startMs: 0, endMs: 300 }];

function sidecar(patch = {}) {
  return {
    schema: 'quirevale.timing.v1',
    revision: BOOK.revision,
    audio: { sha256: SHA },
    words: structuredClone(WORDS),
    sentences: structuredClone(SENTENCES),
    ...patch,
  };
}
const word = (patch) => sidecar({ words: [{ ...WORDS[0], ...patch }], sentences: [] });
const sentence = (patch) => sidecar({ words: [], sentences: [{ ...SENTENCES[0], ...patch }] });

function assertFails(fn, Kind, message) {
  assert.throws(fn, (error) => {
    assert.equal(error.constructor, Kind, `kind of "${error.message}"`);
    assert.equal(error.message, message);
    return true;
  });
}

function followSession(alignment) {
  const session = new ReaderSession(BOOK);
  session.setMode('follow');
  session.setAlignment(alignment);
  return session;
}

describe('recorded timing: answers', () => {
  for (const raw of [undefined, null, '']) {
    test(`${JSON.stringify(raw)} answers null`, () => {
      assert.equal(validateRecordedTiming(raw, OPTIONS), null);
      assert.equal(validateRecordedTiming(raw), null); // no timing needs no book
    });
  }

  test('a valid sidecar gives word and sentence precision in a session', () => {
    const alignment = validateRecordedTiming(JSON.stringify(sidecar()), OPTIONS);
    assert.deepEqual(alignment, { revision: BOOK.revision, words: WORDS, sentences: SENTENCES });
    const session = followSession(alignment);
    const cases = [[10, 0, 'word'], [120, 0, 'sentence'], [175, 1, 'word'], [320, 1, 'none']] // a gap keeps the last token;
    for (const [ms, token, grade] of cases) {
      session.setAudioTime(ms);
      assert.deepEqual([ms, session.state.token, session.state.grade], [ms, token, grade]);
    }
  });

  const precisionCases = [
    // Issue 6 note: 120 ms is "none" for a words-only alignment and "sentence" with the sentence timing.
    { name: 'words only: 120 ms', patch: { sentences: [] }, ms: 120, token: 1, grade: 'none', before: 175 },
    { name: 'words and sentences: 120 ms', patch: {}, ms: 120, token: 0, grade: 'sentence' },
    { name: 'sentences only: 175 ms', patch: { words: [] }, ms: 175, token: 0, grade: 'sentence' },
    { name: 'absent word list counts as empty', patch: { words: undefined }, ms: 50, token: 0, grade: 'sentence' },
  ];
  for (const c of precisionCases) {
    test(c.name, () => {
      const alignment = validateRecordedTiming(sidecar(c.patch), OPTIONS);
      const session = followSession(alignment);
      if (c.before !== undefined) session.setAudioTime(c.before);
      session.setAudioTime(c.ms);
      assert.equal(session.state.token, c.token);
      assert.equal(session.state.grade, c.grade);
    });
  }

  for (const patch of [{ words: [], sentences: [] }, { words: undefined, sentences: undefined }]) {
    test(`no entries at all answers null (${JSON.stringify(patch)})`, () => {
      assert.equal(validateRecordedTiming(sidecar(patch), OPTIONS), null);
    });
  }

  test('text and parsed value give the same alignment; other keys are ignored', () => {
    const value = sidecar({ generator: 'aligner 2', words: [{ ...WORDS[0], text: 'First', confidence: 0.9 }, WORDS[1]] });
    const fromValue = validateRecordedTiming(value, OPTIONS);
    assert.deepEqual(fromValue, validateRecordedTiming(JSON.stringify(value), OPTIONS));
    assert.deepEqual(fromValue.words, WORDS);
  });

  test('touching intervals and a repeated word token are accepted', () => {
    const alignment = validateRecordedTiming(sidecar({
      words: [{ token: 0, startMs: 0, endMs: 50 }, { token: 0, startMs: 50, endMs: 100 }, { token: 3, startMs: 100, endMs: 200, text: 'word.' }],
      sentences: [{ start: 0, end: 2, startMs: 0, endMs: 100 }, { start: 2, end: 4, startMs: 100, endMs: 200 }],
    }), OPTIONS);
    assert.equal(alignment.words.length, 3);
    assert.equal(alignment.sentences.length, 2);
  });

  test('changing the input after validation does not change the alignment', () => {
    const value = sidecar();
    const alignment = validateRecordedTiming(value, OPTIONS);
    value.words[0].token = 3;
    value.sentences.push({ start: 2, end: 4, startMs: 400, endMs: 500 });
    assert.deepEqual(alignment.words, WORDS);
    assert.deepEqual(alignment.sentences, SENTENCES);
  });

  test('the largest time is accepted', () => {
    const alignment = validateRecordedTiming(word({ startMs: 0, endMs: Number.MAX_SAFE_INTEGER }), OPTIONS);
    assert.equal(alignment.words[0].endMs, Number.MAX_SAFE_INTEGER);
  });
});

describe('recorded timing: refusals', () => {
  const cases = [
    ['another revision', sidecar({ revision: 'sha256-other' }), Error, 'Timing text revision does not match the active book'],
    ['no revision', sidecar({ revision: undefined }), Error, 'Timing text revision does not match the active book'],
    ['empty revision', sidecar({ revision: '' }), Error, 'Timing text revision does not match the active book'],
    ['another recording identity', sidecar({ audio: { sha256: `sha256-${'b'.repeat(64)}` } }), Error, 'Timing recording identity does not match the selected audio'],
    ['no audio record', sidecar({ audio: undefined }), Error, 'Timing recording identity does not match the selected audio'],
    ['another schema', sidecar({ schema: 'quirevale.timing.v2' }), Error, 'Unsupported recorded timing schema'],
    ['a list document', [sidecar()], Error, 'Unsupported recorded timing schema'],
    ['a JSON string document', '"quirevale.timing.v1"', Error, 'Unsupported recorded timing schema'],
    ['token 0.5', word({ token: 0.5 }), RangeError, 'word.token must be an integral source position within the book'],
    ['token as text', word({ token: '0' }), RangeError, 'word.token must be an integral source position within the book'],
    ['token 4 (the token count)', word({ token: 4 }), RangeError, 'word.token must be an integral source position within the book'],
    ['token -1', word({ token: -1 }), RangeError, 'word.token must be an integral source position within the book'],
    ['overlapping word times', sidecar({ words: [{ token: 0, startMs: 0, endMs: 100 }, { token: 1, startMs: 99, endMs: 200 }] }), RangeError, 'word timing overlaps or has an empty interval'],
    ['word tokens 2 then 1', sidecar({ words: [{ token: 2, startMs: 0, endMs: 100 }, { token: 1, startMs: 100, endMs: 200 }] }), RangeError, 'Word timing moves backward through the book'],
    ['a negative time', word({ startMs: -1 }), TypeError, 'word.startMs must be a finite nonnegative millisecond value'],
    ['an infinite time', `{"schema":"quirevale.timing.v1","revision":"${BOOK.revision}","audio":{"sha256":"${SHA}"},"words":[{"token":0,"startMs":0,"endMs":1e999}]}`, TypeError, 'word.endMs must be a finite nonnegative millisecond value'],
    ['a time as text', word({ endMs: '100' }), TypeError, 'word.endMs must be a finite nonnegative millisecond value'],
    ['a time past the safe integers', word({ endMs: 2 ** 53 }), TypeError, 'word.endMs must be a finite nonnegative millisecond value'],
    ['an interval 0 to 0', word({ startMs: 0, endMs: 0 }), RangeError, 'word timing overlaps or has an empty interval'],
    ['a sentence interval 5 to 1', sentence({ startMs: 5, endMs: 1 }), RangeError, 'sentence timing overlaps or has an empty interval'],
    ['the sentence range 0 to 1', sentence({ end: 1 }), RangeError, 'Sentence timing must identify an actual ordered source sentence'],
    ['the sentence range 1 to 2', sentence({ start: 1 }), RangeError, 'Sentence timing must identify an actual ordered source sentence'],
    ['sentences out of order', sidecar({ words: [], sentences: [{ start: 2, end: 4, startMs: 0, endMs: 10 }, { start: 0, end: 2, startMs: 10, endMs: 20 }] }), RangeError, 'Sentence timing must identify an actual ordered source sentence'],
    ['a sentence repeated', sidecar({ words: [], sentences: [{ start: 0, end: 2, startMs: 0, endMs: 10 }, { start: 0, end: 2, startMs: 10, endMs: 20 }] }), RangeError, 'Sentence timing must identify an actual ordered source sentence'],
    ['sentence start as text', sentence({ start: '0' }), RangeError, 'sentence.start must be an integral source position within the book'],
    ['sentence start 4', sentence({ start: 4, end: 4 }), RangeError, 'sentence.start must be an integral source position within the book'],
    ['sentence end 5', sentence({ end: 5 }), RangeError, 'sentence.end must be an integral source position within the book'],
    ['a sentence time as null', sentence({ startMs: null }), TypeError, 'sentence.startMs must be a finite nonnegative millisecond value'],
    ['a word text that differs from the token', word({ text: 'first' }), Error, 'Word timing text does not match the source token'],
    ['words not a list', sidecar({ words: {} }), RangeError, 'word timing must be a bounded array'],
    ['words null', sidecar({ words: null }), RangeError, 'word timing must be a bounded array'],
    ['sentences not a list', sidecar({ sentences: 'all' }), RangeError, 'sentence timing must be a bounded array'],
    ['a word entry that is not an object', sidecar({ words: [[0, 0, 100]] }), TypeError, 'Invalid word timing entry'],
    ['a sentence entry that is null', sidecar({ sentences: [null] }), TypeError, 'Invalid sentence timing entry'],
  ];
  for (const [name, raw, Kind, message] of cases) {
    test(`${name}: ${message}`, () => {
      const session = followSession(validateRecordedTiming(sidecar(), OPTIONS));
      session.setAudioTime(10);
      const before = JSON.stringify(session.state);
      const input = typeof raw === 'string' ? raw : structuredClone(raw);
      assertFails(() => validateRecordedTiming(input, OPTIONS), Kind, message);
      assert.equal(JSON.stringify(session.state), before);
    });
  }

  test('a word list over 1,000,000 entries', () => {
    const words = new Array(1_000_001).fill(0);
    assertFails(() => validateRecordedTiming(sidecar({ words }), OPTIONS), RangeError, 'word timing must be a bounded array');
  });

  const bookCases = [null, {}, { tokens: [], sentences: [] }, { tokens: BOOK.tokens }, { tokens: 'x', sentences: [] }];
  for (const book of bookCases) {
    test(`book refused: ${JSON.stringify(book)?.slice(0, 40)}`, () => {
      assertFails(() => validateRecordedTiming(sidecar(), { book, audioSha256: SHA }), TypeError, 'A canonical reader book is required');
    });
  }

  const identityCases = [undefined, '', `sha256-${'A'.repeat(64)}`, `sha256-${'a'.repeat(63)}`, `sha256-${'a'.repeat(65)}`, 'a'.repeat(64), `sha512-${'a'.repeat(64)}`];
  for (const audioSha256 of identityCases) {
    test(`audio identity refused: ${JSON.stringify(audioSha256)}`, () => {
      assertFails(() => validateRecordedTiming(sidecar(), { book: BOOK, audioSha256 }), Error, 'The selected recording has no verified SHA-256 identity');
    });
  }

  test('checks run in order: book, identity, size, JSON, schema, revision, audio', () => {
    assertFails(() => validateRecordedTiming('{', { book: null, audioSha256: 'x' }), TypeError, 'A canonical reader book is required');
    assertFails(() => validateRecordedTiming('{', { book: BOOK, audioSha256: 'x' }), Error, 'The selected recording has no verified SHA-256 identity');
    assertFails(() => validateRecordedTiming(sidecar({ schema: 'x', revision: 'x' }), OPTIONS), Error, 'Unsupported recorded timing schema');
    assertFails(() => validateRecordedTiming(sidecar({ revision: 'x', audio: null }), OPTIONS), Error, 'Timing text revision does not match the active book');
    assertFails(() => validateRecordedTiming(sidecar({ words: [{ token: 9, startMs: -1, endMs: 1 }] }), OPTIONS), TypeError, 'word.startMs must be a finite nonnegative millisecond value');
  });

  test('broken JSON fails with the parser message', () => {
    let parser;
    try { JSON.parse('{"schema":'); } catch (e) { parser = e; }
    assertFails(() => validateRecordedTiming('{"schema":', OPTIONS), parser.constructor, parser.message);
  });

  test('text of 16,777,217 spaces fails with "Timing sidecar exceeds 16 MiB"', () => {
    assertFails(() => validateRecordedTiming(' '.repeat(MAX_SIDECAR_BYTES + 1), OPTIONS), RangeError, 'Timing sidecar exceeds 16 MiB');
  });

  test('text within the unit limit but over 16 MiB of UTF-8 fails', () => {
    const pad = 'é'.repeat(8_400_000); // 2 bytes each in UTF-8
    const text = JSON.stringify({ ...sidecar(), pad });
    assert.ok(text.length <= MAX_SIDECAR_BYTES);
    assertFails(() => validateRecordedTiming(text, OPTIONS), RangeError, 'Timing sidecar exceeds 16 MiB');
  });

  test('a parsed value whose JSON text is over the limit fails', () => {
    assertFails(() => validateRecordedTiming({ ...sidecar(), pad: 'x'.repeat(MAX_SIDECAR_BYTES) }, OPTIONS), RangeError, 'Timing sidecar exceeds 16 MiB');
  });

  test('exactly 16 MiB of text is accepted', () => {
    const base = JSON.stringify(sidecar());
    const text = base + ' '.repeat(MAX_SIDECAR_BYTES - base.length);
    assert.equal(text.length, MAX_SIDECAR_BYTES);
    assert.equal(validateRecordedTiming(text, OPTIONS).words.length, 2);
  });
});
