// Checks on values that arrive from the network, the native side or a page's
// options.

export function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export function isFilled(value) {
  return typeof value === 'string' && value !== '';
}
