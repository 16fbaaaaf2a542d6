import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  controlsState, convertibleAsins, profileLine, reportEntries, reportSummary, rowAction, sourceLine, stateLabel,
  summaryLine, syncErrorText,
} from '../../src/queue/e3-queue-model.mjs';

const NO_BATCH = 'No active batch. Browsing and syncing need no Quirevale account.';
const NOT_IMPLEMENTED =
  'Amazon sync not implemented. No Amazon requests were made. The cached fixture catalog remains available.';

const book = (asin, state, failure = null) => ({ asin, title: `T ${asin}`, author: 'A', state, progress: 0, failure });
const fail = (code, reason) => ({ code, reason });

// The fixture snapshot as the worked batch leaves it: five books, the loan included.
const finished = {
  source: 'fixture',
  running: false,
  books: [
    book('B1', 'done'),
    book('B2', 'skipped_done'),
    book('B3', 'failed_skippable', fail('ERR_SOURCE_EMPTY', 'Local fixture source text is empty. Other books will continue.')),
    book('B4', 'failed_skippable', fail('ERR_VERIFY_FAILED', 'x')),
    book('B5', 'unsupported', fail('ERR_UNSUPPORTED_FORMAT', 'Borrowed loan: no supported local source. This item cannot be converted.')),
  ],
  summary: { batch_id: 1, total: 4, done: 1, skipped_done: 1, failed_skippable: 2, batch_done: 4 },
};

test('state labels, unknown states shown unchanged', () => {
  for (const [state, label] of [
    ['not_downloaded', 'Not downloaded'], ['done', 'Fixture done (simulated)'],
    ['skipped_done', 'Already done · skipped'], ['failed_skippable', 'Failed · skipped'],
    ['unsupported', 'Unsupported loan'], ['paused', 'paused'], ['toString', 'toString'],
  ]) assert.equal(stateLabel(state), label, state);
});

test('summary line for no batch, a running batch and a finished one', () => {
  assert.equal(summaryLine({ summary: {} }), NO_BATCH);
  assert.equal(summaryLine({ summary: { total: 0 } }), NO_BATCH);
  assert.equal(summaryLine(finished),
    'Batch complete · 4/4 processed · 1 done · 1 already done (skipped) · 2 failed (skipped)');
  assert.match(summaryLine({ ...finished, running: true }), /^Queue running · 4\/4 processed/);
});

test('source and profile lines', () => {
  const fixture = 'Offline development fixture · 5 synthetic books. Conversion and verification are simulated; '
    + 'no backup files are produced. Fixture staging stays separate from your library.';
  const amazon = 'Amazon source · sync and book acquisition not implemented.';
  for (const [snapshot, source, profile] of [
    [{ source: 'fixture', local_profile: true }, fixture, 'Fake local profile (dev) · local only · no cloud backup'],
    [{ source: 'amazon', local_profile: 'true' }, amazon, ''],
    [{}, amazon, ''],
    [null, amazon, ''],
  ]) {
    assert.equal(sourceLine(snapshot), source, JSON.stringify(snapshot));
    assert.equal(profileLine(snapshot), profile, JSON.stringify(snapshot));
  }
});

test('the report counts every book with a failure, the loan too', () => {
  const entries = reportEntries(finished);
  assert.equal(entries.length, 3);
  assert.equal(reportSummary(entries.length), '3 issues · skip-and-report');
  assert.equal(entries[0].text, 'T B3: ERR_SOURCE_EMPTY — Local fixture source text is empty. Other books will continue.');
  assert.equal(reportEntries({ ...finished, books: finished.books.slice(0, 4) }).length, 2);
});

test('sync error texts keep the detail as JSON', () => {
  for (const [error, text] of [
    [null, null],
    [{ code: 'NotImplemented' }, NOT_IMPLEMENTED],
    [{ code: 'FixtureInvalid', detail: 'Unknown library source.' }, 'FixtureInvalid: "Unknown library source."'],
    [{ code: 'SessionExpired' }, 'SessionExpired: ""'],
    [{ code: 'RegionMismatch', detail: { expected: 'us', detected: 'de' } },
      'RegionMismatch: {"expected":"us","detected":"de"}'],
  ]) assert.equal(syncErrorText({ sync_error: error }), text);
});

test('buttons: convert-all needs a convertible book; nothing but sign-in while busy or running', () => {
  assert.deepEqual(controlsState({ books: [] }, false),
    { signIn: false, syncAmazon: false, loadFixture: false, convertAll: true });
  assert.equal(controlsState({ books: [book('B5', 'unsupported')] }, false).convertAll, true);
  assert.deepEqual(controlsState(finished, false),
    { signIn: false, syncAmazon: false, loadFixture: false, convertAll: false });
  for (const [snapshot, busy] of [[finished, true], [{ ...finished, running: true }, false]]) {
    assert.deepEqual(controlsState(snapshot, busy),
      { signIn: false, syncAmazon: true, loadFixture: true, convertAll: true });
  }
  assert.deepEqual(convertibleAsins(finished), ['B1', 'B2', 'B3', 'B4']);
});

test('row actions: retry for failed books, never for a loan', () => {
  assert.deepEqual(rowAction(finished.books[2], finished, false), { label: 'Retry', disabled: false });
  assert.deepEqual(rowAction(finished.books[0], finished, false), { label: 'Convert', disabled: false });
  assert.deepEqual(rowAction(finished.books[4], finished, false), { label: 'Convert', disabled: true });
  assert.equal(rowAction(finished.books[0], finished, true).disabled, true);
});
