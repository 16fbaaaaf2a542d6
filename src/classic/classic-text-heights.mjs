// Heights of a chapter's blocks in the reader's text box: measured for the
// blocks that were drawn, estimated for the others from their paragraph
// lengths, with prefix sums (a Fenwick tree) to find the block at an offset.
// No DOM here: the page text measures and passes the numbers in.

/**
 * `list` answers blockCount and blockShape(b); `metrics` is {lineHeight, gap,
 * charsPerLine}: a line's height, the space after a paragraph, and how many
 * code units fill a line.
 */
export function createHeights(list, metrics) {
  const n = list.blockCount;
  const heights = new Float64Array(n);
  const measured = new Uint8Array(n);
  const tree = new Float64Array(n + 1);
  let total = 0;
  let m = { ...metrics };

  function estimate(b) {
    const shape = list.blockShape(b);
    const perLine = Math.max(1, m.charsPerLine);
    let lines = 0;
    for (const length of shape.paragraphs) lines += Math.max(1, Math.ceil(length / perLine));
    const gaps = shape.ends ? shape.paragraphs.length : shape.paragraphs.length - 1;
    return lines * m.lineHeight + Math.max(0, gaps) * m.gap;
  }

  function rebuild() {
    tree.fill(0);
    total = 0;
    for (let b = 0; b < n; b += 1) {
      if (!measured[b]) heights[b] = estimate(b);
      total += heights[b];
      tree[b + 1] += heights[b];
      const parent = b + 1 + ((b + 1) & -(b + 1));
      if (parent <= n) tree[parent] += tree[b + 1];
    }
  }

  function add(b, delta) {
    total += delta;
    for (let i = b + 1; i <= n; i += i & -i) tree[i] += delta;
  }

  /** Sum of the heights of blocks 0 … b − 1. */
  function prefix(b) {
    let sum = 0;
    for (let i = Math.min(Math.max(0, b), n); i > 0; i -= i & -i) sum += tree[i];
    return sum;
  }

  rebuild();

  return {
    get count() {
      return n;
    },
    get total() {
      return total;
    },
    get metrics() {
      return { ...m };
    },
    height: (b) => heights[b],
    isMeasured: (b) => measured[b] === 1,
    prefix,
    /** Height of blocks b … end. */
    rest: (b) => Math.max(0, total - prefix(b)),
    /** The block that covers offset y (the first or last outside the text). */
    find(y) {
      if (n === 0) return 0;
      let at = 0;
      let left = y;
      for (let step = 1 << Math.floor(Math.log2(n)); step > 0; step >>= 1) {
        if (at + step <= n && tree[at + step] <= left) {
          at += step;
          left -= tree[at];
        }
      }
      return Math.min(at, n - 1);
    },
    /** A drawn block's height as laid out. */
    measure(b, h) {
      if (b < 0 || b >= n || !(h >= 0)) return;
      measured[b] = 1;
      if (h !== heights[b]) {
        const delta = h - heights[b];
        heights[b] = h;
        add(b, delta);
      }
    },
    /** New metrics; `forget` drops what was measured (the width changed). */
    setMetrics(next, { forget = false } = {}) {
      m = { ...m, ...next };
      if (forget) measured.fill(0);
      rebuild();
    },
  };
}
