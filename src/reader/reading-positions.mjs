// The modern page's reading positions: the local record of every book, the
// native store for library books, the cadence of saves while reading, the
// records a book opens from, and the library adapter through which the cloud
// sync reads and writes them.
import { createBookFromText } from '../reader-core.mjs';
import { cloudAccount } from '../cloud-account.mjs';
import { nativeProgressAdapter } from '../cloud-sync.mjs';
import { anchorFromSnapshot, samePosition, snapshotFromAnchor } from '../reader-cloud-progress.mjs';
import { hasNativeWords } from '../native-words/native-word-map.mjs';
import { POSITION_PREFIX, readerId } from '../library/library-model.mjs';
import { errorText } from '../base/error-text.mjs';
import { playingSaveWait } from '../base/save-cadence.mjs';

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

const timeOf = (record) => (record && Number.isFinite(record.updated_at) ? record.updated_at : 0);

/**
 * page: { invoke (the bridge or null), session() (the open session or null),
 * allBooks(), message(text, isError) }.
 */
export function createReadingPositions({ invoke, session: current, allBooks, message }) {
  const nativeProgress = invoke ? nativeProgressAdapter(invoke) : null;
  let openBook = null; // {entry, native} of the session's book
  let lastLocalSave = -Infinity;
  let writeChain = Promise.resolve();
  let applyingCloud = false;
  let nativeDirty = false;

  // The open book's words are mapped to the native ones, and still are: a
  // paragraph found missing after the opening takes them off.
  const isNative = (session) => Boolean(openBook?.native) && hasNativeWords(session.book);

  function readAnchor(id) {
    let text = null;
    try {
      text = storage()?.getItem(POSITION_PREFIX + id) ?? null;
    } catch {
      return null;
    }
    if (text === null) return null;
    try {
      const value = JSON.parse(text);
      return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
    } catch (error) {
      message(`Reading position could not be restored. ${errorText(error)}`, true);
      return null;
    }
  }

  function hasStoredPosition(id) {
    try {
      return storage()?.getItem(POSITION_PREFIX + id) != null;
    } catch {
      return false;
    }
  }

  function writeAnchor(id, record) {
    const store = storage();
    if (!store) throw new Error('local storage is unavailable');
    const text = JSON.stringify(record);
    // The session and the view both report one change; the second finds it stored.
    if (store.getItem(POSITION_PREFIX + id) === text) return;
    store.setItem(POSITION_PREFIX + id, text);
  }

  function saveAnchor() {
    const session = current();
    if (!session || applyingCloud) return;
    try {
      const snap = session.snapshot();
      const previous = readAnchor(snap.bookId);
      const anchor = anchorFromSnapshot(session.book, snap, Date.now());
      if (samePosition(previous, anchor)) {
        anchor.updated_at = timeOf(previous);
      } else {
        const entry = allBooks().find((b) => readerId(b) === snap.bookId);
        if (entry) cloudAccount.markDirty(entry);
        nativeDirty = true;
      }
      if (previous && previous.mode !== anchor.mode) nativeDirty = true;
      writeAnchor(snap.bookId, { ...snap, ...anchor });
      lastLocalSave = performance.now();
      // Only a position the reader moved is written natively, so opening a book
      // never rewrites the stored record.
      if (invoke && openBook?.entry && isNative(session) && nativeDirty) {
        nativeDirty = false;
        const entry = openBook.entry;
        writeChain = writeChain
          .then(() => nativeProgress.writeProgress(entry, anchor))
          .catch((error) => {
            nativeDirty = true;
            message(`Reading position could not be saved: ${errorText(error)}`, true);
          });
      }
    } catch (error) {
      message(`Reading position could not be saved. ${errorText(error)}`, true);
    }
  }

  /**
   * The cadence of saves while reading: every change while paused, at most one
   * per PLAYING_SAVE_INTERVAL_MS while playing. Pausing notifies with playing false, so
   * it saves at once; navigation, page hide and closing save unconditionally.
   */
  function saveWhenDue() {
    const session = current();
    if (!session) return;
    if (!session.state.playing || playingSaveWait(performance.now(), lastLocalSave) === 0) saveAnchor();
  }

  // The native position as a settled record, so one asked early never goes unhandled.
  function readNativePosition(entry) {
    return writeChain
      .then(() => nativeProgress.readProgress(entry))
      .then((value) => ({ value }), (error) => ({ error }));
  }

  /**
   * A session has opened on `book` at `candidate`: its position is stored at
   * once, with the candidate's time so opening is no change, and then saved
   * at the reading cadence while it stays the page's session.
   */
  function track(opened, { entry, native }, candidate) {
    const book = opened.book;
    openBook = { entry, native };
    nativeDirty = false;
    try {
      const snap = opened.snapshot();
      writeAnchor(book.id, { ...snap, ...anchorFromSnapshot(book, snap, timeOf(candidate)) });
      lastLocalSave = performance.now();
    } catch (error) {
      message(`Reading position could not be saved: ${errorText(error)}`);
    }
    opened.subscribe(() => {
      if (current() === opened) saveWhenDue();
    });
  }

  const libraryAdapter = {
    async getBooks() {
      saveAnchor();
      await writeChain;
      return allBooks();
    },
    async readProgress(book) {
      const id = readerId(book);
      const session = current();
      if (session && session.book.id === id) {
        if (!isNative(session)) throw new Error('Native chapters cannot be mapped to the current text export');
        saveAnchor();
        await writeChain;
      }
      const record = readAnchor(id);
      const local = record && Number.isFinite(record.updated_at) ? record : null;
      let native = null;
      if (invoke && book.author_dir) native = await nativeProgress.readProgress(book);
      if (native && (!local || timeOf(native) >= local.updated_at)) return native;
      return local;
    },
    async writeProgress(book, anchor) {
      const id = readerId(book);
      const previous = readAnchor(id);
      if (timeOf(previous) > timeOf(anchor)) return;
      let readBack = anchor;
      if (invoke && book.author_dir) {
        await nativeProgress.writeProgress(book, anchor);
        readBack = await nativeProgress.readProgress(book);
      }
      if (readBack && timeOf(readBack) > timeOf(anchor)) return;
      const session = current();
      const isOpen = session && session.book.id === id;
      let model = null;
      if (isOpen) {
        model = session.book;
      } else if (book.imported) {
        const revision = typeof previous?.revision === 'string' && previous.revision ? previous.revision : undefined;
        model = createBookFromText({ id: book.id, title: book.title, author: book.author, text: book.text, revision });
      }
      if (!model) {
        writeAnchor(id, { ...(previous ?? {}), ...anchor, cloudAnchor: true });
        return;
      }
      const snap = snapshotFromAnchor(model, anchor, previous ?? {});
      writeAnchor(id, snap);
      if (isOpen) {
        applyingCloud = true;
        try {
          session.setMode(snap.state.mode);
          session.seek(snap.state.token);
          session.setAudioTime(snap.state.audioMs);
        } finally {
          applyingCloud = false;
        }
      }
    },
  };

  return { readAnchor, hasStoredPosition, saveAnchor, saveWhenDue, readNativePosition, track, libraryAdapter };
}
