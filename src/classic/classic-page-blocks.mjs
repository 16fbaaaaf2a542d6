// The elements of the reader's drawn text blocks, inside the element that
// holds them: one paragraph element (class reader-para) per paragraph that a
// drawn block holds, each word a span (class w, its chapter index in data-i)
// and a space; the pieces of a long paragraph (class reader-piece) are blocks
// of their own inside its one element.
//
// A block may be drawn plain: the same text as one text node, no spans. Its
// lines break the same way, so it can get its spans later in place
// (`dress`) without anything moving; WebKit lays out a span about ten times
// slower than the same word in plain text.
import { element } from '../dom/element.mjs';
import { PIECE } from './classic-words.mjs';

export function createBlocks(drawn, { doc = document } = {}) {
  let list = null;
  let current = -1;
  const spans = new Map(); // word index -> span
  const paras = new Map(); // paragraph index -> element
  const firsts = new Map(); // drawn block -> its first element
  const plain = new Set(); // drawn blocks still without their word spans
  const plainOf = new Map(); // element of a plain block -> the block

  function wordSpan(index, word) {
    const span = element(doc, 'span', 'w', word);
    span.dataset.i = String(index);
    if (index === current) span.classList.add('current');
    spans.set(index, span);
    return span;
  }

  function paragraph(para) {
    const p = element(doc, 'p', 'reader-para');
    paras.set(para, p);
    return p;
  }

  // Words k to end of block blk into `into`: each a span and a space, or,
  // plain, the same text as one text node.
  function fillWords(into, blk, k, end, bare) {
    if (bare) {
      into.append(`${blk.words.slice(k, end).join(' ')} `);
      return;
    }
    const nodes = doc.createDocumentFragment();
    for (let j = k; j < end; j += 1) nodes.append(wordSpan(blk.first + j, blk.words[j]), ' ');
    into.append(nodes);
  }

  // The end of the run of block words from k that belong to k's paragraph.
  function paragraphEnd(blk, k) {
    let end = k + 1;
    while (end < blk.words.length && blk.paragraphs[end] === blk.paragraphs[k]) end += 1;
    return end;
  }

  // Block b's elements, new: for whole paragraphs a fragment of them, for a
  // piece its span and its paragraph. The block holding the current word is
  // never plain.
  function build(b, wantPlain) {
    const blk = list.block(b);
    const bare = wantPlain && !(current >= blk.first && current < blk.first + blk.words.length);
    if (bare) plain.add(b);
    if (blk.flags & PIECE) {
      const piece = element(doc, 'span', 'reader-piece');
      fillWords(piece, blk, 0, blk.words.length, bare);
      if (bare) plainOf.set(piece, b);
      firsts.set(b, piece);
      return { piece, para: blk.paragraphs[0] };
    }
    const nodes = doc.createDocumentFragment();
    for (let k = 0; k < blk.words.length; ) {
      const p = paragraph(blk.paragraphs[k]);
      const end = paragraphEnd(blk, k);
      fillWords(p, blk, k, end, bare);
      if (bare) plainOf.set(p, b);
      nodes.append(p);
      if (k === 0) firsts.set(b, p);
      k = end;
    }
    return { nodes };
  }

  // Gives plain block b its word spans, in place of its text.
  function dress(b) {
    if (!plain.delete(b)) return;
    const blk = list.block(b);
    if (blk.flags & PIECE) {
      const piece = firsts.get(b);
      plainOf.delete(piece);
      piece.replaceChildren();
      fillWords(piece, blk, 0, blk.words.length, false);
      return;
    }
    for (let k = 0; k < blk.words.length; ) {
      const p = paras.get(blk.paragraphs[k]);
      const end = paragraphEnd(blk, k);
      plainOf.delete(p);
      p.replaceChildren();
      fillWords(p, blk, k, end, false);
      k = end;
    }
  }

  // Block b at the `end` ('append' or 'prepend') of the drawn ones; a piece
  // goes into its paragraph's element, made if it is not drawn yet.
  function place(b, wantPlain, end) {
    const { piece, para, nodes } = build(b, wantPlain);
    if (!piece) {
      drawn[end](nodes);
      return;
    }
    let p = paras.get(para);
    if (!p) {
      p = paragraph(para);
      drawn[end](p);
    }
    p[end](piece);
  }

  const dressWord = (index) => {
    if (plain.size > 0 && list && index >= 0 && index < list.length) dress(list.blockOf(index));
  };

  function clear() {
    drawn.replaceChildren();
    spans.clear();
    paras.clear();
    firsts.clear();
    plain.clear();
    plainOf.clear();
  }

  return {
    /** A new word list (and nothing drawn), with the word to mark current. */
    reset(words, word = -1) {
      clear();
      list = words;
      current = word;
    },
    clear,
    /** Draws block b after the drawn ones; `wantPlain` draws it without spans. */
    append: (b, wantPlain) => place(b, wantPlain, 'append'),
    /** Draws block b before the drawn ones. */
    prepend: (b, wantPlain) => place(b, wantPlain, 'prepend'),
    /** Takes drawn block b (the first or the last) away. */
    drop(b) {
      const blk = list.block(b);
      for (let k = 0; k < blk.words.length; k += 1) spans.delete(blk.first + k);
      const first = firsts.get(b);
      firsts.delete(b);
      plain.delete(b);
      if (blk.flags & PIECE) {
        const p = first.parentNode;
        plainOf.delete(first);
        first.remove();
        if (p && !p.firstChild) {
          p.remove();
          paras.delete(blk.paragraphs[0]);
        }
      } else {
        for (let k = 0; k < blk.words.length; k += 1) {
          const para = blk.paragraphs[k];
          if (k > 0 && para === blk.paragraphs[k - 1]) continue;
          const p = paras.get(para);
          plainOf.delete(p);
          p?.remove();
          paras.delete(para);
        }
      }
    },
    dress,
    /** Dresses the plain block that holds `node`, if any. */
    dressAt(node) {
      if (plain.size === 0) return;
      for (let n = node; n && n !== drawn; n = n.parentNode) {
        const b = plainOf.get(n);
        if (b !== undefined) {
          dress(b);
          return;
        }
      }
    },
    /** The drawn blocks without spans yet. */
    plain,
    /** Block b's first element (a paragraph, or a piece). */
    first: (b) => firsts.get(b),
    /** The drawn paragraph elements. */
    paragraphs: () => paras.values(),
    /** Word `index`'s span, dressing its block if drawn plain; null when not drawn. */
    span(index) {
      dressWord(index);
      return spans.get(index) ?? null;
    },
    /** Whether word `index` has its span drawn. */
    hasSpan: (index) => spans.has(index),
    /** Moves the current mark to word `index`. */
    setCurrent(index) {
      spans.get(current)?.classList.remove('current');
      current = index;
      dressWord(index);
      spans.get(index)?.classList.add('current');
    },
    get current() {
      return current;
    },
    get spanCount() {
      return spans.size;
    },
  };
}
