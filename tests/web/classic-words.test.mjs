import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BLOCK_WORDS, FIRST_PIECE, LAST_PIECE, PIECE, chapterWordList, countWords } from '../../src/classic/classic-words.mjs';
import { splitWords } from '../../src/classic/classic-reading.mjs';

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

test('blocks hold whole paragraphs; a long paragraph is cut into pieces of its own', () => {
  const run = (n, prefix) => Array.from({ length: n }, (_, i) => `${prefix}${i}`).join(' ');
  const paragraphs = [run(300, 'a'), '', run(3 * BLOCK_WORDS + 5, 'b'), run(10, 'c'), run(10, 'd')];
  const words = paragraphs.flatMap(splitWords);
  const list = chapterWordList({ paragraphs });
  assert.equal(list.length, words.length);
  const blocks = Array.from({ length: list.blockCount }, (_, b) => list.block(b));
  assert.deepEqual(blocks.map((b) => [b.first, b.words.length, b.flags]), [
    [0, 300, 0],
    [300, BLOCK_WORDS, PIECE | FIRST_PIECE],
    [300 + BLOCK_WORDS, BLOCK_WORDS, PIECE],
    [300 + 2 * BLOCK_WORDS, BLOCK_WORDS, PIECE],
    [300 + 3 * BLOCK_WORDS, 5, PIECE | LAST_PIECE],
    [300 + 3 * BLOCK_WORDS + 5, 20, 0],
  ]);
  assert.deepEqual(blocks.flatMap((b) => b.words), words);
  assert.deepEqual([...blocks[5].paragraphs].filter((p, i, all) => all.indexOf(p) === i), [3, 4]);
  for (const [word, block] of [[0, 0], [299, 0], [300, 1], [300 + BLOCK_WORDS, 2], [words.length - 1, 5]]) {
    assert.equal(list.blockOf(word), block, `word ${word}`);
  }
  assert.deepEqual([list.at(299), list.at(300)], ['a299', 'b0']);
  assert.deepEqual(list.slice(298, 302), ['a298', 'a299', 'b0', 'b1']);
  // The shapes add up to the paragraphs' lengths.
  const shapes = Array.from({ length: list.blockCount }, (_, b) => list.blockShape(b));
  assert.deepEqual(shapes[0].paragraphs, [paragraphs[0].length]);
  assert.equal(shapes.slice(1, 5).reduce((n, s) => n + s.chars, 0), paragraphs[2].length);
  assert.deepEqual(shapes.map((s) => s.ends), [true, false, false, false, true, true]);
  assert.deepEqual(shapes[5].paragraphs, [paragraphs[3].length, paragraphs[4].length]);
});

test('a chapter without paragraphs or words is an empty list', () => {
  for (const chapter of [null, {}, { paragraphs: [] }, { paragraphs: ['', ' \u2014 '] }]) {
    const list = chapterWordList(chapter);
    assert.deepEqual([list.length, list.blockCount, list.slice(0)], [0, 0, []]);
  }
});
