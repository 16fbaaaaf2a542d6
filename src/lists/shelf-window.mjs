// Which cards of a long shelf are drawn: the rows in view plus a margin, and
// the space the rows left out above and below take, so the scroll height and
// the scrollbar stay those of the whole shelf. Pure arithmetic on pixels.

/** The number of columns of a grid from its resolved `grid-template-columns`. */
export function columnCount(template) {
  const tracks = String(template ?? '').trim().split(/\s+/).filter((t) => t !== '' && t !== 'none');
  return Math.max(1, tracks.length);
}

/**
 * count cards laid out `columns` to a row, rows `pitch` px apart (row height
 * plus row gap) and `gap` px of row gap; [top, bottom) is the part of the
 * shelf in view, in px from its top edge; `margin` px are drawn beyond it on
 * either side. Answers the drawn cards first..end-1, the space `before` and
 * `after` them, and the cards actually in view, seenFirst..seenEnd-1.
 */
export function shelfWindow({ count, columns, pitch, gap = 0, top, bottom, margin = 0 }) {
  const cols = Math.max(1, Math.floor(columns) || 1);
  const rows = Math.ceil(Math.max(0, count) / cols);
  if (rows === 0 || !(pitch > 0)) return { first: 0, end: 0, before: 0, after: 0, seenFirst: 0, seenEnd: 0 };
  const rowAt = (y) => Math.min(rows, Math.max(0, Math.floor(y / pitch)));
  // A row spans [r * pitch, r * pitch + pitch - gap); the rows whose span meets [from, to).
  const span = (from, to) => {
    if (!(to > from)) return [0, 0];
    const a = rowAt(from);
    const firstRow = from - a * pitch >= pitch - gap ? a + 1 : a;
    const lastRow = Math.min(rows, rowAt(to - 1) + 1);
    return firstRow < lastRow ? [firstRow, lastRow] : [firstRow, firstRow];
  };
  const [seenRowA, seenRowB] = span(Math.max(0, top), Math.min(rows * pitch, bottom));
  let [rowA, rowB] = span(Math.max(0, top - margin), Math.min(rows * pitch, bottom + margin));
  if (rowA === rowB) {
    // Out of sight altogether: keep the nearest row so the shelf is never empty.
    rowA = Math.min(rows - 1, rowAt(Math.max(0, top)));
    rowB = rowA + 1;
  }
  return {
    first: rowA * cols,
    end: Math.min(count, rowB * cols),
    before: rowA * pitch,
    after: (rows - rowB) * pitch,
    seenFirst: Math.min(count, seenRowA * cols),
    seenEnd: Math.min(count, seenRowB * cols),
  };
}
