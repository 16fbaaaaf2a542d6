// The arithmetic of the reader's text box (classic-page-text.mjs), over plain
// numbers: block tops and heights, the scroll offset and the view's height.
// No DOM here, so node tests it.

// WebKit draws a box exactly only while its offsets are small enough for
// single-precision floats to keep a fraction of a pixel: near 15 M px a
// chapter's end is drawn smeared, at 6 M px it is still sharp. A longer
// chapter's undrawn part is scaled down so the box stays below this.
export const MAX_BOX_PX = 4e6;

/** The factor the undrawn part of a chapter of estimated height `total` is drawn at. */
export const boxScale = (total, max = MAX_BOX_PX) => (total > max ? max / total : 1);

/** The part of the box to draw for a view at offset `y` of height `h`, `ahead` screens on each side. */
export const coverRange = (y, h, ahead) => ({ lo: y - ahead * h, hi: y + (1 + ahead) * h });

/** Whether the drawn part [top, top + height) lies more than `far` px outside [lo, hi). */
export const isFar = (top, height, { lo, hi }, far) => top > hi + far || top + height < lo - far;

/** How far block [start, end) lies from the view [y, y + h): 0 when they meet. */
export function distanceFromView(start, end, y, h) {
  if (end < y) return y - end;
  if (start > y + h) return start - y - h;
  return 0;
}

/**
 * The drawn blocks to keep, given their `tops` (relative to the first drawn
 * one, the drawn end last) placed at `top` in the box: indexes [first, end)
 * into the drawn ones, those that meet [keepLo, keepHi], never fewer than one.
 */
export function keptRange(tops, top, keepLo, keepHi) {
  const n = tops.length - 1;
  let first = 0;
  while (first < n - 1 && top + tops[first + 1] < keepLo) first += 1;
  let end = n;
  while (end > first + 1 && top + tops[end - 1] > keepHi) end -= 1;
  return { first, end };
}

/**
 * Where a fresh drawing for a view at `y` starts: the box's share at `y` is
 * the estimate's share (the box's height `boxHeight` may differ from the
 * estimate `total` × `scale`). Answers the offset into the unscaled estimate
 * and the upper spacer for a block that starts at `prefix` of it.
 */
export function drawStart(y, h, boxHeight, total, scale) {
  const at = boxHeight > h ? (y * scale * total) / boxHeight : y;
  return { estimate: at / scale, spacer: (prefix) => scale * prefix + (y - at) };
}

/**
 * The correction of the upper spacer `top` above the drawn blocks from
 * `from` on: zero at the chapter's first block, never below zero.
 * `prefix` is the estimated height above `from`.
 */
export function spacerShift(from, top, prefix, scale) {
  if (from === 0 && top !== 0) return -top;
  if (top < 0) return scale * prefix - top;
  return 0;
}

/**
 * The box's scroll height with the drawn text ending at `end`: the end when
 * the chapter's last block is drawn; else the height it holds (`held`, −1
 * for none) while the drawn text fits in it, or the end and the scaled
 * estimate of what follows (`rest`).
 */
export function boxHeightFor(end, held, allDrawn, rest, scale) {
  if (allDrawn) return end;
  if (held < end + 1) return end + scale * rest;
  return held;
}

/**
 * The scroll offset that centres a word placed at `at` of height `height`
 * in a view of `h`, within the box of `scrollHeight`.
 */
export const wordTarget = (at, height, h, scrollHeight) => Math.max(0, Math.min(at + height / 2 - h / 2, scrollHeight - h));

/** Whether [top, bottom) meets the view [viewTop, viewBottom). */
export const meets = (top, bottom, viewTop, viewBottom) => bottom > viewTop && top < viewBottom;

/** Index of the first of the ascending `tops` at or below `y` (their count when none). */
export function firstAtOrBelow(tops, y) {
  let lo = 0;
  let hi = tops.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (tops[mid] < y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * Where a key scroll of `delta` heads: from the target of the key scrolls
 * still under way (`pending`, null for none), else from the offset `y`;
 * within 0 … `max`. Several quick presses so add up to their whole distance.
 */
export const keyTarget = (y, pending, delta, max) => Math.max(0, Math.min((pending ?? y) + delta, max));
