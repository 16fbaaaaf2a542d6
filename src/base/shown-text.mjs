// A row, card or head shows at most a few lines of a text; laying out more
// than those lines hold only costs (a 300,000-character title once took a
// row 216,881 px tall). The style sheets cut the lines; this bounds what they
// lay out. The whole text stays where the pages keep it (tooltip, name).
export const SHOWN_CHARS = 400;

/** `text` up to `limit` UTF-16 units, a cut one ending in "…", a surrogate pair kept whole. */
export function shownText(text, limit = SHOWN_CHARS) {
  const value = String(text ?? '');
  if (value.length <= limit) return value;
  let end = limit;
  const last = value.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${value.slice(0, end)}…`;
}
