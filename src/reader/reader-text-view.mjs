// The reader view's drawing of the text: the passage of token spans around
// the viewport token, its highlights and roving keyboard focus, and the focus
// phrase of Speed and Follow. At most one passage of spans exists at a time.
import { element } from '../dom/element.mjs';
import { show } from './reader-controls.mjs';
import { clamp, followGroup, passageStatus, sentenceOf, windowFor } from './reader-passages.mjs';

/** ui: the layout's pageContent, windowStatus, earlier, later, focal, phrase, focalContext, focalPos. */
export function createTextView(book, ui) {
  const doc = ui.pageContent.ownerDocument;
  const tokens = book.tokens;
  const count = tokens.length;
  const chapters = Array.isArray(book.chapters) ? book.chapters : [];
  // Chapter titles by start token: a paragraph is a heading when a chapter
  // starting there carries its text as title.
  const chapterTitlesAt = new Map();
  for (const c of chapters) {
    if (!chapterTitlesAt.has(c.start)) chapterTitlesAt.set(c.start, new Set());
    chapterTitlesAt.get(c.start).add(c.title);
  }
  let renderedKey = null;
  let forceRebuild = false;
  let tokenEls = new Map();
  let marked = [];
  let focusEl = null;
  let firstEl = null;

  /** Shows the passage of the viewport token; rebuilds it only when it changed or a rebuild is due. */
  function showPassage(viewportToken) {
    const viewport = clamp(viewportToken, 0, Math.max(0, count - 1));
    const { start, end } = windowFor(viewport, count);
    ui.windowStatus.textContent = passageStatus(book, viewport);
    ui.earlier.disabled = start === 0;
    ui.later.disabled = end >= count;
    const key = [book.id, book.revision, start, end].join('|');
    if (key === renderedKey && !forceRebuild) return;
    renderedKey = key;
    forceRebuild = false;
    tokenEls = new Map();
    marked = [];
    focusEl = null;
    const text = book.text ?? '';
    const paragraphs =
      Array.isArray(book.paragraphs) && book.paragraphs.length > 0 ? book.paragraphs : [{ start: 0, end: count }];
    const first = paragraphs === book.paragraphs ? tokens[start].paragraph : 0;
    const last = paragraphs === book.paragraphs ? tokens[end - 1].paragraph : 0;
    const nodes = [];
    for (let p = first; p <= last; p += 1) {
      const para = paragraphs[p];
      const from = Math.max(para.start, start);
      const to = Math.min(para.end, end);
      if (from >= to) continue;
      const node = element(doc, 'p', 'reader-para');
      const titles = chapterTitlesAt.get(para.start);
      if (titles && titles.has(text.slice(tokens[para.start].start, tokens[para.end - 1].end).trim())) {
        node.classList.add('reader-heading');
      }
      for (let i = from; i < to; i += 1) {
        const t = tokens[i];
        if (i > from) node.append(doc.createTextNode(text.slice(tokens[i - 1].end, t.start)));
        const span = element(doc, 'span', 'reader-tok', t.text);
        span.dataset.i = String(i);
        span.setAttribute('role', 'button');
        span.setAttribute('aria-label', `Read from ${t.text}`);
        span.tabIndex = -1;
        tokenEls.set(i, span);
        node.append(span);
      }
      nodes.push(node);
    }
    firstEl = tokenEls.get(start) ?? null;
    ui.pageContent.style.removeProperty('padding-bottom');
    ui.pageContent.replaceChildren(...nodes);
  }

  function renderFocal(state) {
    const { focal, phrase, focalContext, focalPos } = ui;
    const shown = state.mode === 'speed' || (state.mode === 'follow' && state.focus);
    show(focal, shown);
    if (!shown) {
      phrase.replaceChildren();
      focalContext.textContent = '';
      focalPos.textContent = '';
      return;
    }
    const token = state.token;
    if (state.mode === 'speed') {
      phrase.textContent = tokens
        .slice(token, token + state.chunkSize)
        .map((t) => t.text)
        .join(' ');
      focalContext.textContent = '';
    } else {
      const group = followGroup(book, token);
      const spans = [];
      for (let i = group.start; i < group.end; i += 1) {
        if (i > group.start) spans.push(doc.createTextNode(' '));
        const span = element(doc, 'span', '', tokens[i].text);
        if (i === token && state.grade === 'word') span.className = 'is-active';
        spans.push(span);
      }
      phrase.replaceChildren(...spans);
      focalContext.textContent = tokens
        .slice(group.sentence.start, group.sentence.end)
        .map((t) => t.text)
        .join(' ');
    }
    focalPos.textContent = `${token + 1} of ${count}`;
  }

  function renderHighlights(state, browsing) {
    for (const node of marked) node.classList.remove('is-active', 'is-sent');
    marked = [];
    if (browsing || state.mode !== 'follow') return;
    if (state.grade === 'word') {
      const span = tokenEls.get(state.token);
      if (span) {
        span.classList.add('is-active');
        marked.push(span);
      }
    } else if (state.grade === 'sentence') {
      const sentence = sentenceOf(book, state.token);
      for (let i = sentence.start; i < sentence.end; i += 1) {
        const span = tokenEls.get(i);
        if (span) {
          span.classList.add('is-sent');
          marked.push(span);
        }
      }
    }
  }

  function renderFocus(state) {
    const target = tokenEls.get(state.token) ?? firstEl;
    if (target === focusEl) return;
    if (focusEl) focusEl.tabIndex = -1;
    if (target) target.tabIndex = 0;
    focusEl = target ?? null;
  }

  return {
    showPassage,
    renderFocal,
    renderHighlights,
    renderFocus,
    /** The next showing rebuilds the passage even when it did not change. */
    rebuild() {
      forceRebuild = true;
    },
    /** The drawn span of token i, if it is drawn. */
    spanOf: (i) => tokenEls.get(i),
  };
}
