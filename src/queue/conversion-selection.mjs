// What the convert workbench has on its bench: the job, its book and the
// chapter, over the workbench's state (jobs, the chosen job's id, the book
// the library asked for, the controls' overrides, the loaded chapters).
// Pure: the changes answered are patches the view applies to its state.
import {
  FORMATS, bookCacheKey, bookForJob, canonicalKey, clampPos, defaultChapterPos, displayedChapters, fallbackJobs,
  pageTexts,
} from './conversion-model.mjs';

const withOverrides = (state, job) => (job ? { ...job, ...state.overrides.get(job.id) } : null);

/**
 * The job on the bench, with what its controls changed: the chosen one; none
 * while a book the queue does not hold is open; else the queue's first.
 */
export function selectedJob(state) {
  const chosen = state.jobs.find((job) => job.id === state.selectedJobId);
  if (chosen) return withOverrides(state, chosen);
  if (state.contextBook) return null;
  return withOverrides(state, state.jobs[0]);
}

/** The book on the bench: the job's, else the book asked for, else the library's first. */
export function selectedBook(state, books, job = selectedJob(state)) {
  if (!job) return state.contextBook ?? books[0] ?? null;
  return bookForJob(job, books);
}

/** The id of the job for `book` among `jobs`, else null. */
export function contextJobId(book, jobs) {
  const key = canonicalKey(book);
  return (key && jobs.find((job) => canonicalKey(job) === key)?.id) ?? null;
}

/** The chapters the rail lists for a job and its book. */
export function benchChapters(state, job, book) {
  const entry = book ? state.chapters.get(bookCacheKey(book)) : null;
  return displayedChapters(job, entry?.chapters);
}

/**
 * Everything a drawing of the bench reads: job, book, their chapters, the
 * chapter shown (`pos`, kept within the list), the output format and the
 * pages' texts.
 */
export function benchOf(state, books) {
  const job = selectedJob(state);
  const book = selectedBook(state, books, job);
  const cacheEntry = book ? state.chapters.get(bookCacheKey(book)) : null;
  const list = benchChapters(state, job, book);
  const pos = clampPos(state.chapterPos, list);
  const current = list[pos] ?? null;
  const format = FORMATS.includes(job?.outputFormat) ? job.outputFormat : state.outputFormat;
  const texts = pageTexts(job, current, cacheEntry?.status === 'loading');
  return { job, book, cacheEntry, list, pos, current, format, texts };
}

/** List mode, the library's own jobs: the chosen job stays while it is listed. */
export function listModeSelection(state, books) {
  const jobs = fallbackJobs(books);
  const next = { snapshotSupported: false, jobs };
  if (state.contextBook) {
    next.selectedJobId = contextJobId(state.contextBook, jobs);
  } else if (!jobs.some((job) => job.id === state.selectedJobId)) {
    next.selectedJobId = jobs[0]?.id ?? null;
    next.chapterPos = 0;
  }
  return next;
}

/** Snapshot mode, the native side's jobs (`accepted` as acceptSnapshot answers it). */
export function snapshotSelection(state, accepted) {
  const next = { snapshotSupported: true, jobs: accepted.jobs };
  if (accepted.destination) next.destination = accepted.destination;
  if (accepted.outputFormat) next.outputFormat = accepted.outputFormat;
  if (state.contextBook) {
    next.selectedJobId = contextJobId(state.contextBook, accepted.jobs);
  } else if (!accepted.jobs.some((job) => job.id === state.selectedJobId)) {
    next.selectedJobId = accepted.jobs[0].id;
    next.chapterPos = 0;
    next.verifyOpen = false;
  }
  return next;
}

/** A job chosen in the queue: the bench leaves the book asked for and shows the job's chapter. */
export function jobChoice(state, books, job) {
  const next = { contextBook: null, selectedJobId: job.id, verifyOpen: false, chapterPosPinned: false };
  const chosen = { ...state, ...next };
  const selected = selectedJob(chosen);
  next.chapterPos = defaultChapterPos(selected, benchChapters(chosen, selected, selectedBook(chosen, books, selected)));
  return next;
}

/**
 * The chapter to show once the chapters of the book with cache key `key`
 * have come: the job's own while the bench still shows that book and the
 * user has chosen none; else null (the chapter stays).
 */
export function chapterAfterLoad(state, books, key) {
  if (state.chapterPosPinned) return null;
  const job = selectedJob(state);
  const book = selectedBook(state, books, job);
  if (!book || bookCacheKey(book) !== key) return null;
  return defaultChapterPos(job, benchChapters(state, job, book));
}
