// The reading session's clock: every display frame ticks the session with
// the page's monotonic time, which is what moves Speed along.

/** Starts ticking `session` on `win`'s display frames; answers the stop. */
export function startFrameClock(win, session) {
  const raf = typeof win.requestAnimationFrame === 'function' ? win.requestAnimationFrame.bind(win) : null;
  let stopped = false;
  let frame = null;
  const loop = (now) => {
    if (stopped) return;
    try {
      session.tick(typeof now === 'number' ? now : win.performance.now());
    } catch {
      // a bad clock reading skips one frame
    }
    frame = raf(loop);
  };
  if (raf) frame = raf(loop);
  return () => {
    stopped = true;
    if (frame !== null && typeof win.cancelAnimationFrame === 'function') win.cancelAnimationFrame(frame);
  };
}
