import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BLOCK_WORDS, chapterWordList, countWords } from '../../src/classic-words.mjs';
import { splitWords } from '../../src/classic-reading.mjs';

const all = (list) => list.slice(0, list.length);

test('the scanned list answers the words of splitting every paragraph', () => {
  for (const paragraphs of [
    ['One\u2014two three--four five', 'six seven'],
    ['one---two', 'a - b', '  Hello,\u00a0world!\t\n', 'x \u2014 y'],
    ['', '   ', '--', '\u2014'],
    ['a-\u2014b c\u3000d\ufeffe\u200bf'],
    ['😀 emoji--😁'],
  ]) {
    const list = chapterWordList({ paragraphs });
    assert.deepEqual(all(list), paragraphs.flatMap(splitWords), JSON.stringify(paragraphs));
    for (const p of paragraphs) assert.equal(countWords(p), splitWords(p).length, JSON.stringify(p));
  }
  // Random paragraphs over the separators and their near misses.
  const pieces = ['a', 'b', '-', '-', '\u2014', ' ', '\n', '\u00a0', '\u2029', 'x', '😀', '\ufeff', '\u200b', '\u2013'];
  let seed = 7;
  const next = (n) => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return seed % n;
  };
  for (let t = 0; t < 2000; t += 1) {
    const paragraphs = Array.from({ length: next(5) }, () => Array.from({ length: next(40) }, () => pieces[next(pieces.length)]).join(''));
    assert.deepEqual(all(chapterWordList({ paragraphs })), paragraphs.flatMap(splitWords), JSON.stringify(paragraphs));
  }
});

test('blocks cut across paragraphs, and a paragraph longer than a block', () => {
  const paragraphs = [
    Array.from({ length: 300 }, (_, i) => `a${i}`).join(' '),
    '',
    Array.from({ length: 3 * BLOCK_WORDS + 5 }, (_, i) => `b${i}`).join(' '),
  ];
  const words = paragraphs.flatMap(splitWords);
  const list = chapterWordList({ paragraphs });
  assert.equal(list.length, words.length);
  assert.equal(list.blockCount, Math.ceil(words.length / BLOCK_WORDS));
  const second = list.block(1);
  assert.equal(second.first, BLOCK_WORDS);
  assert.deepEqual(second.words, words.slice(BLOCK_WORDS, 2 * BLOCK_WORDS));
  assert.deepEqual([second.paragraphs[0], second.paragraphs.at(-1)], [0, 2]);
  const last = list.block(list.blockCount - 1);
  assert.equal(last.words.at(-1), words.at(-1));
  assert.deepEqual([list.at(299), list.at(300)], ['a299', 'b0']);
  assert.deepEqual(list.slice(298, 302), ['a298', 'a299', 'b0', 'b1']);
});

test('a chapter without paragraphs or words is an empty list', () => {
  for (const chapter of [null, {}, { paragraphs: [] }, { paragraphs: ['', ' \u2014 '] }]) {
    const list = chapterWordList(chapter);
    assert.deepEqual([list.length, list.blockCount, list.slice(0)], [0, 0, []]);
  }
});
