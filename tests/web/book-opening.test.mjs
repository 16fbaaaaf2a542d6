import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createBookFromText } from '../../src/reader-core.mjs';
import { anchorFromSnapshot } from '../../src/reader-cloud-progress.mjs';
import { hasNativeWords } from '../../src/native-words/native-word-map.mjs';
import { openingPosition } from '../../src/reader/book-opening.mjs';

// 200 paragraphs of four words; native chapters of 100 paragraphs each, one
// of them replaced by a paragraph the text lacks when `missing` is given.
const PARAGRAPHS = Array.from({ length: 200 }, (_, i) => `Para ${i} words here.`);
const TEXT = PARAGRAPHS.join('\n\n');
const REVISION = 'sha256-test';
const book = () => createBookFromText({ id: 'library:A/B', title: 'B', author: 'A', text: TEXT, revision: REVISION });
function chapters(missing = -1) {
  const list = PARAGRAPHS.map((p, i) => (i === missing ? 'Not in the text.' : p));
  return [{ paragraphs: list.slice(0, 100) }, { paragraphs: list.slice(100) }];
}
const tokenOf = (model, p) => model.tokens.findIndex((t) => model.text.slice(t.start, t.end) === String(p)); // paragraph p's second word
const local = (model, token, at) => ({
  ...anchorFromSnapshot(model, { state: { token, mode: 'page' } }, at),
  bookId: model.id,
  revision: REVISION,
  state: { token, mode: 'page' },
});
// Native word 1 of paragraph p (0-based in its chapter), as the native store keeps it.
const nativeAt = (p, at) => ({ v: 1, chapter: p < 100 ? 0 : 1, word_index: (p % 100) * 4 + 1, mode: 'page', revision: REVISION, audio_ms: 0, updated_at: at });
const openedAt = (model, anchor) => (anchor && anchor.revision === model.revision ? anchor.state.token : 0);
function mapRest(opening) {
  let step;
  do step = opening.afterFirstFrame(Infinity);
  while (!step.done);
  return step;
}

test('the position a book opens at: the newer of the page\'s and the native store\'s, placed in native words', () => {
  const cases = [
    { name: 'no chapters: the page\'s own record', chapters: undefined, local: 150, stored: { value: nativeAt(20, 900) }, at: 150, native: false },
    { name: 'a newer native position wins', local: 150, localAt: 100, stored: { value: nativeAt(20, 200) }, at: 20, native: true },
    { name: 'an equal time goes to the native store', local: 150, localAt: 200, stored: { value: nativeAt(20, 200) }, at: 20, native: true },
    { name: 'an older native position loses', local: 150, localAt: 300, stored: { value: nativeAt(20, 200) }, at: 150, native: true },
    { name: 'no record here: the native one', stored: { value: nativeAt(120, 5) }, at: 120, native: true },
    { name: 'no native position', local: 150, stored: { value: null }, at: 150, native: true },
    { name: 'a failed native read keeps the page\'s', local: 150, stored: { error: new Error('store down') }, at: 150, native: true, restore: 'store down' },
  ];
  for (const c of cases) {
    const model = book();
    const record = c.local === undefined ? null : local(model, tokenOf(model, c.local), c.localAt ?? 100);
    const opening = openingPosition({ book: model, chapters: 'chapters' in c ? c.chapters : chapters(), local: record, stored: c.stored });
    assert.equal(openedAt(model, opening.anchor), tokenOf(model, c.at), c.name);
    assert.equal(opening.native !== null, c.native, c.name);
    assert.equal(opening.failures.native, null, c.name);
    assert.equal(opening.failures.restore?.message ?? null, c.restore ?? null, c.name);
    if (!c.native) {
      assert.equal(opening.afterFirstFrame, null, c.name);
      assert.equal('nativeProgressWords' in model, false, c.name);
      continue;
    }
    assert.equal(model.nativeProgressWords, opening.native, c.name);
    assert.deepEqual(mapRest(opening), { done: true, failure: null, moveTo: null }, c.name);
    assert.equal(hasNativeWords(model), true, c.name);
  }
});

test('native words that fail before the opening position: the book opens counting model tokens, and says why', () => {
  const cases = [
    // The first paragraph is missing: no word at all maps.
    { name: 'no word maps', missing: 0 },
    // The page's own position does.
    { name: 'a gap before the page\'s word', missing: 50, local: 150 },
  ];
  for (const c of cases) {
    const model = book();
    const record = c.local === undefined ? null : local(model, tokenOf(model, c.local), 100);
    const stored = c.stored === undefined ? { value: null } : { value: nativeAt(c.stored, 200) };
    const opening = openingPosition({ book: model, chapters: chapters(c.missing), local: record, stored });
    assert.equal(opening.native, null, c.name);
    assert.equal(opening.failures.native.message, 'Native chapter text cannot be mapped to reading progress', c.name);
    assert.equal(opening.afterFirstFrame, null, c.name);
    assert.equal(model.nativeProgressWords, undefined, c.name);
    assert.equal(model.nativeProgressUnavailable, true, c.name);
    assert.equal(hasNativeWords(model), false, c.name);
    // The page's record stands; the native one is not read as model tokens.
    assert.equal(opening.anchor, record, c.name);
  }
});

test('a gap the opening did not map is found after the first frame, as an answer', () => {
  const cases = [
    { name: 'a gap past the page\'s word', missing: 150, local: 10 },
    // A native position from elsewhere is estimated, not mapped up to.
    { name: 'a gap before an estimated word', missing: 50, stored: 120 },
  ];
  for (const c of cases) {
    const model = book();
    const record = c.local === undefined ? null : local(model, tokenOf(model, c.local), 100);
    const stored = { value: c.stored === undefined ? null : nativeAt(c.stored, 200) };
    const opening = openingPosition({ book: model, chapters: chapters(c.missing), local: record, stored });
    assert.notEqual(opening.native, null, c.name);
    assert.equal(opening.failures.native, null, c.name);
    assert.equal(openedAt(model, opening.anchor), tokenOf(model, c.local ?? c.stored), c.name);
    const step = mapRest(opening);
    assert.equal(step.failure.message, 'Native chapter text cannot be mapped to reading progress', c.name);
    assert.equal(step.moveTo, null, c.name);
    // The map says so itself; the model keeps what the opening attached until the page acts.
    assert.equal(model.nativeProgressWords, opening.native, c.name);
    assert.equal(hasNativeWords(model), false, c.name);
    const plain = anchorFromSnapshot(book(), { state: { token: 0 } }, 1);
    assert.deepEqual(anchorFromSnapshot(model, { state: { token: 0 } }, 1), plain, c.name);
  }
});

test('the native record the page stored with its own opens at the page\'s token unmapped, and moves where the map puts it', () => {
  const cases = [
    { name: 'the pair holds', localAt: 150, to: null },
    // The page stored its token beside another word than the native one.
    { name: 'a stale pair', localAt: 151, to: 150 },
  ];
  for (const c of cases) {
    const model = book();
    const token = tokenOf(model, c.localAt);
    const record = { ...local(model, token, 700), chapter: 1, word_index: 50 * 4 + 1, updated_at: 700 };
    const opening = openingPosition({ book: model, chapters: chapters(), local: record, stored: { value: nativeAt(150, 700) } });
    assert.equal(openedAt(model, opening.anchor), token, c.name);
    assert.equal(opening.native.passed(model.tokens[token].start), false, `${c.name}: nothing mapped up to it`);
    assert.deepEqual(mapRest(opening).moveTo, c.to === null ? null : { from: token, to: tokenOf(model, c.to) }, c.name);
  }
});

test('a cloud position the page kept for the book is placed once its words exist', () => {
  const model = book();
  const kept = { ...nativeAt(120, 900), cloudAnchor: true };
  const opening = openingPosition({ book: model, chapters: chapters(), local: kept, stored: { value: null } });
  assert.equal(openedAt(model, opening.anchor), tokenOf(model, 120));
  assert.equal(opening.anchor.bookId, model.id);
});
