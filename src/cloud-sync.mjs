// Library and progress sync: each book's metadata and reading position go to
// the cloud one book at a time; the last writer wins on updated_at.
import { isSafeCloudId } from './cloud-client.mjs';
import { isFilled, isRecord } from './base/values.mjs';
import { errorText } from './base/error-text.mjs';

const READER_MODES = ['page', 'speed', 'follow'];
const PROGRESS_COUNTS = ['updated_at', 'chapter', 'word_index', 'audio_ms'];

function updatedAt(position) {
  const t = position?.updated_at;
  return typeof t === 'number' && Number.isFinite(t) ? t : 0;
}

async function sha256Hex(text) {
  const digest = await globalThis.crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

/** The book's id at the cloud API: a safe ASIN, else a digest of its folder names. */
export async function cloudBookId(book) {
  const b = isRecord(book) ? book : {};
  if (isSafeCloudId(b.asin)) return b.asin.trim();
  let source;
  if (isFilled(b.author_dir) && isFilled(b.title_dir)) source = `${b.author_dir}/${b.title_dir}`;
  else if (isFilled(b.id)) source = b.id;
  else throw new Error('Book has no stable local identifier');
  return `dir-${await sha256Hex(source)}`;
}

/** The winner of a local position and a remote progress record; equal times go to the remote. */
export function mergeProgress(local, remote) {
  if (!isRecord(remote) || !PROGRESS_COUNTS.every((k) => Number.isSafeInteger(remote[k]) && remote[k] >= 0)) {
    throw new Error('Cloud returned invalid reading progress');
  }
  const mine = isRecord(local) ? local : null;
  if (mine && updatedAt(mine) > remote.updated_at) return mine;
  // The store refuses any other mode, so an unknown one is written as "page".
  const mode = READER_MODES.includes(mine?.mode) ? mine.mode : 'page';
  return Object.assign({ v: 1, chapter: 0, word_index: 0, mode }, mine, {
    v: 1,
    chapter: remote.chapter,
    word_index: remote.word_index,
    mode,
    audio_ms: remote.audio_ms,
    updated_at: remote.updated_at,
  });
}

async function syncBook(client, book, readProgress, writeProgress) {
  const id = await cloudBookId(book);
  const local = await readProgress(book);
  const hash = isFilled(book.content_hash) ? book.content_hash : isFilled(local?.revision) ? local.revision : '';
  const stampOf = typeof book.updated_at === 'number' && Number.isFinite(book.updated_at) ? book.updated_at : 0;
  await client.upsertBook(id, { ...book, content_hash: hash, updated_at: stampOf });

  let winner = null;
  if (local) winner = await client.putProgress(id, local);
  try {
    winner = await client.getProgress(id);
  } catch (error) {
    if (error?.status !== 404) throw error;
  }
  if (!winner) return 'synced';

  // The reader may have moved while the requests ran.
  const current = await readProgress(book);
  const merged = mergeProgress(current, winner);
  if (merged !== current) await writeProgress(book, merged);
  const after = await readProgress(book);
  return updatedAt(after) > winner.updated_at ? 'not synced' : 'synced';
}

/** Syncs the books in order; a failing book is reported and skipped. */
export async function syncLibrary({ client, books, readProgress, writeProgress, onState = () => {} } = {}) {
  const report = { synced: 0, pending: 0, failures: [] };
  const tell = (book, state) => {
    try {
      onState(book, state);
    } catch {
      // A listener's fault never stops the sync.
    }
  };
  for (const book of Array.isArray(books) ? books : []) {
    tell(book, { state: 'syncing' });
    try {
      const outcome = await syncBook(client, isRecord(book) ? book : {}, readProgress, writeProgress);
      if (outcome === 'synced') report.synced += 1;
      else report.pending += 1;
      tell(book, { state: outcome });
    } catch (error) {
      const reason = errorText(error);
      report.failures.push({ title: book?.title, reason });
      tell(book, { state: 'failed', reason });
    }
  }
  return report;
}

/** Reads and writes positions through the native reading-state commands. */
export function nativeProgressAdapter(invoke) {
  return {
    readProgress: (book) => invoke('get_reading_state', { authorDir: book?.author_dir, titleDir: book?.title_dir }),
    writeProgress: (book, position) =>
      invoke('save_reading_state', {
        authorDir: book?.author_dir,
        titleDir: book?.title_dir,
        chapter: position.chapter,
        wordIndex: position.word_index,
        mode: position.mode,
        revision: isFilled(position.revision) ? position.revision : null,
        updatedAt: position.updated_at,
        audioMs: position.audio_ms,
      }),
  };
}
