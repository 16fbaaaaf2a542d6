// A clock for node tests: time moves only when the test says, and timers
// set on it run in time order as it moves.
export function fakeClock(start = 1000) {
  let time = start;
  let next = 1;
  const timers = new Map();
  return {
    now: () => time,
    setTimer(fn, ms) {
      const id = next;
      next += 1;
      timers.set(id, { at: time + Math.max(0, ms), fn });
      return id;
    },
    clearTimer(id) {
      timers.delete(id);
    },
    get pending() {
      return timers.size;
    },
    /** Moves the time on by `ms`, running every timer due on the way. */
    advance(ms) {
      const end = time + ms;
      for (;;) {
        let due = null;
        for (const [id, t] of timers) if (t.at <= end && (due === null || t.at < due[1].at)) due = [id, t];
        if (!due) break;
        timers.delete(due[0]);
        time = due[1].at;
        due[1].fn();
      }
      time = end;
    },
  };
}
