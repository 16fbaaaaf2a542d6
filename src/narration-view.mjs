// Narration preparation room: the script as it would be voiced, the
// preparation stages, each chapter's state and the alignment-recovery panel.
// It plays and generates nothing; it shows what the native side reports.
import { messageElse } from './base/error-text.mjs';
import { builders } from './dom/element.mjs';
import { isFilled } from './base/values.mjs';
import { windowedText } from './lists/text-window.mjs';

export const DEFAULT_PIPELINE = Object.freeze(['Review script', 'Prepare voice', 'Align words', 'Ready']);

const NO_BOOK = 'Open a local book in the desktop app to review its narration script.';
const LOAD_FAILED = 'Narration script could not be loaded: ';
const CONTROL_FAILED = 'Narration preparation could not continue: ';
const NO_AUDIO_LABEL = 'Script available · audio not prepared';

const ISSUE_DEFAULTS = Object.freeze({
  section: 'NARRATION ALIGNMENT',
  headline: 'Word timing unavailable',
  detail: '',
  availabilityNote: 'Page and Speed remain available',
  audioOnlyNote: 'Audio-only fallback has no word highlights.',
});


/** The book the room opens on: the first backed-up one, else the first. */
export function chooseNarrationBook(books) {
  const list = Array.isArray(books) ? books : [];
  return list.find((book) => book?.status === 'backed-up') ?? list[0] ?? null;
}

export function bookFolders(book) {
  return {
    authorDir: book?.author_dir ?? book?.authorDir ?? '',
    titleDir: book?.title_dir ?? book?.titleDir ?? '',
  };
}

/** The answer the room shows when only the chapter list could be read. */
export function fallbackPreparation(book, chapters) {
  const list = Array.isArray(chapters) ? chapters : [];
  const pieces = [];
  for (const chapter of list) {
    pieces.push(String(chapter?.title ?? ''));
    for (const paragraph of Array.isArray(chapter?.paragraphs) ? chapter.paragraphs : []) pieces.push(String(paragraph));
  }
  return {
    title: book?.title,
    author: book?.author,
    pipeline: [...DEFAULT_PIPELINE],
    activeStage: 'Review script',
    localOnly: true,
    scriptPreview: pieces.join('\n\n'),
    chapters: list.map((chapter, i) => ({
      index: chapter?.index ?? i,
      title: chapter?.title,
      label: NO_AUDIO_LABEL,
    })),
  };
}

/** An answer with every absent key replaced by what the room shows instead. */
export function readPreparation(answer, book) {
  const a = answer && typeof answer === 'object' ? answer : {};
  const issue = a.alignmentIssue && typeof a.alignmentIssue === 'object' ? a.alignmentIssue : null;
  return {
    title: headingTitle(a, book),
    author: headingAuthor(a, book),
    pipeline: Array.isArray(a.pipeline) ? a.pipeline.map(String) : [...DEFAULT_PIPELINE],
    activeStage: isFilled(a.activeStage) ? a.activeStage : null,
    localOnly: a.localOnly === true,
    scriptPreview: isFilled(a.scriptPreview) ? a.scriptPreview : 'No narration script is available for this book.',
    bookPreview: typeof a.bookPreview === 'string' ? a.bookPreview : null,
    chapters: (Array.isArray(a.chapters) ? a.chapters : []).map((entry, i) => ({
      title: isFilled(entry?.title) ? entry.title : `Chapter ${i + 1}`,
      label: isFilled(entry?.label) ? entry.label : isFilled(entry?.state) ? entry.state : 'Unavailable',
    })),
    alignmentIssue: issue && Object.fromEntries(
      Object.entries(ISSUE_DEFAULTS).map(([key, fallback]) => [key, isFilled(issue[key]) ? issue[key] : fallback]),
    ),
    sentenceFollow: a.followPrecision === 'sentence',
  };
}

function headingTitle(answer, book) {
  if (isFilled(answer?.title)) return answer.title;
  return isFilled(book?.title) ? book.title : 'Narration';
}

function headingAuthor(answer, book) {
  if (isFilled(answer?.author)) return answer.author;
  return isFilled(book?.author) ? book.author : 'Review the words before preparing a voice.';
}

// ---- DOM ----

/**
 * Mounts the narration room into root. Options: books (library records and
 * imported texts), invoke (the command bridge), onRead (opens a book).
 */
export function mountNarration(root, { books = [], invoke, onRead = () => {} } = {}) {
  const state = {
    destroyed: false,
    ticket: 0,
    model: null,
    error: '',
    reviewing: false,
    book: chooseNarrationBook(books),
  };
  const bookList = Array.isArray(books) ? books : [];
  const { el } = builders(root.ownerDocument);

  const fresh = (ticket) => !state.destroyed && ticket === state.ticket;

  async function load() {
    const ticket = ++state.ticket;
    state.model = null;
    state.error = '';
    render();
    const book = state.book;
    if (!book || typeof invoke !== 'function') {
      state.error = NO_BOOK;
      render();
      return;
    }
    const folders = bookFolders(book);
    let answer;
    try {
      answer = await invoke('get_narration_preparation', folders);
    } catch {
      try {
        answer = fallbackPreparation(book, await invoke('get_book_chapters', folders));
      } catch (error) {
        if (!fresh(ticket)) return;
        state.error = LOAD_FAILED + messageElse(error);
        render();
        return;
      }
    }
    if (!fresh(ticket)) return;
    state.model = answer;
    render();
  }

  async function control(action) {
    const ticket = state.ticket;
    state.error = '';
    render();
    try {
      const answer = await invoke('narration_control', { ...bookFolders(state.book), action });
      if (!fresh(ticket)) return;
      state.model = answer;
    } catch (error) {
      if (!fresh(ticket)) return;
      state.error = CONTROL_FAILED + messageElse(error);
    }
    render();
  }

  function openBook() {
    try {
      Promise.resolve(onRead(state.book)).catch(() => {});
    } catch {
      // the page reports its own open failures
    }
  }

  function chooseBook(event) {
    const next = bookList[Number(event.target.value)];
    if (!next || next === state.book) return;
    state.book = next;
    state.reviewing = false;
    load();
  }

  function heading() {
    const view = state.model ? readPreparation(state.model, state.book) : null;
    const select = el('select', {
      className: 'narration-book-select',
      'aria-label': 'Book for narration',
      'data-focus-key': 'book',
      hidden: bookList.length === 0,
      onchange: chooseBook,
    });
    bookList.forEach((book, i) => {
      const option = el('option', { value: String(i), text: String(book?.title ?? '') });
      option.selected = book === state.book;
      select.append(option);
    });
    return el('header', { className: 'narration-heading' },
      el('h1', { text: view ? view.title : headingTitle(null, state.book) }),
      el('p', { className: 'muted', text: view ? view.author : headingAuthor(null, state.book) }),
      select);
  }

  function render() {
    if (state.destroyed) return;
    const focusKey = root.contains(document.activeElement) ? document.activeElement.dataset?.focusKey : undefined;
    const room = el('section', { className: 'narration-room', 'aria-label': 'Narration preparation' }, heading());
    if (state.error) room.append(el('p', { className: 'preparation-error', role: 'status', text: state.error }));
    if (!state.model) {
      room.append(el('p', { className: 'muted', text: state.error ? 'Page and Speed remain available.' : 'Loading local script…' }));
    } else {
      appendPreparation(room, readPreparation(state.model, state.book));
    }
    disposeProse();
    prose = pendingProse;
    pendingProse = [];
    root.replaceChildren(room);
    if (focusKey) root.querySelector(`[data-focus-key="${focusKey}"]`)?.focus();
  }

  function appendPreparation(room, view) {
    const stages = el('ol', { className: 'preparation-stages', 'aria-label': 'Narration preparation stages' });
    for (const label of view.pipeline) {
      stages.append(el('li', { 'aria-current': label === view.activeStage ? 'step' : null, text: label }));
    }
    room.append(stages);

    room.append(el('div', { className: 'preparation-actions' },
      el('button', {
        type: 'button',
        className: 'primary',
        'data-focus-key': 'review',
        'aria-pressed': state.reviewing ? 'true' : 'false',
        text: state.reviewing ? 'Close script review' : 'Review narration script',
        onclick: () => {
          state.reviewing = !state.reviewing;
          render();
        },
      }),
      el('button', { type: 'button', 'data-focus-key': 'open', text: 'Open book', onclick: openBook })));

    if (view.localOnly) {
      room.append(el('p', {
        className: 'muted',
        text: 'Local script review is available. Voice generation and recorded narration alignment are not connected. Device voice is available in Follow.',
      }));
    }

    const grid = el('div', { className: 'preparation-grid' },
      page(state.reviewing ? 'Narration script' : 'Script preview', view.scriptPreview));
    if (view.bookPreview !== null) grid.append(page('Book text', view.bookPreview));
    const outline = el('ul');
    for (const chapter of view.chapters) {
      outline.append(el('li', {}, el('strong', { text: chapter.title }), el('span', { className: 'muted', text: chapter.label })));
    }
    grid.append(el('aside', { className: 'preparation-outline glass-surface' }, el('h2', { text: 'Chapters' }), outline));
    room.append(grid);

    const issue = view.alignmentIssue;
    if (issue) {
      room.append(el('section', { className: 'alignment-recovery glass-surface', 'aria-label': 'Alignment recovery' },
        el('p', { className: 'eyebrow', text: issue.section }),
        el('h2', { text: issue.headline }),
        el('p', { text: issue.detail }),
        el('p', { text: issue.availabilityNote }),
        el('p', { className: 'muted', text: issue.audioOnlyNote }),
        el('div', { className: 'recovery-actions' },
          el('button', {
            type: 'button',
            className: 'primary',
            'data-focus-key': 'sentence',
            text: 'Continue with sentence follow',
            onclick: () => control('continue-sentence-follow'),
          }),
          el('button', {
            type: 'button',
            'data-focus-key': 'retry',
            text: 'Retry word alignment',
            onclick: () => control('retry-alignment'),
          }))));
    }
    if (view.sentenceFollow) {
      room.append(el('p', {
        className: 'muted',
        text: 'Sentence follow selected. Word precision remains unavailable for this section.',
      }));
    }
  }

  // The fallback script is the whole book: it enters the page as the reader
  // scrolls towards it.
  let prose = [];
  let pendingProse = [];
  function disposeProse() {
    for (const w of prose) w.dispose();
    prose = [];
  }

  function page(title, text) {
    const body = el('p', { className: 'preparation-prose' });
    pendingProse.push(windowedText(body, text));
    return el('article', { className: 'preparation-page paper-surface' }, el('h2', { text: title }), body);
  }

  load();

  return {
    destroy() {
      state.destroyed = true;
      state.ticket += 1;
      disposeProse();
      root.replaceChildren();
    },
  };
}
