// What the cloud modules share: the checks on values
// that arrive from the network or the native store, and the text a failure
// is reported with.

export function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export function isFilled(value) {
  return typeof value === 'string' && value !== '';
}

// Unlike the rooms' rejection text, anything without a message still says
// what it was, so a failed sync never shows an empty reason.
export function errorText(error) {
  return typeof error?.message === 'string' ? error.message : String(error);
}
