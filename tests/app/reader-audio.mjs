// The reader's audio element as the real window's checks read it.

// Page-side: the element's state.
export const AUDIO = `(() => {
  const a = document.querySelector('#reader-audio');
  return {
    src: Boolean(a.currentSrc), hidden: a.hidden, readyState: a.readyState, paused: a.paused, muted: a.muted,
    seeking: a.seeking, played: a.played.length, time: a.currentTime, duration: a.duration, rate: a.playbackRate,
  };
})()`;

/**
 * Whether a read of AUDIO is a chapter ready for a press: GStreamer has its
 * first data and the page's muted start (a moment played, paused and sought
 * back, so the control is live) is over; a press in that moment is not the
 * reader's.
 */
export const audioReady = (a) => a.src && !a.hidden && a.readyState >= 2 && a.played > 0 && a.paused && !a.muted && !a.seeking;
