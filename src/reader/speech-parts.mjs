// The book text cut into the parts the device voice speaks, one utterance
// each, so no utterance carries a whole book. Pure: offsets into the text.
import { isSpace } from '../base/word-breaks.mjs';

export const PART_UNITS = 2400;
const PART_MIN_MARKER = 800;
const SPEECH_MARKERS = ['. ', '? ', '! ', '\n\n', '\n', '; ', ', '];


function isHighSurrogate(code) {
  return code >= 0xd800 && code <= 0xdbff;
}

/**
 * Cuts the text from offset `from` into speech parts of at most PART_UNITS
 * code units, each {text, start, end} with absolute offsets. A part ends after
 * the last sentence-like marker that begins more than 800 units in; without
 * one, a cut that would split a word backs off to the last white space, and a
 * part without any white space never splits a surrogate pair.
 */
export function spokenParts(text, from = 0) {
  const parts = [];
  for (let part = nextSpokenPart(text, from); part; part = nextSpokenPart(text, part.end)) parts.push(part);
  return parts;
}

/** The speech part of `spokenParts` that starts at `from`, or null at the end. */
export function nextSpokenPart(text, from) {
  const s = Math.max(0, from);
  const n = text.length;
  if (s >= n) return null;
  let e = Math.min(s + PART_UNITS, n);
  if (e < n) {
    // Searched within the part only: a marker missing from it would otherwise
    // send the search back through the whole book before it.
    const piece = text.slice(s, e);
    let cut = -1;
    for (const marker of SPEECH_MARKERS) {
      const at = piece.lastIndexOf(marker, piece.length - marker.length);
      if (at > PART_MIN_MARKER) {
        cut = s + at + marker.length;
        break;
      }
    }
    if (cut >= 0) {
      e = cut;
    } else if (!isSpace(text.charCodeAt(e - 1)) && !isSpace(text.charCodeAt(e))) {
      let w = e - 1;
      while (w > s && !isSpace(text.charCodeAt(w))) w -= 1;
      if (w > s) e = w + 1;
      else if (isHighSurrogate(text.charCodeAt(e - 1))) e -= 1;
    }
  }
  return { text: text.slice(s, e), start: s, end: e };
}
