// Library folder choice and the chapter outline of a library book.
// Pure logic: the shell bridge's invoke function is handed in by the caller.

/**
 * Picks a library folder and, unless stageOnly, saves it as the destination.
 * Resolves to the picked path (stageOnly), the saved path, or null when the
 * dialog was cancelled. Command rejections pass through unchanged.
 */
export async function chooseDestination({ invoke, onChanged = async () => {}, stageOnly = false } = {}) {
  if (typeof invoke !== 'function') {
    throw new TypeError('Choose a library folder in the desktop app.');
  }
  const picked = await invoke('pick_library_destination');
  if (picked === null || picked === undefined) return null;
  if (!isFilledString(picked)) throw new Error('The selected folder is unavailable.');
  if (stageOnly) return picked;
  const saved = await invoke('set_destination', { path: picked });
  if (!isFilledString(saved)) throw new Error('The destination could not be saved.');
  await onChanged(saved);
  return saved;
}

/**
 * Lays the chapter list of get_book_chapters over the plain text of
 * read_book_text as ranges of UTF-16 offsets. Answers the document unchanged
 * whenever the chapters cannot be placed in the text.
 */
export function withChapterRanges(document, chapters) {
  if (!Array.isArray(chapters) || chapters.length === 0) return document;
  const text = document?.text;
  if (typeof text !== 'string') return document;

  const ranges = [];
  let cursor = 0;
  for (let i = 0; i < chapters.length; i += 1) {
    const n = i + 1;
    const chapter = chapters[i];
    const paragraphs = chapter?.paragraphs;
    if (!Array.isArray(paragraphs) || paragraphs.length === 0) return document;
    if (!paragraphs.every(isFilledString)) return document;

    const body = findJoined(text, paragraphs, cursor);
    if (!body) return document;
    const { start: bodyStart, end: bodyEnd } = body;

    const title = isFilledString(chapter.title) ? chapter.title.trim() : `Chapter ${n}`;
    const headingAt = text.lastIndexOf(title, bodyStart);
    const hasHeading =
      headingAt >= 0 && headingAt >= cursor && text.slice(headingAt + title.length, bodyStart).trim() === '';

    // A lone "Chapter 1" without a heading adds nothing to the text's own outline.
    if (chapters.length === 1 && title === 'Chapter 1' && !hasHeading) return document;

    const start = hasHeading ? headingAt : bodyStart;
    if (i === 0 && text.slice(0, start).trim() !== '') {
      ranges.push({ id: 'opening', title: 'Opening', start: 0, end: start, depth: 0 });
    }
    // Text between two chapters belongs to the earlier one.
    if (ranges.length > 0) ranges[ranges.length - 1].end = start;
    ranges.push({ id: `chapter-${n}`, title, start, end: bodyEnd, depth: 0 });
    cursor = bodyEnd;
  }
  ranges[ranges.length - 1].end = text.length;
  return { ...document, chapters: ranges };
}

/**
 * Where the paragraphs joined by blank lines first occur at or after `from`.
 * Such a stretch starts where the first paragraph does, so each place the
 * first paragraph occurs is checked in place; no joined text is built (a
 * book's chapter is megabytes, and a wrapped one is never found whole).
 */
function findJoined(text, paragraphs, from) {
  for (let start = text.indexOf(paragraphs[0], from); start >= 0; start = text.indexOf(paragraphs[0], start + 1)) {
    let end = start + paragraphs[0].length;
    for (let k = 1; k < paragraphs.length && end >= 0; k += 1) {
      const p = paragraphs[k];
      end = text.startsWith('\n\n', end) && text.startsWith(p, end + 2) ? end + 2 + p.length : -1;
    }
    if (end >= 0) return { start, end };
  }
  return null;
}

// The test of trim() !== '' without a trimmed copy of every paragraph.
const NON_SPACE = /\S/;
function isFilledString(value) {
  return typeof value === 'string' && NON_SPACE.test(value);
}
