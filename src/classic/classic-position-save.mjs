// The classic reader's position saves: when (classic-save-policy.mjs), the
// record sent, the open book marked dirty in the cloud account, and one save
// at a time, in the order made.
import { cloudAccount } from '../cloud-account.mjs';
import { samePosition } from '../reader-cloud-progress.mjs';
import { positionRecord } from './classic-reading.mjs';
import { createSavePolicy } from './classic-save-policy.mjs';

export const bookArgs = (book) => ({ authorDir: book.author_dir, titleDir: book.title_dir });

/**
 * `R` is the reader state; `canSave` () says whether a save may be made at
 * all (a book open, its stored state applied, no cloud position being
 * applied); `audioMs` () is the audio time to store.
 */
export function createPositionSaver({ R, invoke, clock, canSave, audioMs }) {
  let chain = Promise.resolve();
  const policy = createSavePolicy({ ...clock, onDue: () => save(false) });

  /** Saves the position; resolves once this save (and every earlier one) is done. */
  function save(force) {
    if (!canSave()) return chain;
    const now = policy.decide({ force, wordIndex: R.wordIndex, playing: R.playing });
    if (now === null) return chain;
    const record = positionRecord(
      { chapter: R.chapter, wordIndex: R.wordIndex, mode: R.mode, audioMs: audioMs() },
      R.savedAnchor, now, samePosition,
    );
    if (!samePosition(record, R.savedAnchor)) cloudAccount.markDirty(R.book);
    R.savedAnchor = record;
    const args = {
      ...bookArgs(R.book), chapter: record.chapter, wordIndex: record.word_index, mode: record.mode,
      updatedAt: record.updated_at, audioMs: record.audio_ms,
    };
    // One save at a time, in the order made: two saves with the same updated_at
    // (a mode change) must reach the store in that order.
    chain = chain.then(() => invoke('save_reading_state', args)).catch(() => {});
    return chain;
  }

  function movedSinceSave() {
    const saved = R.savedAnchor;
    if (!saved) return R.chapter !== 0 || R.wordIndex !== 0;
    return saved.chapter !== R.chapter || saved.word_index !== R.wordIndex || saved.mode !== R.mode;
  }

  return {
    save,
    /** Leaving the page saves at once what a save has not carried yet. */
    leave() {
      if (R.playing || policy.waiting || movedSinceSave()) save(true);
    },
    cancel: () => policy.cancel(),
    forgetWord: () => policy.forgetWord(),
    reset: () => policy.reset(),
  };
}
