// Page-side waits, in Chromium and in the real window alike, for a view to
// stop moving: an offset once it has held for ten frames.

/**
 * An expression resolving with `offset` (an expression, read once now and
 * then every frame) once it has read the same for ten frames; `setup` runs
 * first, once.
 */
export const offsetAtRest = (offset, setup = '') => `new Promise((resolve) => {
  ${setup}
  let last = NaN, still = 0;
  const check = () => {
    const now = ${offset};
    if (now === last) still += 1; else { last = now; still = 0; }
    if (still >= 10) resolve(now); else requestAnimationFrame(check);
  };
  check();
})`;

// The modern shelf's offset: its own box's when it scrolls, else the page's.
export const SHELF_REST = offsetAtRest("(document.querySelector('.shelf-bay')?.scrollTop ?? 0) + scrollY");
