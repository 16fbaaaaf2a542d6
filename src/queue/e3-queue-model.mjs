// What the queue panel shows for a queue snapshot: labels, lines, the report
// and which buttons may be used. Pure functions; the panel does the DOM.

export const POLL_INTERVAL_MS = 300;

export const STATE_LABELS = Object.freeze({
  not_downloaded: 'Not downloaded',
  queued: 'Queued',
  downloading: 'Downloading',
  converting: 'Converting',
  verifying: 'Verifying',
  done: 'Fixture done (simulated)',
  skipped_done: 'Already done · skipped',
  failed_skippable: 'Failed · skipped',
  unsupported: 'Unsupported loan',
});

export const TEXT = Object.freeze({
  noBridge: 'The native desktop app is required for Amazon sign-in and the native fixture queue.',
  noInvoke: 'Open the native desktop app to use Amazon sign-in and the native fixture queue.',
  fixtureSource:
    'Offline development fixture · 5 synthetic books. Conversion and verification are simulated; ' +
    'no backup files are produced. Fixture staging stays separate from your library.',
  amazonSource: 'Amazon source · sync and book acquisition not implemented.',
  localProfile: 'Fake local profile (dev) · local only · no cloud backup',
  noBatch: 'No active batch. Browsing and syncing need no Quirevale account.',
  noBooks: 'No synced books. Load the offline fixture to try the queue.',
  notImplemented:
    'Amazon sync not implemented. No Amazon requests were made. The cached fixture catalog remains available.',
  loadingFixture: 'Loading offline fixture…',
  checkingAmazon: 'Checking Amazon sync…',
  fixtureLoaded: 'Five synthetic books loaded. No account needed to browse.',
  queueStarted: 'Fixture queue started. A failed book never stops the others.',
  signinOpened:
    'Amazon sign-in opened in its own window. Close that window to return. ' +
    'Quirevale does not read your credentials or detect sign-in completion.',
  windowClosed: 'Amazon window closed. Returned to library. Amazon library sync is not implemented.',
});

export const INITIAL_SNAPSHOT = Object.freeze({ books: [], source: 'amazon', running: false, summary: {} });

export function stateLabel(state) {
  return Object.hasOwn(STATE_LABELS, state) ? STATE_LABELS[state] : String(state ?? '');
}

export function sourceLine(snapshot) {
  return snapshot?.source === 'fixture' ? TEXT.fixtureSource : TEXT.amazonSource;
}

export function profileLine(snapshot) {
  return snapshot?.local_profile === true ? TEXT.localProfile : '';
}

export function summaryLine(snapshot) {
  const s = snapshot?.summary ?? {};
  if (!s.total) return TEXT.noBatch;
  const head = snapshot.running ? 'Queue running' : 'Batch complete';
  return `${head} · ${s.batch_done ?? 0}/${s.total} processed · ${s.done ?? 0} done · ` +
    `${s.skipped_done ?? 0} already done (skipped) · ${s.failed_skippable ?? 0} failed (skipped)`;
}

// The status text of a snapshot's sync error, or null when it carries none.
export function syncErrorText(snapshot) {
  const error = snapshot?.sync_error;
  if (error === null || error === undefined) return null;
  if (error.code === 'NotImplemented') return TEXT.notImplemented;
  return `${error.code}: ${JSON.stringify(error.detail ?? '')}`;
}

export function books(snapshot) {
  return Array.isArray(snapshot?.books) ? snapshot.books : [];
}

export function hasFailure(book) {
  return book?.failure !== null && book?.failure !== undefined;
}

export function failureText(failure) {
  return `${failure.code}: ${failure.reason}`;
}

// Every book that carries a failure, loans included.
export function reportEntries(snapshot) {
  return books(snapshot).filter(hasFailure).map((book) => ({
    asin: book.asin,
    text: `${book.title}: ${book.failure.code} — ${book.failure.reason}`,
  }));
}

export function reportSummary(count) {
  return `${count} issues · skip-and-report`;
}

export function convertibleAsins(snapshot) {
  return books(snapshot).filter((book) => book.state !== 'unsupported').map((book) => book.asin);
}

export function controlsState(snapshot, busy) {
  const locked = busy || snapshot?.running === true;
  return {
    signIn: false,
    syncAmazon: locked,
    loadFixture: locked,
    convertAll: locked || convertibleAsins(snapshot).length === 0,
  };
}

export function rowAction(book, snapshot, busy) {
  return {
    label: book.state === 'failed_skippable' ? 'Retry' : 'Convert',
    disabled: busy || snapshot?.running === true || book.state === 'unsupported',
  };
}

export function progressText(book) {
  return ` ${book.progress ?? 0}%`;
}
