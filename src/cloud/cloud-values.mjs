// What the cloud modules share: the checks on values
// that arrive from the network or the native store.

export function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export function isFilled(value) {
  return typeof value === 'string' && value !== '';
}
