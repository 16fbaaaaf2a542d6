// A chapter's word list without a string per word: one scan counts the words
// and marks where every block starts, and a block's words are cut out of the
// paragraph text only when asked (a few blocks are kept); the counting and
// the cutting step through the text the same way.
// A block holds whole paragraphs, about BLOCK_WORDS words of them, so that a
// drawn block can be added or dropped without reflowing its neighbours; a
// paragraph of more than LONG_PARAGRAPH_WORDS words is cut into blocks of its
// own, BLOCK_WORDS words each (pieces).
// The list answers the same words as splitting every paragraph at runs of
// whitespace, em dashes and double hyphens. No DOM here.
import { breakLength } from '../base/word-breaks.mjs';

export const BLOCK_WORDS = 256;
export const LONG_PARAGRAPH_WORDS = 2 * BLOCK_WORDS;
const KEPT_BLOCKS = 16;

// Where the next word starts at or after `at` (the text's length when none).
function wordStart(text, at) {
  let i = at;
  while (i < text.length) {
    const sep = breakLength(text, i);
    if (sep === 0) return i;
    i += sep;
  }
  return i;
}

// Where the word that starts at `at` ends.
function wordEnd(text, at) {
  let i = at + 1;
  while (i < text.length && breakLength(text, i) === 0) i += 1;
  return i;
}

/** Number of words in one paragraph's text. */
export function countWords(text) {
  let count = 0;
  for (let i = wordStart(text, 0); i < text.length; i = wordStart(text, wordEnd(text, i))) count += 1;
  return count;
}

// Int32 columns that grow as rows are added.
function columns(names) {
  let size = 64;
  const cols = Object.fromEntries(names.map((n) => [n, new Int32Array(size)]));
  return {
    cols,
    ensure(row) {
      if (row < size) return;
      size *= 2;
      for (const n of names) {
        const grown = new Int32Array(size);
        grown.set(cols[n]);
        cols[n] = grown;
      }
    },
  };
}

// Block flags: the block is a piece of a long paragraph, and which one.
export const PIECE = 1;
export const FIRST_PIECE = 2;
export const LAST_PIECE = 4;

/**
 * The word list of a chapter record: `length`, `at(i)`, `slice(from, to)`,
 * and for drawing `blockCount`, `blockOf(i)`, `block(b)` ({first, words,
 * paragraphs, flags}) and `blockShape(b)` ({chars, paragraphs}: text length
 * and paragraph lengths, for estimating its height without cutting it).
 */
export function chapterWordList(chapter) {
  const source = Array.isArray(chapter?.paragraphs) ? chapter.paragraphs : [];
  const paragraphs = source.map((p) => (typeof p === 'string' ? p : String(p ?? '')));
  // Block b starts at word first[b], in paragraph para[b] at code unit offset[b].
  const table = columns(['first', 'para', 'offset', 'flags']);
  let blocks = 0;
  let count = 0;
  let open = 0; // words in the block being filled
  const startBlock = (p, i, flags) => {
    table.ensure(blocks);
    const { cols } = table;
    cols.first[blocks] = count;
    cols.para[blocks] = p;
    cols.offset[blocks] = i;
    cols.flags[blocks] = flags;
    blocks += 1;
  };
  for (let p = 0; p < paragraphs.length; p += 1) {
    const text = paragraphs[p];
    const words = countWords(text);
    if (words === 0) continue;
    if (words > LONG_PARAGRAPH_WORDS) {
      let k = 0;
      for (let i = wordStart(text, 0); i < text.length; i = wordStart(text, wordEnd(text, i))) {
        if (k % BLOCK_WORDS === 0) {
          const last = words - k <= BLOCK_WORDS;
          startBlock(p, i, PIECE | (k === 0 ? FIRST_PIECE : 0) | (last ? LAST_PIECE : 0));
        }
        k += 1;
        count += 1;
      }
      open = 0;
      continue;
    }
    if (open === 0) startBlock(p, 0, 0);
    count += words;
    open += words;
    if (open >= BLOCK_WORDS) open = 0;
  }
  const { first, para, offset, flags } = table.cols;
  const blockCount = blocks;
  const blockFirst = (b) => (b >= blockCount ? count : first[b]);
  const kept = new Map();

  function cutBlock(b) {
    const start = first[b];
    const n = blockFirst(b + 1) - start;
    const words = new Array(n);
    const paras = new Int32Array(n);
    let p = para[b];
    let i = offset[b];
    let text = paragraphs[p];
    for (let k = 0; k < n; k += 1) {
      // The next word may be in a later paragraph.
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
    return { first: start, words, paragraphs: paras, flags: flags[b] };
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

  // The block holding word i.
  function blockOf(i) {
    let lo = 0;
    let hi = blockCount;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (first[mid] > i) hi = mid;
      else lo = mid + 1;
    }
    return Math.max(0, lo - 1);
  }
  const at = (i) => {
    const b = blockOf(i);
    return block(b).words[i - first[b]];
  };

  function blockShape(b) {
    if (flags[b] & PIECE) {
      const end = b + 1 < blockCount && para[b + 1] === para[b] ? offset[b + 1] : paragraphs[para[b]].length;
      return { chars: end - offset[b], paragraphs: [end - offset[b]], ends: (flags[b] & LAST_PIECE) !== 0 };
    }
    const last = b + 1 < blockCount ? para[b + 1] : paragraphs.length;
    const lengths = [];
    let chars = 0;
    for (let p = para[b]; p < last; p += 1) {
      const n = paragraphs[p].length;
      if (n === 0) continue;
      lengths.push(n);
      chars += n;
    }
    return { chars, paragraphs: lengths, ends: true };
  }

  return {
    length: count,
    blockCount,
    block,
    blockOf,
    blockFirst,
    blockShape,
    at,
    slice(from, to = count) {
      const out = [];
      for (let i = Math.max(0, from); i < Math.min(to, count); i += 1) out.push(at(i));
      return out;
    },
  };
}
