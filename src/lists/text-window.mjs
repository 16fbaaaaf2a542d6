// Long texts shown whole (the workbench pages, the narration script) are put
// into the page a chunk at a time: the chunks near the reader first, the rest
// as the reader scrolls towards them. Adjacent text nodes render as one text,
// so what the reader sees is the same as one node holding it all.

export const CHUNK_UNITS = 16384;
// How far below the visible area text is kept ready, in CSS pixels.
export const AHEAD_PX = 1600;

const isHighSurrogate = (code) => code >= 0xd800 && code <= 0xdbff;

/**
 * End of the chunk of `text` that starts at `from`: at most `size` code units
 * on, after the last line break in its second half when there is one, else
 * after its last space there, and never between the halves of a surrogate pair.
 */
export function chunkEnd(text, from, size = CHUNK_UNITS) {
  const limit = from + size;
  if (limit >= text.length) return text.length;
  const half = from + Math.floor(size / 2);
  for (const mark of ['\n', ' ']) {
    const at = text.lastIndexOf(mark, limit - 1);
    if (at >= half) return at + 1;
  }
  return isHighSurrogate(text.charCodeAt(limit - 1)) ? limit - 1 : limit;
}

/**
 * Shows `text` in `node` as text content, extended as the node's end comes
 * near the visible area (through the node's own scroll box or the page's).
 * Answers {dispose}; a disposed window adds nothing more.
 */
export function windowedText(node, text, { ahead = AHEAD_PX } = {}) {
  const doc = node.ownerDocument;
  const win = doc.defaultView;
  const whole = typeof text === 'string' ? text : '';
  let shown = 0;
  let frame = null;
  let live = true;

  const addChunk = () => {
    const end = chunkEnd(whole, shown);
    node.append(doc.createTextNode(whole.slice(shown, end)));
    shown = end;
  };
  node.replaceChildren();
  addChunk();
  if (shown >= whole.length) return { dispose() {} };

  // A node that is not laid out (a hidden tab) reads as having no boxes:
  // it grows only once it is shown and scrolled.
  const wanted = () => {
    if (node.getClientRects().length === 0) return false;
    return node.getBoundingClientRect().bottom < win.innerHeight + ahead;
  };
  const check = () => {
    frame = null;
    if (!live) return;
    if (!node.isConnected) {
      dispose();
      return;
    }
    if (shown < whole.length && wanted()) {
      addChunk();
      schedule();
    }
    if (shown >= whole.length) dispose();
  };
  const schedule = () => {
    if (live && frame === null) frame = win.requestAnimationFrame(check);
  };
  function dispose() {
    if (!live) return;
    live = false;
    if (frame !== null) win.cancelAnimationFrame(frame);
    frame = null;
    doc.removeEventListener('scroll', schedule, true);
    win.removeEventListener('resize', schedule);
  }
  // Scroll events do not bubble, but a capturing listener on the document
  // sees those of every scroll box.
  doc.addEventListener('scroll', schedule, { capture: true, passive: true });
  win.addEventListener('resize', schedule);
  schedule();
  return { dispose };
}
