// Quirevale reader view: renders a ReaderSession in passages, with the
// contents rail, typography, the Speed clock and the device-voice Follow.
// The helpers at the top are pure (no DOM) so node can test them.

import { element } from './element.mjs';
import { errorText } from './error-text.mjs';
import { firstAbove } from './sorted-search.mjs';

export const WINDOW_TOKENS = 250;
export const TYPE_KEY = 'quirevale.reader.typography.v1';
export const VOICE_KEY = 'quirevale.reader.voice.v1';
export const PART_UNITS = 2400;
const PART_MIN_MARKER = 800;
const SPEECH_MARKERS = ['. ', '? ', '! ', '\n\n', '\n', '; ', ', '];
const PROGRAMMATIC_SCROLL_MS = 250;
const SCROLL_SETTLE_MS = 100;
const SCROLL_IDLE_MS = 1000;
const SCROLL_MARK_CAP_MS = 10000;
const SCROLL_END_EVENTS = typeof globalThis.document !== 'undefined' && 'onscrollend' in globalThis.document;

export const FACES = Object.freeze({
  serif: { label: 'Book serif', family: '"Source Serif 4", "New York", Charter, Georgia, serif' },
  sans: {
    label: 'Humanist sans',
    family: 'Inter, -apple-system, BlinkMacSystemFont, "SF Pro Text", "Segoe UI", sans-serif',
  },
  mono: { label: 'Mono', family: 'ui-monospace, "SF Mono", Menlo, Consolas, monospace' },
});

export const TYPE_DEFAULTS = Object.freeze({ size: 21, line: 1.65, face: 'serif' });
const SIZE_RANGE = [14, 24];
const LINE_RANGE = [1.3, 2];

function clamp(x, lo, hi) {
  return x < lo ? lo : x > hi ? hi : x;
}

function asFinite(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const x = Number(value);
    return Number.isFinite(x) ? x : null;
  }
  return null;
}

/** Stored typography text to settings: readable fields clamped, the rest defaults. */
export function parseTypography(text) {
  const out = { ...TYPE_DEFAULTS };
  if (typeof text !== 'string') return out;
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return out;
  }
  if (value === null || typeof value !== 'object') return out;
  const size = asFinite(value.size);
  if (size !== null) out.size = clamp(size, ...SIZE_RANGE);
  const line = asFinite(value.line);
  if (line !== null) out.line = clamp(line, ...LINE_RANGE);
  if (Object.hasOwn(FACES, value.face)) out.face = value.face;
  return out;
}

/** The passage holding token t: [start, end) on multiples of WINDOW_TOKENS. */
export function windowFor(t, count) {
  const last = Math.max(0, count - 1);
  const token = clamp(Math.trunc(t) || 0, 0, last);
  const start = token - (token % WINDOW_TOKENS);
  return { start, end: Math.min(start + WINDOW_TOKENS, count) };
}

/** "Passage n of total · Paragraph m of count" for the viewport token. */
export function passageStatus(book, viewport) {
  const count = book.tokens.length;
  const { start } = windowFor(viewport, count);
  const n = start / WINDOW_TOKENS + 1;
  const total = Math.ceil(count / WINDOW_TOKENS);
  const token = book.tokens[viewport];
  const m = token && Number.isInteger(token.paragraph) ? token.paragraph + 1 : 1;
  const paragraphs = Math.max(1, Array.isArray(book.paragraphs) ? book.paragraphs.length : 0);
  return `Passage ${n} of ${total} · Paragraph ${m} of ${paragraphs}`;
}

/**
 * The first chapter holding the token, else the last starting at or before it,
 * else 0. Chapters are ordered by start and never share a token, so a holding
 * chapter is the last one starting at or before the token: one binary search.
 */
export function chapterIndexFor(chapters, token) {
  if (!Array.isArray(chapters) || chapters.length === 0) return 0;
  return Math.max(0, firstAbove(chapters, token, (c) => c.start) - 1);
}

/** The sentence record of a token, or one covering just the token. */
function sentenceOf(book, token) {
  const t = book.tokens[token];
  const s = t && Array.isArray(book.sentences) ? book.sentences[t.sentence] : undefined;
  return s || { start: token, end: token + 1 };
}

/** Follow's focus group: three tokens of the sentence, aligned from its start. */
export function followGroup(book, token) {
  const sentence = sentenceOf(book, token);
  const start = sentence.start + 3 * Math.floor((token - sentence.start) / 3);
  return { start, end: Math.min(start + 3, sentence.end), sentence };
}

/** Sentence steps for Page and Follow: the start of the sentence before or after. */
export function sentenceStep(book, token, direction) {
  const sentences = book.sentences;
  if (!Array.isArray(sentences) || sentences.length === 0) return token;
  const t = book.tokens[token];
  const index = t ? t.sentence : 0;
  const target = clamp(index + direction, 0, sentences.length - 1);
  return sentences[target].start;
}

const isWhite = (c) => /\s/.test(c);

function isHighSurrogate(code) {
  return code >= 0xd800 && code <= 0xdbff;
}

/**
 * Cuts the text from offset `from` into speech parts of at most PART_UNITS
 * code units, each {text, start, end} with absolute offsets. A part ends after
 * the last sentence-like marker that begins more than 800 units in; without
 * one, a cut that would split a word backs off to the last white space, and a
 * part without any white space never splits a surrogate pair.
 */
export function spokenParts(text, from = 0) {
  const parts = [];
  for (let part = nextSpokenPart(text, from); part; part = nextSpokenPart(text, part.end)) parts.push(part);
  return parts;
}

/** The speech part of `spokenParts` that starts at `from`, or null at the end. */
export function nextSpokenPart(text, from) {
  const s = Math.max(0, from);
  const n = text.length;
  if (s >= n) return null;
  let e = Math.min(s + PART_UNITS, n);
  if (e < n) {
    // Searched within the part only: a marker missing from it would otherwise
    // send the search back through the whole book before it.
    const piece = text.slice(s, e);
    let cut = -1;
    for (const marker of SPEECH_MARKERS) {
      const at = piece.lastIndexOf(marker, piece.length - marker.length);
      if (at > PART_MIN_MARKER) {
        cut = s + at + marker.length;
        break;
      }
    }
    if (cut >= 0) {
      e = cut;
    } else if (!isWhite(text[e - 1]) && !isWhite(text[e])) {
      let w = e - 1;
      while (w > s && !isWhite(text[w])) w -= 1;
      if (w > s) e = w + 1;
      else if (isHighSurrogate(text.charCodeAt(e - 1))) e -= 1;
    }
  }
  return { text: text.slice(s, e), start: s, end: e };
}

// ---------------------------------------------------------------------------
// DOM.

const el = element;

function button(doc, className, text, label) {
  const b = el(doc, 'button', className, text);
  b.type = 'button';
  if (label) b.setAttribute('aria-label', label);
  return b;
}

function range(doc, className, min, max, step, label) {
  const input = doc.createElement('input');
  input.type = 'range';
  input.className = className;
  input.min = String(min);
  input.max = String(max);
  input.step = String(step);
  input.setAttribute('aria-label', label);
  return input;
}

function select(doc, className, label) {
  const s = el(doc, 'select', className);
  s.setAttribute('aria-label', label);
  return s;
}

function field(doc, className, text, ...controls) {
  const label = el(doc, 'label', className, text);
  label.append(...controls);
  return label;
}

function show(node, visible) {
  node.hidden = !visible;
}

function safeCall(fn, ...args) {
  try {
    const result = fn(...args);
    if (result && typeof result.then === 'function') result.then(undefined, () => {});
  } catch {
    // host callbacks never stop the reader
  }
}

function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** Mounts the reader view on `root`; answers {destroy}. */
export function mountReader(root, options = {}) {
  const doc = root?.ownerDocument;
  if (!root || !doc || typeof root.append !== 'function') throw new TypeError('mountReader: DOM root required');
  const { session } = options ?? {};
  if (!session || !session.book || !session.state) throw new TypeError('mountReader: session required');
  const noop = () => {};
  const onBack = typeof options.onBack === 'function' ? options.onBack : noop;
  const onAppearance = typeof options.onAppearance === 'function' ? options.onAppearance : noop;
  const onChange = typeof options.onChange === 'function' ? options.onChange : noop;
  const onCover = typeof options.onCover === 'function' ? options.onCover : noop;
  const win = doc.defaultView ?? globalThis;
  const book = session.book;
  const tokens = book.tokens;
  const count = tokens.length;
  const chapters = Array.isArray(book.chapters) ? book.chapters : [];
  const title = book.title || 'Untitled';
  const author = book.author || '';
  const storage = pageStorage();
  // Chapter titles by start token: a paragraph is a heading when a chapter
  // starting there carries its text as title.
  const chapterTitlesAt = new Map();
  for (const c of chapters) {
    if (!chapterTitlesAt.has(c.start)) chapterTitlesAt.set(c.start, new Set());
    chapterTitlesAt.get(c.start).add(c.title);
  }

  const v = {
    destroyed: false,
    generation: 0,
    speaking: false,
    heard: false,
    heardKind: 'none',
    voiceProblem: '',
    lastKey: null,
    renderedKey: null,
    viewport: session.state.token,
    browsing: false,
    programmatic: false,
    scrollTimer: null,
    scrollMinDone: false,
    scrollSeen: false,
    scrollEnded: false,
    tokenEls: new Map(),
    marked: [],
    focusEl: null,
    firstEl: null,
    chapterShown: -1,
    voices: [],
    frame: null,
    forceRebuild: false,
  };

  // ---- structure -----------------------------------------------------------
  root.replaceChildren();
  root.classList.add('reader-root');
  root.dataset.reader = 'true';

  const layout = el(doc, 'div', 'reader-reading-layout');
  const rail = el(doc, 'aside', 'reader-library-rail');
  rail.setAttribute('aria-label', 'Current book');
  const cover = el(doc, 'div', 'reader-book-cover');
  cover.setAttribute('role', 'img');
  cover.setAttribute('aria-label', `Cover of ${title}`);
  cover.dataset.coverState = 'missing';
  cover.append(el(doc, 'span', 'reader-cover-title', title), el(doc, 'span', 'reader-cover-author', author));
  const caption = el(doc, 'div', 'reader-book-caption');
  caption.append(el(doc, 'h2', 'reader-library-title', title), el(doc, 'p', 'reader-library-author', author));
  const contents = el(doc, 'nav', 'reader-contents');
  contents.setAttribute('aria-label', 'Current book contents');
  const contentsList = el(doc, 'div', 'reader-contents-list');
  const sectionLinks = chapters.map((chapter) => {
    const link = button(doc, 'reader-section-link', chapter.title);
    link.title = chapter.title;
    link.style.setProperty('--chapter-depth', String(clamp(Math.trunc(chapter.depth) || 0, 0, 4)));
    link.addEventListener('click', () => navigateToToken(chapter.start));
    return link;
  });
  contentsList.append(...sectionLinks);
  contents.append(el(doc, 'h2', 'reader-contents-title', 'Contents'), contentsList);
  rail.append(cover, caption, contents);

  const folio = el(doc, 'section', 'reader-folio');
  folio.setAttribute('aria-label', 'Reading folio');
  const top = el(doc, 'header', 'reader-top');
  const back = button(doc, 'reader-btn reader-back', 'Back to library', 'Back to library');
  const titles = el(doc, 'div', 'reader-titles');
  const titleEl = el(doc, 'div', 'reader-title');
  const authorEl = el(doc, 'div', 'reader-author');
  titles.append(titleEl, authorEl);
  const appearance = button(doc, 'reader-btn', 'Appearance', 'Appearance');
  top.append(back, titles, appearance);

  const commandbar = el(doc, 'div', 'reader-commandbar');
  const chapterNav = el(doc, 'nav', 'reader-chapters');
  chapterNav.setAttribute('aria-label', 'Book chapters');
  const chapterPrev = button(doc, 'reader-btn reader-small reader-chapter-prev', 'Previous chapter');
  const toc = select(doc, 'reader-sel reader-toc', 'Table of contents');
  for (const chapter of chapters) {
    const option = el(doc, 'option', '', '— '.repeat(Math.max(0, Math.trunc(chapter.depth) || 0)) + chapter.title);
    option.value = String(chapter.start);
    toc.append(option);
  }
  const chapterNext = button(doc, 'reader-btn reader-small reader-chapter-next', 'Next chapter');
  chapterNav.append(chapterPrev, toc, chapterNext);

  const typeBox = el(doc, 'details', 'reader-type');
  const typeGrid = el(doc, 'div', 'reader-type-grid');
  const sizeInput = range(doc, 'reader-range', SIZE_RANGE[0], SIZE_RANGE[1], 1, 'Text size in pixels');
  const sizeOut = el(doc, 'span', 'reader-out');
  const lineInput = range(doc, 'reader-range', LINE_RANGE[0], LINE_RANGE[1], 0.05, 'Line spacing');
  const lineOut = el(doc, 'output', 'reader-out');
  const faceSelect = select(doc, 'reader-sel', 'Typeface');
  for (const [value, face] of Object.entries(FACES)) {
    const option = el(doc, 'option', '', face.label);
    option.value = value;
    faceSelect.append(option);
  }
  const typeReset = button(doc, 'reader-btn reader-small', 'Reset typography');
  const typeErr = el(doc, 'p', 'reader-type-err');
  typeErr.setAttribute('role', 'status');
  typeGrid.append(
    field(doc, 'reader-field', 'Text size ', sizeInput, sizeOut),
    field(doc, 'reader-field', 'Line spacing ', lineInput, lineOut),
    field(doc, 'reader-field', 'Typeface ', faceSelect),
    typeReset,
    typeErr,
  );
  typeBox.append(el(doc, 'summary', 'reader-type-sum', 'Typography'), typeGrid);
  commandbar.append(chapterNav, typeBox);

  const modebar = el(doc, 'div', 'reader-modebar');
  const modes = el(doc, 'div', 'reader-modes');
  modes.setAttribute('role', 'group');
  modes.setAttribute('aria-label', 'Reading mode');
  const modeButtons = {
    page: button(doc, 'reader-btn reader-mode', 'Page'),
    speed: button(doc, 'reader-btn reader-mode', 'Speed'),
    follow: button(doc, 'reader-btn reader-mode', 'Follow'),
  };
  modes.append(modeButtons.page, modeButtons.speed, modeButtons.follow);
  const focusLabel = el(doc, 'label', 'reader-focus');
  const focusCheck = doc.createElement('input');
  focusCheck.type = 'checkbox';
  focusCheck.className = 'reader-check';
  focusLabel.append(focusCheck, doc.createTextNode(' Focus'));
  modebar.append(modes, focusLabel);

  const body = el(doc, 'div', 'reader-body');
  const pageSection = el(doc, 'section', 'reader-page');
  pageSection.setAttribute('aria-label', 'Book text');
  const windowNav = el(doc, 'nav', 'reader-window-nav');
  windowNav.setAttribute('aria-label', 'Visible text window');
  const earlier = button(doc, 'reader-btn reader-small reader-window-prev', 'Earlier text');
  const windowStatus = el(doc, 'span', 'reader-window-status');
  windowStatus.setAttribute('role', 'status');
  const later = button(doc, 'reader-btn reader-small reader-window-next', 'Later text');
  const returnVoice = button(doc, 'reader-btn reader-small reader-return-voice', 'Return to voice');
  returnVoice.hidden = true;
  windowNav.append(earlier, windowStatus, later, returnVoice);
  const pageContent = el(doc, 'div', 'reader-page-content');
  pageSection.append(windowNav, pageContent);
  const focal = el(doc, 'section', 'reader-focal');
  focal.setAttribute('aria-label', 'Focus phrase');
  focal.hidden = true;
  const phrase = el(doc, 'p', 'reader-phrase');
  const focalContext = el(doc, 'p', 'reader-focal-context');
  const focalPos = el(doc, 'div', 'reader-focal-pos');
  focal.append(phrase, focalContext, focalPos);
  body.append(pageSection, focal);
  folio.append(top, commandbar, modebar, body);
  layout.append(rail, folio);

  const transport = el(doc, 'footer', 'reader-transport');
  const speedBox = el(doc, 'div', 'reader-speed');
  const wpmInput = range(doc, 'reader-range', 100, 700, 5, 'Reading speed, 100 to 700 words per minute');
  const wpmOut = el(doc, 'output', 'reader-out');
  const chunkSelect = select(doc, 'reader-sel', 'Phrase length in words');
  for (let n = 1; n <= 4; n += 1) {
    const option = el(doc, 'option', '', `${n} ${n === 1 ? 'word' : 'words'}`);
    option.value = String(n);
    chunkSelect.append(option);
  }
  speedBox.append(
    field(doc, 'reader-field', 'Reading speed ', wpmInput, wpmOut),
    field(doc, 'reader-field', 'Phrase length ', chunkSelect),
  );
  const followBox = el(doc, 'div', 'reader-follow');
  const rateInput = range(doc, 'reader-range', 0.5, 2, 0.1, 'Device voice rate');
  const rateOut = el(doc, 'output', 'reader-out');
  const voiceOptions = el(doc, 'details', 'reader-voice-options');
  const voiceSummary = el(doc, 'summary', '', 'Device voice options');
  const voiceRow = el(doc, 'div', 'reader-voice-row');
  const voiceSelect = select(doc, 'reader-sel reader-voice-sel', 'Installed device voice');
  const voiceStart = button(doc, 'reader-btn', 'Start device voice');
  voiceRow.append(field(doc, 'reader-field', 'Device voice ', voiceSelect), voiceStart);
  const voiceStatus = el(doc, 'p', 'reader-voice-status');
  voiceStatus.setAttribute('role', 'status');
  const audioNote = el(
    doc,
    'p',
    'reader-audio-note',
    'Device voice reads local text live. It is not a prerecorded audiobook; highlights appear only from real word or sentence boundary events.',
  );
  voiceOptions.append(voiceSummary, voiceRow, voiceStatus, audioNote);
  followBox.append(field(doc, 'reader-field', 'Voice rate ', rateInput, rateOut), voiceOptions);
  const playRow = el(doc, 'div', 'reader-play-row');
  const prevBtn = button(doc, 'reader-btn reader-prev', 'Previous sentence');
  const playBtn = button(doc, 'reader-btn reader-play', 'Play');
  playBtn.setAttribute('aria-pressed', 'false');
  const nextBtn = button(doc, 'reader-btn reader-next', 'Next sentence');
  playRow.append(prevBtn, playBtn, nextBtn);
  const seekRow = el(doc, 'div', 'reader-seek-row');
  const seekInput = range(doc, 'reader-range reader-seek', 0, Math.max(0, count - 1), 1, 'Reading position');
  const seekOut = el(doc, 'output', 'reader-out');
  seekRow.append(field(doc, 'reader-field reader-seek-lab', 'Position ', seekInput, seekOut));
  transport.append(speedBox, followBox, playRow, seekRow);
  root.append(layout, transport);

  // ---- cover ---------------------------------------------------------------
  const coverFailed = (error) => {
    cover.dataset.coverState = 'error';
    cover.title = `Cover unavailable: ${errorText(error)}`;
  };
  try {
    const result = onCover(cover);
    if (result && typeof result.then === 'function') result.then(undefined, coverFailed);
  } catch (error) {
    coverFailed(error);
  }

  // ---- typography ----------------------------------------------------------
  let typography = { ...TYPE_DEFAULTS };
  try {
    typography = parseTypography(storage?.getItem(TYPE_KEY) ?? null);
  } catch {
    // unreadable storage keeps the defaults
  }
  function applyTypography() {
    root.style.setProperty('--reader-font-size', `${typography.size}px`);
    root.style.setProperty('--reader-line-height', String(typography.line));
    root.style.setProperty('--reader-face', FACES[typography.face].family);
    sizeInput.value = String(typography.size);
    lineInput.value = String(typography.line);
    faceSelect.value = typography.face;
    sizeOut.textContent = `${typography.size}px`;
    lineOut.textContent = `${typography.line.toFixed(2)}×`;
  }
  function saveTypography() {
    applyTypography();
    try {
      if (!storage) throw new Error('no storage');
      storage.setItem(TYPE_KEY, JSON.stringify({ size: typography.size, line: typography.line, face: typography.face }));
      typeErr.textContent = '';
    } catch {
      typeErr.textContent = 'Typography could not be saved on this device.';
    }
  }
  sizeInput.addEventListener('input', () => {
    const x = asFinite(sizeInput.value);
    if (x === null) return;
    typography.size = clamp(x, ...SIZE_RANGE);
    saveTypography();
  });
  lineInput.addEventListener('input', () => {
    const x = asFinite(lineInput.value);
    if (x === null) return;
    typography.line = clamp(x, ...LINE_RANGE);
    saveTypography();
  });
  faceSelect.addEventListener('change', () => {
    if (!Object.hasOwn(FACES, faceSelect.value)) return;
    typography.face = faceSelect.value;
    saveTypography();
  });
  typeReset.addEventListener('click', () => {
    typography = { ...TYPE_DEFAULTS };
    saveTypography();
  });
  applyTypography();

  // ---- device voice ----------------------------------------------------------
  const engine = () => win.speechSynthesis ?? null;
  const Utterance = () => (typeof win.SpeechSynthesisUtterance === 'function' ? win.SpeechSynthesisUtterance : null);
  const voiceAvailable = () => Boolean(engine() && Utterance() && v.voices.length > 0);

  function storedVoice() {
    try {
      return storage?.getItem(VOICE_KEY) ?? '';
    } catch {
      return '';
    }
  }

  function fillVoices() {
    const previous = v.voices.length > 0 ? voiceSelect.value : storedVoice();
    let list = [];
    try {
      const synth = engine();
      list = synth ? Array.from(synth.getVoices() ?? []).filter((voice) => voice && voice.localService) : [];
    } catch (error) {
      v.voiceProblem = `Could not inspect device voices: ${errorText(error)}`;
      list = [];
    }
    v.voices = list;
    const auto = el(doc, 'option', '', 'System default device voice');
    auto.value = '';
    const options = list.map((voice) => {
      const option = el(doc, 'option', '', `${voice.name} — ${voice.lang || 'unknown'}`);
      option.value = voice.voiceURI;
      return option;
    });
    voiceSelect.replaceChildren(auto, ...options);
    voiceSelect.value = list.some((voice) => voice.voiceURI === previous) ? previous : '';
    renderVoice();
  }

  function chosenVoice() {
    const wanted = voiceSelect.value || storedVoice();
    return (
      v.voices.find((voice) => voice.voiceURI === wanted) ||
      v.voices.find((voice) => /^en/i.test(voice.lang || '')) ||
      v.voices[0] ||
      null
    );
  }

  function renderVoice() {
    if (v.destroyed) return;
    const available = voiceAvailable();
    voiceSelect.disabled = !available;
    voiceStart.disabled = !available && !v.speaking;
    voiceStart.textContent = v.speaking ? 'Stop device voice' : 'Start device voice';
    if (v.heard) voiceSummary.textContent = `Device voice · ${v.heardKind} follow`;
    else if (v.speaking) voiceSummary.textContent = 'Device voice · audio only';
    else voiceSummary.textContent = 'Device voice options';
    let status;
    if (v.voiceProblem) {
      status = v.voiceProblem;
      voiceOptions.open = true;
    } else if ((!engine() || !Utterance()) && v.voices.length > 0) status = 'Device voice unavailable in this browser.';
    else if (v.voices.length === 0) status = 'No installed device voice found.';
    else if (v.speaking && v.heard) status = `Device voice playing with real ${v.heardKind} positions.`;
    else if (v.speaking) status = 'Device voice playing audio only until it reports a real position.';
    else status = 'Device voice ready. No auto playback.';
    voiceStatus.textContent = status;
  }

  function cancelSpeech() {
    v.generation += 1;
    v.speaking = false;
    try {
      engine()?.cancel();
    } catch (error) {
      v.voiceProblem = `Could not stop device voice: ${errorText(error)}`;
    }
  }

  function stopSpeech(message) {
    cancelSpeech();
    try {
      session.pause();
    } catch (error) {
      v.voiceProblem = `Could not pause reading: ${errorText(error)}`;
    }
    if (message) v.voiceProblem = message;
    renderVoice();
  }

  function isStale(generation) {
    return v.destroyed || generation !== v.generation || !v.speaking;
  }

  // Parts are cut one at a time as the voice reaches them, not the whole
  // rest of the book at every start.
  function speakPart(part, generation) {
    const synth = engine();
    const Ctor = Utterance();
    if (!synth || !Ctor) {
      stopSpeech('Device voice became unavailable.');
      return;
    }
    try {
      const utterance = new Ctor(part.text);
      const voice = chosenVoice();
      if (voice) utterance.voice = voice;
      utterance.rate = clamp(Number(session.state.rate) || 1, 0.5, 2);
      utterance.onboundary = (event) => {
        if (isStale(generation)) return;
        const kind = String(event?.name ?? '').toLowerCase();
        if (kind !== 'word' && kind !== 'sentence') return;
        const at = event.charIndex;
        if (!Number.isInteger(at) || at < 0 || at >= part.text.length) return;
        if (session.applyBoundary(part.start + at, kind)) {
          v.heard = true;
          v.heardKind = kind;
          renderVoice();
        }
      };
      utterance.onend = () => {
        if (isStale(generation)) return;
        session.completeSpokenRange(part.end);
        const next = nextSpokenPart(book.text ?? '', part.end);
        if (next) speakPart(next, generation);
        else stopSpeech();
      };
      utterance.onerror = (event) => {
        if (v.destroyed || generation !== v.generation) return;
        const detail = event?.error ? ` (${event.error})` : '';
        stopSpeech(`Device voice stopped with an error${detail}. Your reading position was preserved.`);
      };
      synth.speak(utterance);
    } catch (error) {
      stopSpeech(`Device voice could not start: ${errorText(error)}`);
    }
  }

  function startSpeech() {
    if (!voiceAvailable()) {
      renderVoice();
      return;
    }
    cancelSpeech();
    const generation = v.generation;
    v.speaking = true;
    v.heard = false;
    v.heardKind = 'none';
    v.voiceProblem = '';
    v.browsing = false;
    v.viewport = session.state.token;
    session.play();
    const from = tokens[session.state.token]?.start ?? 0;
    const first = nextSpokenPart(book.text ?? '', from);
    if (!first) {
      stopSpeech('There is no remaining text for the device voice.');
      return;
    }
    renderVoice();
    speakPart(first, generation);
  }

  // ---- passages ------------------------------------------------------------
  function buildWindow() {
    const viewport = clamp(v.viewport, 0, Math.max(0, count - 1));
    const { start, end } = windowFor(viewport, count);
    windowStatus.textContent = passageStatus(book, viewport);
    earlier.disabled = start === 0;
    later.disabled = end >= count;
    const key = [book.id, book.revision, start, end].join('|');
    if (key === v.renderedKey && !v.forceRebuild) return;
    v.renderedKey = key;
    v.forceRebuild = false;
    v.tokenEls = new Map();
    v.marked = [];
    v.focusEl = null;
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
      const node = el(doc, 'p', 'reader-para');
      const titles = chapterTitlesAt.get(para.start);
      if (titles && titles.has(text.slice(tokens[para.start].start, tokens[para.end - 1].end).trim())) {
        node.classList.add('reader-heading');
      }
      for (let i = from; i < to; i += 1) {
        const t = tokens[i];
        if (i > from) node.append(doc.createTextNode(text.slice(tokens[i - 1].end, t.start)));
        const span = el(doc, 'span', 'reader-tok', t.text);
        span.dataset.i = String(i);
        span.setAttribute('role', 'button');
        span.setAttribute('aria-label', `Read from ${t.text}`);
        span.tabIndex = -1;
        v.tokenEls.set(i, span);
        node.append(span);
      }
      nodes.push(node);
    }
    v.firstEl = v.tokenEls.get(start) ?? null;
    pageContent.replaceChildren(...nodes);
  }

  function renderFocal(state) {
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
        const span = el(doc, 'span', '', tokens[i].text);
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

  function renderHighlights(state) {
    for (const node of v.marked) node.classList.remove('is-active', 'is-sent');
    v.marked = [];
    if (v.browsing || state.mode !== 'follow') return;
    if (state.grade === 'word') {
      const span = v.tokenEls.get(state.token);
      if (span) {
        span.classList.add('is-active');
        v.marked.push(span);
      }
    } else if (state.grade === 'sentence') {
      const sentence = sentenceOf(book, state.token);
      for (let i = sentence.start; i < sentence.end; i += 1) {
        const span = v.tokenEls.get(i);
        if (span) {
          span.classList.add('is-sent');
          v.marked.push(span);
        }
      }
    }
  }

  function renderFocus(state) {
    const target = v.tokenEls.get(state.token) ?? v.firstEl;
    if (target === v.focusEl) return;
    if (v.focusEl) v.focusEl.tabIndex = -1;
    if (target) target.tabIndex = 0;
    v.focusEl = target ?? null;
  }

  // The mark stays until the scroll has ended, never less than 250 ms: a
  // smooth scroll outlasts a fixed timer and would otherwise read as the
  // reader scrolling away. Without a scroll-end event the position is
  // watched until it stops moving.
  function clearProgrammatic() {
    clearTimeout(v.scrollTimer);
    v.scrollTimer = null;
    v.programmatic = false;
  }

  function markProgrammatic(target) {
    clearTimeout(v.scrollTimer);
    v.programmatic = true;
    v.scrollMinDone = false;
    v.scrollSeen = false;
    v.scrollEnded = false;
    const startTop = body.scrollTop;
    const startedAt = win.performance.now();
    let lastTop = startTop;
    const settle = () => {
      if (v.destroyed) return;
      const top = body.scrollTop;
      const elapsed = win.performance.now() - startedAt;
      const moved = v.scrollSeen || top !== startTop;
      // A smooth scroll may start late on a busy page: no movement yet is an
      // end only once the page had time to begin and the word is in view.
      let stopped;
      if (!moved) stopped = elapsed >= SCROLL_IDLE_MS && inView(target);
      else stopped = SCROLL_END_EVENTS ? v.scrollEnded : top === lastTop;
      if (stopped || elapsed > SCROLL_MARK_CAP_MS) {
        clearProgrammatic();
        return;
      }
      lastTop = top;
      v.scrollTimer = setTimeout(settle, SCROLL_SETTLE_MS);
    };
    v.scrollTimer = setTimeout(() => {
      v.scrollMinDone = true;
      settle();
    }, PROGRAMMATIC_SCROLL_MS);
  }

  function inView(span) {
    const box = body.getBoundingClientRect();
    const r = span.getBoundingClientRect();
    return r.top >= box.top && r.bottom <= box.bottom;
  }

  function followScroll(state) {
    if (v.browsing || !v.speaking || state.mode !== 'follow') return;
    const span = v.tokenEls.get(state.token);
    if (!span) return;
    if (!inView(span)) {
      markProgrammatic(span);
      span.scrollIntoView({ block: 'nearest' });
    }
  }

  function render() {
    if (v.destroyed) return;
    const state = session.state;
    root.dataset.mode = state.mode;
    root.dataset.focus = state.focus ? 'true' : 'false';
    if (v.speaking && !state.playing) cancelSpeech();
    if (!v.browsing) v.viewport = state.token;
    buildWindow();
    titleEl.textContent = title;
    authorEl.textContent = author;
    for (const [mode, b] of Object.entries(modeButtons)) b.setAttribute('aria-pressed', String(mode === state.mode));
    focusCheck.checked = Boolean(state.focus);
    show(focusLabel, state.mode === 'follow');
    show(speedBox, state.mode === 'speed');
    show(followBox, state.mode === 'follow');
    wpmInput.value = String(state.wpm);
    wpmOut.textContent = `${state.wpm} wpm`;
    rateInput.value = String(state.rate);
    rateOut.textContent = `${Number(state.rate).toFixed(1)}×`;
    chunkSelect.value = String(state.chunkSize);
    show(playBtn, state.mode !== 'page');
    playBtn.textContent = state.playing ? 'Pause' : 'Play';
    playBtn.setAttribute('aria-pressed', String(Boolean(state.playing)));
    const speed = state.mode === 'speed';
    prevBtn.textContent = speed ? 'Previous phrase' : 'Previous sentence';
    nextBtn.textContent = speed ? 'Next phrase' : 'Next sentence';
    seekInput.max = String(Math.max(0, count - 1));
    seekInput.value = String(state.token);
    seekOut.textContent = `${state.token + 1} / ${count}`;
    const chapterIndex = chapterIndexFor(chapters, state.token);
    if (chapters.length > 0) toc.value = String(chapters[chapterIndex].start);
    // Only the links that change are touched: a notification per word must
    // not walk a long contents list.
    if (chapterIndex !== v.chapterShown) {
      const before = sectionLinks[v.chapterShown];
      if (before) {
        before.classList.remove('selected');
        before.removeAttribute('aria-current');
      }
      const now = sectionLinks[chapterIndex];
      if (now) {
        now.classList.add('selected');
        now.setAttribute('aria-current', 'location');
      }
      v.chapterShown = chapterIndex;
    }
    chapterPrev.disabled = chapters.length === 0 || chapterIndex === 0;
    chapterNext.disabled = chapters.length === 0 || chapterIndex >= chapters.length - 1;
    renderFocal(state);
    show(returnVoice, state.mode === 'follow' && v.browsing);
    renderHighlights(state);
    renderFocus(state);
    followScroll(state);
    renderVoice();
  }

  function notify() {
    let snapshot;
    try {
      snapshot = session.snapshot();
    } catch {
      return;
    }
    const key = JSON.stringify([snapshot.revision, snapshot.state?.token, snapshot.state?.mode]);
    if (key === v.lastKey) return;
    v.lastKey = key;
    safeCall(onChange, snapshot);
  }

  // ---- navigation ----------------------------------------------------------
  function navigateToToken(target) {
    const state = session.state;
    const resume =
      (v.speaking && state.mode === 'follow' && state.playing) || (state.mode === 'speed' && state.playing);
    cancelSpeech();
    v.browsing = false;
    v.viewport = target;
    v.forceRebuild = true;
    session.seek(target);
    if (resume) {
      if (session.state.mode === 'follow') startSpeech();
      else session.play();
    }
  }

  function moveWindow(direction) {
    const { start, end } = windowFor(v.viewport, count);
    const target = direction < 0 ? Math.max(0, start - WINDOW_TOKENS) : Math.min(end, Math.max(0, count - 1));
    v.viewport = target;
    v.forceRebuild = true;
    if (session.state.mode === 'follow' && v.speaking) {
      v.browsing = true;
      render();
      return;
    }
    // Page moves the position with the passage; so do Speed and a silent
    // Follow, where the passage would otherwise snap back to the position.
    cancelSpeech();
    session.seek(target);
  }

  function tokenFromEvent(event) {
    const span = event.target?.closest?.('.reader-tok');
    if (!span || !pageContent.contains(span)) return null;
    const i = Number(span.dataset.i);
    return Number.isInteger(i) ? i : null;
  }

  function goToTokenAndFocus(i) {
    navigateToToken(i);
    v.tokenEls.get(i)?.focus({ preventScroll: true });
  }

  pageContent.addEventListener('click', (event) => {
    const i = tokenFromEvent(event);
    if (i === null) return;
    const selection = win.getSelection?.();
    if (selection && String(selection) !== '') return;
    goToTokenAndFocus(i);
  });
  pageContent.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    const i = tokenFromEvent(event);
    if (i === null) return;
    event.preventDefault();
    goToTokenAndFocus(i);
  });

  const userScroll = (event) => {
    if (!event.isTrusted || !v.speaking || session.state.mode !== 'follow' || v.browsing) return;
    if (event.type === 'scroll' && v.programmatic) return;
    v.browsing = true;
    render();
  };
  body.addEventListener('wheel', userScroll, { passive: true });
  body.addEventListener('touchstart', userScroll, { passive: true });
  body.addEventListener('scroll', userScroll, { passive: true });
  body.addEventListener('scroll', () => {
    v.scrollSeen = true;
  }, { passive: true });
  body.addEventListener('scrollend', () => {
    v.scrollEnded = true;
    if (v.programmatic && v.scrollMinDone) clearProgrammatic();
  });

  back.addEventListener('click', () => safeCall(onBack));
  appearance.addEventListener('click', () => safeCall(onAppearance));
  for (const [mode, b] of Object.entries(modeButtons)) {
    b.addEventListener('click', () => {
      cancelSpeech();
      session.setMode(mode);
    });
  }
  focusCheck.addEventListener('change', () => session.setFocus(focusCheck.checked));
  wpmInput.addEventListener('input', () => session.setWpm(Number(wpmInput.value)));
  chunkSelect.addEventListener('change', () => session.setChunkSize(Number(chunkSelect.value)));
  rateInput.addEventListener('input', () => session.setRate(Number(rateInput.value)));
  rateInput.addEventListener('change', () => {
    if (v.speaking) startSpeech();
  });
  voiceSelect.addEventListener('change', () => {
    try {
      if (!storage) throw new Error('no storage');
      storage.setItem(VOICE_KEY, voiceSelect.value);
    } catch {
      v.voiceProblem = 'Voice preference could not be saved.';
    }
    if (v.speaking) startSpeech();
    else renderVoice();
  });
  voiceStart.addEventListener('click', () => {
    if (v.speaking) {
      stopSpeech();
      return;
    }
    if (session.state.mode !== 'follow') session.setMode('follow');
    startSpeech();
  });
  playBtn.addEventListener('click', () => {
    const state = session.state;
    if (state.playing) stopSpeech();
    else if (state.mode === 'follow') startSpeech();
    else if (state.mode === 'speed') session.play();
  });
  const stepBy = (direction) => {
    cancelSpeech();
    const state = session.state;
    if (state.mode === 'speed') session.seek(state.token + direction * state.chunkSize);
    else session.seek(sentenceStep(book, state.token, direction));
  };
  prevBtn.addEventListener('click', () => stepBy(-1));
  nextBtn.addEventListener('click', () => stepBy(1));
  seekInput.addEventListener('change', () => {
    cancelSpeech();
    session.seek(Number(seekInput.value));
  });
  toc.addEventListener('change', () => navigateToToken(Number(toc.value)));
  const chapterStep = (direction) => {
    const target = chapters[chapterIndexFor(chapters, session.state.token) + direction];
    if (target) navigateToToken(target.start);
  };
  chapterPrev.addEventListener('click', () => chapterStep(-1));
  chapterNext.addEventListener('click', () => chapterStep(1));
  earlier.addEventListener('click', () => moveWindow(-1));
  later.addEventListener('click', () => moveWindow(1));
  returnVoice.addEventListener('click', () => {
    v.browsing = false;
    v.viewport = session.state.token;
    v.forceRebuild = true;
    render();
  });

  // ---- platform listeners ----------------------------------------------------
  const onVisibility = () => {
    if (doc.hidden && v.speaking) stopSpeech();
  };
  doc.addEventListener('visibilitychange', onVisibility);
  const narrow = typeof win.matchMedia === 'function' ? win.matchMedia('(max-width: 700px)') : null;
  const onNarrow = () => {
    voiceOptions.open = !narrow.matches;
  };
  voiceOptions.open = !(narrow && narrow.matches);
  narrow?.addEventListener?.('change', onNarrow);
  const onVoicesChanged = () => {
    if (!v.destroyed) fillVoices();
  };
  let voicesHooked = false;
  try {
    const synth = engine();
    if (synth) {
      synth.addEventListener('voiceschanged', onVoicesChanged);
      voicesHooked = true;
    }
  } catch (error) {
    v.voiceProblem = `Voice updates unavailable: ${errorText(error)}`;
  }
  fillVoices();

  const unsubscribe = session.subscribe(() => {
    render();
    notify();
  });
  render();
  notify();
  const raf = typeof win.requestAnimationFrame === 'function' ? win.requestAnimationFrame.bind(win) : null;
  const loop = (now) => {
    if (v.destroyed) return;
    try {
      session.tick(typeof now === 'number' ? now : win.performance.now());
    } catch {
      // a bad clock reading skips one frame
    }
    v.frame = raf(loop);
  };
  if (raf) v.frame = raf(loop);

  return {
    destroy() {
      if (v.destroyed) return;
      cancelSpeech();
      v.destroyed = true;
      clearTimeout(v.scrollTimer);
      doc.removeEventListener('visibilitychange', onVisibility);
      narrow?.removeEventListener?.('change', onNarrow);
      unsubscribe();
      if (v.frame !== null && typeof win.cancelAnimationFrame === 'function') win.cancelAnimationFrame(v.frame);
      if (voicesHooked) {
        try {
          engine()?.removeEventListener('voiceschanged', onVoicesChanged);
        } catch {
          // the engine went away with its handler
        }
      }
      root.replaceChildren();
      root.classList.remove('reader-root');
      for (const name of ['reader', 'mode', 'focus']) delete root.dataset[name];
      for (const name of ['--reader-font-size', '--reader-line-height', '--reader-face']) root.style.removeProperty(name);
    },
  };
}
