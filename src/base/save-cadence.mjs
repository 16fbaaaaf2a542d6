// The cadence both readers save a playing book's position at: at most once
// in PLAYING_SAVE_INTERVAL_MS, measured from the last save, so a position
// that moves with every word does not write the store several times a second.

export const PLAYING_SAVE_INTERVAL_MS = 5000;

/** How long a save asked at `now` while playing still waits after one at `lastSaveAt` (0: it goes). */
export function playingSaveWait(now, lastSaveAt) {
  return Math.max(0, lastSaveAt + PLAYING_SAVE_INTERVAL_MS - now);
}
