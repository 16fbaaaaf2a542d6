import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  chapterAudioNames, chapterLabel, chapterWords, dwell, flashAt, focalPosition, isChapterAudio, normalizeChunk,
  normalizeWpm, parseTiming, positionRecord, progressText, rateForWpm, restoredPosition, seekTimeForWord,
  splitWords, wordAtFraction, wordAtTime, wpmForRate,
} from '../../src/classic/classic-reading.mjs';
import { samePosition } from '../../src/reader-cloud-progress.mjs';

test('words split at whitespace runs, em dashes and double hyphens', () => {
  for (const [text, words] of [
    ['one—two', ['one', 'two']],
    ['one--two', ['one', 'two']],
    ['one---two', ['one', '-two']],
    ['a - b', ['a', '-', 'b']],
    ['  Hello,\u00a0world!\t\n', ['Hello,', 'world!']],
    ['x — y', ['x', 'y']],
    ['', []],
  ]) assert.deepEqual(splitWords(text), words, text);
  assert.deepEqual(chapterWords({ paragraphs: ['a b', 'c'] }), ['a', 'b', 'c']);
});

test('progress and chapter label texts', () => {
  const chapters = [{ title: 'One' }, { title: 'Two' }];
  assert.equal(progressText({ chapter: 1, chapters, wordIndex: 4, wordCount: 9, ended: true }),
    'Chapter 2 of 2 · Two · word 5 of 9 · End of chapter');
  assert.equal(progressText({ chapter: 0, chapters: [], wordIndex: 0, wordCount: 0, ended: false }),
    'Chapter 1 of 0 · word 0 of 0');
  assert.equal(chapterLabel(0, chapters), '1/2 · One');
  assert.equal(chapterLabel(0, []), '');
});

test('dwell has an 80 ms floor', () => {
  assert.equal(dwell(1, 1000), 80);
  assert.equal(dwell(3, 400), 450);
});

test('focal letter by code points, capped at the last letter', () => {
  for (const [length, at] of [[0, 0], [1, 0], [5, 1], [6, 2], [9, 2], [13, 3], [14, 4]]) {
    assert.equal(focalPosition(length), at, String(length));
  }
  const f = flashAt(['abcdefghijklmn'], 0, 3);
  assert.equal(f.letter, 'e');
  assert.deepEqual([flashAt(['a'], 0, 1).letter, flashAt(['hello'], 0, 1).letter], ['a', 'e']);
  const emoji = flashAt(['😀😁x'], 0, 1);
  assert.deepEqual([emoji.before, emoji.letter, emoji.after], ['😀', '😁', 'x']);
});

test('flash chunks and the focal word', () => {
  const words = ['w1', 'w2', 'w3', 'w4', 'w5', 'w6', 'w7'];
  assert.deepEqual(flashAt(words, 0, 3).words, ['w1', 'w2', 'w3']);
  assert.deepEqual(flashAt(words, 6, 3).words, ['w7']);
  assert.deepEqual(flashAt(words, 99, 3).words, ['w7']);
  assert.equal(flashAt(words, 0, 2).focal, 1);
  assert.equal(flashAt(words, 0, 4).focal, 2);
  assert.equal(flashAt(words, 0, 5).focal, 2);
  assert.equal(flashAt([], 0, 3), null);
});

test('wpm, chunk and rate conversions', () => {
  assert.deepEqual([normalizeWpm('600'), normalizeWpm('x'), normalizeWpm('')], [600, 400, 400]);
  assert.deepEqual([normalizeChunk('9'), normalizeChunk('0'), normalizeChunk('x'), normalizeChunk('4')], [6, 1, 1, 4]);
  assert.deepEqual(rateForWpm(1000), { rate: 2, nearest: 2 });
  assert.deepEqual(rateForWpm(100), { rate: 0.5, nearest: 0.75 });
  assert.deepEqual(rateForWpm(450), { rate: 1.125, nearest: 1 }); // the first of two equally near
  assert.equal(wpmForRate(1.25), 500);
});

test('timing sidecar: finite entries ordered by start; word numbers must be whole and not negative', () => {
  const t = parseTiming(JSON.stringify({ words: [
    { w: 5, start: 1.5, end: 2 },
    { w: '2', start: '0.5', end: 1 },
    { start: 0, end: 1 },
    { w: 1.5, start: 0.2, end: 0.3 },
    { w: -1, start: 0.1, end: 0.2 },
    { w: 3, start: 'x', end: 1 },
    null,
  ] }));
  assert.deepEqual(t, [{ w: 2, start: 0.5, end: 1 }, { w: 5, start: 1.5, end: 2 }]);
  for (const text of ['nope', '{}', '{"words":[]}', '{"words":[{"w":1}]}', null,
    '{"schema":"quirevale.timing.v1","words":[{"token":1,"startMs":0,"endMs":5}]}']) {
    assert.equal(parseTiming(text), null, String(text));
  }
});

test('audio clock from timing, and from the duration without it', () => {
  const t = parseTiming('{"words":[{"w":5,"start":1.5,"end":2}]}');
  assert.equal(wordAtTime(t, 1.4, 10), 0);
  assert.equal(wordAtTime(t, 1.5, 10), 5);
  assert.equal(wordAtTime(t, 9, 3), 2);
  assert.equal(wordAtFraction(5, 10, 9), 4);
  assert.equal(wordAtFraction(10, 10, 9), 8);
  assert.equal(wordAtFraction(1, NaN, 9), null);
});

test('a click seeks to the word, else to the last timed word before it', () => {
  const t = parseTiming('{"words":[{"w":2,"start":1,"end":2},{"w":2,"start":5,"end":6},{"w":6,"start":3,"end":4}]}');
  assert.equal(seekTimeForWord(t, 2), 1);
  assert.equal(seekTimeForWord(t, 4), 1);
  assert.equal(seekTimeForWord(t, 9), 3);
  assert.equal(seekTimeForWord(t, 1), 0);
});

test('chapter audio: its own names, or the main file only where it means this chapter', () => {
  assert.deepEqual(chapterAudioNames(0), ['chapter-01.mp3', 'chapter-1.mp3', 'chapter-01.m4b']);
  assert.deepEqual(chapterAudioNames(11), ['chapter-12.mp3', 'chapter-12.mp3', 'chapter-12.m4b']);
  for (const [name, chapter, count, own] of [
    ['chapter-02.mp3', 1, 3, true],
    ['chapter-2.mp3', 1, 3, true],
    ['chapter-02.m4b', 1, 3, true],
    ['book.m4b', 1, 3, false],
    ['chapter-01.mp3', 1, 3, false],
    ['book.m4b', 0, 3, true],
    ['book.m4b', 0, 1, true],
  ]) assert.equal(isChapterAudio(name, chapter, count), own, `${name} ${chapter}/${count}`);
});

test('position record times: kept for the same position, 0 for an untouched book, else now', () => {
  const at = (pos, saved) => positionRecord({ mode: 'page', audioMs: 0, ...pos }, saved, 1234, samePosition).updated_at;
  assert.equal(at({ chapter: 0, wordIndex: 0 }, null), 0);
  assert.equal(at({ chapter: 0, wordIndex: 1 }, null), 1234);
  const saved = { v: 1, chapter: 1, word_index: 7, mode: 'page', audio_ms: 0, updated_at: 99 };
  assert.equal(at({ chapter: 1, wordIndex: 7, mode: 'speed' }, saved), 99);
  assert.equal(at({ chapter: 1, wordIndex: 8 }, saved), 1234);
  assert.deepEqual(Object.keys(positionRecord({ chapter: 0, wordIndex: 0, mode: 'page', audioMs: 0 }, null, 1, samePosition)),
    ['v', 'chapter', 'word_index', 'mode', 'audio_ms', 'updated_at']);
});

test('a stored state is clamped to the book; an unknown mode is ignored', () => {
  const r = restoredPosition({ v: 1, chapter: 9, word_index: 4, mode: 'scroll', revision: 'sha256-x', updated_at: 5, audio_ms: 700 }, 3);
  assert.deepEqual([r.chapter, r.wordIndex, r.mode, r.audioMs], [2, 4, null, 700]);
  assert.equal('revision' in r.anchor, false);
  assert.equal(restoredPosition(null, 3), null);
  assert.equal(restoredPosition({ chapter: 0, mode: 'page' }, 0), null);
});
