// Where a book opens on the modern page, and what its native positions are:
// from the book model, the native chapters and the stored positions, one
// answer, with every failure in it as a value. Pure: no storage, no bridge,
// no clock; the page reads the positions first and acts on the answer.
import { createNativeWords, pairEstimatedWord } from '../native-words/native-word-map.mjs';
import { samePosition, snapshotFromAnchor } from '../reader-cloud-progress.mjs';

const timeOf = (record) => (record && Number.isFinite(record.updated_at) ? record.updated_at : 0);

/**
 * { book, chapters (the native chapter list, or none), local (the page's
 * record of the book, or null), stored (the native store's answer as
 * {value} or {error}, or null when the book has none) } answers:
 *  - anchor: the record the session opens with, or null;
 *  - native: the book's native word map, attached to the model as
 *    `nativeProgressWords`, or null when the book counts model tokens (then
 *    `nativeProgressUnavailable` is set on the model when chapters failed);
 *  - failures: {native, restore}, the errors that made the book lose its
 *    native words or keep its local position, or null;
 *  - afterFirstFrame: null, or a function of a time budget that maps more
 *    of the native words and answers {done, failure, moveTo}: moveTo is
 *    {from, to} when the opening word turned out to be in token `to`, not in
 *    the token `from` it was shown at; else null.
 */
export function openingPosition({ book, chapters, local = null, stored = null }) {
  const failures = { native: null, restore: null };
  let native = createNativeWords(book, chapters);
  if (native) {
    book.nativeProgressWords = native;
    if (!native.hasWords()) native = dropNative(book, native, failures);
  }
  let anchor = candidate(book, native, local, stored, failures);
  if (native && !opensMapped(book, native, anchor)) {
    // A paragraph before the opening position is not in the text: the book
    // opens as one without native words, as when that is found at once.
    native = dropNative(book, native, failures);
    anchor = candidate(book, null, local, null, failures);
  }
  return { anchor, native, failures, afterFirstFrame: native ? (budgetMs) => mapRest(native, budgetMs) : null };
}

function dropNative(book, map, failures) {
  book.nativeProgressWords = undefined;
  if (map.failure) {
    failures.native = map.failure;
    book.nativeProgressUnavailable = true;
  }
  return null;
}

// The newer of the local and native positions; a cloud anchor the page kept
// for this book is placed now that its tokens exist.
function candidate(book, native, local, stored, failures) {
  let anchor = local;
  if (native && stored) {
    if (stored.error !== undefined) {
      failures.restore = stored.error;
    } else if (stored.value && (!anchor || timeOf(stored.value) >= timeOf(anchor))) {
      if (!pairStoredToken(book, native, anchor, stored.value)) {
        pairEstimatedWord(native, book, stored.value.chapter, stored.value.word_index);
      }
      anchor = snapshotFromAnchor(book, stored.value, anchor ?? {});
    }
  }
  if (anchor?.cloudAnchor) anchor = snapshotFromAnchor(book, anchor, anchor);
  return anchor;
}

// The native record is the one this page stored with its local one (the
// same words, revision and time): the local token is where it maps, so the
// book is not mapped up to it before it is drawn. Else, as from another
// device, the word is estimated where the paragraphs allow.
function pairStoredToken(book, native, local, stored) {
  if (!samePosition(local, stored) || timeOf(local) !== timeOf(stored)) return false;
  if (local.revision !== book.revision || local.bookId !== book.id) return false;
  return native.pair(book, local.state?.token, stored.chapter, stored.word_index);
}

// The session's opening token for `anchor`, as the session restores it.
function openingToken(book, anchor) {
  const last = book.tokens.length - 1;
  if (!anchor || typeof anchor !== 'object' || anchor.revision !== book.revision) return 0;
  if (anchor.bookId !== undefined && anchor.bookId !== book.id) return 0;
  const saved = anchor.state && typeof anchor.state === 'object' ? anchor.state : anchor;
  const token = Number.isFinite(saved.token) ? Math.trunc(saved.token) : 0;
  return Math.max(0, Math.min(token, last));
}

// The native words reach the opening token (a pair answers for it instead).
function opensMapped(book, native, anchor) {
  const token = openingToken(book, anchor);
  if (native.pairedWord(token)) return true;
  return native.reachPosition(book.tokens[token]?.start ?? 0);
}

function mapRest(native, budgetMs) {
  const { done, failure } = native.proceed(budgetMs);
  const reached = failure ? null : native.reachedPair();
  const moveTo = reached && reached.token !== reached.paired ? { from: reached.paired, to: reached.token } : null;
  return { done, failure, moveTo };
}
