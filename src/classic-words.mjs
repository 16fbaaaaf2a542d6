// A chapter's word list without a string per word: one scan counts the words
// and marks where every block of BLOCK_WORDS words starts, and a block's words
// are cut out of the paragraph text only when asked (a few blocks are kept);
// the counting and the cutting step through the text the same way.
// The list answers the same words as splitting every paragraph at runs of
// whitespace, em dashes and double hyphens. No DOM here.

export const BLOCK_WORDS = 256;
const KEPT_BLOCKS = 16;

const EM_DASH = 0x2014;
const HYPHEN = 0x2d;

// The code units of the regular expression class \s.
function isSpace(c) {
  if (c <= 0x20) return c === 0x20 || (c >= 0x09 && c <= 0x0d);
  if (c < 0xa0) return false;
  return c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029
    || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

// Length of the separator at `at` (0 when a word character is there).
function separatorAt(text, at) {
  const c = text.charCodeAt(at);
  if (isSpace(c) || c === EM_DASH) return 1;
  if (c === HYPHEN && text.charCodeAt(at + 1) === HYPHEN) return 2;
  return 0;
}

// Where the next word starts at or after `at` (the text's length when none).
function wordStart(text, at) {
  let i = at;
  while (i < text.length) {
    const sep = separatorAt(text, i);
    if (sep === 0) return i;
    i += sep;
  }
  return i;
}

// Where the word that starts at `at` ends.
function wordEnd(text, at) {
  let i = at + 1;
  while (i < text.length && separatorAt(text, i) === 0) i += 1;
  return i;
}

/** Number of words in one paragraph's text. */
export function countWords(text) {
  let count = 0;
  for (let i = wordStart(text, 0); i < text.length; i = wordStart(text, wordEnd(text, i))) count += 1;
  return count;
}

/**
 * The word list of a chapter record: `length`, `at(i)`, `slice(from, to)`,
 * and `block(b)` ({first, words, paragraphs}) for drawing.
 */
export function chapterWordList(chapter) {
  const source = Array.isArray(chapter?.paragraphs) ? chapter.paragraphs : [];
  const paragraphs = source.map((p) => (typeof p === 'string' ? p : String(p ?? '')));
  // Block b starts in paragraph blockPara[b] at code unit blockOffset[b].
  let blockPara = new Int32Array(64);
  let blockOffset = new Int32Array(64);
  let count = 0;
  for (let p = 0; p < paragraphs.length; p += 1) {
    const text = paragraphs[p];
    for (let i = wordStart(text, 0); i < text.length; i = wordStart(text, wordEnd(text, i))) {
      if (count % BLOCK_WORDS === 0) {
        const b = count / BLOCK_WORDS;
        if (b >= blockPara.length) {
          const grownPara = new Int32Array(blockPara.length * 2);
          grownPara.set(blockPara);
          blockPara = grownPara;
          const grownOffset = new Int32Array(blockOffset.length * 2);
          grownOffset.set(blockOffset);
          blockOffset = grownOffset;
        }
        blockPara[b] = p;
        blockOffset[b] = i;
      }
      count += 1;
    }
  }
  const blockCount = Math.ceil(count / BLOCK_WORDS);
  const kept = new Map();

  function cutBlock(b) {
    const first = b * BLOCK_WORDS;
    const n = Math.min(BLOCK_WORDS, count - first);
    const words = new Array(n);
    const paras = new Int32Array(n);
    let p = blockPara[b];
    let i = blockOffset[b];
    let text = paragraphs[p];
    for (let k = 0; k < n; k += 1) {
      // A block starts at a word; the next one may be in a later paragraph.
      i = wordStart(text, i);
      while (i >= text.length) {
        p += 1;
        text = paragraphs[p];
        i = wordStart(text, 0);
      }
      const end = wordEnd(text, i);
      words[k] = text.slice(i, end);
      paras[k] = p;
      i = end;
    }
    return { first, words, paragraphs: paras };
  }

  function block(b) {
    let found = kept.get(b);
    if (found) {
      kept.delete(b);
    } else {
      found = cutBlock(b);
      if (kept.size >= KEPT_BLOCKS) kept.delete(kept.keys().next().value);
    }
    kept.set(b, found);
    return found;
  }

  const at = (i) => block(Math.floor(i / BLOCK_WORDS)).words[i % BLOCK_WORDS];

  return {
    length: count,
    blockCount,
    block,
    at,
    slice(from, to = count) {
      const out = [];
      for (let i = Math.max(0, from); i < Math.min(to, count); i += 1) out.push(at(i));
      return out;
    },
  };
}
