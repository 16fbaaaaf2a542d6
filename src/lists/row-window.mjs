// The arithmetic of a windowed list whose rows are drawn only near the view:
// the heights of rows measured once drawn, an estimate for the others, and
// which rows meet a stretch of the list. No DOM here, so node tests it, and
// any list of rows of varying height can share it.

/**
 * Heights of `count` rows: measured ones as set, the others at the estimate.
 * Offsets and the row at an offset cost O(log count) (two Fenwick trees: the
 * measured heights and the number of measured rows), so a list of 100,000
 * rows answers a scroll without walking it.
 */
export function createRowHeights(count, estimate) {
  const n = Math.max(0, count | 0);
  const measuredSum = new Float64Array(n + 1);
  const measuredCount = new Float64Array(n + 1);
  const own = new Float64Array(n).fill(NaN);
  let guess = estimate;
  let top = 1;
  while (top * 2 <= n) top *= 2;

  const add = (tree, i, v) => {
    for (let k = i + 1; k <= n; k += k & -k) tree[k] += v;
  };
  const prefix = (tree, i) => {
    let s = 0;
    for (let k = i; k > 0; k -= k & -k) s += tree[k];
    return s;
  };

  const heights = {
    count: n,
    get estimate() {
      return guess;
    },
    set estimate(value) {
      guess = value;
    },
    /** Whether row i has a measured height. */
    has: (i) => !Number.isNaN(own[i]),
    /** Row i's measured height, else the estimate. */
    height: (i) => (Number.isNaN(own[i]) ? guess : own[i]),
    /** Records row i's measured height; answers whether it changed. */
    set(i, h) {
      if (i < 0 || i >= n || !(h >= 0)) return false;
      const old = own[i];
      if (old === h) return false;
      if (Number.isNaN(old)) add(measuredCount, i, 1);
      else add(measuredSum, i, -old);
      add(measuredSum, i, h);
      own[i] = h;
      return true;
    },
    /** The top of row i: the heights of rows 0 … i − 1. */
    offsetOf(i) {
      const k = Math.max(0, Math.min(n, i));
      return prefix(measuredSum, k) + (k - prefix(measuredCount, k)) * guess;
    },
    /** The height of every row. */
    total: () => heights.offsetOf(n),
    /** The row whose span holds offset y: 0 above the list, count − 1 below it. */
    indexAt(y) {
      if (n === 0) return 0;
      // Fenwick descent over both trees at once: a node of span `step` holds
      // its measured heights plus its unmeasured rows at the estimate.
      let pos = 0;
      let rest = y;
      for (let step = top; step > 0; step >>= 1) {
        const next = pos + step;
        if (next > n) continue;
        const span = measuredSum[next] + (step - measuredCount[next]) * guess;
        if (span <= rest) {
          pos = next;
          rest -= span;
        }
      }
      return Math.min(n - 1, pos);
    },
  };
  return heights;
}

/** The rows [from, to) that meet the stretch [top, bottom) of the list. */
export function rowsBetween(heights, top, bottom) {
  if (heights.count === 0 || bottom <= top) return [0, 0];
  const from = heights.indexAt(Math.max(0, top));
  const to = bottom <= 0 ? from : heights.indexAt(bottom) + 1;
  return [from, Math.max(from, Math.min(heights.count, to))];
}

/** Whether [from, to) lies within [first, last). */
export const covers = (first, last, from, to) => from >= first && to <= last;

/**
 * The place of a list's view, kept as a row and how far its top lies from
 * the view's top: a row stays the same after rows above it are measured or
 * the window is resized, where a pixel offset does not.
 */
export function placeOf(heights, viewTop, shift = 0) {
  if (heights.count === 0) return null;
  const y = viewTop - shift;
  const index = heights.indexAt(y);
  return { index, offset: heights.offsetOf(index) - y };
}

/** The median of some heights (one very tall row must not stretch all the others). */
export function medianOf(values) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}
