// Tests for src/reader-core.mjs: the book model and the reader session.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createBookFromText,
  deriveRevision,
  isHeadingLabel,
  MAX_TEXT_UNITS,
  ReaderSession,
  scanBookText,
  tokenBounds,
} from '../../src/reader-core.mjs';

const book = (text, extra = {}) => createBookFromText({ id: 'b', title: '', author: '', text, ...extra });
const tokenTriples = (model) => model.tokens.map((t) => [t.text, t.start, t.end]);
const ranges = (list) => list.map((r) => [r.start, r.end]);
const outline = (model) => model.chapters.map((c) => [c.id, c.title, c.start, c.end]);
const sourceOffsets = (model) => model.chapters.map((c) => [c.sourceStart, c.sourceEnd]);
const para = (...pieces) => pieces.join('\n\n');

/** Asserts the model's spans of one kind, and that each token's index falls inside its own span. */
function assertSpans(model, kind, field, expected) {
  assert.deepEqual(ranges(model[kind]), expected);
  model.tokens.forEach((t, i) => {
    const span = model[kind][t[field]];
    assert.ok(span.start <= i && i < span.end);
  });
}

/** Asserts that fn throws an error of exactly this class with exactly this message. */
function assertFails(fn, Kind, message) {
  assert.throws(fn, (error) => {
    assert.equal(error.constructor, Kind, `kind of "${error.message}"`);
    assert.equal(error.message, message);
    return true;
  });
}

// ---------------------------------------------------------------------------
// Book model

describe('book model: tokens', () => {
  const cases = [
    {
      name: 'surrogate pair counts two units',
      text: 'A😀 word.\n\nSecond line!',
      tokens: [['A😀', 0, 3], ['word.', 4, 9], ['Second', 11, 17], ['line!', 18, 23]],
    },
    { name: 'punctuation and dashes stay inside', text: 'well—maybe, "so"', tokens: [['well—maybe,', 0, 11], ['"so"', 12, 16]] },
    { name: 'zero-width space is not whitespace', text: 'a\u200bb c', tokens: [['a\u200bb', 0, 3], ['c', 4, 5]] },
    { name: 'no-break space splits', text: 'a\u00a0b', tokens: [['a', 0, 1], ['b', 2, 3]] },
    {
      name: 'every Zs, U+FEFF and the line/paragraph separators split',
      text: 'a\u1680b\u2000c\u200ad\u202fe\u205ff\u3000g\ufeffh\u2028i\u2029j',
      tokens: 'abcdefghij'.split('').map((ch, i) => [ch, i * 2, i * 2 + 1]),
    },
    { name: 'tab, VT, FF, CR and LF split', text: 'a\tb\u000bc\u000cd\re\nf', tokens: 'abcdef'.split('').map((ch, i) => [ch, i * 2, i * 2 + 1]) },
    { name: 'NEL (U+0085) is not whitespace', text: 'a\u0085b', tokens: [['a\u0085b', 0, 3]] },
    { name: 'leading and trailing whitespace', text: '  \n one  two \n ', tokens: [['one', 4, 7], ['two', 9, 12]] },
    { name: 'lone surrogate stays in its token', text: 'x\ud800 y', tokens: [['x\ud800', 0, 2], ['y', 3, 4]] },
    { name: 'emoji alone', text: '😀😀 🎉', tokens: [['😀😀', 0, 4], ['🎉', 5, 7]] },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const model = book(c.text);
      assert.deepEqual(tokenTriples(model), c.tokens);
      for (const t of model.tokens) assert.equal(c.text.slice(t.start, t.end), t.text);
      const { starts, ends } = tokenBounds(model.tokens);
      assert.deepEqual([...starts].map((s, i) => [s, ends[i]]), c.tokens.map(([, s, e]) => [s, e]));
    });
  }

  test('the bounds of a list of token records from elsewhere are its own', () => {
    const { starts, ends } = tokenBounds([{ start: 2, end: 5 }, { start: 7, end: 9 }]);
    assert.deepEqual([[...starts], [...ends]], [[2, 7], [5, 9]]);
  });

  test('token texts stay exact past the shared-string table (many distinct and repeated words)', () => {
    const words = [];
    for (let i = 0; i < 30000; i += 1) words.push(`w${i % 9000}`, i % 7 ? 'the' : 'The', `${'x'.repeat(i % 30)}${i}`);
    const text = words.join(' ');
    const model = book(text);
    assert.equal(model.tokens.length, words.length);
    model.tokens.forEach((t, i) => {
      assert.equal(t.text, words[i]);
      assert.equal(t.text, text.slice(t.start, t.end));
    });
  });

  test('tokens carry their fields in order', () => {
    assert.deepEqual(Object.keys(book('a b').tokens[0]), ['text', 'start', 'end', 'sentence', 'paragraph']);
  });

  test('model fields are in order and the text is unchanged', () => {
    const text = ' Some text. ';
    const model = book(text);
    assert.deepEqual(Object.keys(model), [
      'id', 'title', 'author', 'revision', 'text', 'tokens', 'sentences', 'paragraphs', 'chapters',
    ]);
    assert.equal(model.text, text);
  });

  test('the maximum text length is accepted', () => {
    const model = book('a'.repeat(MAX_TEXT_UNITS));
    assert.equal(model.tokens.length, 1);
    assert.equal(model.tokens[0].end, MAX_TEXT_UNITS);
  });
});

describe('book model: revision', () => {
  const cases = [
    { input: { id: 'b', title: '', author: '', text: 'abc' }, revision: 'text-v1-12714b39-7' },
    { input: { id: 'b1', title: 'One', author: 'A', text: 'abc' }, revision: 'text-v1-871afaff-c' },
    { input: { id: 'b', title: '', author: '', text: 'abc', revision: 'sha256-x' }, revision: 'sha256-x' },
    { input: { id: 'b', title: '', author: '', text: 'abc', revision: 'anything at all' }, revision: 'anything at all' },
  ];
  for (const c of cases) {
    test(`${JSON.stringify(c.input)} gives ${c.revision}`, () => {
      assert.equal(createBookFromText(c.input).revision, c.revision);
    });
  }

  test('hash runs over whole UTF-16 units, not bytes (non-ASCII text)', () => {
    // FNV-1a over the units of "b\0\0\0é😀": 0x62, 0, 0, 0, 0xe9, 0xd83d, 0xde00.
    let h = 0x811c9dc5;
    for (const u of [0x62, 0, 0, 0, 0xe9, 0xd83d, 0xde00]) h = Math.imul(h ^ u, 0x01000193) >>> 0;
    const expected = `text-v1-${h.toString(16).padStart(8, '0')}-7`;
    assert.equal(book('é😀').revision, expected);
    assert.equal(deriveRevision({ id: 'b', title: '', author: '', text: 'é😀' }), expected);
  });

  test('the derived revision is stable and changes with each input', () => {
    const base = { id: 'b1', title: 'One', author: 'A', text: 'Some words here.' };
    const revision = createBookFromText(base).revision;
    assert.equal(createBookFromText({ ...base }).revision, revision);
    for (const change of [{ id: 'b2' }, { title: 'Two' }, { author: 'B' }, { text: `${base.text} more` }]) {
      assert.notEqual(createBookFromText({ ...base, ...change }).revision, revision, JSON.stringify(change));
    }
    // Moving a character between fields changes it too (the NUL separators).
    assert.notEqual(createBookFromText({ ...base, id: 'b1O', title: 'ne' }).revision, revision);
  });

  test('length is hexadecimal without leading zeros', () => {
    assert.match(book('x'.repeat(300)).revision, /^text-v1-[0-9a-f]{8}-130$/);
  });
});

describe('book model: sentences', () => {
  const cases = [
    ['Mr. Smith left.', [[0, 1], [1, 3]]],
    ['He said “Stop.” Then left.', [[0, 5]]],
    ['One! Two? Three.', [[0, 1], [1, 2], [2, 3]]],
    ['He said "Stop." Then left.', [[0, 3], [3, 5]]],
    ["(Quoted.) 'Yes.' [Done.] {End.}", [[0, 1], [1, 2], [2, 3], [3, 4]]],
    ['Wait… and then nothing', [[0, 4]]],
    ['Trailing words without end', [[0, 4]]],
    ['Ends. then trailing', [[0, 1], [1, 3]]],
    ['.', [[0, 1]]],
    ['"!"', [[0, 1]]],
    ['a.b c', [[0, 2]]],
    [para('Heading', 'Body text.'), [[0, 3]]],
  ];
  for (const [text, expected] of cases) {
    test(JSON.stringify(text), () => assertSpans(book(text), 'sentences', 'sentence', expected));
  }
});

describe('book model: paragraphs', () => {
  const cases = [
    ['A😀 word.\n\nSecond line!', [[0, 2], [2, 4]]],
    ['one\r\n\r\ntwo', [[0, 1], [1, 2]]],
    ['one\n \t \ntwo', [[0, 1], [1, 2]]],
    ['one\n\r\ntwo', [[0, 1], [1, 2]]],
    ['one\n\n\n\n\ntwo', [[0, 1], [1, 2]]],
    ['one\n\u00a0\ntwo', [[0, 2]]],
    ['one\ntwo', [[0, 2]]],
    ['one\r\rtwo', [[0, 2]]],
    ['one\u2028\u2028two', [[0, 2]]],
    ['one\n\u000c\ntwo', [[0, 2]]],
    ['one \n\n two\n\nthree four', [[0, 1], [1, 2], [2, 4]]],
    ['\n\nlead\n\n', [[0, 1]]],
  ];
  for (const [text, expected] of cases) {
    test(JSON.stringify(text), () => assertSpans(book(text), 'paragraphs', 'paragraph', expected));
  }
});

describe('book model: heading forms', () => {
  const cases = [
    ['Chapter 12: The Return', true],
    ['CHAPTER ONE', true],
    ['chapter', true],
    ['Part of it.', true],
    ['Book II', true],
    ['SECTION 3.1', true],
    ["Chapter L'Été", true],
    ['Chapter Ω 12', true],
    ['Chapter\nTwo', true],
    ['Chapter One, Part Two', false],
    ['Chapters', false],
    ['Chapter-1', false],
    ['Chapter_1', false],
    ['Chapter: One', false],
    ['Prologue', false],
    [`Chapter ${Array.from({ length: 10 }, (_, i) => `w${i}`).join(' ')}`, true],
    [`Chapter ${Array.from({ length: 11 }, (_, i) => `w${i}`).join(' ')}`, false],
    ['12. The Storm', true],
    ['1) Begin here, with a comma!', true],
    ['1. The storm', true],
    ['1. the storm', false],
    ['1234. The Storm', false],
    ['12.The Storm', false],
    ['12: The Storm', false],
    [`1. T${'x'.repeat(80)}`, true],
    [`1. T${'x'.repeat(81)}`, false],
    [`1. T${'😀'.repeat(80)}`, false], // 80 code points but 163 units: over the 100-unit limit
    [`1. T${'😀'.repeat(40)}`, true],
    ['1. Top\nline', false],
    [`Part ${'a'.repeat(95)}`, true], // 100 units
    [`Part ${'a'.repeat(96)}`, false], // 101 units
  ];
  for (const [label, expected] of cases) {
    test(`${JSON.stringify(label)} → ${expected}`, () => {
      assert.equal(isHeadingLabel(label), expected);
    });
  }

  test('a heading paragraph of 101 units is not a heading in a book', () => {
    const model = book(para(`Part ${'a'.repeat(96)}`, 'Body.'));
    assert.equal(model.chapters[0].id, 'paragraph-1');
    const fits = book(para(`Part ${'a'.repeat(95)}`, 'Body.'));
    assert.equal(fits.chapters[0].id, 'heading-1');
  });
});

describe('book model: inferred outline', () => {
  const cases = [
    {
      name: 'two keyword headings, no opening',
      text: para('CHAPTER ONE', 'Opening words here.', 'CHAPTER TWO', 'Closing words here.'),
      outline: [['heading-1', 'CHAPTER ONE', 0, 5], ['heading-2', 'CHAPTER TWO', 5, 10]],
      sentences: [[0, 5], [5, 10]],
    },
    {
      name: 'paragraph groups',
      text: para('First paragraph words.', 'Second paragraph words.'),
      outline: [['paragraph-1', 'Paragraph 1', 0, 3], ['paragraph-2', 'Paragraph 2', 3, 6]],
    },
    {
      name: 'opening before the first heading',
      text: para('Some preface.', '12. The Storm', 'Rain fell.'),
      outline: [['opening', 'Opening', 0, 2], ['heading-1', '12. The Storm', 2, 7]],
    },
    {
      name: 'numbered form needs an uppercase letter',
      text: para('1. the storm', 'Rain fell.'),
      outline: [['paragraph-1', 'Paragraph 1', 0, 3], ['paragraph-2', 'Paragraph 2', 3, 5]],
    },
    {
      name: 'a label keeps its inner line break',
      text: para('Chapter 1\nThe Start', 'Words.'),
      outline: [['heading-1', 'Chapter 1\nThe Start', 0, 5]],
    },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const model = book(c.text);
      assert.deepEqual(outline(model), c.outline);
      if (c.sentences) assert.deepEqual(ranges(model.sentences), c.sentences);
      for (const ch of model.chapters) {
        assert.deepEqual(Object.keys(ch), ['id', 'title', 'start', 'end', 'depth', 'sourceStart', 'sourceEnd']);
        assert.equal(ch.depth, 0);
      }
    });
  }

  // The page scans the text while the chapters are on their way: a scan of
  // that very text is used, any other record is not.
  test('a model from a scan handed in is the model of the text', () => {
    const text = para('Some preface.', 'CHAPTER ONE', 'Rain fell. It kept on.', 'CHAPTER TWO', 'End.');
    const own = book(text);
    const chapters = [{ title: 'One', start: text.indexOf('CHAPTER ONE'), end: text.indexOf('CHAPTER TWO') }];
    const handed = [
      ['its own scan', scanBookText(text)],
      ['the scan of another text', scanBookText('Other words entirely.')],
      ['a record that is no scan', { text, tokens: [], sentences: [], paragraphs: [] }],
    ];
    for (const [what, scanned] of handed) {
      const model = book(text, { scanned });
      assert.deepEqual(tokenTriples(model), tokenTriples(own), what);
      assert.deepEqual([ranges(model.sentences), ranges(model.paragraphs)], [ranges(own.sentences), ranges(own.paragraphs)], what);
      assert.deepEqual([outline(model), sourceOffsets(model)], [outline(own), sourceOffsets(own)], what);
      assert.deepEqual(outline(book(text, { scanned, chapters })), outline(book(text, { chapters })), what);
    }
  });

  test('inferred outline source offsets', () => {
    const text = para('Some preface.', '12. The Storm', 'Rain fell.', 'Part Two', 'End.');
    const model = book(text);
    const storm = text.indexOf('12.');
    const two = text.indexOf('Part Two');
    assert.deepEqual(sourceOffsets(model), [[0, storm], [storm, two], [two, text.length]]);
    const groups = book(para('  First words.', 'Second words.  '));
    assert.deepEqual(sourceOffsets(groups), [[2, 14], [16, 29]]);
  });

  const groupCases = [
    { paragraphs: 1, entries: 1, stride: 1 },
    { paragraphs: 100, entries: 100, stride: 1 },
    { paragraphs: 101, entries: 51, stride: 2 },
    { paragraphs: 251, entries: 84, stride: 3 },
    { paragraphs: 1000, entries: 100, stride: 10 },
    { paragraphs: 1001, entries: 91, stride: 11 },
  ];
  for (const c of groupCases) {
    test(`${c.paragraphs} paragraphs give ${c.entries} groups of ${c.stride}`, () => {
      const text = para(...Array.from({ length: c.paragraphs }, (_, i) => `Words of p${i}.`));
      const model = book(text);
      assert.equal(model.chapters.length, c.entries);
      model.chapters.forEach((ch, k) => {
        const first = k * c.stride;
        assert.equal(ch.title, `Paragraph ${first + 1}`);
        assert.equal(ch.id, `paragraph-${first + 1}`);
        assert.equal(ch.start, model.paragraphs[first].start);
        const last = Math.min(c.paragraphs, first + c.stride) - 1;
        assert.equal(ch.end, model.paragraphs[last].end);
      });
      assert.equal(model.chapters.at(-1).end, model.tokens.length);
    });
  }
});

describe('book model: given chapters', () => {
  test('source ranges become token ranges and keep their offsets', () => {
    const text = para('Intro 😀 words.', 'Chapter Two', 'Later words here.');
    const at = text.indexOf('Chapter Two');
    const model = book(text, {
      chapters: [
        { title: '  Introduction ', start: 0, end: at },
        { id: 'two', title: 'Chapter Two', start: at, end: text.length, depth: 1 },
      ],
    });
    assert.deepEqual(model.chapters, [
      { id: 'chapter-1', title: 'Introduction', start: 0, end: 3, depth: 0, sourceStart: 0, sourceEnd: at },
      { id: 'two', title: 'Chapter Two', start: 3, end: 8, depth: 1, sourceStart: at, sourceEnd: text.length },
    ]);
  });

  const cases = [
    { name: 'empty list gives empty outline', chapters: [], outline: [] },
    {
      name: 'gaps are allowed and a partly touched token belongs to the range',
      text: 'aaa bbb ccc ddd',
      chapters: [{ title: 'B', start: 5, end: 6 }, { title: 'D', start: 13, end: 15 }],
      outline: [['chapter-1', 'B', 1, 2], ['chapter-2', 'D', 3, 4]],
    },
    {
      name: 'numeric text counts and numbers are truncated',
      text: 'aaa bbb ccc',
      chapters: [{ title: 'A', start: '0', end: 4.9, depth: '2.7' }, { title: 'C', start: 8.2, end: '11' }],
      outline: [['chapter-1', 'A', 0, 1], ['chapter-2', 'C', 2, 3]],
      depths: [2, 0],
      offsets: [[0, 4], [8, 11]],
    },
    {
      name: 'touching chapters on token boundaries',
      text: 'aaa bbb',
      chapters: [{ title: 'A', start: 0, end: 3 }, { title: 'B', start: 3, end: 7 }],
      outline: [['chapter-1', 'A', 0, 1], ['chapter-2', 'B', 1, 2]],
    },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const model = book(c.text ?? 'some words', { chapters: c.chapters });
      assert.deepEqual(outline(model), c.outline);
      if (c.depths) assert.deepEqual(model.chapters.map((ch) => ch.depth), c.depths);
      if (c.offsets) assert.deepEqual(sourceOffsets(model), c.offsets);
    });
  }
});

describe('book model: refusals', () => {
  const text = 'unbrokenword next';
  const cases = [
    [{ title: '', author: '', text }, TypeError, 'id must be a non-empty string'],
    [{ id: '', title: '', author: '', text }, TypeError, 'id must be a non-empty string'],
    [{ id: 7, title: '', author: '', text }, TypeError, 'id must be a non-empty string'],
    [{ id: 'b', author: '', text }, TypeError, 'title must be a string'],
    [{ id: 'b', title: null, author: '', text }, TypeError, 'title must be a string'],
    [{ id: 'b', title: '', author: 1, text }, TypeError, 'author must be a string'],
    [{ id: 'b', title: '', author: '', text: 5 }, TypeError, 'text must be a string'],
    [{ id: 'b', title: '', author: '', text: ' '.repeat(MAX_TEXT_UNITS + 1) }, RangeError, 'text exceeds the finite reader limit'],
    [{ id: 'b', title: '', author: '', text, revision: null }, TypeError, 'revision must be a non-empty string'],
    [{ id: 'b', title: '', author: '', text, revision: '' }, TypeError, 'revision must be a non-empty string'],
    [{ id: 'b', title: '', author: '', text, revision: 3 }, TypeError, 'revision must be a non-empty string'],
    [{ id: 'b', title: '', author: '', text: '' }, RangeError, 'text contains no readable tokens'],
    [{ id: 'b', title: '', author: '', text: ' \t\r\n\u00a0\u3000 ' }, RangeError, 'text contains no readable tokens'],
    [{ id: 'b', title: '', author: '', text, chapters: {} }, TypeError, 'chapters must be an array'],
    [{ id: 'b', title: '', author: '', text, chapters: null }, TypeError, 'chapters must be an array'],
    [{ id: 'b', title: '', author: '', text, chapters: [null] }, TypeError, 'chapter entry must be an object'],
    [{ id: 'b', title: '', author: '', text, chapters: [[]] }, TypeError, 'chapter entry must be an object'],
    [{ id: 'b', title: '', author: '', text, chapters: [{ id: '', title: 'A', start: 0, end: 4 }] }, TypeError, 'chapter id must be a non-empty string'],
    [{ id: 'b', title: '', author: '', text, chapters: [{ id: 3, title: 'A', start: 0, end: 4 }] }, TypeError, 'chapter id must be a non-empty string'],
    [{ id: 'b', title: '', author: '', text, chapters: [{ id: 'x', title: 'A', start: 0, end: 12 }, { id: 'x', title: 'B', start: 13, end: 17 }] }, RangeError, 'chapter ids must be unique'],
    [{ id: 'b', title: '', author: '', text, chapters: [{ id: 'chapter-2', title: 'A', start: 0, end: 12 }, { title: 'B', start: 13, end: 17 }] }, RangeError, 'chapter ids must be unique'],
    [{ id: 'b', title: '', author: '', text, chapters: [{ title: ' \n ', start: 0, end: 4 }] }, TypeError, 'chapter title must be a non-empty string'],
    [{ id: 'b', title: '', author: '', text, chapters: [{ start: 0, end: 4 }] }, TypeError, 'chapter title must be a non-empty string'],
    [{ id: 'b', title: '', author: '', text, chapters: [{ title: 'A', start: 'x', end: 4 }] }, TypeError, 'chapter.start must be finite'],
    [{ id: 'b', title: '', author: '', text, chapters: [{ title: 'A', end: 4 }] }, TypeError, 'chapter.start must be finite'],
    [{ id: 'b', title: '', author: '', text, chapters: [{ title: 'A', start: 0, end: Infinity }] }, TypeError, 'chapter.end must be finite'],
    [{ id: 'b', title: '', author: '', text, chapters: [{ title: 'A', start: 0, end: 4, depth: NaN }] }, TypeError, 'chapter.depth must be finite'],
    [{ id: 'b', title: '', author: '', text, chapters: [{ title: 'A', start: -1, end: 4 }] }, RangeError, 'chapter source range is invalid'],
    [{ id: 'b', title: '', author: '', text, chapters: [{ title: 'A', start: 4, end: 4 }] }, RangeError, 'chapter source range is invalid'],
    [{ id: 'b', title: '', author: '', text, chapters: [{ title: 'A', start: 0, end: 18 }] }, RangeError, 'chapter source range is invalid'],
    [{ id: 'b', title: '', author: '', text: 'x'.repeat(30), chapters: [{ title: 'A', start: 0, end: 20 }, { title: 'B', start: 10, end: 30 }] }, RangeError, 'chapter ranges overlap or are not ordered'],
    [{ id: 'b', title: '', author: '', text, chapters: [{ title: 'A', start: 12, end: 13 }] }, RangeError, 'chapter source range contains no readable tokens'],
    [{ id: 'b', title: '', author: '', text, chapters: [{ title: 'A', start: 0, end: 4 }, { title: 'B', start: 4, end: 17 }] }, RangeError, 'chapter source ranges must align to distinct token boundaries'],
    [{ id: 'b', title: '', author: '', text, chapters: [{ title: 'A', start: 0, end: 4, depth: -1 }] }, RangeError, 'chapter depth must be non-negative'],
  ];
  for (const [input, Kind, message] of cases) {
    test(`${message} (${JSON.stringify(input).slice(0, 90)})`, () => {
      assertFails(() => createBookFromText(input), Kind, message);
    });
  }

  test('checks run in the order of Algorithms steps 1, 2 and 6', () => {
    assertFails(() => createBookFromText({ id: '', title: 1, author: 1, text: 1 }), TypeError, 'id must be a non-empty string');
    assertFails(() => createBookFromText({ id: 'b', title: 1, author: 1 }), TypeError, 'title must be a string');
    assertFails(() => createBookFromText({ id: 'b', title: '', author: '', text: '', revision: null }), TypeError, 'revision must be a non-empty string');
    assertFails(() => createBookFromText({ id: 'b', title: '', author: '', text: '', chapters: 5 }), RangeError, 'text contains no readable tokens');
    assertFails(() => book('aaa', { chapters: [{ title: '', start: -1, end: 'x' }] }), TypeError, 'chapter title must be a non-empty string');
    assertFails(() => book('aaa', { chapters: [{ title: 'A', start: 0, end: 9, depth: -1 }] }), RangeError, 'chapter source range is invalid');
    assertFails(() => createBookFromText(null), TypeError, 'id must be a non-empty string');
  });
});

describe('book model: invariants over a mixed text', () => {
  test('tokens, sentences, paragraphs and outline hold their invariants', () => {
    const pieces = [];
    for (let i = 0; i < 400; i += 1) {
      pieces.push(i % 37 === 0 ? `Chapter ${i}` : `Word ${i}😀 said "yes." then\u00a0more\r\nline ${i}!`);
    }
    const text = pieces.map((piece, i) => `${piece}${i % 3 ? '\n\n' : '\r\n \t\r\n'}`).join('');
    const model = book(text);
    assert.equal(model.paragraphs.length, pieces.length);
    let previousEnd = 0;
    for (const t of model.tokens) {
      assert.ok(t.start >= previousEnd && t.end > t.start);
      assert.doesNotMatch(t.text, /\s/u);
      previousEnd = t.end;
    }
    for (const list of [model.sentences, model.paragraphs]) {
      assert.equal(list[0].start, 0);
      assert.equal(list.at(-1).end, model.tokens.length);
      for (let k = 1; k < list.length; k += 1) assert.equal(list[k].start, list[k - 1].end);
      for (const r of list) assert.ok(r.end > r.start);
    }
    assert.equal(model.chapters[0].start, 0);
    assert.equal(model.chapters.at(-1).end, model.tokens.length);
    for (let k = 1; k < model.chapters.length; k += 1) assert.equal(model.chapters[k].start, model.chapters[k - 1].end);
    assert.equal(model.chapters.filter((c) => c.id.startsWith('heading-')).length, 11);
  });
});

// ---------------------------------------------------------------------------
// Reader session

const SEVEN = 'zero one two three four five six';

/**
 * Runs a scenario: each step is [method, ...args] or a check record
 * {state fields...} compared with the live state.
 */
function run(session, steps) {
  steps.forEach((step, i) => {
    if (Array.isArray(step)) {
      const [method, ...args] = step;
      session[method](...args);
    } else {
      for (const [key, value] of Object.entries(step)) {
        assert.equal(session.state[key], value, `step ${i}: ${key}`);
      }
    }
  });
}

describe('reader session: construction and state', () => {
  test('initial state, in order', () => {
    const session = new ReaderSession(book('a b c'));
    assert.deepEqual(Object.entries(session.state), [
      ['mode', 'page'], ['focus', false], ['playing', false], ['token', 0], ['wpm', 300],
      ['chunkSize', 3], ['rate', 1], ['grade', 'none'], ['audioMs', 0],
    ]);
  });

  const optionCases = [
    [{ wpm: 999, chunkSize: 0 }, 700, 1],
    [{ wpm: '450.9', chunkSize: 2.9 }, 450, 2],
    [{ wpm: 50, chunkSize: 9 }, 100, 4],
    [{}, 300, 3],
    [undefined, 300, 3],
  ];
  for (const [options, wpm, chunkSize] of optionCases) {
    test(`options ${JSON.stringify(options)} give wpm ${wpm}, chunk ${chunkSize}`, () => {
      const session = new ReaderSession(book('a b c'), options);
      assert.equal(session.state.wpm, wpm);
      assert.equal(session.state.chunkSize, chunkSize);
    });
  }

  const refusals = [
    [() => new ReaderSession(null), TypeError, 'book must come from createBookFromText'],
    [() => new ReaderSession({ tokens: [] }), TypeError, 'book must come from createBookFromText'],
    [() => new ReaderSession({ revision: 'r', tokens: 'x' }), TypeError, 'book must come from createBookFromText'],
    [() => new ReaderSession(book('a'), { wpm: 'fast' }), TypeError, 'wpm must be finite'],
    [() => new ReaderSession(book('a'), { chunkSize: Infinity }), TypeError, 'chunkSize must be finite'],
  ];
  for (const [fn, Kind, message] of refusals) {
    test(`construction refuses: ${message}`, () => assertFails(fn, Kind, message));
  }

  test('snapshot: keys in order, playing false, a fresh copy', () => {
    const session = new ReaderSession(book(SEVEN));
    session.setMode('speed');
    session.seek(3);
    session.play(0);
    const snap = session.snapshot();
    assert.deepEqual(Object.keys(snap), ['bookId', 'revision', 'state']);
    assert.deepEqual(Object.keys(snap.state), Object.keys(session.state));
    assert.equal(snap.state.playing, false);
    assert.equal(session.state.playing, true);
    assert.equal(snap.bookId, 'b');
    assert.equal(snap.revision, session.book.revision);
    snap.state.token = 6;
    assert.equal(session.state.token, 3);
    assert.notEqual(session.snapshot(), session.snapshot());
  });
});

describe('reader session: restore', () => {
  const model = book(SEVEN);
  const other = book(`${SEVEN} seven`);
  const cases = [
    { name: 'snapshot after seek 3, same book', anchor: () => snapAt(model, 3), expect: { token: 3 } },
    { name: 'snapshot of another revision', anchor: () => snapAt(other, 3), expect: { token: 0, playing: false } },
    {
      name: 'state with follow, token 1, grade word, audioMs 50',
      anchor: () => ({ revision: model.revision, state: { mode: 'follow', token: 1, grade: 'word', audioMs: 50 } }),
      expect: { mode: 'follow', token: 1, audioMs: 50, grade: 'none' },
    },
    {
      name: 'values on the anchor itself when it has no state',
      anchor: () => ({ revision: model.revision, mode: 'speed', token: 4, wpm: 999, chunkSize: 2, rate: 0.1, focus: true }),
      expect: { mode: 'speed', token: 4, wpm: 700, chunkSize: 2, rate: 0.5, focus: true },
    },
    {
      name: 'another book id',
      anchor: () => ({ bookId: 'other', revision: model.revision, state: { token: 2 } }),
      expect: { token: 0 },
    },
    {
      name: 'numeric text and invalid values are not taken',
      anchor: () => ({
        revision: model.revision,
        state: { mode: 'fast', focus: 'yes', token: '2', wpm: NaN, chunkSize: Infinity, rate: '2', audioMs: -5, playing: true },
      }),
      expect: { mode: 'page', focus: false, token: 0, wpm: 300, chunkSize: 3, rate: 1, audioMs: 0, playing: false },
    },
    {
      name: 'token clamped and truncated',
      anchor: () => ({ revision: model.revision, state: { token: 99.7 } }),
      expect: { token: 6 },
    },
    { name: 'not a record', anchor: () => 'revision', expect: { token: 0 } },
    { name: 'no revision', anchor: () => ({ state: { token: 2 } }), expect: { token: 0 } },
  ];
  function snapAt(m, token) {
    const s = new ReaderSession(m);
    s.seek(token);
    return s.snapshot();
  }
  for (const c of cases) {
    test(c.name, () => {
      const session = new ReaderSession(model, { anchor: c.anchor() });
      run(session, [c.expect]);
      assert.equal(session.state.playing, false);
      assert.equal(session.state.grade, 'none');
    });
  }
});

describe('reader session: speed clock', () => {
  const scenarios = [
    {
      name: '600 wpm, chunks of 2, from 1000',
      options: { wpm: 600, chunkSize: 2 },
      steps: [
        ['setMode', 'speed'], ['play', 1000],
        ['tick', 1199], { token: 0, playing: true },
        ['tick', 1200], { token: 2 },
        ['tick', 1600], { token: 6, playing: false },
        ['play', 2000], ['pause'], ['tick', 9000], { token: 6, playing: false },
      ],
    },
    {
      name: '300 wpm with 3 words dwells 600 ms; remainder carries over',
      options: {},
      text: 'a b c d e f g h i j k l m',
      steps: [
        ['setMode', 'speed'], ['play', 0],
        ['tick', 599], { token: 0 },
        ['tick', 900], { token: 3 },
        ['tick', 1199], { token: 3 },
        ['tick', 1200], { token: 6 },
        ['tick', 3000], { token: 12, playing: false },
      ],
    },
    {
      name: 'late frames catch up in one tick',
      options: { wpm: 600, chunkSize: 1 },
      text: 'a b c d e f g h i j',
      steps: [['setMode', 'speed'], ['play', 0], ['tick', 450], { token: 4 }, ['tick', 500], { token: 5 }],
    },
    {
      name: 'the clock going back resets the origin only',
      options: { wpm: 600, chunkSize: 1 },
      text: 'a b c d e f g h i j',
      steps: [
        ['setMode', 'speed'], ['play', 1000],
        ['tick', 500], { token: 0 },
        ['tick', 599], { token: 0 },
        ['tick', 600], { token: 1 },
      ],
    },
    {
      name: 'only Speed advances: Page and Follow ticks do nothing',
      options: { wpm: 700, chunkSize: 4 },
      steps: [
        ['play', 0], ['tick', 100000], { token: 0, playing: true },
        ['setMode', 'follow'], ['play', 0], ['tick', 100000], { token: 0, playing: true },
      ],
    },
    {
      name: '100 wpm with 4 words: 2400 ms',
      options: { wpm: 100, chunkSize: 4 },
      steps: [['setMode', 'speed'], ['play', 0], ['tick', 2399], { token: 0 }, ['tick', 2400], { token: 4 }],
    },
    {
      name: '700 wpm with 1 word: about 85.7 ms',
      options: { wpm: 700, chunkSize: 1 },
      steps: [['setMode', 'speed'], ['play', 0], ['tick', 85.7], { token: 0 }, ['tick', 85.8], { token: 1 }, ['tick', 171.5], { token: 2 }],
    },
    {
      name: 'numeric text counts for play and tick',
      options: { wpm: 600, chunkSize: 2 },
      steps: [['setMode', 'speed'], ['play', '1000'], ['tick', ' 1200 '], { token: 2 }],
    },
    {
      name: 'play while playing keeps the first origin',
      options: { wpm: 600, chunkSize: 2 },
      steps: [['setMode', 'speed'], ['play', 0], ['play', 150], ['tick', 200], { token: 2 }],
    },
  ];
  for (const c of scenarios) {
    test(c.name, () => run(new ReaderSession(book(c.text ?? SEVEN), c.options), c.steps));
  }

  test('a tick that advances nothing does not notify', () => {
    const session = new ReaderSession(book(SEVEN), { wpm: 600, chunkSize: 2 });
    session.setMode('speed');
    session.play(0);
    let calls = 0;
    session.subscribe(() => { calls += 1; });
    session.tick(100);
    session.tick(199);
    assert.equal(calls, 0);
    session.tick(200);
    assert.equal(calls, 1);
  });

  test('play without a time uses the monotonic clock', () => {
    const session = new ReaderSession(book(SEVEN), { wpm: 600, chunkSize: 2 });
    session.setMode('speed');
    const before = performance.now();
    session.play();
    session.tick(before - 1);
    assert.equal(session.state.token, 0);
    session.tick(performance.now() + 10_000);
    assert.equal(session.state.token, 6);
  });
});

describe('reader session: setters, clamps and pausing', () => {
  const clampCases = [
    ['setWpm', 999, 'wpm', 700],
    ['setWpm', 99, 'wpm', 100],
    ['setWpm', '450.8', 'wpm', 450],
    ['setChunkSize', 0, 'chunkSize', 1],
    ['setChunkSize', 3.9, 'chunkSize', 3],
    ['setChunkSize', 10, 'chunkSize', 4],
    ['setRate', 0.1, 'rate', 0.5],
    ['setRate', 1.75, 'rate', 1.75],
    ['setRate', 9, 'rate', 2],
    ['seek', 99, 'token', 6],
    ['seek', -3, 'token', 0],
    ['seek', 2.9, 'token', 2],
    ['seek', '4', 'token', 4],
    ['step', 2.9, 'token', 2],
    ['step', -1, 'token', 0],
    ['setFocus', 'yes', 'focus', true],
    ['setFocus', 0, 'focus', false],
  ];
  for (const [method, value, field, expected] of clampCases) {
    test(`${method}(${JSON.stringify(value)}) gives ${field} ${expected}`, () => {
      const session = new ReaderSession(book(SEVEN));
      session[method](value);
      assert.equal(session.state[field], expected);
    });
  }

  const finiteCases = [
    ['setWpm', [NaN], 'wpm must be finite'],
    ['setChunkSize', ['x'], 'chunkSize must be finite'],
    ['setRate', [Infinity], 'rate must be finite'],
    ['seek', [undefined], 'token must be finite'],
    ['step', [null], 'delta must be finite'],
    ['play', [NaN], 'now must be finite'],
    ['tick', ['soon'], 'now must be finite'],
    ['setAudioTime', [-Infinity], 'audio time must be finite'],
    ['applyBoundary', [{}], 'charIndex must be finite'],
    ['completeSpokenRange', [''], 'spoken source end must be finite'],
  ];
  for (const [method, args, message] of finiteCases) {
    test(`${method} refuses: ${message}`, () => {
      const session = new ReaderSession(book(SEVEN));
      session.seek(2);
      assertFails(() => session[method](...args), TypeError, message);
      assert.equal(session.state.token, 2);
    });
  }

  const scenarios = [
    {
      name: 'Speed at 300 wpm, playing: setting wpm 400 stops playing and leaves the token',
      steps: [['setMode', 'speed'], ['seek', 2], ['play', 0], ['setWpm', 400], { playing: false, token: 2, wpm: 400 }],
    },
    {
      // Issue 6 note: built with chunk size 2, so that 3 is a new value.
      name: 'built with chunk size 2: playing and setting chunk size 3 stops playing; a later tick moves nothing',
      options: { chunkSize: 2 },
      steps: [['setMode', 'speed'], ['play', 0], ['setChunkSize', 3], { playing: false, chunkSize: 3 }, ['tick', 10000], { token: 0 }],
    },
    {
      name: 'the same chunk size keeps playing (the "when different" rule)',
      steps: [['setMode', 'speed'], ['play', 0], ['setChunkSize', 3], { playing: true }, ['setWpm', 300], { playing: true }],
    },
    {
      name: 'setting the rate keeps playing',
      steps: [['setMode', 'follow'], ['play', 0], ['setRate', 1.5], { playing: true, rate: 1.5 }],
    },
    {
      name: 'seek and step pause and reset the grade',
      steps: [
        ['setMode', 'follow'], ['play', 0], ['applyBoundary', 5], { grade: 'word', token: 1 },
        ['seek', 3], { playing: false, grade: 'none', token: 3 },
        ['play', 0], ['step', 2], { playing: false, token: 5 },
      ],
    },
    {
      name: 'another mode pauses and resets the grade; the same mode does nothing',
      steps: [
        ['setMode', 'follow'], ['play', 0], ['applyBoundary', 0], { grade: 'word' },
        ['setMode', 'follow'], { playing: true, grade: 'word' },
        ['setMode', 'speed'], { playing: false, grade: 'none', mode: 'speed' },
      ],
    },
  ];
  for (const c of scenarios) {
    test(c.name, () => run(new ReaderSession(book(SEVEN), c.options), c.steps));
  }

  test('setMode refuses another mode', () => {
    const session = new ReaderSession(book(SEVEN));
    assertFails(() => session.setMode('scroll'), RangeError, 'mode must be page, speed, or follow');
    assert.equal(session.state.mode, 'page');
  });

  test('seek pauses before it checks its token', () => {
    const session = new ReaderSession(book(SEVEN));
    session.play(0);
    assertFails(() => session.seek('x'), TypeError, 'token must be finite');
    assert.equal(session.state.playing, false);
  });
});

describe('reader session: notifications', () => {
  const countCases = [
    ['setFocus unchanged still notifies', (s) => s.setFocus(false), 1],
    ['setMode to the same mode', (s) => s.setMode('page'), 0],
    ['setWpm to the same value', (s) => s.setWpm(300), 0],
    ['pause when idle', (s) => s.pause(), 0],
    ['pause when playing', (s) => { s.play(0); s.pause(); }, 2],
    ['setMode while playing pauses first', (s) => { s.play(0); s.setMode('speed'); }, 3],
    ['setRate unchanged', (s) => s.setRate(1), 1],
    ['play twice', (s) => { s.play(0); s.play(1); }, 1],
    ['boundary on whitespace', (s) => s.applyBoundary(4), 0],
  ];
  for (const [name, act, expected] of countCases) {
    test(`${name}: ${expected} notification(s)`, () => {
      const session = new ReaderSession(book(SEVEN));
      let calls = 0;
      session.subscribe(() => { calls += 1; });
      act(session);
      assert.equal(calls, expected);
    });
  }

  test('listeners get the state and the session, in subscription order', () => {
    const session = new ReaderSession(book(SEVEN));
    const seen = [];
    session.subscribe((state, s) => seen.push(['a', state === session.state, s === session]));
    session.subscribe(() => seen.push(['b']));
    session.setFocus(true);
    assert.deepEqual(seen, [['a', true, true], ['b']]);
  });

  test('unsubscribe removes the listener', () => {
    const session = new ReaderSession(book(SEVEN));
    let calls = 0;
    const off = session.subscribe(() => { calls += 1; });
    session.setFocus(true);
    off();
    session.setFocus(true);
    assert.equal(calls, 1);
  });

  test('a listener added during a notification is first called on the next one', () => {
    const session = new ReaderSession(book(SEVEN));
    const seen = [];
    session.subscribe(() => {
      seen.push('first');
      if (seen.length === 1) session.subscribe(() => seen.push('late'));
    });
    session.setFocus(true);
    assert.deepEqual(seen, ['first']);
    session.setFocus(true);
    assert.deepEqual(seen, ['first', 'first', 'late']);
  });

  test("a listener's error reaches the caller and stops that round", () => {
    const session = new ReaderSession(book(SEVEN));
    let later = 0;
    session.subscribe(() => { throw new Error('boom'); });
    session.subscribe(() => { later += 1; });
    assert.throws(() => session.seek(2), /boom/);
    assert.equal(session.state.token, 2);
    assert.equal(later, 0);
  });

  test('subscribe refuses a non-function', () => {
    assertFails(() => new ReaderSession(book(SEVEN)).subscribe('x'), TypeError, 'subscriber must be a function');
  });

  test('after destroy: state still changes, nobody is notified, subscribe adds nothing', () => {
    const session = new ReaderSession(book(SEVEN));
    let calls = 0;
    session.subscribe(() => { calls += 1; });
    session.setMode('speed');
    session.play(0);
    session.destroy();
    assert.equal(session.state.playing, false);
    assert.equal(session.destroyed, true);
    session.setFocus(true);
    session.seek(4);
    const off = session.subscribe(() => { calls += 100; });
    off();
    session.setFocus(false);
    assert.equal(calls, 2); // setMode and play before destroy
    assert.equal(session.state.token, 4);
  });
});

describe('reader session: alignment and follow grading', () => {
  const model = book('one two three four five six');
  const aligned = (extra = {}) => ({
    revision: model.revision,
    words: [{ token: 0, startMs: 0, endMs: 100 }, { token: 1, startMs: 150, endMs: 250 }],
    sentences: [{ start: 0, end: 2, startMs: 0, endMs: 300 }],
    ...extra,
  });

  test('follow grading over time', () => {
    const session = new ReaderSession(model);
    session.setMode('follow');
    session.setAlignment(aligned());
    session.play(0);
    run(session, [
      ['tick', 10000], { token: 0 },
      ['setAudioTime', 99], { token: 0, grade: 'word', audioMs: 99 },
      ['setAudioTime', 100], { token: 0, grade: 'sentence' },
      ['setAudioTime', 301], { token: 0, grade: 'none' },
      ['setAudioTime', 150], { token: 1, grade: 'word' },
      ['setAudioTime', 260], { token: 0, grade: 'sentence' },
      ['setAudioTime', -20], { audioMs: 0, token: 0, grade: 'word' },
    ]);
  });

  test('a gap keeps the last safe token; no alignment grades none', () => {
    const session = new ReaderSession(model);
    session.setAlignment(aligned({ sentences: [] }));
    run(session, [['setAudioTime', 160], { token: 1, grade: 'word' }, ['setAudioTime', 120], { token: 1, grade: 'none' }]);
    session.setAlignment(null);
    run(session, [['setAudioTime', 160], { token: 1, grade: 'none', audioMs: 160 }]);
  });

  test('installing or removing an alignment resets the grade and notifies', () => {
    const session = new ReaderSession(model);
    session.setAlignment(aligned());
    session.setAudioTime(10);
    let calls = 0;
    session.subscribe(() => { calls += 1; });
    session.setAlignment(aligned());
    assert.equal(session.state.grade, 'none');
    session.setAudioTime(10);
    session.setAlignment(null);
    assert.equal(session.state.grade, 'none');
    assert.equal(calls, 3);
  });

  test('touching intervals and repeated word tokens are allowed; tokens are truncated', () => {
    const session = new ReaderSession(model);
    session.setAlignment({
      revision: model.revision,
      words: [{ token: 0, startMs: 0, endMs: 10 }, { token: 0, startMs: 10, endMs: 20 }, { token: 2.7, startMs: 20, endMs: 30 }],
      sentences: [{ start: 0, end: 2, startMs: 0, endMs: 5 }, { start: 2.5, end: 6, startMs: 5, endMs: 50 }],
    });
    run(session, [['setAudioTime', 25], { token: 2, grade: 'word' }, ['setAudioTime', 40], { token: 2, grade: 'sentence' }]);
  });

  const w = (token, startMs, endMs) => ({ token, startMs, endMs });
  const s = (start, end, startMs, endMs) => ({ start, end, startMs, endMs });
  const refusals = [
    [undefined, TypeError, 'alignment must be an object or null'],
    [[], TypeError, 'alignment must be an object or null'],
    ['x', TypeError, 'alignment must be an object or null'],
    [{ revision: 'other', words: [], sentences: [] }, Error, 'alignment revision does not match the book'],
    [{ words: 'x', sentences: [] }, TypeError, 'word alignment must be an array'],
    [{ words: [], sentences: undefined }, TypeError, 'sentence alignment must be an array'],
    [{ words: [null], sentences: [] }, TypeError, 'word alignment entry must be an object'],
    [{ words: [], sentences: [5] }, TypeError, 'sentence alignment entry must be an object'],
    [{ words: [w(0, 'a', 5)], sentences: [] }, TypeError, 'word.startMs must be finite'],
    [{ words: [w(0, 0, NaN)], sentences: [] }, TypeError, 'word.endMs must be finite'],
    [{ words: [w(null, 0, 5)], sentences: [] }, TypeError, 'word.token must be finite'],
    [{ words: [], sentences: [s(0, 2, Infinity, 5)] }, TypeError, 'sentence.startMs must be finite'],
    [{ words: [], sentences: [s(0, 2, 0, '5')] }, TypeError, 'sentence.endMs must be finite'],
    [{ words: [], sentences: [s('0', 2, 0, 5)] }, TypeError, 'sentence.start must be finite'],
    [{ words: [], sentences: [s(0, undefined, 0, 5)] }, TypeError, 'sentence.end must be finite'],
    [{ words: [w(0, 20, 20)], sentences: [] }, RangeError, 'word interval must be positive and half-open'],
    [{ words: [w(0, -1, 20)], sentences: [] }, RangeError, 'word interval must be positive and half-open'],
    [{ words: [], sentences: [s(0, 2, 30, 10)] }, RangeError, 'sentence interval must be positive and half-open'],
    [{ words: [w(0, 0, 20), w(1, 10, 30)], sentences: [] }, RangeError, 'word alignment intervals overlap'],
    [{ words: [], sentences: [s(0, 2, 0, 20), s(2, 4, 19, 30)] }, RangeError, 'sentence alignment intervals overlap'],
    [{ words: [w(6, 0, 10)], sentences: [] }, RangeError, 'word token is outside the book'],
    [{ words: [w(-1, 0, 10)], sentences: [] }, RangeError, 'word token is outside the book'],
    [{ words: [w(2, 0, 10), w(1, 10, 20)], sentences: [] }, RangeError, 'word alignment moves backward through the book'],
    [{ words: [], sentences: [s(2, 2, 0, 10)] }, RangeError, 'sentence token range is invalid'],
    [{ words: [], sentences: [s(0, 7, 0, 10)] }, RangeError, 'sentence token range is invalid'],
    [{ words: [], sentences: [s(-1, 2, 0, 10)] }, RangeError, 'sentence token range is invalid'],
    [{ words: [], sentences: [s(0, 2, 0, 10), s(1, 3, 10, 20)] }, RangeError, 'sentence token ranges overlap or move backward'],
  ];
  for (const [value, Kind, message] of refusals) {
    test(`setAlignment refuses: ${message} (${JSON.stringify(value)?.slice(0, 70)})`, () => {
      const session = new ReaderSession(model);
      session.setAlignment(aligned());
      session.setAudioTime(10);
      const input = value && typeof value === 'object' && !Array.isArray(value) && !('revision' in value)
        ? { revision: model.revision, ...value }
        : value;
      let calls = 0;
      session.subscribe(() => { calls += 1; });
      assertFails(() => session.setAlignment(input), Kind, message);
      assert.equal(calls, 0);
      assert.equal(session.state.grade, 'word');
      // the previous alignment stays in force
      session.setAudioTime(200);
      assert.equal(session.state.token, 1);
      assert.equal(session.state.grade, 'word');
    });
  }

  test('the installed alignment is a copy', () => {
    const session = new ReaderSession(model);
    const a = aligned();
    session.setAlignment(a);
    a.words[1].token = 5;
    session.setAudioTime(200);
    assert.equal(session.state.token, 1);
  });
});

describe('reader session: speech boundaries and finished speech', () => {
  const emoji = book('first 😀second third');
  const boundaryCases = [
    [6, 'word', true, 1, 'word'],
    [7, undefined, true, 1, 'word'],
    [13, 'word', true, 1, 'word'],
    [14, 'word', false, 0, 'none'], // the space after 😀second (6 to 14)
    [5, 'word', false, 0, 'none'],
    [999, 'word', false, 0, 'none'],
    [-1, 'word', false, 0, 'none'],
    ['15', 'word', true, 2, 'word'],
  ];
  for (const [offset, kind, answer, token, grade] of boundaryCases) {
    test(`word boundary at ${offset} answers ${answer}`, () => {
      const session = new ReaderSession(emoji);
      assert.equal(session.applyBoundary(offset, kind), answer);
      run(session, [{ token, grade }]);
    });
  }

  test('boundary at 6 then at 999 leaves token 1', () => {
    const session = new ReaderSession(emoji);
    assert.equal(session.applyBoundary(6), true);
    assert.equal(session.applyBoundary(999), false);
    run(session, [{ token: 1, grade: 'word' }]);
  });

  test('sentence boundary goes to the start of the sentence; mode and playing are not consulted', () => {
    const session = new ReaderSession(book('One two. Three four five.'));
    assert.equal(session.applyBoundary(22, 'sentence'), true);
    run(session, [{ token: 2, grade: 'sentence', mode: 'page', playing: false }]);
  });

  test('boundary kind refused', () => {
    assertFails(() => new ReaderSession(emoji).applyBoundary(0, 'line'), RangeError, 'boundary kind must be word or sentence');
  });

  const text = 'first part. second part. third.';
  const spokenCases = [
    { name: 'up to the word second', setup: [['setMode', 'follow'], ['play', 0], ['applyBoundary', 0]], end: text.indexOf('second'), expect: { token: 2, grade: 'none', playing: true } },
    { name: 'up to the text length', setup: [['setMode', 'follow'], ['play', 0]], end: text.length, expect: { token: 4 } },
    { name: 'inside a token moves to the next token', setup: [], end: 2, expect: { token: 1 } },
    { name: 'never backward past a newer position', setup: [['seek', 4], ['setMode', 'follow'], ['play', 0]], end: text.indexOf('second'), expect: { token: 4, playing: true } },
    { name: 'zero', setup: [], end: 0, expect: { token: 0, grade: 'none' } },
  ];
  for (const c of spokenCases) {
    test(`completeSpokenRange ${c.name}`, () => {
      const session = new ReaderSession(book(text));
      run(session, [...c.setup, ['completeSpokenRange', c.end], c.expect]);
    });
  }

  test('after seeking token 4 in Follow, finishing up to token 2 leaves token 4', () => {
    const model = book('zero one two three four');
    const session = new ReaderSession(model);
    run(session, [['setMode', 'follow'], ['seek', 4], ['play', 0], ['completeSpokenRange', model.tokens[2].start], { token: 4 }]);
  });

  for (const end of [-1, text.length + 1]) {
    test(`completeSpokenRange refuses ${end}`, () => {
      assertFails(() => new ReaderSession(book(text)).completeSpokenRange(end), RangeError, 'spoken source end is outside the book');
    });
  }
});

// ---------------------------------------------------------------------------
// Reference implementations of the rules, written as plainly as
// possible, compared with the one-pass scanner and the binary searches.

describe('book model and session against plain reference rules', () => {
  const PIECES = ['word', 'Mr.', 'end.', 'ask?', '"yes."', 'no!)', 'x', '😀', 'a\u200bb', '—', 'Chapter', 'Two', '1.', 'The'];
  const GAPS = [' ', '  ', '\n', '\n\n', '\r\n\r\n', '\n \t\n', '\n\u00a0\n', '\t', '\u3000', '\u2028', '\r\r', '\n\r\n', ' \n\n '];
  function randomText(seed, count) {
    let x = seed;
    const next = (n) => {
      x = (Math.imul(x, 1103515245) + 12345) >>> 0;
      return (x >>> 8) % n;
    };
    let text = next(2) ? '' : GAPS[next(GAPS.length)];
    for (let i = 0; i < count; i += 1) text += PIECES[next(PIECES.length)] + GAPS[next(GAPS.length)];
    return text;
  }
  const referenceTokens = (text) => [...text.matchAll(/\S+/gu)].map((m) => [m[0], m.index, m.index + m[0].length]);
  function referenceParagraphs(text, tokens) {
    const out = [];
    let cursor = 0;
    let index = 0;
    const spans = [];
    const re = /\r?\n[\t \r]*(?:\r?\n)+/g;
    for (const m of text.matchAll(re)) {
      spans.push([cursor, m.index]);
      cursor = m.index + m[0].length;
    }
    spans.push([cursor, text.length]);
    for (const [a, b] of spans) {
      const start = index;
      while (index < tokens.length && tokens[index][1] >= a && tokens[index][2] <= b) index += 1;
      if (index > start) out.push([start, index]);
    }
    return out;
  }
  function referenceSentences(tokens) {
    const out = [];
    let start = 0;
    tokens.forEach(([t], i) => {
      if (/[.!?][\])}'"]*$/.test(t)) {
        out.push([start, i + 1]);
        start = i + 1;
      }
    });
    if (start < tokens.length) out.push([start, tokens.length]);
    return out;
  }

  for (let seed = 1; seed <= 40; seed += 1) {
    test(`random text ${seed}`, () => {
      const text = randomText(seed, 5 + seed * 3);
      const model = book(text);
      const tokens = referenceTokens(text);
      assert.deepEqual(tokenTriples(model), tokens);
      assert.deepEqual(ranges(model.paragraphs), referenceParagraphs(text, tokens));
      assert.deepEqual(ranges(model.sentences), referenceSentences(tokens));

      // applyBoundary and completeSpokenRange equal the first-match linear search
      const session = new ReaderSession(model);
      for (let offset = -1; offset <= text.length + 1; offset += 1) {
        const hit = model.tokens.findIndex((t) => t.start <= offset && offset < t.end);
        session.seek(0);
        assert.equal(session.applyBoundary(offset), hit >= 0, `offset ${offset}`);
        assert.equal(session.state.token, Math.max(0, hit));
        if (offset >= 0 && offset <= text.length) {
          let next = model.tokens.findIndex((t) => t.start >= offset);
          if (next < 0) next = model.tokens.length - 1;
          session.seek(0);
          session.completeSpokenRange(offset);
          assert.equal(session.state.token, next, `spoken end ${offset}`);
        }
      }

      // given chapter ranges map to tokens as the linear rule says
      for (let a = 0; a < text.length; a += 3) {
        const b = Math.min(text.length, a + 1 + (seed % 7));
        const first = model.tokens.findIndex((t) => t.end > a);
        const inside = model.tokens.filter((t, i) => i >= first && t.start < b).length;
        if (first < 0 || inside === 0) {
          assert.throws(() => book(text, { chapters: [{ title: 'T', start: a, end: b }] }), { message: 'chapter source range contains no readable tokens' });
        } else {
          const [chapter] = book(text, { chapters: [{ title: 'T', start: a, end: b }] }).chapters;
          assert.deepEqual([chapter.start, chapter.end], [first, first + inside]);
        }
      }
    });
  }

  test('interval lookup equals the first-match scan', () => {
    const model = book(Array.from({ length: 60 }, (_, i) => `w${i}.`).join(' '));
    const words = [];
    const sentences = [];
    let t = 0;
    for (let i = 0; i < 60; i += 2) {
      const step = 7 + (i % 3) * 5;
      words.push({ token: i, startMs: t, endMs: t + 7 }); // touching or gapped words
      if (i % 4 === 0) sentences.push({ start: i, end: i + 1, startMs: t, endMs: t + step }); // fills some gaps
      t += step;
    }
    const session = new ReaderSession(model);
    session.setAlignment({ revision: model.revision, words, sentences });
    const scan = (list, ms) => {
      for (const iv of list) {
        if (iv.startMs > ms) return null;
        if (ms < iv.endMs) return iv;
      }
      return null;
    };
    for (let ms = 0; ms < t + 20; ms += 0.5) {
      const before = session.state.token;
      session.setAudioTime(ms);
      const w = scan(words, ms);
      const s = w ? null : scan(sentences, ms);
      const expected = w ? [w.token, 'word'] : s ? [s.start, 'sentence'] : [before, 'none'];
      assert.deepEqual([session.state.token, session.state.grade], expected, `at ${ms} ms`);
    }
  });
});
