import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHeights } from '../../src/classic/classic-text-heights.mjs';

// Blocks of whole paragraphs of the given lengths.
const listOf = (blocks) => ({
  blockCount: blocks.length,
  blockShape: (b) => ({ chars: blocks[b].reduce((a, c) => a + c, 0), paragraphs: blocks[b], ends: true }),
});
const METRICS = { lineHeight: 30, gap: 18, charsPerLine: 80 };

test('estimates count whole lines per paragraph and a gap after each', () => {
  const h = createHeights(listOf([[80], [81, 1], [160, 0]]), METRICS);
  assert.deepEqual([0, 1, 2].map((b) => h.height(b)), [30 + 18, 60 + 30 + 36, 60 + 30 + 36]);
  assert.equal(h.total, 48 + 126 + 126);
});

test('prefix sums and the block at an offset follow measured heights', () => {
  const h = createHeights(listOf(Array.from({ length: 1000 }, () => [80])), METRICS);
  assert.equal(h.prefix(10), 480);
  assert.deepEqual([0, 47.9, 48, 480, 1e9, -5].map((y) => h.find(y)), [0, 0, 1, 10, 999, 0]);
  h.measure(3, 100);
  assert.equal(h.prefix(10), 480 + 52);
  assert.equal(h.total, 48 * 1000 + 52);
  assert.equal(h.rest(999), 48);
  assert.equal(h.find(48 * 3 + 99), 3);
  assert.equal(h.find(48 * 3 + 100), 4);
  // New metrics re-estimate what was not measured; forgetting re-estimates all.
  h.setMetrics({ charsPerLine: 40 });
  assert.deepEqual([h.height(3), h.height(4)], [100, 60 + 18]);
  h.setMetrics({}, { forget: true });
  assert.equal(h.height(3), 78);
  assert.equal(h.isMeasured(3), false);
});

test('an empty chapter has no height', () => {
  const h = createHeights(listOf([]), METRICS);
  assert.deepEqual([h.total, h.find(100), h.prefix(3)], [0, 0, 0]);
});
