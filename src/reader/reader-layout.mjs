// The reader view's structure: the book rail with cover and contents, the
// folio with its top bar, command bar, mode bar and text area, and the
// transport bar. Builds the elements in document order and answers them.
import { button, element } from '../dom/element.mjs';
import { field, range, select } from './reader-controls.mjs';

// The outline goes in this many frames after the view is mounted, so the
// first frame draws the text alone: WebKit takes some 50 ms to lay out a
// select of two thousand options.
const OUTLINE_AFTER_FRAMES = 2;

/** Builds the view inside `root` (emptied first) around the given typography panel. */
export function buildReaderLayout(root, book, typePanel) {
  const doc = root.ownerDocument;
  const count = book.tokens.length;
  const chapters = Array.isArray(book.chapters) ? book.chapters : [];
  const title = book.title || 'Untitled';
  const author = book.author || '';

  root.replaceChildren();
  root.classList.add('reader-root');
  root.dataset.reader = 'true';

  const layout = element(doc, 'div', 'reader-reading-layout');
  const rail = element(doc, 'aside', 'reader-library-rail');
  rail.setAttribute('aria-label', 'Current book');
  const cover = element(doc, 'div', 'reader-book-cover');
  cover.setAttribute('role', 'img');
  cover.setAttribute('aria-label', `Cover of ${title}`);
  cover.dataset.coverState = 'missing';
  cover.append(element(doc, 'span', 'reader-cover-title', title), element(doc, 'span', 'reader-cover-author', author));
  const caption = element(doc, 'div', 'reader-book-caption');
  caption.append(element(doc, 'h2', 'reader-library-title', title), element(doc, 'p', 'reader-library-author', author));
  const contents = element(doc, 'nav', 'reader-contents');
  contents.setAttribute('aria-label', 'Current book contents');
  const contentsList = element(doc, 'div', 'reader-contents-list');
  contents.append(element(doc, 'h2', 'reader-contents-title', 'Contents'), contentsList);
  rail.append(cover, caption, contents);

  const folio = element(doc, 'section', 'reader-folio');
  folio.setAttribute('aria-label', 'Reading folio');
  const top = element(doc, 'header', 'reader-top');
  const back = button(doc, 'Back to library', { className: 'reader-btn reader-back', label: 'Back to library' });
  const titles = element(doc, 'div', 'reader-titles');
  const titleEl = element(doc, 'div', 'reader-title');
  const authorEl = element(doc, 'div', 'reader-author');
  titles.append(titleEl, authorEl);
  const appearance = button(doc, 'Appearance', { className: 'reader-btn', label: 'Appearance' });
  top.append(back, titles, appearance);

  const commandbar = element(doc, 'div', 'reader-commandbar');
  const chapterNav = element(doc, 'nav', 'reader-chapters');
  chapterNav.setAttribute('aria-label', 'Book chapters');
  const chapterPrev = button(doc, 'Previous chapter', { className: 'reader-btn reader-small reader-chapter-prev' });
  const toc = select(doc, 'reader-sel reader-toc', 'Table of contents');
  const chapterNext = button(doc, 'Next chapter', { className: 'reader-btn reader-small reader-chapter-next' });
  chapterNav.append(chapterPrev, toc, chapterNext);
  commandbar.append(chapterNav, typePanel);

  const modebar = element(doc, 'div', 'reader-modebar');
  const modes = element(doc, 'div', 'reader-modes');
  modes.setAttribute('role', 'group');
  modes.setAttribute('aria-label', 'Reading mode');
  const modeButtons = {
    page: button(doc, 'Page', { className: 'reader-btn reader-mode' }),
    speed: button(doc, 'Speed', { className: 'reader-btn reader-mode' }),
    follow: button(doc, 'Follow', { className: 'reader-btn reader-mode' }),
  };
  modes.append(modeButtons.page, modeButtons.speed, modeButtons.follow);
  const focusLabel = element(doc, 'label', 'reader-focus');
  const focusCheck = doc.createElement('input');
  focusCheck.type = 'checkbox';
  focusCheck.className = 'reader-check';
  focusLabel.append(focusCheck, doc.createTextNode(' Focus'));
  modebar.append(modes, focusLabel);

  const body = element(doc, 'div', 'reader-body');
  // A click on the text's blank parts focuses the box, not the page around
  // it, so Page Down, End and the arrows scroll it as they do after a word.
  body.tabIndex = -1;
  const pageSection = element(doc, 'section', 'reader-page');
  pageSection.setAttribute('aria-label', 'Book text');
  const windowNav = element(doc, 'nav', 'reader-window-nav');
  windowNav.setAttribute('aria-label', 'Visible text window');
  const earlier = button(doc, 'Earlier text', { className: 'reader-btn reader-small reader-window-prev' });
  const windowStatus = element(doc, 'span', 'reader-window-status');
  windowStatus.setAttribute('role', 'status');
  const later = button(doc, 'Later text', { className: 'reader-btn reader-small reader-window-next' });
  const returnVoice = button(doc, 'Return to voice', { className: 'reader-btn reader-small reader-return-voice' });
  returnVoice.hidden = true;
  windowNav.append(earlier, windowStatus, later, returnVoice);
  const pageContent = element(doc, 'div', 'reader-page-content');
  pageSection.append(windowNav, pageContent);
  const focal = element(doc, 'section', 'reader-focal');
  focal.setAttribute('aria-label', 'Focus phrase');
  focal.hidden = true;
  const phrase = element(doc, 'p', 'reader-phrase');
  const focalContext = element(doc, 'p', 'reader-focal-context');
  const focalPos = element(doc, 'div', 'reader-focal-pos');
  focal.append(phrase, focalContext, focalPos);
  body.append(pageSection, focal);
  folio.append(top, commandbar, modebar, body);
  layout.append(rail, folio);

  const transport = element(doc, 'footer', 'reader-transport');
  const speedBox = element(doc, 'div', 'reader-speed');
  const wpmInput = range(doc, 'reader-range', 100, 700, 5, 'Reading speed, 100 to 700 words per minute');
  const wpmOut = element(doc, 'output', 'reader-out');
  const chunkSelect = select(doc, 'reader-sel', 'Phrase length in words');
  for (let n = 1; n <= 4; n += 1) {
    const option = element(doc, 'option', '', `${n} ${n === 1 ? 'word' : 'words'}`);
    option.value = String(n);
    chunkSelect.append(option);
  }
  speedBox.append(
    field(doc, 'reader-field', 'Reading speed ', wpmInput, wpmOut),
    field(doc, 'reader-field', 'Phrase length ', chunkSelect),
  );
  const followBox = element(doc, 'div', 'reader-follow');
  const rateInput = range(doc, 'reader-range', 0.5, 2, 0.1, 'Device voice rate');
  const rateOut = element(doc, 'output', 'reader-out');
  const voiceOptions = element(doc, 'details', 'reader-voice-options');
  const voiceSummary = element(doc, 'summary', '', 'Device voice options');
  const voiceRow = element(doc, 'div', 'reader-voice-row');
  const voiceSelect = select(doc, 'reader-sel reader-voice-sel', 'Installed device voice');
  const voiceStart = button(doc, 'Start device voice', { className: 'reader-btn' });
  voiceRow.append(field(doc, 'reader-field', 'Device voice ', voiceSelect), voiceStart);
  const voiceStatus = element(doc, 'p', 'reader-voice-status');
  voiceStatus.setAttribute('role', 'status');
  const audioNote = element(
    doc,
    'p',
    'reader-audio-note',
    'Device voice reads local text live. It is not a prerecorded audiobook; highlights appear only from real word or sentence boundary events.',
  );
  voiceOptions.append(voiceSummary, voiceRow, voiceStatus, audioNote);
  followBox.append(field(doc, 'reader-field', 'Voice rate ', rateInput, rateOut), voiceOptions);
  const playRow = element(doc, 'div', 'reader-play-row');
  const prevBtn = button(doc, 'Previous sentence', { className: 'reader-btn reader-prev' });
  const playBtn = button(doc, 'Play', { className: 'reader-btn reader-play' });
  playBtn.setAttribute('aria-pressed', 'false');
  const nextBtn = button(doc, 'Next sentence', { className: 'reader-btn reader-next' });
  playRow.append(prevBtn, playBtn, nextBtn);
  const seekRow = element(doc, 'div', 'reader-seek-row');
  const seekInput = range(doc, 'reader-range reader-seek', 0, Math.max(0, count - 1), 1, 'Reading position');
  const seekOut = element(doc, 'output', 'reader-out');
  seekRow.append(field(doc, 'reader-field reader-seek-lab', 'Position ', seekInput, seekOut));
  transport.append(speedBox, followBox, playRow, seekRow);
  root.append(layout, transport);

  const win = doc.defaultView ?? globalThis;
  let outlineFrame = 0;
  const afterFrames = (frames, step) => {
    outlineFrame = win.requestAnimationFrame(() => {
      outlineFrame = 0;
      if (frames > 1) afterFrames(frames - 1, step);
      else step();
    });
  };
  // One fragment, so the select's list is laid out once, not per option.
  const fillToc = () => {
    const options = doc.createDocumentFragment();
    for (const chapter of chapters) {
      const option = element(doc, 'option', '', '— '.repeat(Math.max(0, Math.trunc(chapter.depth) || 0)) + chapter.title);
      option.value = String(chapter.start);
      options.append(option);
    }
    toc.append(options);
  };
  /** Fills the select, then calls `onToc`, then `onLinks` a frame later, all once the text is drawn. */
  const fillOutline = (onToc, onLinks) => {
    if (chapters.length === 0) return;
    afterFrames(OUTLINE_AFTER_FRAMES, () => {
      fillToc();
      onToc();
      afterFrames(1, onLinks);
    });
  };
  const stopOutline = () => {
    if (outlineFrame !== 0) win.cancelAnimationFrame(outlineFrame);
    outlineFrame = 0;
  };

  return {
    cover, contentsList, fillOutline, stopOutline, back, titleEl, authorEl, appearance, chapterPrev, toc, chapterNext, modeButtons,
    focusLabel, focusCheck, body, earlier, windowStatus, later, returnVoice, pageContent, focal, phrase,
    focalContext, focalPos, speedBox, wpmInput, wpmOut, chunkSelect, followBox, rateInput, rateOut,
    voiceOptions, voiceSummary, voiceSelect, voiceStart, voiceStatus, prevBtn, playBtn, nextBtn, seekInput, seekOut,
  };
}

/** Empties the root and takes off what the view set on it. */
export function clearReaderLayout(root) {
  root.replaceChildren();
  root.classList.remove('reader-root');
  for (const name of ['reader', 'mode', 'focus']) delete root.dataset[name];
}
