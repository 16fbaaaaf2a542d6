// The modern page's narration and convert routes, driven in Chromium through
// the test host over a library this test writes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { hostAndBrowser } from './harness.mjs';
import { openModernPage, writeCoreTool, writeLibrary } from './view-bench.mjs';

let library;
const run = hostAndBrowser({ setup: (host) => { library = writeLibrary(host.home); } });

// The page with the test bridge; `answers` replaces the test host's answer
// for the commands it names.
async function modernPage(answers = {}) {
  const replies = Object.fromEntries(Object.entries(answers).map(([cmd, answer]) => [cmd, () => answer]));
  return openModernPage(run.browser, run.host, {
    viewport: { width: 1400, height: 900 }, locale: 'en-US', watched: true, answers: replies,
  });
}

const texts = (page, selector) => page.locator(selector).evaluateAll((nodes) => nodes.filter((n) => !n.hidden).map((n) => n.textContent));
const roomReady = (page) => page.waitForSelector('.narration-room .preparation-stages, .narration-room .preparation-error');
const benchReady = (page) =>
  page.waitForFunction(() => {
    const root = document.querySelector('.quirevale-convert');
    return root && root.dataset.mode !== 'loading' && !root.querySelector('.fvc-rail-note:not([hidden])')?.textContent.startsWith('Loading');
  });

test('narration route: stages, chapter states, recovery and opening the book', async () => {
  const { page, context, errors } = await modernPage();
  await page.click('.rail-item:has-text("Narration preparation")');
  await roomReady(page);
  assert.equal(await page.getAttribute('body', 'data-route'), 'narration');
  assert.equal(await page.locator('.workspace-shell .workspace-main .narration-room').count(), 1);
  assert.equal(await page.textContent('.narration-heading h1'), 'Timed Words');
  assert.deepEqual(await texts(page, '.preparation-stages li[aria-current="step"]'), ['Align words']);
  assert.deepEqual(await texts(page, '.preparation-outline li .muted'), ['Timing file available · validation required']);
  assert.deepEqual(await texts(page, '.alignment-recovery h2'), ['Word timing unavailable']);

  await page.click('text=Continue with sentence follow');
  await page.waitForSelector('.preparation-error');
  assert.equal(
    await page.textContent('.preparation-error'),
    'Narration preparation could not continue: Sentence follow requires validated timing linked to this text revision; use audio-only playback until validated timing is available.',
  );
  assert.equal(await page.locator('.alignment-recovery').count(), 1);

  await page.selectOption('.narration-heading select', { label: 'Harbour Tales' });
  await page.waitForFunction(() => document.querySelector('.narration-heading h1').textContent === 'Harbour Tales'
    && document.querySelector('.preparation-stages'));
  assert.deepEqual(await texts(page, '.preparation-outline li strong'), ['The Harbour', 'The Storm']);
  assert.deepEqual(await texts(page, '.preparation-stages li[aria-current="step"]'), ['Review script']);
  assert.equal(await page.locator('.alignment-recovery').count(), 0);
  assert.match(await page.textContent('.narration-room'), /Local script review is available\./);

  await page.selectOption('.narration-heading select', { label: 'Plain Words' });
  await page.waitForFunction(() => document.querySelector('.narration-heading h1').textContent === 'Plain Words'
    && document.querySelector('.preparation-stages'));
  await page.click('.narration-room button:has-text("Open book")');
  await page.waitForSelector('.reader-title');
  assert.equal(await page.getAttribute('body', 'data-route'), 'read');
  assert.equal(await page.textContent('.reader-title'), 'Plain Words');
  assert.deepEqual(errors, []);
  await context.close();
});

test('an imported text has no book folder, so the room cannot load it', async () => {
  const { page, context } = await modernPage();
  await page.setInputFiles('#text-file', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('Some words here.\n') });
  await page.waitForSelector('.reader-title');
  await page.click('.app-brand');
  await page.click('.rail-item:has-text("Narration preparation")');
  await roomReady(page);
  await page.selectOption('.narration-heading select', { label: 'notes' });
  await page.waitForSelector('.preparation-error');
  assert.equal(await page.textContent('.preparation-error'), 'Narration script could not be loaded: Invalid book folder name.');
  assert.deepEqual(await texts(page, '.narration-room > p.muted'), ['Page and Speed remain available.']);
  await context.close();
});

test('convert route: list mode over the library, the backup, and the refreshed shelf', async () => {
  const tool = writeCoreTool(run.host.home);
  const { page, context, calls, errors } = await modernPage();
  await page.click('.app-nav [data-route="convert"]');
  await benchReady(page);
  assert.equal(await page.locator('.workspace-shell .workspace-main .quirevale-convert').count(), 1);
  assert.deepEqual(await texts(page, '.fvc-stage'), ['DownloadPending', 'ParsePending', 'BuildPending', 'VerifyPending', 'SavePending']);
  assert.deepEqual(await texts(page, '.fvc-progress'), ['Conversion service unavailable — whole-library backup only']);
  assert.equal(await page.textContent('.fvc-destination'), `Destination: ${library}`);
  assert.equal(await page.textContent('.fvc-queue h3'), 'Conversion Queue (4)');
  assert.equal(await page.textContent('.fvc-title'), 'Harbour Tales');
  assert.equal(await page.textContent('.fvc-page-source .fvc-page-text'), 'Wind rose at dusk.\n\nThe boats came home.');
  assert.deepEqual(await texts(page, '.fvc-chapter'), ['○ The Harbour', '○ The Storm']);

  await page.click('button:has-text("Run library backup")');
  await page.waitForFunction(() => document.querySelector('.fvc-primary')?.textContent === 'Backup running…');
  assert.equal(await page.isDisabled('.fvc-primary'), true);
  assert.equal(await page.textContent('.fvc-status'), 'Processing your library through Download, Parse, Build, Verify, Save.');
  tool.release();
  await page.waitForFunction(() => document.querySelector('.fvc-queue h3')?.textContent === 'Conversion Queue (5)');
  await benchReady(page);
  const lines = Array.from({ length: 14 }, (_, i) => `line ${i + 3} of build --library`);
  assert.equal(await page.textContent('.fvc-status'), lines.join('\n'));
  assert.equal(await page.textContent('.fvc-primary'), 'Run library backup');
  assert.match((await texts(page, '.fvc-queue-entry')).at(-1), /^Zebra Added — /);
  assert.ok(calls.filter((c) => c.cmd === 'list_books').length >= 2, 'the page reloaded its catalog');

  await page.click('.app-nav [data-route="library"]');
  await page.waitForSelector('.book-object');
  assert.equal(await page.locator('.book-object').count(), 5);
  assert.deepEqual(errors, []);
  await context.close();
  rmSync(path.join(library, 'Zed Author'), { recursive: true, force: true });
  rmSync(path.join(run.host.home, '.config/com.quirevale.app/config.json'), { force: true });
});

test('"Verify in Workbench" opens the convert route on that book', async () => {
  const { page, context } = await modernPage();
  await page.click('button[aria-label="Inspect Plain Words"]');
  await page.click('button:has-text("Verify in Workbench")');
  await benchReady(page);
  assert.equal(await page.getAttribute('body', 'data-route'), 'convert');
  assert.equal(await page.textContent('.fvc-title'), 'Plain Words');
  assert.deepEqual(await texts(page, '.fvc-queue-entry[aria-current]'), ['Plain Words — No stage reported, unavailable']);
  assert.equal(await page.textContent('.fvc-page-source .fvc-page-text'), 'First plain paragraph.\n\nSecond <b>plain</b> paragraph.');
  await page.click('button:has-text("Read in Library")');
  await page.waitForSelector('.reader-title');
  assert.equal(await page.textContent('.reader-title'), 'Plain Words');
  await context.close();
});

test('convert route in snapshot mode: job states steer the bench, and no native command steers a job', async () => {
  const snapshot = {
    ok: {
      jobs: [
        { id: 'j1', state: 'paused', stage: 'Build', title: 'Harbour Tales', author: 'Bea Writer', authorDir: 'Bea Writer', titleDir: 'Harbour Tales' },
        { id: 'j2', state: 'running', stage: 'Verify', progress: 75, title: 'Plain Words', authorDir: 'Ann Author', titleDir: 'Plain Words' },
      ],
    },
  };
  const { page, context } = await modernPage({ conversion_snapshot: snapshot });
  await page.click('.app-nav [data-route="convert"]');
  await benchReady(page);
  assert.deepEqual(await texts(page, '.fvc-stage'), ['DownloadComplete', 'ParseComplete', 'BuildPaused', 'VerifyPending', 'SavePending']);
  assert.deepEqual(await texts(page, '.fvc-actions button'), ['▶ Resume conversion', '📖 Read in Library']);
  assert.equal(await page.textContent('.fvc-queue h3'), 'Conversion Queue (2)');
  await page.click('button:has-text("Resume conversion")');
  await page.waitForFunction(() => document.querySelector('.fvc-status').textContent !== '');
  assert.equal(await page.textContent('.fvc-status'), 'Command conversion_control not found');
  assert.deepEqual(await texts(page, '.fvc-actions button'), ['▶ Resume conversion', '📖 Read in Library']);

  await page.click('.fvc-queue-entry:has-text("Plain Words")');
  await benchReady(page);
  assert.deepEqual(await texts(page, '.fvc-progress'), ['Verify · 75%']);
  assert.deepEqual(await texts(page, '.fvc-stage-state'), ['Complete', 'Complete', 'Complete', '75%', 'Pending']);
  assert.deepEqual(await texts(page, '.fvc-actions button'), ['⏸ Pause conversion', '📖 Read in Library']);
  await context.close();
});
