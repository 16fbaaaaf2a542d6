import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createBookFromText } from '../../src/reader-core.mjs';
import { attachNativeProgress } from '../../src/native-words/native-word-map.mjs';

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
