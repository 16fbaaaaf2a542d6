import { test } from 'node:test';
import assert from 'node:assert/strict';
import { revealTop } from '../../src/reader/contents-rail.mjs';

// 1,000 rows 44 px high, 48 px apart, in a view 368 px high; a row centred
// in it starts (368 - 44) / 2 = 162 px below the view's top.
const base = { pitch: 48, height: 44, view: 368, total: 1000 * 48 - 4 };

test('the scroll offset that shows a row: unchanged when it is whole in view, else centred and clamped', () => {
  const cases = [
    // [index, top] -> top
    [[0, 0], 0],
    [[6, 0], 0],
    [[7, 0], 7 * 48 - 162], // 336..380 is cut by the bottom edge at 368
    [[500, 0], 500 * 48 - 162],
    [[500, 500 * 48], 500 * 48],
    [[500, 500 * 48 + 1], 500 * 48 - 162], // its top edge is above the view
    [[1, 9000], 0], // near the start, clamped to it
    [[999, 0], 1000 * 48 - 4 - 368], // near the end, clamped to it
    [[2, 0, 5 * 48 - 4], 0], // a list shorter than its view
  ];
  for (const [[index, top, total = base.total], want] of cases) {
    assert.equal(revealTop({ ...base, index, top, total }), want, `row ${index} from ${top}`);
  }
});
