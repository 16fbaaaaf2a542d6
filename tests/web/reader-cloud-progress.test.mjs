import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createBookFromText } from '../../src/reader-core.mjs';
import { anchorFromSnapshot, samePosition, snapshotFromAnchor } from '../../src/reader-cloud-progress.mjs';
import { attachNativeProgress, createNativeWords, hasNativeWords, pairEstimatedWord } from '../../src/native-words/native-word-map.mjs';

const snapshotAt = (token, extra = {}) => ({ bookId: 'b', revision: 'r', state: { mode: 'speed', token, audioMs: 1234.7, ...extra } });
const tokenTexts = (model) => model.tokens.map((t) => model.text.slice(t.start, t.end));
// Native words attached unmapped, as an opening attaches them.
const started = (model, chapters) => {
  const map = createNativeWords(model, chapters);
  model.nativeProgressWords = map;
  return { model, map };
};
const mapAll = (map, budgetMs) => {
  let step;
  do step = map.proceed(budgetMs);
  while (!step.done);
  return step;
};

test('without native words, positions count model tokens inside model chapters', () => {
  const words = Array.from({ length: 100 }, (_, i) => `w${i}`);
  const text = words.join(' ');
  const offset = (i) => words.slice(0, i).join(' ').length + (i > 0 ? 1 : 0);
  const model = createBookFromText({
    id: 'b',
    title: 'T',
    author: 'A',
    text,
    chapters: [
      { title: 'One', start: 0, end: offset(30) },
      { title: 'Two', start: offset(30), end: text.length },
    ],
  });
  assert.deepEqual([model.chapters[1].start, model.chapters[1].end], [30, 100]);

  const anchor = anchorFromSnapshot(model, snapshotAt(42), 500);
  assert.deepEqual(anchor, { v: 1, chapter: 1, word_index: 12, mode: 'speed', revision: model.revision, audio_ms: 1234, updated_at: 500 });
  const back = snapshotFromAnchor(model, anchor, { keep: 1, state: { wpm: 300, playing: true } });
  assert.equal(back.state.token, 42);
  assert.deepEqual(back.state, { wpm: 300, playing: false, mode: 'speed', token: 42, audioMs: 1234 });
  assert.equal(back.keep, 1);
  assert.equal(back.bookId, 'b');
  assert.equal(back.revision, model.revision);

  // Past the chapter's end the token stays inside it; an unknown chapter clamps to the book.
  assert.equal(snapshotFromAnchor(model, { chapter: 0, word_index: 80 }).state.token, 29);
  assert.equal(snapshotFromAnchor(model, { chapter: 7, word_index: 500 }).state.token, 99);
  assert.equal(snapshotFromAnchor(model, { chapter: 1, word_index: 3 }).state.mode, 'page');
});

test('native words skip headings and cut at dashes, both ways', () => {
  const text = 'Opening heading\n\nFirst—second third.\n\nAnother heading\n\nLast words here.';
  const model = createBookFromText({ id: 'b', title: 'T', author: 'A', text });
  const same = attachNativeProgress(model, [{ paragraphs: ['First—second third.'] }, { paragraphs: ['Last words here.'] }]);
  assert.equal(same, model);
  const at = (word) => text.indexOf(word);
  assert.deepEqual(model.nativeProgressWords, [
    [at('First'), at('second'), at('third.')],
    [at('Last'), at('words'), at('here.')],
  ]);

  const third = tokenTexts(model).indexOf('third.');
  const anchor = anchorFromSnapshot(model, snapshotAt(third), 1);
  assert.deepEqual([anchor.chapter, anchor.word_index], [0, 2]);
  assert.equal(snapshotFromAnchor(model, anchor).state.token, third);

  const words = snapshotFromAnchor(model, { chapter: 1, word_index: 1 }).state.token;
  assert.equal(tokenTexts(model)[words], 'words');
  // A heading before the first native word belongs to chapter 0, word 0.
  assert.deepEqual(Object.values(anchorFromSnapshot(model, snapshotAt(0), 1)).slice(1, 3), [0, 0]);
  // Indexes past the list land on the last word; a missing chapter uses the last list.
  assert.equal(tokenTexts(model)[snapshotFromAnchor(model, { chapter: 9, word_index: 99 }).state.token], 'here.');
});

test('started native words are mapped as far as a position asks; a failure found later is a value', () => {
  const paragraphs = Array.from({ length: 300 }, (_, i) => `Para ${i} words here.`);
  const text = paragraphs.join('\n\n');
  const book = () => createBookFromText({ id: 'b', title: 'T', author: 'A', text });
  const chapters = [{ paragraphs: paragraphs.slice(0, 100) }, { paragraphs: [...paragraphs.slice(100, 250), 'Not in the text.'] }];

  const { model, map } = started(book(), chapters);
  assert.equal(hasNativeWords(model), true);
  // Four words a paragraph: chapter 1's word 41 is paragraph 110's second.
  const token = snapshotFromAnchor(model, { chapter: 1, word_index: 41 }).state.token;
  assert.equal(tokenTexts(model)[token], '110');
  const anchor = anchorFromSnapshot(model, snapshotAt(token), 1);
  assert.deepEqual([anchor.chapter, anchor.word_index], [1, 41]);
  assert.equal(map.failure, null, 'the missing paragraph lies past what was asked');

  // A budget stops the rest early; the failure comes when it is reached, as an answer.
  assert.deepEqual(map.proceed(0), { done: false, failure: null });
  assert.equal(mapAll(map, 0).failure.message, 'Native chapter text cannot be mapped to reading progress');
  assert.match(map.failure.message, /cannot be mapped/);
  assert.equal(hasNativeWords(model), false);
  // Positions now count model tokens, as for a book that never had native words.
  const plain = book();
  assert.deepEqual(anchorFromSnapshot(model, snapshotAt(token), 1), anchorFromSnapshot(plain, snapshotAt(token), 1));

  // Mapped in full at once, the same book fails at once and keeps no words.
  const whole = book();
  assert.throws(() => attachNativeProgress(whole, chapters), { message: /cannot be mapped/ });
  assert.equal(whole.nativeProgressWords, undefined);
  // And without the missing paragraph, the lazily mapped lists are the whole ones.
  const all = [{ paragraphs: paragraphs.slice(0, 100) }, { paragraphs: paragraphs.slice(100) }];
  const lazy = started(book(), all);
  snapshotFromAnchor(lazy.model, { chapter: 0, word_index: 7 });
  assert.equal(mapAll(lazy.map).failure, null);
  assert.deepEqual(lazy.map.toLists(), attachNativeProgress(book(), all).nativeProgressWords);
});

test('a stored pair answers for its token and word until the map reaches it, then the map does', () => {
  const paragraphs = Array.from({ length: 300 }, (_, i) => `Para ${i} words here.`);
  const text = paragraphs.join('\n\n');
  const book = () => createBookFromText({ id: 'b', title: 'T', author: 'A', text });
  const second = (model, p) => tokenTexts(model).indexOf(String(p)); // paragraph p's second word
  const cases = [
    // The pair as stored, past a paragraph the text lacks: nothing is mapped
    // up to it, and the gap is found when the rest is mapped.
    { name: 'gap before the pair', gap: true, pairedTo: 110, mapped: null },
    // A pair the words no longer bear out: the map's answers replace it.
    { name: 'stale pair', gap: false, pairedTo: 120, mapped: 110 },
  ];
  for (const { name, gap, pairedTo, mapped } of cases) {
    const first = paragraphs.slice(0, 100);
    if (gap) first[50] = 'Not in the text.';
    const { model, map } = started(book(), [{ paragraphs: first }, { paragraphs: paragraphs.slice(100) }]);
    const token = second(model, pairedTo);
    map.pair(model, token, 1, 41);
    assert.equal(snapshotFromAnchor(model, { chapter: 1, word_index: 41 }).state.token, token, name);
    assert.deepEqual(Object.values(anchorFromSnapshot(model, snapshotAt(token), 1)).slice(1, 3), [1, 41], name);
    assert.equal(map.failure, null, name);
    if (gap) {
      assert.match(map.proceed().failure.message, /cannot be mapped/, name);
      assert.equal(map.reachedPair(), null, name);
      assert.deepEqual(anchorFromSnapshot(model, snapshotAt(token), 1), anchorFromSnapshot(book(), snapshotAt(token), 1), name);
    } else {
      assert.deepEqual(map.proceed(), { done: true, failure: null }, name);
      assert.deepEqual(map.reachedPair(), { paired: token, token: second(model, mapped) }, name);
      assert.equal(snapshotFromAnchor(model, { chapter: 1, word_index: 41 }).state.token, second(model, mapped), name);
      assert.deepEqual(Object.values(anchorFromSnapshot(model, snapshotAt(token), 1)).slice(1, 3), [1, 81], name);
    }
  }
});

test('an estimated word is the one the map finds, where the paragraphs are the text export\'s', () => {
  // Wrapped lines, em dashes, hyphen pairs and runs, a lone "--" (no word),
  // and two chapters, split as a text export is.
  const paragraphs = [
    'One plain opening line\nwrapped once.',
    'Well\u2014maybe so, a--b---c and -- alone.',
    '--lead and trail--',
    'Last of the first.',
    'Second chapter\u2014\u2014twice -- here.',
    'x -- y--z',
  ];
  const text = `${paragraphs.join('\n\n')}\n`;
  const native = paragraphs.map((p) => p.split(/\s+/).join(' '));
  const chapters = [{ paragraphs: native.slice(0, 4) }, { paragraphs: native.slice(4) }];
  const book = () => started(createBookFromText({ id: 'b', title: 'T', author: 'A', text }), chapters);
  const mapped = attachNativeProgress(createBookFromText({ id: 'b', title: 'T', author: 'A', text }), chapters);
  for (const [chapter, words] of mapped.nativeProgressWords.entries()) {
    for (let index = 0; index < words.length; index += 1) {
      const { model, map } = book();
      assert.equal(pairEstimatedWord(map, model, chapter, index), true, `${chapter}:${index}`);
      const want = snapshotFromAnchor(mapped, { chapter, word_index: index }).state.token;
      assert.equal(snapshotFromAnchor(model, { chapter, word_index: index }).state.token, want, `${chapter}:${index}`);
      assert.deepEqual(Object.values(anchorFromSnapshot(model, snapshotAt(want), 1)).slice(1, 3), [chapter, index]);
      map.proceed();
      assert.deepEqual(map.reachedPair(), { paired: want, token: want });
    }
    // Past the chapter's words the map answers.
    const past = book();
    assert.equal(pairEstimatedWord(past.map, past.model, chapter, words.length), false);
  }

  // Paragraphs that do not line up with the model's are not estimated.
  const refused = [
    ['a heading the native chapters leave out', [{ paragraphs: native.slice(1) }]],
    ['the paragraph ends otherwise', [{ paragraphs: [native[0].replace('once.', 'twice.'), ...native.slice(1)] }]],
  ];
  for (const [name, list] of refused) {
    const { model, map } = started(createBookFromText({ id: 'b', title: 'T', author: 'A', text }), list);
    assert.equal(pairEstimatedWord(map, model, 0, 2), false, name);
  }
});

test('an estimate the map does not bear out is answered with the map\'s token, once', () => {
  // The text has a heading the native chapter leaves out, and the native
  // chapter cuts a later paragraph in two, so the counts agree; the edges
  // agree wherever they are sampled, and the words past the heading are one
  // token later than counted.
  const paragraphs = Array.from({ length: 80 }, (_, i) => `Para ${i} words here.`);
  const text = [paragraphs[0], 'Heading', ...paragraphs.slice(1)].join('\n\n');
  const native = [...paragraphs.slice(0, 30), 'Para 30', 'words here.', ...paragraphs.slice(31)];
  const { model, map } = started(createBookFromText({ id: 'b', title: 'T', author: 'A', text }), [{ paragraphs: native }]);
  const index = 70 * 4 + 1; // "70", the second word of paragraph 70
  assert.equal(pairEstimatedWord(map, model, 0, index), true);
  const estimate = snapshotFromAnchor(model, { chapter: 0, word_index: index }).state.token;
  assert.equal(tokenTexts(model)[estimate], 'Para');
  assert.equal(map.reachedPair(), null, 'not reached yet');
  assert.deepEqual(map.proceed(), { done: true, failure: null });
  const token = tokenTexts(model).indexOf('70');
  assert.deepEqual(map.reachedPair(), { paired: estimate, token });
  assert.equal(map.reachedPair(), null, 'answered once');
  assert.equal(snapshotFromAnchor(model, { chapter: 0, word_index: index }).state.token, token);
});

test('samePosition compares place and revision, not mode or time', () => {
  const a = { chapter: 1, word_index: 2, audio_ms: 3, revision: 'r', mode: 'page', updated_at: 1 };
  assert.equal(samePosition(a, { ...a, mode: 'follow', updated_at: 9 }), true);
  for (const key of ['chapter', 'word_index', 'audio_ms', 'revision']) {
    assert.equal(samePosition(a, { ...a, [key]: 'other' }), false, key);
  }
  assert.ok(!samePosition(a, null));
  assert.ok(!samePosition(undefined, a));
});

test('positions over native words agree with a search of the plain word lists, for every token and word', () => {
  const text = 'Opening line\n\nxxabc def—ghi\n\nyyjkl mno\n\n—\n\nplain words here\n\nmiddle\n\nlast -- bit\n\nTrailing';
  const chapters = [
    { paragraphs: ['abc def—ghi', 'jkl mno'] },
    { paragraphs: ['—'] },
    { paragraphs: ['plain words here', 'middle'] },
    { paragraphs: ['last -- bit'] },
  ];
  const model = attachNativeProgress(createBookFromText({ id: 'b', title: 'T', author: 'A', text }), chapters);
  const lists = model.nativeProgressWords;
  const atMost = (list, x) => list.filter((o) => o <= x).length;
  for (let token = 0; token < model.tokens.length; token += 1) {
    const position = model.tokens[token].start;
    let chapter = 0;
    lists.forEach((list, i) => {
      if (list.length > 0 && list[0] <= position) chapter = i;
    });
    const anchor = anchorFromSnapshot(model, snapshotAt(token), 1);
    assert.deepEqual([anchor.chapter, anchor.word_index], [chapter, Math.max(0, atMost(lists[chapter], position) - 1)], `token ${token}`);
  }
  for (let chapter = 0; chapter <= lists.length; chapter += 1) {
    const list = lists[chapter] ?? lists[lists.length - 1];
    for (let word = 0; word <= list.length + 1; word += 1) {
      const position = list.length > 0 ? list[Math.min(word, list.length - 1)] : 0;
      const found = model.tokens.findIndex((t) => t.end > position);
      const token = found < 0 ? model.tokens.length - 1 : found;
      assert.equal(snapshotFromAnchor(model, { chapter, word_index: word }).state.token, token, `chapter ${chapter} word ${word}`);
    }
  }
});

// The plain reading of the native word map, by regular expressions: each
// paragraph is the leftmost stretch at or after the cursor holding its words
// separated by white space, or its exact text where that starts no later;
// its words are the pieces between /\s+|\u2014|--/.
