import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MAX_BOX_PX, boxHeightFor, boxScale, coverRange, distanceFromView, drawStart, firstAtOrBelow, isFar, keptRange,
  keyTarget, spacerShift, wordTarget,
} from '../../src/classic/classic-text-range.mjs';

test('a chapter of any length gets a box below the height drawn exactly', () => {
  // About 30 px a line: 8 MiB of text is some 5 M px, 200 MB some 120 M px.
  for (const total of [1000, MAX_BOX_PX, 5e6, 15e6, 120e6, 2e9]) {
    const scale = boxScale(total);
    assert.ok(scale > 0 && scale <= 1, `${total}: scale ${scale}`);
    assert.ok(total * scale <= MAX_BOX_PX, `${total}: box ${total * scale}`);
    if (total <= MAX_BOX_PX) assert.equal(scale, 1, `${total}: not scaled`);
  }
  assert.ok(MAX_BOX_PX <= 6e6, 'within the height a sharp chapter end was seen at');
});

test('a fresh drawing starts at the share of the estimate that the offset has of the box', () => {
  // The box (2 M px) is shorter than the scaled estimate (3 M px): half-way
  // down the box is half-way down the text.
  const total = 6e6;
  const scale = boxScale(total, 3e6);
  const start = drawStart(1e6, 800, 2e6, total, scale);
  assert.equal(start.estimate, 3e6);
  // The upper spacer puts that block's start where the view is.
  assert.equal(start.spacer(3e6), 1e6);
  // A box no taller than the view: the offset is the estimate.
  assert.equal(drawStart(100, 800, 700, 1e5, 1).estimate, 100);
});

test('the kept blocks meet the kept range, at least one', () => {
  const tops = [0, 100, 200, 300, 400]; // four blocks drawn at 1000
  for (const [lo, hi, kept] of [
    [0, 5000, { first: 0, end: 4 }],
    [1150, 1250, { first: 1, end: 3 }],
    [1301, 5000, { first: 3, end: 4 }],
    [9000, 9999, { first: 3, end: 4 }],
    [0, 10, { first: 0, end: 1 }],
  ]) assert.deepEqual(keptRange(tops, 1000, lo, hi), kept, `${lo}…${hi}`);
});

test('the view against the drawn part: distances, far and the range to cover', () => {
  assert.deepEqual(coverRange(1000, 800, 1.5), { lo: -200, hi: 3000 });
  for (const [start, end, d] of [[0, 900, 100], [1000, 1100, 0], [900, 2000, 0], [1900, 2000, 100]]) {
    assert.equal(distanceFromView(start, end, 1000, 800), d, `${start}…${end}`);
  }
  const range = { lo: 0, hi: 3000 };
  assert.equal(isFar(3000, 500, range, 1600), false);
  assert.equal(isFar(4601, 500, range, 1600), true);
  assert.equal(isFar(-2200, 500, range, 1600), true);
});

test('the upper spacer is set right at the first block and never stays below zero', () => {
  assert.equal(spacerShift(0, 37, 0, 1), -37);
  assert.equal(spacerShift(0, 0, 0, 1), 0);
  assert.equal(spacerShift(4, -20, 1000, 0.5), 520);
  assert.equal(spacerShift(4, 300, 1000, 0.5), 0);
});

test('the box holds its height while the drawn text fits, and ends with the last block', () => {
  assert.equal(boxHeightFor(5000, -1, false, 10000, 1), 15000);
  assert.equal(boxHeightFor(5000, 15000, false, 8000, 1), 15000, 'held');
  assert.equal(boxHeightFor(15500, 15000, false, 100, 0.5), 15550, 'outgrown');
  assert.equal(boxHeightFor(7000, 15000, true, 0, 1), 7000, 'ends at the chapter end');
});

test('a word is centred within the box', () => {
  assert.equal(wordTarget(5000, 30, 800, 1e5), 4615);
  assert.equal(wordTarget(100, 30, 800, 1e5), 0);
  assert.equal(wordTarget(99900, 30, 800, 1e5), 99200);
});

test('the first word top at or below a line', () => {
  const tops = [10, 10, 40, 40, 70];
  for (const [y, at] of [[0, 0], [10, 0], [11, 2], [40, 2], [71, 5]]) assert.equal(firstAtOrBelow(tops, y), at, `${y}`);
  assert.equal(firstAtOrBelow([], 5), 0);
});

test('quick key presses add up to their whole distance, within the box', () => {
  // Five presses of 540 px, each before the last one's scroll has ended.
  let heading = null;
  let y = 1000;
  for (let i = 0; i < 5; i += 1) {
    heading = keyTarget(y, heading, 540, 1e6);
    y += 100; // got only part of the way
  }
  assert.equal(heading, 1000 + 5 * 540);
  assert.equal(keyTarget(300, null, -540, 1e6), 0);
  assert.equal(keyTarget(999800, 999900, 540, 1e6), 1e6);
});
