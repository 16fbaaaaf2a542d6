// The text a failure is shown with. A command rejects with a plain string,
// which is its own message; anything else shows its message, and a value
// without one still says what it was.

function hasMessage(error) {
  return error !== null && typeof error === 'object' && typeof error.message === 'string';
}

function textOf(value) {
  try {
    return String(value);
  } catch {
    // An object without a prototype has no string form.
    return 'unknown error';
  }
}

export function errorText(error) {
  if (typeof error === 'string') return error;
  return hasMessage(error) ? error.message : textOf(error);
}

// The queue panel's: an empty message says nothing, so the failure's own text
// ("Error") stands instead.
export function messageOrText(error) {
  if (typeof error === 'string') return error;
  return hasMessage(error) && error.message !== '' ? error.message : textOf(error);
}

// The narration room's and the workbench's: a failure without a message shows
// the room's own text for it (none by default), never "[object Object]".
export function messageElse(error, fallback = '') {
  if (typeof error === 'string') return error || fallback;
  if (hasMessage(error)) return error.message || fallback;
  return error === undefined || error === null || typeof error === 'object' ? fallback : textOf(error);
}
