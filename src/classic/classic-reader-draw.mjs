// The classic reader's elements, looked up once, and what is drawn in them
// from the reader state: functions of (view, state) that only read it.
import { builders, element } from '../dom/element.mjs';
import { chapterLabel, flashAt, progressText } from './classic-reading.mjs';
import { shownText } from './classic-library.mjs';

const MODE_NAMES = ['page', 'speed', 'follow'];

const setText = (node, text) => {
  if (node.textContent !== text) node.textContent = text;
};

/**
 * The book's title and author in the head: a very long one is cut to what
 * its few lines show (laying out the rest costs frames for nothing); the
 * style sheet cuts the lines, and the whole text is the tooltip.
 */
export function drawBookHead(view, book) {
  for (const [node, value] of [[view.title, book.title], [view.author, book.author]]) {
    const text = String(value ?? '');
    node.textContent = shownText(text);
    node.title = text;
  }
}

/** The reader section's elements by job. */
export function readerElements(doc) {
  const $ = (id) => doc.getElementById(id);
  return {
    doc,
    libraryView: $('library-view'),
    readerView: $('reader-view'),
    back: $('reader-back'),
    title: $('reader-title'),
    author: $('reader-author'),
    modes: Object.fromEntries(MODE_NAMES.map((m) => [m, $(`mode-${m}`)])),
    chapPrev: $('chap-prev'),
    chapLabel: $('chap-label'),
    chapSelect: $('chap-select'),
    chapNext: $('chap-next'),
    autoAdvance: $('auto-advance'),
    page: $('reader-page'),
    speed: $('reader-speed'),
    display: $('rsvp-display'),
    rsvpProgress: $('rsvp-progress'),
    transport: $('transport'),
    wpm: $('wpm'),
    wpmVal: $('wpm-val'),
    presets: [...doc.querySelectorAll('.wpm-preset')],
    chunk: $('chunk'),
    rateWrap: $('rate-wrap'),
    rate: $('rate'),
    badge: $('follow-badge'),
    status: $('follow-status'),
    audio: $('reader-audio'),
    progress: $('reader-progress'),
  };
}

export function drawTransport(view, playing) {
  view.transport.textContent = playing ? 'Pause' : 'Play';
}

export function drawProgress(view, R) {
  const text = progressText({
    chapter: R.chapter, chapters: R.chapters, wordIndex: R.wordIndex, wordCount: R.words.length, ended: R.ended,
  });
  setText(view.progress, text);
  if (R.mode === 'speed') setText(view.rsvpProgress, text);
}

export function drawFlash(view, R) {
  const flash = flashAt(R.words, R.wordIndex, R.chunk);
  if (!flash) {
    view.display.replaceChildren('—');
    return;
  }
  const { el } = builders(view.doc);
  const parts = [];
  flash.words.forEach((word, i) => {
    if (i > 0) parts.push(' ');
    if (i === flash.focal) {
      const focal = el('span', 'rsvp-focal');
      focal.append(flash.before, el('span', 'orp', flash.letter), flash.after);
      parts.push(focal);
    } else {
      parts.push(el('span', 'rsvp-word', word));
    }
  });
  view.display.replaceChildren(...parts);
}

/** `audio` answers loaded and timing (the chapter audio). */
export function drawBadge(view, R, audio) {
  const { badge, status } = view;
  if (R.mode !== 'follow') {
    badge.textContent = '';
    badge.className = 'follow-badge';
    delete badge.dataset.grade;
    status.textContent = R.mode === 'speed' ? 'Speed reader — no audio, paced by WPM.' : '';
    return;
  }
  const grade = audio.loaded && audio.timing ? 'word' : 'estimated';
  badge.className = `follow-badge grade-${grade}`;
  badge.dataset.grade = grade;
  if (grade === 'word') {
    badge.textContent = 'Word timing · narration sidecar';
    status.textContent = 'Highlight follows the narration timing file.';
    return;
  }
  badge.textContent = 'Estimated highlighting — no narration timing';
  if (audio.loaded) status.textContent = 'Highlight is estimated from playback position.';
  else if (!R.book?.audio) status.textContent = 'No audiobook for this book; highlight is paced by WPM.';
  else status.textContent = 'Highlight is paced by WPM.';
}

// Without chapters (a failed or pending open) no chapter control can act.
export function drawChapterControls(view, R) {
  const none = R.chapters.length === 0;
  view.chapLabel.textContent = chapterLabel(R.chapter, R.chapters);
  if (!none) view.chapSelect.value = String(R.chapter);
  view.chapSelect.disabled = none;
  view.chapPrev.disabled = none || R.chapter <= 0;
  view.chapNext.disabled = none || R.chapter >= R.chapters.length - 1;
}

export function drawChapterList(view, chapters) {
  view.chapSelect.replaceChildren(...chapters.map((c, i) => {
    const option = element(view.doc, 'option', '', `${i + 1}. ${c.title}`);
    option.value = String(i);
    return option;
  }));
}

/** Which of Speed and the text shows, the transport, and the mode tabs. */
export function drawMode(view, R) {
  view.speed.hidden = R.mode !== 'speed';
  view.page.hidden = R.mode === 'speed';
  view.transport.hidden = R.mode === 'page';
  for (const mode of MODE_NAMES) {
    const button = view.modes[mode];
    button.classList.toggle('active', mode === R.mode);
    button.setAttribute('aria-selected', String(mode === R.mode));
  }
}

export function drawWpm(view, wpm, slider = wpm) {
  view.wpm.value = String(slider);
  view.wpmVal.textContent = `${wpm} WPM`;
}
