// The gaps between a page's frames while something moves it, recorded in the
// page: the same recorder for the benchmarks and the real window's checks,
// in Chromium (Playwright) and in WebKitGTK (the inspector).

/**
 * Page-side: records the gap between each frame and the one before, the
 * first frame only setting the clock; answers a function that stops the
 * recording and answers the gaps. `each(t)` runs first in every frame seen;
 * `frame` asks for the next one (a page that wraps requestAnimationFrame
 * passes the plain one, so the recorder stays out of what it wraps).
 */
export function recordFrameGaps({ each = () => {}, frame = window.requestAnimationFrame.bind(window) } = {}) {
  const gaps = [];
  let last = 0;
  let on = true;
  const tick = (t) => {
    each(t);
    gaps.push(t - last);
    last = t;
    if (on) frame(tick);
  };
  frame((t) => {
    each(t);
    last = t;
    frame(tick);
  });
  return () => {
    on = false;
    return gaps;
  };
}

// Page-side expressions: make window.__recordFrameGaps the recorder; start
// one recording; stop it, answering its gaps.
export const FRAME_RECORDER = `(window.__recordFrameGaps = ${recordFrameGaps}, true)`;
export const FRAMES_START = `(window.__stopFrames = (${recordFrameGaps})(), true)`;
export const FRAMES_STOP = '(window.__stopFrames())';
