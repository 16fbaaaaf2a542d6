import { test } from 'node:test';
import assert from 'node:assert/strict';
import { columnCount, shelfWindow } from '../../src/lists/shelf-window.mjs';

test('columns from a resolved grid template', () => {
  assert.equal(columnCount('184px 184px 184px'), 3);
  assert.equal(columnCount(' 200.5px '), 1);
  assert.equal(columnCount('none'), 1);
  assert.equal(columnCount(''), 1);
});

// 100 cards, 4 to a row (25 rows), rows 300 px high with a 28 px gap.
const base = { count: 100, columns: 4, pitch: 328, gap: 28 };

test('the rows in view plus the margin are drawn; the space around them keeps the full height', () => {
  const cases = [
    // [top, bottom, margin] -> [first, end, seenFirst, seenEnd]; nothing seen is [0, 0]
    [[0, 700, 0], [0, 12, 0, 12]],
    [[0, 700, 400], [0, 16, 0, 12]],
    [[1000, 1700, 0], [12, 24, 12, 24]],
    [[1000, 1700, 500], [4, 28, 12, 24]],
    // the gap between rows is not a row in view
    [[300, 320, 0], [0, 4, 0, 0]],
    [[7900, 8500, 0], [96, 100, 96, 100]],
  ];
  const full = 25 * 328 - 28;
  for (const [[top, bottom, margin], [first, end, seenFirst, seenEnd]] of cases) {
    const w = shelfWindow({ ...base, top, bottom, margin });
    const seen = w.seenEnd > w.seenFirst ? [w.seenFirst, w.seenEnd] : [0, 0];
    assert.deepEqual([w.first, w.end, ...seen], [first, end, seenFirst, seenEnd], `${top}..${bottom}`);
    const drawnRows = Math.ceil((w.end - w.first) / 4);
    assert.equal(w.before + drawnRows * 328 - 28 + w.after, full);
    assert.equal(w.before, (w.first / 4) * 328);
  }
});

test('a last row that is not full, a shelf out of sight and an unmeasured one', () => {
  const w = shelfWindow({ ...base, count: 98, top: 7900, bottom: 9000 });
  assert.deepEqual([w.first, w.end, w.after], [96, 98, 0]);
  // Scrolled past the shelf's end (the list just got shorter): the last row stays drawn.
  const past = shelfWindow({ ...base, count: 8, top: 5000, bottom: 5700 });
  assert.deepEqual([past.first, past.end, past.seenEnd - past.seenFirst], [4, 8, 0]);
  // Above the shelf (the page scrolls and the shelf is below the window).
  const below = shelfWindow({ ...base, top: -2000, bottom: -1000, margin: 0 });
  assert.deepEqual([below.first, below.end, below.seenEnd - below.seenFirst], [0, 4, 0]);
  assert.deepEqual(shelfWindow({ ...base, count: 0, top: 0, bottom: 900 }), { first: 0, end: 0, before: 0, after: 0, seenFirst: 0, seenEnd: 0 });
  assert.equal(shelfWindow({ ...base, pitch: 0, top: 0, bottom: 900 }).end, 0);
});
