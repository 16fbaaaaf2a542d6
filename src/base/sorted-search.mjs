// Binary searches over lists sorted by a key.

/** First index in [0, list.length] whose key(list[i]) > value (keys sorted). */
export function firstAbove(list, value, key) {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (key(list[mid]) > value) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** First index in [0, list.length] whose key(list[i]) >= value (keys sorted). */
export function firstAtLeast(list, value, key) {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (key(list[mid]) >= value) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** Index of the first entry whose key(list[i]) === value (keys sorted), or -1. */
export function indexOfKey(list, value, key) {
  const at = firstAtLeast(list, value, key);
  return at < list.length && key(list[at]) === value ? at : -1;
}
