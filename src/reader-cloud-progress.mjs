// Maps the modern reader's absolute token position to the chapter-relative
// reading position that the native store and the cloud share, and back.
// Positions count native chapter words whenever those are attached.

import { mappedToken, nativeWordMap } from './native-words/native-word-map.mjs';

// Importers of the cloud mapping reach the word alignment here too.
export { attachNativeProgress } from './native-words/native-word-map.mjs';

function whole(value) {
  const x = Math.trunc(Number(value));
  return Number.isFinite(x) ? Math.max(0, x) + 0 : 0;
}

/** The shared position record for the reader's snapshot, stamped `updatedAt`. */
export function anchorFromSnapshot(model, snapshot, updatedAt) {
  const state = snapshot?.state ?? {};
  const token = whole(state.token);
  const { chapter, wordIndex } = nativePlace(model, token) ?? modelPlace(model, token);
  return {
    v: 1,
    chapter,
    word_index: wordIndex,
    mode: state.mode,
    revision: model.revision,
    audio_ms: whole(state.audioMs),
    updated_at: updatedAt,
  };
}

// Chapter and word of `token` in native words; null without them, or when
// they fail before the token (the book then counts model tokens).
function nativePlace(model, token) {
  const map = nativeWordMap(model);
  if (!map) return null;
  const paired = map.pairedWord?.(token);
  if (paired) return { chapter: paired.chapter, wordIndex: paired.index };
  const position = model.tokens[token]?.start ?? 0;
  if (!map.reachPosition(position)) return null;
  const words = map.lists;
  let chapter = 0;
  for (let i = 0; i < words.length; i += 1) {
    if (words[i].length > 0 && words[i].at(0) <= position) chapter = i;
  }
  return { chapter, wordIndex: Math.max(0, (words[chapter]?.countAtMost(position) ?? 0) - 1) };
}

function modelPlace(model, token) {
  const index = model.chapters.findIndex((c) => c.start <= token && token < c.end);
  const chapter = index < 0 ? 0 : index;
  return { chapter, wordIndex: Math.max(0, token - (model.chapters[chapter]?.start ?? 0)) };
}

/** The reader snapshot for a shared position, over the previous snapshot. */
export function snapshotFromAnchor(model, anchor, previous = {}) {
  const chapter = whole(anchor?.chapter);
  const wordIndex = whole(anchor?.word_index);
  const token = nativeToken(model, chapter, wordIndex) ?? modelToken(model, chapter, wordIndex);
  return {
    ...previous,
    ...anchor,
    bookId: model.id,
    revision: model.revision,
    state: {
      ...previous?.state,
      mode: anchor?.mode ?? 'page',
      token,
      audioMs: anchor?.audio_ms ?? 0,
      playing: false,
    },
  };
}

// The token of native word `wordIndex` of `chapter`; null as nativePlace.
function nativeToken(model, chapter, wordIndex) {
  const map = nativeWordMap(model);
  if (!map) return null;
  const paired = map.pairedToken?.(chapter, wordIndex) ?? -1;
  if (paired >= 0) return paired;
  if (!map.reachWord(Math.min(chapter, map.lists.length - 1), wordIndex)) return null;
  return mappedToken(map, model.tokens, chapter, wordIndex);
}

function modelToken(model, chapter, wordIndex) {
  const range = model.chapters[chapter];
  const first = range ? range.start : 0;
  const last = range ? range.end - 1 : model.tokens.length - 1;
  return Math.max(0, Math.min(first + wordIndex, last));
}

/** True when both positions exist and name the same place; mode and time are not compared. */
export function samePosition(a, b) {
  return Boolean(
    a &&
      b &&
      a.chapter === b.chapter &&
      a.word_index === b.word_index &&
      a.audio_ms === b.audio_ms &&
      a.revision === b.revision,
  );
}
