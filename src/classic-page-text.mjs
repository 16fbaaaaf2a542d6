// The reader's page text, drawn in blocks of words around what is on screen:
// one paragraph element (class reader-para) per paragraph that a drawn block
// touches, each word a span (class w, its chapter index in data-i) and a
// space. Blocks are added as the view nears an end of what is drawn and
// dropped far outside it, so a chapter of any length keeps a bounded page.
import { element } from './element.mjs';
import { BLOCK_WORDS } from './classic-words.mjs';

const AHEAD_SCREENS = 1.5; // drawn beyond the viewport on each side
const KEEP_SCREENS = 4; // drawn blocks wholly beyond this are dropped
const NEAR_BLOCKS = 2; // a word this close to the drawn blocks extends them

export function createPageText(container, { doc = document, win = window } = {}) {
  let list = null;
  let from = 0; // first drawn block
  let to = 0; // block after the last drawn one
  let current = -1;
  // A centring of the current word left to the next frame, so a stream of
  // highlight moves costs one layout a frame, not one forced layout each.
  let frame = 0;
  let frameSmooth = false;
  const spans = new Map(); // word index -> span
  const paras = new Map(); // paragraph index -> element

  const isShown = () => list !== null && container.getClientRects().length > 0;
  const viewHeight = () => win.innerHeight || doc.documentElement.clientHeight || 800;
  const firstSpan = (b) => spans.get(list.block(b).first);

  function wordSpan(index, word) {
    const span = element(doc, 'span', 'w', word);
    span.dataset.i = String(index);
    if (index === current) span.classList.add('current');
    spans.set(index, span);
    return span;
  }

  // The block's words grouped by paragraph, in order: [{para, nodes}].
  function groups(blk) {
    const out = [];
    for (let k = 0; k < blk.words.length; k += 1) {
      const para = blk.paragraphs[k];
      if (out.length === 0 || out[out.length - 1].para !== para) out.push({ para, nodes: doc.createDocumentFragment() });
      out[out.length - 1].nodes.append(wordSpan(blk.first + k, blk.words[k]), ' ');
    }
    return out;
  }

  function paragraph(para) {
    const p = element(doc, 'p', 'reader-para');
    paras.set(para, p);
    return p;
  }

  function append() {
    const tail = doc.createDocumentFragment();
    for (const { para, nodes } of groups(list.block(to))) {
      const open = paras.get(para);
      if (open) {
        open.append(nodes);
      } else {
        const p = paragraph(para);
        p.append(nodes);
        tail.append(p);
      }
    }
    container.append(tail);
    to += 1;
  }

  function prepend() {
    const head = doc.createDocumentFragment();
    const parts = groups(list.block(from - 1));
    parts.forEach(({ para, nodes }, g) => {
      // Only the block's last paragraph can be drawn already, cut at its start.
      const open = g === parts.length - 1 ? paras.get(para) : undefined;
      if (open) {
        open.insertBefore(nodes, open.firstChild);
      } else {
        const p = paragraph(para);
        p.append(nodes);
        head.append(p);
      }
    });
    container.insertBefore(head, container.firstChild);
    from -= 1;
  }

  function drop(b) {
    const blk = list.block(b);
    const touched = new Set();
    for (let k = 0; k < blk.words.length; k += 1) {
      const span = spans.get(blk.first + k);
      spans.delete(blk.first + k);
      if (!span) continue;
      touched.add(blk.paragraphs[k]);
      span.nextSibling?.remove();
      span.remove();
    }
    for (const para of touched) {
      const p = paras.get(para);
      if (p && !p.firstChild) {
        p.remove();
        paras.delete(para);
      }
    }
    if (b === from) from += 1;
    else to -= 1;
  }

  // Runs a change above the viewport and scrolls back by what it moved the
  // anchor, so the text on screen stays put (WebKit anchors no scroll).
  function keepingPlace(anchor, change) {
    const before = anchor?.isConnected ? anchor.getBoundingClientRect().top : null;
    change();
    if (before === null || !anchor.isConnected) return;
    const moved = anchor.getBoundingClientRect().top - before;
    if (moved !== 0) win.scrollBy(0, moved);
  }

  /** Draws and drops blocks so that the viewport and a margin on each side are covered. */
  function fill() {
    if (!isShown() || list.blockCount === 0) return;
    const height = viewHeight();
    for (let n = 0; n < 64 && to < list.blockCount; n += 1) {
      if (container.getBoundingClientRect().bottom > height * (1 + AHEAD_SCREENS)) break;
      append();
    }
    for (let n = 0; n < 64 && from > 0; n += 1) {
      if (container.getBoundingClientRect().top < -height * AHEAD_SCREENS) break;
      keepingPlace(firstSpan(from), prepend);
    }
    while (to - from > 2 && firstSpan(to - 1).getBoundingClientRect().top > height * (1 + KEEP_SCREENS)) drop(to - 1);
    while (to - from > 2) {
      const blk = list.block(from);
      const last = spans.get(blk.first + blk.words.length - 1);
      if (last.getBoundingClientRect().bottom > -height * KEEP_SCREENS) break;
      keepingPlace(firstSpan(from + 1), () => drop(from));
    }
  }

  function cancelFrame() {
    if (frame !== 0) win.cancelAnimationFrame(frame);
    frame = 0;
  }

  function centre(smooth) {
    ensure(current);
    spans.get(current)?.scrollIntoView({ block: 'center', behavior: smooth ? 'smooth' : 'auto' });
  }

  function clear() {
    cancelFrame();
    container.replaceChildren();
    spans.clear();
    paras.clear();
    from = 0;
    to = 0;
  }

  /** Draws the blocks around word `index` afresh (no scrolling). */
  function drawAround(index) {
    clear();
    if (!list || list.length === 0) return;
    from = Math.min(Math.max(0, Math.floor(index / BLOCK_WORDS)), list.blockCount - 1);
    to = from;
    append();
    if (from > 0) prepend();
    if (to < list.blockCount) append();
  }

  /** Makes sure word `index` is drawn: extends the blocks near it, or draws afresh. */
  function ensure(index) {
    if (!list || index < 0 || index >= list.length || spans.has(index)) return;
    const b = Math.floor(index / BLOCK_WORDS);
    if (b >= to && b < to + NEAR_BLOCKS) {
      while (to <= b) append();
    } else if (b < from && b >= from - NEAR_BLOCKS) {
      while (from > b) keepingPlace(firstSpan(from), prepend);
    } else {
      drawAround(index);
    }
  }

  return {
    /** A new word list, drawn from its start or around `at`; `fill` completes it where the view is. */
    show(words, { current: word = -1, at = null } = {}) {
      list = words;
      current = word;
      drawAround(at ?? 0);
    },
    fill,
    clear() {
      list = null;
      current = -1;
      clear();
    },
    /** The drawn span of word `index`, or null. */
    spanFor: (index) => spans.get(index) ?? null,
    /**
     * Moves the highlight; with `scroll` the word is drawn and centred, now or,
     * with `nextFrame`, in the next frame (the latest word of the moves made
     * until then). A move without `scroll` drops a centring still to come.
     */
    setCurrent(index, { scroll = false, smooth = false, nextFrame = false } = {}) {
      spans.get(current)?.classList.remove('current');
      current = index;
      spans.get(index)?.classList.add('current');
      if (scroll && nextFrame) {
        frameSmooth = smooth;
        if (frame === 0) {
          frame = win.requestAnimationFrame(() => {
            frame = 0;
            centre(frameSmooth);
          });
        }
        return;
      }
      cancelFrame();
      if (scroll) centre(smooth);
    },
    /** Drawn block range and element count, for tests and benchmarks. */
    get drawn() {
      return { from, to, spans: spans.size };
    },
  };
}
