// The queue panel: Amazon sign-in, library sync, the conversion queue table,
// the account gate and the polling of a running batch.
import { installCloudStyles, mountCloudAccount } from './cloud-account-view.mjs';
import {
  INITIAL_SNAPSHOT, POLL_INTERVAL_MS, TEXT, books, controlsState, convertibleAsins, failureText,
  hasFailure, profileLine, progressText, reportEntries, reportSummary, rowAction, sourceLine, stateLabel,
  summaryLine, syncErrorText,
} from './queue/e3-queue-model.mjs';
import { messageOrText } from './base/error-text.mjs';
import { builders } from './dom/element.mjs';
import { shellBridge } from './base/shell-bridge.mjs';

let mountCount = 0;

export function mountE3Library(host, options = {}) {
  const invoke = options.invoke !== undefined ? options.invoke : shellBridge().invoke;
  const events = options.event !== undefined ? options.event : shellBridge().event;
  const doc = host.ownerDocument;
  const id = `e3-library-${++mountCount}`;

  const panel = {
    snapshot: INITIAL_SNAPSHOT,
    busy: false,
    pending: [],
    timer: null,
    disposed: false,
    // Raised when a sync or enqueue starts: a poll answer from before it is stale.
    epoch: 0,
    pollSeq: 0,
    // A sync error replaces the status line once, when it arrives, not on every render.
    syncErrorPending: false,
    unlisten: null,
  };

  const { el, button } = builders(doc);

  const section = el('section', { className: 'e3-library', 'aria-label': 'Amazon library and conversion queue' });
  const signInButton = button('Sign in with Amazon');
  const syncAmazonButton = button('Sync Amazon library');
  const loadFixtureButton = button('Load 5-book dev fixture');
  const convertAllButton = button('Convert all fixture books');
  const sourceLineEl = el('p', { className: 'e3-source' });
  const profileLineEl = el('p', { className: 'e3-profile' });
  const statusLine = el('p', { className: 'e3-status', role: 'status', 'aria-live': 'polite' });
  const summaryLineEl = el('p', { className: 'e3-summary', 'aria-live': 'polite' });
  const tbody = el('tbody');
  const table = el('table', { 'aria-label': 'Library conversion queue' },
    el('thead', {}, el('tr', {}, ...['Book', 'State', 'Progress', 'Action / reason'].map((h) => el('th', { scope: 'col', text: h })))),
    tbody);
  const report = el('div', { className: 'e3-report' });
  // Kept across renders, so a report the user opened stays open while polls redraw it.
  const reportSummaryEl = el('summary');
  const reportList = el('ul');
  const reportDetails = el('details', {}, reportSummaryEl, reportList);

  const gateHeading = el('h3', { id: `${id}-gate-title`, text: 'Your Quirevale account' });
  const gateAlert = el('p', { className: 'e3-gate-alert', role: 'alert' });
  const continueButton = button('Continue with fake local profile (dev)');
  const backButton = button('Back to library');
  const accountHost = el('div', { className: 'e3-gate-account' });
  const gate = el('dialog', { className: 'e3-account-gate', 'aria-labelledby': gateHeading.id },
    gateHeading,
    el('p', { text: 'Sign in to Quirevale to sync your local library and reading position.' }),
    el('p', {
      text: 'For development, continue with a fake local profile to run the offline fixture queue. ' +
        'This does not create an account, upload books, or sign you in to Amazon.',
    }),
    gateAlert,
    el('div', { className: 'e3-gate-actions' }, continueButton, backButton),
    accountHost);

  section.append(
    el('h2', { text: 'Amazon library & convert queue' }),
    el('p', {
      text: 'Sign in on Amazon’s own page in a separate window. Close it to return here. ' +
        'Amazon library sync is not implemented in this build.',
    }),
    el('div', { className: 'e3-controls' }, signInButton, syncAmazonButton, loadFixtureButton, convertAllButton),
    sourceLineEl, profileLineEl, statusLine, summaryLineEl,
    el('div', { className: 'e3-table-scroll' }, table),
    report,
    gate);

  const call = async (command, args) => {
    if (typeof invoke !== 'function') throw new Error(TEXT.noInvoke);
    return args === undefined ? invoke(command) : invoke(command, args);
  };

  const setStatus = (text) => {
    if (!panel.disposed) statusLine.textContent = text;
  };

  const showFailure = (error) => {
    if (panel.disposed) return;
    const text = messageOrText(error);
    statusLine.textContent = text;
    if (gate.open) gateAlert.textContent = text;
  };

  // Every button action runs on its own; what it throws ends in the status line.
  const action = (work) => () => {
    Promise.resolve().then(work).catch(showFailure);
  };

  // A sync answer always shows its error; a poll only one that differs from the last.
  const applySnapshot = (snapshot, fromSync = false) => {
    const before = JSON.stringify(panel.snapshot?.sync_error ?? null);
    panel.snapshot = snapshot;
    if (fromSync || JSON.stringify(snapshot?.sync_error ?? null) !== before) panel.syncErrorPending = true;
  };

  const cancelPoll = () => {
    if (panel.timer !== null) clearTimeout(panel.timer);
    panel.timer = null;
  };

  const schedulePoll = () => {
    cancelPoll();
    if (!panel.disposed && !panel.busy && panel.snapshot.running === true) {
      panel.timer = setTimeout(poll, POLL_INTERVAL_MS);
    }
  };

  async function poll() {
    panel.timer = null;
    if (panel.disposed || panel.busy) return;
    const epoch = panel.epoch;
    const seq = ++panel.pollSeq;
    const current = () => !panel.disposed && !panel.busy && epoch === panel.epoch && seq === panel.pollSeq;
    try {
      const snapshot = await call('queue_status_snapshot');
      if (!current()) return;
      applySnapshot(snapshot);
      render();
    } catch (error) {
      if (!current()) return;
      showFailure(error);
      schedulePoll();
    }
  }

  const renderRow = (book, snapshot) => {
    const progress = el('progress', { max: '100', 'aria-label': `${book.title} conversion progress` });
    progress.value = Number(book.progress ?? 0);
    const act = rowAction(book, snapshot, panel.busy);
    const rowButton = el('button', {
      type: 'button', text: act.label, disabled: act.disabled, onclick: action(() => requestConversion([book.asin])),
    });
    const actionCell = el('td', {}, rowButton);
    if (hasFailure(book)) actionCell.append(el('p', { className: 'e3-reason', text: failureText(book.failure) }));
    const row = el('tr', { 'data-asin': String(book.asin) },
      el('td', {}, el('strong', { text: book.title ?? '' }), el('span', { className: 'e3-author', text: book.author ?? '' })),
      el('td', { text: stateLabel(book.state) }),
      el('td', {}, progress, progressText(book)),
      actionCell);
    return row;
  };

  function render() {
    if (panel.disposed) return;
    const { snapshot } = panel;
    sourceLineEl.textContent = sourceLine(snapshot);
    profileLineEl.textContent = profileLine(snapshot);
    summaryLineEl.textContent = summaryLine(snapshot);

    const entries = reportEntries(snapshot);
    if (entries.length > 0) {
      reportSummaryEl.textContent = reportSummary(entries.length);
      reportList.replaceChildren(...entries.map((entry) => el('li', { text: entry.text })));
      if (!reportDetails.isConnected) report.append(reportDetails);
    } else {
      reportDetails.remove();
    }

    const controls = controlsState(snapshot, panel.busy);
    signInButton.disabled = controls.signIn;
    syncAmazonButton.disabled = controls.syncAmazon;
    loadFixtureButton.disabled = controls.loadFixture;
    convertAllButton.disabled = controls.convertAll;

    const list = books(snapshot);
    if (list.length === 0) {
      tbody.replaceChildren(el('tr', {}, el('td', { colspan: '4', text: TEXT.noBooks })));
    } else {
      tbody.replaceChildren(...list.map((book) => renderRow(book, snapshot)));
    }

    if (panel.syncErrorPending) {
      panel.syncErrorPending = false;
      const text = syncErrorText(snapshot);
      if (text !== null) statusLine.textContent = text;
    }
    schedulePoll();
  }

  const startBusy = () => {
    panel.busy = true;
    panel.epoch += 1;
    cancelPoll();
    render();
  };

  const endBusy = () => {
    panel.busy = false;
    render();
  };

  async function sync(source) {
    startBusy();
    try {
      const fixture = source === 'fixture';
      setStatus(fixture ? TEXT.loadingFixture : TEXT.checkingAmazon);
      const snapshot = await call('sync_library', { source });
      if (panel.disposed) return;
      applySnapshot(snapshot, true);
      setStatus(fixture ? TEXT.fixtureLoaded : '');
    } finally {
      endBusy();
    }
  }

  async function enqueue(asins) {
    startBusy();
    try {
      const snapshot = await call('enqueue_convert', { asins });
      if (panel.disposed) return;
      applySnapshot(snapshot);
      setStatus(TEXT.queueStarted);
    } finally {
      endBusy();
    }
  }

  async function requestConversion(asins) {
    // The buttons stay disabled while the gate is asked, so a second click sends nothing.
    if (panel.busy) return;
    startBusy();
    let passed;
    try {
      passed = await call('check_convert_gate');
    } finally {
      endBusy();
    }
    if (panel.disposed) return;
    if (passed === true) {
      await enqueue(asins);
      return;
    }
    panel.pending = [...asins];
    gateAlert.textContent = '';
    if (!gate.open) gate.showModal();
    continueButton.focus();
  }

  const closeGate = () => {
    panel.pending = [];
    if (gate.open) gate.close();
  };

  continueButton.addEventListener('click', action(async () => {
    continueButton.disabled = true;
    try {
      await call('acknowledge_local_only_convert');
      if (panel.disposed) return;
      const taken = panel.pending;
      closeGate();
      await enqueue(taken);
    } finally {
      continueButton.disabled = false;
    }
  }));
  backButton.addEventListener('click', closeGate);
  // Escape closes the modal dialog through its cancel event.
  gate.addEventListener('cancel', () => { panel.pending = []; });

  signInButton.addEventListener('click', action(async () => {
    await call('open_amazon_signin');
    setStatus(TEXT.signinOpened);
  }));
  syncAmazonButton.addEventListener('click', action(() => sync('amazon')));
  loadFixtureButton.addEventListener('click', action(() => sync('fixture')));
  convertAllButton.addEventListener('click', action(() => requestConversion(convertibleAsins(panel.snapshot))));

  installCloudStyles(doc);
  const unmountAccount = mountCloudAccount(accountHost, { compact: false });
  host.append(section);

  if (events && typeof events.listen === 'function') {
    Promise.resolve()
      .then(() => events.listen('amazon-window-closed', () => setStatus(TEXT.windowClosed)))
      .then((unlisten) => {
        // Disposed before the listen answer came: let go of it at once.
        if (panel.disposed) dropListener(unlisten);
        else panel.unlisten = unlisten;
      })
      .catch(showFailure);
  }

  if (typeof invoke === 'function') {
    poll();
  } else {
    render();
    setStatus(TEXT.noBridge);
  }

  return function dispose() {
    if (panel.disposed) return;
    panel.disposed = true;
    try { unmountAccount?.(); } catch { /* the account panel's own affair */ }
    cancelPoll();
    dropListener(panel.unlisten);
    panel.unlisten = null;
    if (gate.open) gate.close();
    section.remove();
  };
}

function dropListener(unlisten) {
  if (typeof unlisten !== 'function') return;
  try {
    Promise.resolve(unlisten()).catch(() => {});
  } catch { /* already gone */ }
}
