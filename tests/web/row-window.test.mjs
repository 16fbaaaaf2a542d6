import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRowHeights, medianOf, placeOf, rowsBetween } from '../../src/lists/row-window.mjs';

// The same answers by walking every row.
function walk(list, estimate) {
  const h = (i) => list[i] ?? estimate;
  const offsetOf = (i) => { let y = 0; for (let k = 0; k < i; k += 1) y += h(k); return y; };
  const indexAt = (y) => { let k = 0; let top = 0; while (k < list.length - 1 && top + h(k) <= y) { top += h(k); k += 1; } return k; };
  return { offsetOf, indexAt };
}

test('offsets and the row at an offset match a walk over the rows, as heights are measured and the estimate moves', () => {
  for (const count of [1, 2, 7, 64, 1000]) {
    const heights = createRowHeights(count, 72);
    const list = new Array(count).fill(undefined);
    let seed = count;
    const next = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
    for (let round = 0; round < 4; round += 1) {
      for (let k = 0; k < count / 3; k += 1) {
        const i = next(count);
        list[i] = 20 + next(200);
        heights.set(i, list[i]);
      }
      if (round === 2) heights.estimate = 50;
      const ref = walk(list, heights.estimate);
      for (const i of [0, 1, count >> 1, count - 1, count]) assert.equal(heights.offsetOf(i), ref.offsetOf(i), `offset ${i} of ${count}`);
      const total = heights.total();
      for (const y of [-5, 0, 1, total / 3, total / 2, total - 1, total, total + 100]) {
        assert.equal(heights.indexAt(y), ref.indexAt(y), `row at ${y} of ${count}`);
      }
    }
  }
});

test('a row at an exact boundary is the one that starts there; an unchanged height reports no change', () => {
  const heights = createRowHeights(4, 10);
  assert.equal(heights.set(1, 30), true);
  assert.equal(heights.set(1, 30), false);
  assert.deepEqual([0, 9.9, 10, 39.9, 40, 49.9, 50, 60].map((y) => heights.indexAt(y)), [0, 0, 1, 1, 2, 2, 3, 3]);
  assert.equal(createRowHeights(0, 10).indexAt(5), 0);
});

test('rows between two offsets, and the place of a view', () => {
  const heights = createRowHeights(100, 10);
  for (const [top, bottom, expected] of [
    [0, 25, [0, 3]],
    [-50, 5, [0, 1]],
    [-50, -10, [0, 0]],
    [995, 2000, [99, 100]],
    [30, 30, [0, 0]],
  ]) assert.deepEqual(rowsBetween(heights, top, bottom), expected, `${top}…${bottom}`);
  assert.deepEqual(placeOf(heights, 125), { index: 12, offset: -5 });
  assert.deepEqual(placeOf(heights, 125, 20), { index: 10, offset: -5 });
  assert.equal(placeOf(createRowHeights(0, 10), 0), null);
});

test('the estimate is the median, so one very tall row does not stretch the others', () => {
  assert.equal(medianOf([72, 72, 96, 216881, 72]), 72);
  assert.ok(Number.isNaN(medianOf([])));
});
