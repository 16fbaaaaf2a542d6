import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createBookFromText } from '../../src/reader-core.mjs';
import { anchorFromSnapshot, samePosition, snapshotFromAnchor } from '../../src/reader-cloud-progress.mjs';
import {
  attachNativeProgress,
  continueNativeProgress,
  hasNativeWords,
  nativeProgressFailure,
  pairEstimatedWord,
  pairNativeWord,
  reachedPair,
  startNativeProgress,
} from '../../src/native-word-map.mjs';
import { wordsEndAt } from '../../src/native-paragraph-text.mjs';

const snapshotAt = (token, extra = {}) => ({ bookId: 'b', revision: 'r', state: { mode: 'speed', token, audioMs: 1234.7, ...extra } });
const tokenTexts = (model) => model.tokens.map((t) => model.text.slice(t.start, t.end));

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

test('a wrapped TXT paragraph maps to its joined native form; a missing paragraph is refused', () => {
  const text = 'The first line\nwraps here.\n\nSecond para--with dashes.';
  const model = createBookFromText({ id: 'b', title: 'T', author: 'A', text });
  attachNativeProgress(model, [{ paragraphs: ['The first line wraps here.', 'Second para--with dashes.'] }]);
  assert.deepEqual(
    model.nativeProgressWords[0].map((o) => text.slice(o, o + 4)),
    ['The ', 'firs', 'line', 'wrap', 'here', 'Seco', 'para', 'with', 'dash'],
  );

  const other = createBookFromText({ id: 'b', title: 'T', author: 'A', text });
  assert.throws(() => attachNativeProgress(other, [{ paragraphs: ['Not in the text.'] }]), {
    message: 'Native chapter text cannot be mapped to reading progress',
  });
  assert.equal(other.nativeProgressWords, undefined);
  assert.equal(attachNativeProgress(other, []), other);
  assert.equal(other.nativeProgressWords, undefined);
});

test('started native words are mapped as far as a position asks; a failure found later takes them off', () => {
  const paragraphs = Array.from({ length: 300 }, (_, i) => `Para ${i} words here.`);
  const text = paragraphs.join('\n\n');
  const book = () => createBookFromText({ id: 'b', title: 'T', author: 'A', text });
  const chapters = [{ paragraphs: paragraphs.slice(0, 100) }, { paragraphs: [...paragraphs.slice(100, 250), 'Not in the text.'] }];

  const model = startNativeProgress(book(), chapters);
  assert.equal(hasNativeWords(model), true);
  // Four words a paragraph: chapter 1's word 41 is paragraph 110's second.
  const token = snapshotFromAnchor(model, { chapter: 1, word_index: 41 }).state.token;
  assert.equal(tokenTexts(model)[token], '110');
  const anchor = anchorFromSnapshot(model, snapshotAt(token), 1);
  assert.deepEqual([anchor.chapter, anchor.word_index], [1, 41]);
  assert.equal(nativeProgressFailure(model), null, 'the missing paragraph lies past what was asked');

  // A budget stops the rest early; the failure comes when it is reached.
  assert.equal(continueNativeProgress(model, 0), false);
  assert.throws(() => {
    while (!continueNativeProgress(model, 0));
  }, { message: 'Native chapter text cannot be mapped to reading progress' });
  assert.match(nativeProgressFailure(model).message, /cannot be mapped/);
  assert.equal(model.nativeProgressWords, undefined);
  assert.equal(hasNativeWords(model), false);
  // Positions now count model tokens, as for a book that never had native words.
  const plain = book();
  assert.deepEqual(anchorFromSnapshot(model, snapshotAt(token), 1), anchorFromSnapshot(plain, snapshotAt(token), 1));

  // Mapped in full at once, the same book fails at once and keeps no words.
  assert.throws(() => attachNativeProgress(book(), chapters), { message: /cannot be mapped/ });
  // And without the missing paragraph, the lazily mapped lists are the whole ones.
  const whole = [{ paragraphs: paragraphs.slice(0, 100) }, { paragraphs: paragraphs.slice(100) }];
  const lazy = startNativeProgress(book(), whole);
  snapshotFromAnchor(lazy, { chapter: 0, word_index: 7 });
  assert.deepEqual(lazy.nativeProgressWords, attachNativeProgress(book(), whole).nativeProgressWords);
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
    const model = startNativeProgress(book(), [{ paragraphs: first }, { paragraphs: paragraphs.slice(100) }]);
    const token = second(model, pairedTo);
    pairNativeWord(model, token, 1, 41);
    assert.equal(snapshotFromAnchor(model, { chapter: 1, word_index: 41 }).state.token, token, name);
    assert.deepEqual(Object.values(anchorFromSnapshot(model, snapshotAt(token), 1)).slice(1, 3), [1, 41], name);
    assert.equal(nativeProgressFailure(model), null, name);
    if (gap) {
      assert.throws(() => continueNativeProgress(model), { message: /cannot be mapped/ }, name);
      assert.equal(reachedPair(model), null, name);
      assert.deepEqual(anchorFromSnapshot(model, snapshotAt(token), 1), anchorFromSnapshot(book(), snapshotAt(token), 1), name);
    } else {
      assert.equal(continueNativeProgress(model), true, name);
      assert.deepEqual(reachedPair(model), { paired: token, token: second(model, mapped) }, name);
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
  const book = () => startNativeProgress(createBookFromText({ id: 'b', title: 'T', author: 'A', text }), chapters);
  const mapped = attachNativeProgress(createBookFromText({ id: 'b', title: 'T', author: 'A', text }), chapters);
  for (const [chapter, words] of mapped.nativeProgressWords.entries()) {
    for (let index = 0; index < words.length; index += 1) {
      const model = book();
      assert.equal(pairEstimatedWord(model, chapter, index), true, `${chapter}:${index}`);
      const want = snapshotFromAnchor(mapped, { chapter, word_index: index }).state.token;
      assert.equal(snapshotFromAnchor(model, { chapter, word_index: index }).state.token, want, `${chapter}:${index}`);
      assert.deepEqual(Object.values(anchorFromSnapshot(model, snapshotAt(want), 1)).slice(1, 3), [chapter, index]);
      continueNativeProgress(model);
      assert.deepEqual(reachedPair(model), { paired: want, token: want });
    }
    // Past the chapter's words the map answers.
    assert.equal(pairEstimatedWord(book(), chapter, words.length), false);
  }

  // Paragraphs that do not line up with the model's are not estimated.
  const refused = [
    ['a heading the native chapters leave out', [{ paragraphs: native.slice(1) }]],
    ['the paragraph ends otherwise', [{ paragraphs: [native[0].replace('once.', 'twice.'), ...native.slice(1)] }]],
  ];
  for (const [name, list] of refused) {
    const model = startNativeProgress(createBookFromText({ id: 'b', title: 'T', author: 'A', text }), list);
    assert.equal(pairEstimatedWord(model, 0, 2), false, name);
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
  const model = startNativeProgress(createBookFromText({ id: 'b', title: 'T', author: 'A', text }), [{ paragraphs: native }]);
  const index = 70 * 4 + 1; // "70", the second word of paragraph 70
  assert.equal(pairEstimatedWord(model, 0, index), true);
  const estimate = snapshotFromAnchor(model, { chapter: 0, word_index: index }).state.token;
  assert.equal(tokenTexts(model)[estimate], 'Para');
  assert.equal(reachedPair(model), null, 'not reached yet');
  assert.equal(continueNativeProgress(model), true);
  const token = tokenTexts(model).indexOf('70');
  assert.deepEqual(reachedPair(model), { paired: estimate, token });
  assert.equal(reachedPair(model), null, 'answered once');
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

test('native word starts: white space runs, em dashes and hyphen pairs break, other marks do not', () => {
  const cases = [
    ['one two', [0, 4]],
    ['well—maybe so', [0, 5, 11]],
    ['a--b---c', [0, 3, 6]],
    ['  lead\u00a0and\u2003trail \ufeff', [2, 7, 11]],
    ['zero\u200bwidth 😀 ok', [0, 11, 14]],
    ['— -- \n', []],
  ];
  for (const [text, starts] of cases) {
    const model = attachNativeProgress({ text }, [{ paragraphs: [text] }]);
    assert.deepEqual(model.nativeProgressWords[0], starts, JSON.stringify(text));
  }
});

test('native words read off the model tokens match a scan of the text', () => {
  // Paragraph stretches that start or end inside a token, hold dashes or
  // odd white space, and dashes elsewhere in the book.
  const cases = [
    ['Heading\n\nOne two  three.\n\nFour\u00a0five six.', ['One two  three.', 'Four\u00a0five six.']],
    ['xxabc def\n\nghi jkl', ['abc de', 'i jkl']],
    ['a--b c\n\nwell—maybe so\n\nplain words here', ['a--b c', 'well—maybe so', 'plain words here']],
    ['plain words\n\nthen a-b - c --\n\nend—', ['plain words', 'then a-b - c --', 'end—']],
    ['wrapped\nline here\n\nnext one', ['wrapped line here', 'next one']],
    ['one\u2003two\ufeffthree -- four', ['one\u2003two\ufeffthree', 'four']],
    // One chapter of paragraphs whose tokens go on, start inside a token,
    // share one, or skip a heading's.
    ['Lead\n\nabc def\nghi jkl\n\nmno xxpqr stu\n\nHeading\n\nvwx yz', ['Lead', 'abc def ghi jkl', 'mno', 'pqr stu', 'vwx yz']],
    ['Lead\n\none twofold three\n\nfour', ['Lead', 'one two', 'fold three', 'four']],
  ];
  for (const [text, paragraphs] of cases) {
    const chapters = [{ paragraphs: paragraphs.slice(0, 1) }, { paragraphs: paragraphs.slice(1) }];
    const model = attachNativeProgress(createBookFromText({ id: 'b', title: 'T', author: 'A', text }), chapters);
    const scanned = attachNativeProgress({ text }, chapters);
    assert.deepEqual(model.nativeProgressWords, scanned.nativeProgressWords, JSON.stringify(text));
  }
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
function plainNativeWords(text, chapters) {
  const escape = (w) => w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  let cursor = 0;
  return chapters.map((chapter) => chapter.paragraphs.flatMap((paragraph) => {
    const pattern = new RegExp(paragraph.trim().split(/\s+/).map(escape).join('\\s+'), 'g');
    pattern.lastIndex = cursor;
    const m = pattern.exec(text);
    const exact = text.indexOf(paragraph, cursor);
    if (!m && exact < 0) throw new Error(`not found: ${paragraph}`);
    const [start, end] = exact >= 0 && (!m || exact <= m.index) ? [exact, exact + paragraph.length] : [m.index, m.index + m[0].length];
    cursor = end;
    const starts = [];
    const source = text.slice(start, end);
    let last = 0;
    for (const b of source.matchAll(/\s+|\u2014|--/g)) {
      if (b.index > last) starts.push(start + last);
      last = b.index + b[0].length;
    }
    if (last < source.length) starts.push(start + last);
    return starts;
  }));
}

test('repeated, wrapped and short paragraphs map where they stand, as a plain scan finds them', () => {
  const licence = 'Everyone is permitted to copy\nand distribute verbatim copies.\n\nNO WARRANTY\n\n';
  const cases = [
    // A wrapped paragraph whose joined form stands later in the book must
    // not be taken from there, which skipped all between.
    ['Alpha beta\ngamma.\n\nmiddle words\n\nAlpha beta gamma.\n\nend', [['Alpha beta gamma.', 'middle words'], ['Alpha beta gamma.', 'end']]],
    [`${licence}${licence}Everyone is permitted to copy and distribute verbatim copies.\n`, [
      ['Everyone is permitted to copy and distribute verbatim copies.', 'NO WARRANTY'],
      ['Everyone is permitted to copy and distribute verbatim copies.', 'NO WARRANTY', 'Everyone is permitted to copy and distribute verbatim copies.'],
    ]],
    // Change log entries: indented, wrapped, "--" in every trailer.
    ['pkg (2.0) unstable\n\n  * Fix the\n    thing.\n\n -- Ann <a@b>  Mon\n\npkg (1.0) unstable\n\n  * Fix the\n    thing.\n\n -- Ann <a@b>  Mon\n', [
      ['pkg (2.0) unstable', '* Fix the thing.', '-- Ann <a@b> Mon'],
      ['pkg (1.0) unstable', '* Fix the thing.', '-- Ann <a@b> Mon'],
    ]],
    ['Yes.\n\nNo.\n\nYes.\n\nYes.\n\nYes.', [['Yes.', 'No.', 'Yes.'], ['Yes.', 'Yes.']]],
    // Skipped text between paragraphs (an EPUB heading), and a paragraph
    // that stands inside a longer one.
    ['Heading\n\nYes.\n\nHeading\n\nYes and no.', [['Yes.'], ['Yes']]],
    // Dashes at a word's edges, in runs and alone, and a stretch that
    // starts or ends inside a dashed word.
    ['Lead \u2014em and---three -- alone \u2014\u2014 twin a-- --b end\u2014\n\nwell--known--word', [
      ['Lead \u2014em and---three -- alone \u2014\u2014 twin a-- --b end\u2014', 'well-'],
      ['-known--wo'],
    ]],
  ];
  for (const [text, paragraphs] of cases) {
    const chapters = paragraphs.map((list) => ({ paragraphs: list }));
    const expected = plainNativeWords(text, chapters);
    const model = attachNativeProgress(createBookFromText({ id: 'b', title: 'T', author: 'A', text }), chapters);
    assert.deepEqual(model.nativeProgressWords, expected, JSON.stringify(text));
    assert.deepEqual(attachNativeProgress({ text }, chapters).nativeProgressWords, expected, JSON.stringify(text));
  }
});

test('a paragraph of a hundred thousand wrapped words maps word for word', () => {
  const words = Array.from({ length: 100000 }, (_, i) => `w${i % 977}.${i}`);
  const lines = [];
  for (let i = 0; i < words.length; i += 9) lines.push(words.slice(i, i + 9).join(' '));
  const text = `Title\n\n${lines.join('\n')}\n`;
  const model = attachNativeProgress(createBookFromText({ id: 'b', title: 'T', author: 'A', text }), [{ paragraphs: [words.join(' ')] }]);
  assert.deepEqual(model.nativeProgressWords[0], model.tokens.slice(1).map((t) => t.start));
});

test('a paragraph\'s words end where the text holds them, however its lines and runs differ', () => {
  // [text, paragraph, start, end or -1]
  const cases = [
    ['one two\nthree four', 'one two three four', 0, 18],
    ['one two \nthree', 'one two three', 0, 14],
    ['one two  \n  three', 'one two three', 0, 17],
    ['one\r\ntwo\r\n', 'one two', 0, 8],
    ['one\ttwo three', 'one two three', 0, 13],
    ['one  two\nthree', 'one two three', 0, 14],
    ['one two', 'one  two', 0, 7],
    ['one  two\nthree  four', 'one two three four', 0, 20],
    ['one  two  three four', 'one  two  three four', 0, 20],
    ['one \t\n\u00a0 two', 'one two', 0, 11],
    ['one\u00a0two\u2028three', 'one two three', 0, 13],
    ['one two', 'one\u2003two', 0, 7],
    ['xx one two\nthree', 'one two three', 3, 16],
    ['well\u2014maybe\nso -- it is', 'well\u2014maybe so -- it is', 0, 22],
    ['well\u2014\nmaybe--\nso', 'well\u2014 maybe-- so', 0, 16],
    // The paragraph ends inside a line, after a wider run, inside a word.
    ['one two three four', 'one two', 0, 7],
    ['one  two three', 'one two', 0, 8],
    ['one twofold', 'one two', 0, 7],
    ['one two three', 'one two thre', 0, 12],
    // A line or more matches, then the paragraph differs.
    ['one two three\nfour', 'one two thr33 four', 0, -1],
    ['alpha beta\ngamma delta', 'alpha beta gamma delts', 0, -1],
    ['one twos three', 'one two three', 0, -1],
    ['one  two  three four', 'one  two  three fovr', 0, -1],
    ['one -- two', 'one --two', 0, -1],
    ['one two', 'onetwo', 0, -1],
    ['onetwo', 'one two', 0, -1],
    // The text ends first; the start is white space.
    ['one two', 'one two three', 0, -1],
    ['one two \n', 'one two three', 0, -1],
    [' one', 'one', 0, -1],
  ];
  for (const [text, paragraph, at, end] of cases) {
    assert.equal(wordsEndAt(text, paragraph, 0, paragraph.length, at), end, JSON.stringify([text, paragraph]));
  }
});
