import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spokenParts } from '../../src/speech-parts.mjs';
import { parseTypography } from '../../src/reader-typography.mjs';
import { windowFor, passageStatus, chapterIndexFor, followGroup, sentenceStep } from '../../src/reader-passages.mjs';
import { createBookFromText } from '../../src/reader-core.mjs';
import { createOwnScroll, nearestScrollTop } from '../../src/reader-navigation.mjs';

const lengths = (parts) => parts.map((p) => p.text.length);

test('speech parts cover the text from the start offset without gaps', () => {
  const text = 'Lead in. ' + 'word '.repeat(1500);
  const parts = spokenParts(text, 9);
  assert.equal(parts[0].start, 9);
  for (let k = 1; k < parts.length; k += 1) assert.equal(parts[k].start, parts[k - 1].end);
  assert.equal(parts.at(-1).end, text.length);
  assert.equal(parts.map((p) => p.text).join(''), text.slice(9));
  for (const p of parts) assert.ok(p.text.length <= 2400);
});

test('speech part cuts: markers first, then white space, then code points', () => {
  const cases = [
    // no marker, no white space at all: plain 2400-unit cuts
    { text: 'x'.repeat(5000), want: [2400, 2400, 200] },
    // a ". " early (within 800) does not count; the later line feed does
    { text: 'a'.repeat(100) + '. ' + 'b'.repeat(1000) + '\n' + 'c'.repeat(3000), want: [1103, 2400, 600] },
    // a ". " more than 800 units in wins over later commas
    { text: 'a'.repeat(900) + '. ' + 'b'.repeat(100) + ', ' + 'c'.repeat(2000), want: [902, 2102] },
    // no marker: the cut inside a word backs off to the last blank
    { text: 'a'.repeat(2390) + ' ' + 'b'.repeat(20), want: [2391, 20] },
    // a blank right at the cut splits nothing
    { text: 'a'.repeat(2400) + ' ' + 'b'.repeat(20), want: [2400, 21] },
  ];
  for (const { text, want } of cases) assert.deepEqual(lengths(spokenParts(text)), want);
});

test('a part without white space never splits a surrogate pair', () => {
  const text = 'a' + '😀'.repeat(1500);
  const parts = spokenParts(text);
  assert.equal(parts[0].text.length, 2399);
  for (const p of parts) {
    const last = p.text.charCodeAt(p.text.length - 1);
    assert.ok(!(last >= 0xd800 && last <= 0xdbff), 'no lone high surrogate at a part end');
  }
  assert.equal(parts.map((p) => p.text).join(''), text);
});

test('stored typography is clamped, checked and defaulted', () => {
  const cases = [
    [JSON.stringify({ size: 30, line: 1, face: 'comic' }), { size: 24, line: 1.3, face: 'serif' }],
    [JSON.stringify({ size: '16', line: 1.8, face: 'mono' }), { size: 16, line: 1.8, face: 'mono' }],
    [JSON.stringify({ size: 'big', line: null, face: 'sans' }), { size: 21, line: 1.65, face: 'sans' }],
    ['{not json', { size: 21, line: 1.65, face: 'serif' }],
    [null, { size: 21, line: 1.65, face: 'serif' }],
  ];
  for (const [stored, want] of cases) assert.deepEqual(parseTypography(stored), want);
});

function wordsBook(n) {
  const words = Array.from({ length: n }, (_, i) => `w${i}${i % 10 === 9 ? '.' : ''}`);
  return createBookFromText({ id: 't', title: 'T', author: 'A', text: words.join(' ') });
}

test('passages of 250 tokens and their status line', () => {
  const book = wordsBook(600);
  assert.deepEqual(windowFor(260, 600), { start: 250, end: 500 });
  assert.deepEqual(windowFor(599, 600), { start: 500, end: 600 });
  assert.deepEqual(windowFor(0, 600), { start: 0, end: 250 });
  assert.equal(passageStatus(book, 260), 'Passage 2 of 3 · Paragraph 1 of 1');
});

test('chapter of a token: holding chapter, else last started, else 0', () => {
  const chapters = [
    { start: 2, end: 5 },
    { start: 8, end: 10 },
  ];
  assert.equal(chapterIndexFor(chapters, 3), 0);
  assert.equal(chapterIndexFor(chapters, 6), 0);
  assert.equal(chapterIndexFor(chapters, 9), 1);
  assert.equal(chapterIndexFor(chapters, 0), 0);
  assert.equal(chapterIndexFor([], 4), 0);
});

test('follow groups and sentence steps', () => {
  const book = wordsBook(30); // sentences of ten tokens
  assert.deepEqual(
    (({ start, end }) => ({ start, end }))(followGroup(book, 14)),
    { start: 13, end: 16 },
  );
  assert.deepEqual((({ start, end }) => ({ start, end }))(followGroup(book, 19)), { start: 19, end: 20 });
  assert.equal(sentenceStep(book, 14, -1), 0);
  assert.equal(sentenceStep(book, 14, 1), 20);
  assert.equal(sentenceStep(book, 25, 1), 20);
  assert.equal(sentenceStep(book, 3, -1), 0);
});

test('the nearest alignment brings the edge out of view to the box, clamped', () => {
  const box = { scrollTop: 500, maxTop: 1000, boxTop: 0, boxBottom: 200 };
  const cases = [
    { name: 'in view', top: 50, bottom: 70, want: 500 },
    { name: 'below', top: 250, bottom: 270, want: 570 },
    { name: 'above', top: -30, bottom: -10, want: 470 },
    { name: 'below, taller than the box', top: 250, bottom: 500, want: 750 },
    { name: 'above, taller than the box', top: -400, bottom: -150, want: 150 },
    { name: 'over both edges', top: -10, bottom: 210, want: 500 },
    { name: 'past the end', top: 2000, bottom: 2020, want: 1000 },
    { name: 'before the start', top: -800, bottom: -780, want: 0 },
  ];
  for (const { name, want, ...span } of cases) assert.equal(nearestScrollTop({ ...box, ...span }), want, name);
});

test('a scroll is the view\'s own only on its way to the target or at it', () => {
  const cases = [
    { name: 'nothing begun', begins: [], tops: [[0, false]] },
    { name: 'on the way, at rest, then elsewhere', begins: [[0, 1040]],
      tops: [[26, true], [624, true], [1040, true], [1040, true], [1041, true], [900, false]] },
    { name: 'the reader scrolls back mid-flight', begins: [[0, 1040]], tops: [[500, true], [300, false]] },
    { name: 'upward', begins: [[900, 100]], tops: [[800, true], [100, true], [1000, false]] },
    { name: 'taken up mid-flight', begins: [[0, 80], [40, 1040]], tops: [[78, true], [20, false]] },
    { name: 'beyond the target', begins: [[0, 1040]], tops: [[1042, false]] },
  ];
  for (const { name, begins, tops } of cases) {
    const own = createOwnScroll();
    for (const [start, target] of begins) own.begin(start, target);
    assert.deepEqual(tops.map(([top]) => own.owns(top)), tops.map(([, want]) => want), name);
  }
  const own = createOwnScroll();
  own.begin(0, 100);
  own.forget();
  assert.equal(own.owns(50), false);
});
