// The queue panel in Chromium against the test host's real queue (real pauses),
// or against a scripted bridge where timing must be forced.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, startHost, launchBrowser, openPage } from './harness.mjs';

const PANEL_PAGE = '/queue-panel-test.html';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A fresh host per test: the queue lives for the life of the process.
async function withPanel(run, { mount = 'bridge' } = {}) {
  const host = await startHost();
  const { page, context, errors } = await openPage(browser, `${host.origin}/index.html`);
  try {
    await page.route(`${host.origin}${PANEL_PAGE}`, (route) => route.fulfill({
      contentType: 'text/html',
      body: '<!doctype html><html><head><link rel="stylesheet" href="/e3-library.css"></head>' +
        '<body><div id="host"></div></body></html>',
    }));
    await page.goto(`${host.origin}${PANEL_PAGE}`);
    if (mount === 'bridge') await mountPanel(page);
    await run({ host, page });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await host.stop();
  }
}

// Mounts with the page's bridge; every call is recorded with its start and end.
function mountPanel(page) {
  return page.evaluate(async () => {
    const { mountE3Library } = await import('/e3-library.mjs');
    const { invoke } = window.__QUIREVALE__.core;
    window.calls = [];
    const recorded = async (cmd, args) => {
      const call = { cmd, args, start: performance.now(), end: null };
      window.calls.push(call);
      try {
        return await invoke(cmd, args);
      } finally {
        call.end = performance.now();
      }
    };
    window.disposePanel = mountE3Library(document.getElementById('host'), { invoke: recorded });
  });
}

const panel = '.e3-library';
const status = (page) => page.locator(`${panel} .e3-status`);
const summary = (page) => page.locator(`${panel} .e3-summary`);
const button = (page, name) => page.locator(`${panel} .e3-controls button`, { hasText: name });
const row = (page, asin) => page.locator(`${panel} tr[data-asin="${asin}"]`);

const shows = (read, expected) => eventually(async () => assert.equal(await read(), expected));

test('status texts before and after the Amazon sync, sign-in and the closed window', () => withPanel(async ({ page }) => {
  await shows(() => page.locator(`${panel} tbody`).textContent(),
    'No synced books. Load the offline fixture to try the queue.');
  assert.equal(await button(page, 'Convert all fixture books').isDisabled(), true);
  assert.equal(await page.locator(`${panel} .e3-source`).textContent(),
    'Amazon source · sync and book acquisition not implemented.');
  assert.equal(await summary(page).textContent(), 'No active batch. Browsing and syncing need no Quirevale account.');

  await button(page, 'Sync Amazon library').click();
  await shows(() => status(page).textContent(),
    'Amazon sync not implemented. No Amazon requests were made. The cached fixture catalog remains available.');

  // The test host has no windows: its error text is shown unchanged.
  await button(page, 'Sign in with Amazon').click();
  await shows(() => status(page).textContent(), 'There is no window in the test host.');

  await page.evaluate(() => window.__qvTestEmit('amazon-window-closed', null));
  await shows(() => status(page).textContent(),
    'Amazon window closed. Returned to library. Amazon library sync is not implemented.');

  await button(page, 'Load 5-book dev fixture').click();
  await shows(() => status(page).textContent(), 'Five synthetic books loaded. No account needed to browse.');
  assert.match(await page.locator(`${panel} .e3-source`).textContent(), /^Offline development fixture · 5 synthetic books\./);
  assert.equal(await row(page, 'B00FAKE005').locator('td').nth(1).textContent(), 'Unsupported loan');
  assert.equal(await row(page, 'B00FAKE005').locator('button').textContent(), 'Convert');
  assert.equal(await row(page, 'B00FAKE005').locator('button').isDisabled(), true);
  assert.equal(await row(page, 'B00FAKE002').locator('td').nth(1).textContent(), 'Fixture done (simulated)');
  assert.equal(await row(page, 'B00FAKE001').locator('td').nth(2).textContent(), ' 0%');
  assert.equal(await row(page, 'B00FAKE001').getByRole('progressbar', { name: 'The Synthetic Odyssey conversion progress' }).count(), 1);
}));

test('the gate: Escape and Back send nothing, Continue acknowledges then sends the kept list', () => withPanel(async ({ page, host }) => {
  await button(page, 'Load 5-book dev fixture').click();
  await shows(() => status(page).textContent(), 'Five synthetic books loaded. No account needed to browse.');
  const gate = page.locator(`${panel} dialog.e3-account-gate`);
  const continueButton = gate.getByRole('button', { name: 'Continue with fake local profile (dev)' });

  // A double click asks the gate once.
  await button(page, 'Convert all fixture books').dblclick();
  await shows(() => gate.evaluate((d) => d.open), true);
  assert.equal(await gate.getAttribute('aria-labelledby') !== null, true);
  assert.equal(await page.getByRole('dialog', { name: 'Your Quirevale account' }).count(), 1);
  assert.equal(await continueButton.evaluate((b) => document.activeElement === b), true);
  await page.keyboard.press('Escape');
  await shows(() => gate.evaluate((d) => d.open), false);

  await button(page, 'Convert all fixture books').click();
  await shows(() => gate.evaluate((d) => d.open), true);
  await gate.getByRole('button', { name: 'Back to library' }).click();
  await shows(() => gate.evaluate((d) => d.open), false);
  assert.deepEqual(await page.evaluate(() => window.calls.map((c) => c.cmd).filter((c) => c !== 'queue_status_snapshot')),
    ['sync_library', 'check_convert_gate', 'check_convert_gate']);
  assert.equal((await host.invoke('check_convert_gate')).ok, false);

  await button(page, 'Convert all fixture books').click();
  await shows(() => gate.evaluate((d) => d.open), true);
  // Held at its start until the running panel has been looked at.
  await host.holdQueue();
  await continueButton.click();
  await shows(() => status(page).textContent(), 'Fixture queue started. A failed book never stops the others.');
  assert.equal(await gate.evaluate((d) => d.open), false);
  const sent = await page.evaluate(() => window.calls.filter((c) => c.cmd === 'enqueue_convert').map((c) => c.args));
  assert.deepEqual(sent, [{ asins: ['B00FAKE001', 'B00FAKE002', 'B00FAKE003', 'B00FAKE004'] }]);
  assert.match(await summary(page).textContent(), /^Queue running · /);
  assert.equal(await button(page, 'Load 5-book dev fixture').isDisabled(), true);
  assert.equal(await button(page, 'Sign in with Amazon').isDisabled(), false);
  // Opened as soon as it shows, the report stays open while polls redraw the panel.
  await page.locator(`${panel} .e3-report summary`).click();
  await host.releaseQueue();

  await shows(() => summary(page).textContent(),
    'Batch complete · 4/4 processed · 1 done · 1 already done (skipped) · 2 failed (skipped)');
  assert.equal(await page.locator(`${panel} .e3-report details`).evaluate((d) => d.open), true);
  // The loan carries its failure too: three books are reported.
  assert.equal(await page.locator(`${panel} .e3-report summary`).textContent(), '3 issues · skip-and-report');
  assert.equal(await page.locator(`${panel} .e3-report li`).nth(0).textContent(),
    'Empty Manuscript: ERR_SOURCE_EMPTY — Local fixture source text is empty. Other books will continue.');
  assert.equal(await row(page, 'B00FAKE003').locator('button').textContent(), 'Retry');
  assert.equal(await row(page, 'B00FAKE004').locator('.e3-reason').textContent(),
    'ERR_VERIFY_FAILED: [FAIL] no stub chapters: CHAPTER TWO has fewer than 30 words.');
  assert.equal(await row(page, 'B00FAKE001').locator('td').nth(1).textContent(), 'Fixture done (simulated)');

  // Later conversions skip the gate; a retry runs the book again.
  await row(page, 'B00FAKE003').locator('button').click();
  await shows(() => summary(page).textContent(),
    'Batch complete · 1/1 processed · 0 done · 0 already done (skipped) · 1 failed (skipped)');
  assert.equal(await gate.evaluate((d) => d.open), false);
  const b3 = (await host.invoke('queue_status_snapshot')).ok.books[2];
  assert.equal(b3.attempts, 2);
}));

test('polls are 300 ms apart, one at a time, and stop with the batch', () => withPanel(async ({ page, host }) => {
  // The page's time moves only as the test moves it, and the batch only as the test lets it.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 60000);
  await host.invoke('acknowledge_local_only_convert');
  await button(page, 'Load 5-book dev fixture').click();
  await shows(() => status(page).textContent(), 'Five synthetic books loaded. No account needed to browse.');
  await host.holdQueue();
  await row(page, 'B00FAKE001').locator('button').click();
  await shows(() => summary(page).textContent().then((t) => t.startsWith('Queue running · ')), true);
  const readPolls = () => page.evaluate(() => {
    const enqueued = window.calls.find((c) => c.cmd === 'enqueue_convert');
    return window.calls.filter((c) => c.cmd === 'queue_status_snapshot' && c.start > enqueued.start);
  });
  // While the batch is held, each 300 ms brings one poll.
  for (let n = 1; n <= 3; n += 1) {
    await page.clock.runFor(300);
    await eventually(async () => {
      const polls = await readPolls();
      assert.equal(polls.length, n);
      assert.notEqual(polls.at(-1).end, null);
    });
  }
  await host.releaseQueue();
  await eventually(async () => {
    await page.clock.runFor(300);
    assert.equal(await summary(page).textContent(),
      'Batch complete · 1/1 processed · 1 done · 0 already done (skipped) · 0 failed (skipped)');
  });
  // Ten more seconds of the page's time bring no poll.
  await page.clock.runFor(10000);
  const polls = await readPolls();
  assert.ok(polls.length >= 3, `${polls.length} polls`);
  for (let i = 1; i < polls.length; i += 1) {
    assert.ok(polls[i].start >= polls[i - 1].end + 295, `poll ${i} came ${polls[i].start - polls[i - 1].end} ms after the last answer`);
  }
  const ended = polls.at(-1).end;
  assert.ok(await page.evaluate((t) => window.calls.every((c) => c.start <= t), ended), 'a poll after the batch ended');
}));

test('a batch started from outside is followed from the first poll', () => withPanel(async ({ page, host }) => {
  await host.invoke('acknowledge_local_only_convert');
  await host.invoke('sync_library', { source: 'fixture' });
  // Held before its first step until the panel has been looked at mid-batch.
  await host.holdQueue();
  assert.equal((await host.invoke('enqueue_convert', { asins: ['B00FAKE004', 'B00FAKE002'] })).ok.running, true);
  assert.deepEqual((await host.invoke('sync_library', { source: 'fixture' })).ok.sync_error,
    { code: 'FixtureInvalid', detail: 'Wait for the active batch to finish before syncing.' });
  await mountPanel(page);
  await shows(() => summary(page).textContent().then((t) => t.startsWith('Queue running · ')), true);
  assert.equal(await button(page, 'Convert all fixture books').isDisabled(), true);
  // The refused sync shows once; a later status message is not overwritten by it.
  await shows(() => status(page).textContent(), 'FixtureInvalid: "Wait for the active batch to finish before syncing."');
  const answered = () => page.evaluate(() => window.calls.filter((c) => c.cmd === 'queue_status_snapshot' && c.end !== null).length);
  const before = await answered();
  await page.evaluate(() => window.__qvTestEmit('amazon-window-closed', null));
  // Two polls answered since, each with the same refusal, while the batch is held.
  await eventually(async () => (await answered()) >= before + 2);
  assert.equal(await status(page).textContent(),
    'Amazon window closed. Returned to library. Amazon library sync is not implemented.');
  await host.releaseQueue();
  await shows(() => summary(page).textContent(),
    'Batch complete · 2/2 processed · 0 done · 1 already done (skipped) · 1 failed (skipped)');
  // The poll that saw the batch end was the last, and it left the message standing.
  assert.equal(await status(page).textContent(),
    'Amazon window closed. Returned to library. Amazon library sync is not implemented.');
}, { mount: 'later' }));

test('scripted bridge: stale polls, markup in titles, no bridge, dispose', () => withPanel(async ({ page }) => {
  // Every wait of the script and of its fakes is on the page's clock, which the test moves until the script ends.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 60000);
  const running = page.evaluate(async () => {
    const { mountE3Library } = await import('/e3-library.mjs');
    const wait = (ms) => new Promise((r) => setTimeout(r, ms));
    const book = (asin, title, state = 'not_downloaded') => ({
      asin, title, author: 'A <b>bold</b>', ownership_type: 'owned', fixture_dir: null, fixture_already_done: false,
      state, progress: 0, stage_progress: 0, failure: null, attempts: 0,
    });
    const snap = (books, running) => ({ source: 'fixture', books, running, local_profile: true, sync_error: null, summary: {} });
    const out = {};

    // A poll answer that lands after a sync started is dropped, even once the sync has ended.
    const calls = [];
    let listened = 0;
    let unlistened = 0;
    const host1 = document.createElement('div');
    document.body.append(host1);
    const dispose1 = mountE3Library(host1, {
      invoke: async (cmd) => {
        calls.push(cmd);
        if (cmd === 'queue_status_snapshot') {
          await wait(400);
          return snap([book('OLD', 'Stale')], true);
        }
        if (cmd === 'sync_library') return snap([book('NEW', '<img src=x onerror="window.hacked=1">')], false);
        throw new Error(`unexpected ${cmd}`);
      },
      event: {
        listen: async () => {
          listened += 1;
          await wait(100);
          return () => { unlistened += 1; };
        },
      },
    });
    await wait(20);
    [...host1.querySelectorAll('button')].find((b) => b.textContent === 'Load 5-book dev fixture').click();
    await wait(600);
    out.rows = [...host1.querySelectorAll('tr[data-asin]')].map((r) => r.dataset.asin);
    out.title = host1.querySelector('tr[data-asin] strong').textContent;
    out.author = host1.querySelector('tr[data-asin] .e3-author').textContent;
    out.injected = host1.querySelectorAll('tbody img, tbody b').length;
    out.polls = calls.filter((c) => c === 'queue_status_snapshot').length;
    dispose1();
    out.unlistenedAfterDispose = unlistened;

    // Disposed before the listen answer came: the listener is let go once it does.
    const host2 = document.createElement('div');
    document.body.append(host2);
    let pollsAfterDispose = 0;
    let disposed = false;
    const dispose2 = mountE3Library(host2, {
      invoke: async (cmd) => {
        if (disposed && cmd === 'queue_status_snapshot') pollsAfterDispose += 1;
        return snap([book('RUN', 'Running', 'queued')], true);
      },
      event: { listen: async () => { await wait(150); return () => { unlistened += 1; }; } },
    });
    await wait(50);  // first poll answered; the next is pending
    dispose2();
    disposed = true;
    out.sectionRemoved = host2.querySelector('.e3-library') === null;
    await wait(800);
    out.pollsAfterDispose = pollsAfterDispose;
    out.unlistenedLate = unlistened;

    // No bridge at all.
    const host3 = document.createElement('div');
    document.body.append(host3);
    mountE3Library(host3, { invoke: null, event: null });
    out.noBridge = host3.querySelector('.e3-status').textContent;
    [...host3.querySelectorAll('button')].find((b) => b.textContent === 'Load 5-book dev fixture').click();
    await wait(50);
    out.noBridgeClick = host3.querySelector('.e3-status').textContent;
    out.hacked = window.hacked === 1;
    out.listened = listened;
    return out;
  });
  let ended = false;
  running.then(() => { ended = true; }, () => { ended = true; });
  await eventually(async () => {
    if (!ended) await page.clock.runFor(50);
    return ended;
  });
  const result = await running;
  assert.deepEqual(result.rows, ['NEW']);
  assert.equal(result.title, '<img src=x onerror="window.hacked=1">');
  assert.equal(result.author, 'A <b>bold</b>');
  assert.equal(result.injected, 0);
  assert.equal(result.hacked, false);
  assert.equal(result.polls, 1);
  assert.equal(result.listened, 1);
  assert.equal(result.unlistenedAfterDispose, 1);
  assert.equal(result.sectionRemoved, true);
  assert.equal(result.pollsAfterDispose, 0);
  assert.equal(result.unlistenedLate, 2);
  assert.equal(result.noBridge, 'The native desktop app is required for Amazon sign-in and the native fixture queue.');
  assert.equal(result.noBridgeClick, 'Open the native desktop app to use Amazon sign-in and the native fixture queue.');
}));
