import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createOwnScroll, nearestScrollTop } from '../../src/reader/reader-navigation.mjs';

test('the nearest alignment brings the edge out of view to the box, clamped', () => {
  const box = { scrollTop: 500, maxTop: 1000, boxTop: 0, boxBottom: 200 };
  const cases = [
    { name: 'in view', top: 50, bottom: 70, want: 500 },
    { name: 'below', top: 250, bottom: 270, want: 570 },
    { name: 'above', top: -30, bottom: -10, want: 470 },
    { name: 'below, taller than the box', top: 250, bottom: 500, want: 750 },
    { name: 'above, taller than the box', top: -400, bottom: -150, want: 150 },
    { name: 'over both edges', top: -10, bottom: 210, want: 500 },
    { name: 'past the end', top: 2000, bottom: 2020, want: 1000 },
    { name: 'before the start', top: -800, bottom: -780, want: 0 },
  ];
  for (const { name, want, ...span } of cases) assert.equal(nearestScrollTop({ ...box, ...span }), want, name);
});

test('a scroll is the view\'s own only on its way to the target or at it', () => {
  const cases = [
    { name: 'nothing begun', begins: [], tops: [[0, false]] },
    { name: 'on the way, at rest, then elsewhere', begins: [[0, 1040]],
      tops: [[26, true], [624, true], [1040, true], [1040, true], [1041, true], [900, false]] },
    { name: 'the reader scrolls back mid-flight', begins: [[0, 1040]], tops: [[500, true], [300, false]] },
    { name: 'upward', begins: [[900, 100]], tops: [[800, true], [100, true], [1000, false]] },
    { name: 'taken up mid-flight', begins: [[0, 80], [40, 1040]], tops: [[78, true], [20, false]] },
    { name: 'beyond the target', begins: [[0, 1040]], tops: [[1042, false]] },
  ];
  for (const { name, begins, tops } of cases) {
    const own = createOwnScroll();
    for (const [start, target] of begins) own.begin(start, target);
    assert.deepEqual(tops.map(([top]) => own.owns(top)), tops.map(([, want]) => want), name);
  }
  const own = createOwnScroll();
  own.begin(0, 100);
  own.forget();
  assert.equal(own.owns(50), false);
});
