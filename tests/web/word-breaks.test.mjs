import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WORD_BREAK, breakLength, isSpace, nextDash, splitWords } from '../../src/base/word-breaks.mjs';

test('white space is what a regular expression\'s \\s matches, for every code unit', () => {
  for (let c = 0; c <= 0xffff; c += 1) {
    assert.equal(isSpace(c), /\s/.test(String.fromCharCode(c)), `U+${c.toString(16)}`);
  }
  assert.equal(isSpace(NaN), false, 'past the end');
});

// The words the code-unit form finds, cut by breakLength alone.
function wordsByBreaks(text) {
  const words = [];
  let start = 0;
  for (let i = 0; i < text.length;) {
    const length = breakLength(text, i);
    if (length === 0) {
      i += 1;
      continue;
    }
    if (i > start) words.push(text.slice(start, i));
    i += length;
    start = i;
  }
  if (start < text.length) words.push(text.slice(start));
  return words;
}

test('words break at white space runs, em dashes and "--"; the fast form agrees with the pattern', () => {
  for (const [text, words] of [
    ['one—two', ['one', 'two']],
    ['one--two', ['one', 'two']],
    ['one---two', ['one', '-two']],
    ['one----two', ['one', 'two']],
    ['a - b', ['a', '-', 'b']],
    ['-', ['-']],
    ['--', []],
    ['  Hello,\u00a0world!\t\n', ['Hello,', 'world!']],
    ['x — y', ['x', 'y']],
    ['a\u2013b', ['a\u2013b']],
    ['', []],
  ]) {
    assert.deepEqual(splitWords(text), words, text);
    assert.deepEqual(wordsByBreaks(text), words, text);
  }
  // Random texts over the characters the rule looks at.
  const alphabet = ['a', 'b', '-', '\u2014', ' ', '\n', '\u00a0', '\u2013', '\ufeff'];
  let seed = 7;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  for (let n = 0; n < 2000; n += 1) {
    let text = '';
    for (let k = Math.floor(random() * 12); k > 0; k -= 1) text += alphabet[Math.floor(random() * alphabet.length)];
    assert.deepEqual(wordsByBreaks(text), text.split(WORD_BREAK).filter((w) => w !== ''), JSON.stringify(text));
  }
});

test('a "--" cut off by the stretch\'s end is no break', () => {
  assert.equal(breakLength('a--b', 1), 2);
  assert.equal(breakLength('a--b', 1, 2), 0);
  assert.equal(breakLength('a\u2014b', 1, 2), 1);
  assert.equal(breakLength('a b', 0), 0);
});

test('the next dash is the nearer of an em dash and "--"', () => {
  for (const [text, from, at] of [
    ['a--b—c', 0, 1],
    ['a—b--c', 0, 1],
    ['a—b--c', 2, 3],
    ['a-b-c', 0, -1],
    ['---', 1, 1],
    ['', 0, -1],
  ]) assert.equal(nextDash(text, from), at, `${text} from ${from}`);
});
