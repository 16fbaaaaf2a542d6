// What the convert workbench shows for its jobs and books: keys, list-mode
// jobs, the snapshot check, the stage strip, the chapter rail, the page
// texts and labels. Pure functions; conversion-view.mjs does the DOM.
import { isFilled } from '../base/values.mjs';

export const STAGES = Object.freeze(['Download', 'Parse', 'Build', 'Verify', 'Save']);
export const FORMATS = Object.freeze(['EPUB', 'TXT', 'AZW3']);

const PENDING_NOTE = 'Converted output pending — preview shows source paragraphs without parity claims.';

export const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);
export const firstFilled = (...values) => values.find(isFilled);

function folders(item) {
  return {
    author: item?.author_dir ?? item?.authorDir,
    title: item?.title_dir ?? item?.titleDir,
  };
}

/** Folder pair of a job or book, or "" when either folder is missing. */
export function canonicalKey(item) {
  const { author, title } = folders(item);
  return isFilled(author) && isFilled(title) ? `${author}/${title}` : '';
}

/** Cache key of a book: folders, else the record's author and title. */
export function bookCacheKey(book) {
  const { author, title } = folders(book);
  return `${firstFilled(author, book?.author) ?? ''}/${firstFilled(title, book?.title) ?? ''}`;
}

/**
 * The book a job stands for among the shown books: the one with the job's
 * folders, else one made from them; without folders the first with its title
 * (and author, when it names one), else one made from its title and author.
 */
export function bookForJob(job, books) {
  const key = canonicalKey(job);
  if (key) {
    const match = books.find((book) => canonicalKey(book) === key);
    if (match) return match;
    const { author, title } = folders(job);
    return { title: job.title, author: job.author, author_dir: author, title_dir: title };
  }
  const byTitle = books.find((book) => book?.title === job.title && (!isFilled(job.author) || book?.author === job.author));
  return byTitle ?? { title: job.title, author: job.author };
}

/** Arguments of the per-book commands. */
export function bookArgs(book) {
  const { author, title } = folders(book);
  return {
    authorDir: firstFilled(author, book?.author) ?? '',
    titleDir: firstFilled(title, book?.title) ?? '',
  };
}

/** List-mode jobs: one per book, nothing reported. */
export function fallbackJobs(books) {
  return (Array.isArray(books) ? books : []).map((book, i) => {
    const { author, title } = folders(book);
    return {
      id: `book-${i}-${firstFilled(book?.title) ?? 'untitled'}`,
      title: firstFilled(book?.title) ?? 'Untitled',
      author: firstFilled(book?.author) ?? '',
      authorDir: isFilled(author) ? author : '',
      titleDir: isFilled(title) ? title : '',
      stage: '',
      state: 'unavailable',
    };
  });
}

/**
 * A conversion_snapshot answer as snapshot mode needs it, or null: a
 * non-empty job list in which every job names its id and its state.
 */
export function acceptSnapshot(answer) {
  const jobs = answer?.jobs;
  if (!Array.isArray(jobs) || jobs.length === 0) return null;
  if (!jobs.every((job) => job && typeof job === 'object' && typeof job.id === 'string' && typeof job.state === 'string')) {
    return null;
  }
  const format = typeof answer.outputFormat === 'string' ? answer.outputFormat.toUpperCase() : '';
  return {
    jobs,
    destination: isFilled(answer.destination) ? answer.destination : null,
    outputFormat: FORMATS.includes(format) ? format : null,
  };
}

/** Stage strip entries: {name, state, label}; state is the data-state value. */
export function stageStrip(job, snapshotMode) {
  const pending = STAGES.map((name) => ({ name, state: 'pending', label: 'Pending' }));
  if (!snapshotMode || !job || !isFilled(job.stage)) return pending;
  const wanted = job.stage.trim().toLowerCase();
  const active = STAGES.findIndex((name) => name.toLowerCase() === wanted);
  const jobState = String(job.state ?? '').toLowerCase();
  if (active < 0 || jobState === 'queued') return pending;
  return STAGES.map((name, i) => {
    if (i < active) return { name, state: 'complete', label: 'Complete' };
    if (i > active) return { name, state: 'pending', label: 'Pending' };
    if (jobState === 'paused') return { name, state: 'paused', label: 'Paused' };
    if (jobState === 'needs-attention' || jobState === 'needs attention') {
      return { name, state: 'attention', label: 'Needs attention' };
    }
    if (jobState === 'retrying') return { name, state: 'active', label: 'Retrying' };
    return { name, state: 'active', label: isNumber(job.progress) ? `${job.progress}%` : 'Working' };
  });
}

const wordsOf = (title) => (String(title ?? '').toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? []).filter((w) => w.length > 3);

/**
 * Chapters on the rail: the job's reported chapters matched to loaded ones for
 * their paragraphs, else the loaded chapters themselves.
 */
export function displayedChapters(job, loaded) {
  const chapters = Array.isArray(loaded) ? loaded : [];
  const indexOf = (chapter, i) => (isNumber(chapter?.index) ? chapter.index : i);
  const paragraphsOf = (chapter) => (Array.isArray(chapter?.paragraphs) ? chapter.paragraphs : []);
  const reported = Array.isArray(job?.chapters) ? job.chapters : [];
  if (reported.length > 0) {
    return reported.map((entry, i) => {
      const index = indexOf(entry, i);
      const words = wordsOf(entry?.title);
      const match =
        chapters.find((c, j) => indexOf(c, j) === index) ??
        chapters.find((c, j) => indexOf(c, j) === index - 1) ??
        (words.length > 0
          ? chapters.find((c) => words.some((w) => String(c?.title ?? '').toLowerCase().includes(w)))
          : undefined) ??
        chapters[i] ??
        chapters[0];
      return {
        key: `s${index}`,
        index,
        title: firstFilled(entry?.title) ?? `Chapter ${i + 1}`,
        status: firstFilled(entry?.status) ?? 'pending',
        paragraphs: paragraphsOf(match),
      };
    });
  }
  return chapters.map((chapter, i) => {
    const index = indexOf(chapter, i);
    return {
      key: `c${index}`,
      index,
      title: firstFilled(chapter?.title) ?? `Chapter ${i + 1}`,
      status: 'ready',
      paragraphs: paragraphsOf(chapter),
    };
  });
}

/** Position of the job's chapter in the displayed list, else the last one. */
export function defaultChapterPos(job, displayed) {
  const target = isNumber(job?.chapter) ? job.chapter : isNumber(job?.chapterNumber) ? job.chapterNumber : null;
  if (target !== null) {
    let at = displayed.findIndex((c) => c.index === target);
    if (at < 0) at = displayed.findIndex((c) => c.index === target - 1);
    if (at >= 0) return at;
  }
  return Math.max(0, displayed.length - 1);
}

export const clampPos = (pos, displayed) => Math.max(0, Math.min(pos, displayed.length - 1));

// A chapter's joined text, kept per paragraph list: every redraw (a cover or
// chapter answer) would otherwise join a whole book again.
const joined = new WeakMap();
function chapterText(chapter) {
  const list = chapter?.paragraphs;
  if (!Array.isArray(list)) return '';
  let text = joined.get(list);
  if (text === undefined) {
    text = list.join('\n\n');
    joined.set(list, text);
  }
  return text;
}

/** The two bench pages for the current chapter. */
export function pageTexts(job, chapter, loading) {
  const paragraphs = chapterText(chapter);
  const source = firstFilled(job?.sourcePreview, job?.originalText) ?? paragraphs;
  const reportedOutput = firstFilled(job?.epubPreview, job?.convertedText);
  const converted = reportedOutput ?? paragraphs;
  const title = isFilled(chapter?.title) ? chapter.title : job?.chapter !== undefined && job?.chapter !== null ? String(job.chapter) : '';
  return {
    title,
    source: source || (loading ? 'Loading chapter text…' : 'Source preview unavailable.'),
    converted: converted || (loading ? 'Loading chapter text…' : 'Converted preview unavailable.'),
    pendingNote: reportedOutput === undefined && paragraphs !== '' ? PENDING_NOTE : '',
  };
}

/** Up to three initials of a title, else "QV". */
export function initials(title) {
  const letters = String(title ?? '')
    .split(/\s+/u)
    .filter(Boolean)
    .slice(0, 3)
    .map((word) => [...word][0])
    .join('')
    .toUpperCase();
  return letters || 'QV';
}

/** Chapter the inspector speaks of: n is 1-based for the label, zeroBased for the control. */
export function inspectedChapter(job, current) {
  if (isNumber(job?.chapter)) return { n: job.chapter + 1, zeroBased: job.chapter };
  if (isNumber(job?.chapterNumber)) return { n: job.chapterNumber, zeroBased: job.chapterNumber - 1 };
  const index = isNumber(current?.index) ? current.index : 0;
  return { n: index + 1, zeroBased: index };
}

export function queueLabel(job) {
  let label = `${job?.title ?? ''} — ${firstFilled(job?.stage) ?? 'No stage reported'}`;
  if (isFilled(job?.state)) label += `, ${job.state}`;
  if (isNumber(job?.progress)) label += `, ${job.progress}%`;
  return label;
}

export function chapterGlyph(status) {
  const s = String(status ?? '').toLowerCase();
  if (s === 'complete') return '✓';
  if (s === 'building' || s === 'active') return '◷';
  if (s === 'needs-attention') return '⚠';
  return '○';
}

export const needsAttention = (job) => {
  const s = String(job?.state ?? '').toLowerCase();
  return s === 'needs-attention' || s === 'needs attention' || isFilled(job?.error) || isFilled(job?.reason);
};

export function chapterErrorTexts(language) {
  return String(language ?? '').toLowerCase().startsWith('de')
    ? { missing: 'Keine lesbare Buchdatei gefunden (book.epub oder book.txt).', retry: 'Erneut versuchen' }
    : { missing: 'No readable book.epub or book.txt found.', retry: 'Retry' };
}

// First 900 characters, never splitting a surrogate pair.
export const openingText = (text) => [...text.slice(0, 1800)].slice(0, 900).join('');
