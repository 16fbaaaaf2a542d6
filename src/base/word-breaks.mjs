// Where a text breaks into words, for every reader: at runs of white space (as
// a regular expression's \s counts it), at an em dash and at "--". The pattern
// states the rule; the code-unit functions are its fast form for long texts,
// which a regular expression match per word made slow.

export const EM_DASH = '\u2014';
export const DOUBLE_HYPHEN = '--';
export const WORD_BREAK = /(?:\s|\u2014|--)+/u;

const EM_DASH_CODE = 0x2014;
const HYPHEN_CODE = 0x2d;

/** Whether code unit c is white space: \s's tab to CR, space, U+00A0, U+FEFF, the Zs characters, U+2028/9. */
export function isSpace(c) {
  if (c <= 0x20) return c === 0x20 || (c >= 0x09 && c <= 0x0d);
  if (c < 0xa0) return false;
  return c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029
    || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

/**
 * Length of the word break that starts at `at` in text[.., end): 1 for a white
 * space or an em dash, 2 for "--", 0 where a word's character is.
 */
export function breakLength(text, at, end = text.length) {
  const c = text.charCodeAt(at);
  if (isSpace(c) || c === EM_DASH_CODE) return 1;
  if (c === HYPHEN_CODE && at + 1 < end && text.charCodeAt(at + 1) === HYPHEN_CODE) return 2;
  return 0;
}

/** The offset of the next em dash or "--" in `text` at or after `from`, else -1. */
export function nextDash(text, from) {
  const em = text.indexOf(EM_DASH, from);
  const hyphens = text.indexOf(DOUBLE_HYPHEN, from);
  if (em < 0) return hyphens;
  return hyphens < 0 || em < hyphens ? em : hyphens;
}

/** A text's words, split at the word breaks. */
export function splitWords(text) {
  return String(text ?? '').split(WORD_BREAK).filter((w) => w !== '');
}
