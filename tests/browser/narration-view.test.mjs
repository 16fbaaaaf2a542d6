// The narration room against the test host over a library the test writes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hostAndBrowser } from './harness.mjs';
import { openBench, writeLibrary } from './view-bench.mjs';

const SENTENCE_FOLLOW_REFUSAL =
  'Sentence follow requires validated timing linked to this text revision; use audio-only playback until validated timing is available.';

const run = hostAndBrowser({ setup: (host) => writeLibrary(host.home) });

async function bench(kindOptions = {}) {
  const opened = await openBench(run.browser, run.host);
  await opened.page.evaluate((o) => window.viewHost.mount('narration', o), kindOptions);
  return opened;
}

// Everything the room shows, read once its loading line is gone.
async function room(page) {
  await page.waitForFunction(() => !document.querySelector('#app')?.textContent.includes('Loading local script…'));
  return page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    const texts = (s) => [...document.querySelectorAll(s)].map((n) => n.textContent);
    const select = q('.narration-heading select');
    return {
      title: q('.narration-heading h1')?.textContent,
      author: q('.narration-heading p')?.textContent,
      selectShown: select ? !select.hidden : false,
      selected: select?.selectedOptions[0]?.textContent,
      error: q('.preparation-error')?.textContent ?? null,
      stages: texts('.preparation-stages li'),
      current: texts('.preparation-stages li[aria-current="step"]'),
      buttons: texts('.narration-room button'),
      notes: texts('.narration-room > p.muted'),
      panels: texts('.preparation-page h2'),
      script: q('.preparation-prose')?.textContent ?? null,
      markupInScript: q('.preparation-prose')?.children.length ?? 0,
      chapters: [...document.querySelectorAll('.preparation-outline li')].map(
        (li) => `${li.querySelector('strong').textContent} | ${li.querySelector('.muted').textContent}`,
      ),
      recovery: q('.alignment-recovery') ? texts('.alignment-recovery p, .alignment-recovery h2') : null,
    };
  });
}

const chooseBook = (page, title) => page.selectOption('.narration-heading select', { label: title });
const LOCAL_NOTE = 'Local script review is available. Voice generation and recorded narration alignment are not connected. Device voice is available in Follow.';
const STAGES = ['Review script', 'Prepare voice', 'Align words', 'Ready'];

test('a TXT book with a timing sidecar: audio stages, chapter state and the recovery panel', async () => {
  const { page, context, errors } = await bench();
  const shown = await room(page);
  // The first backed-up book is the library's third entry.
  assert.equal(shown.selected, 'Timed Words');
  assert.equal(shown.title, 'Timed Words');
  assert.equal(shown.author, 'Ann Author');
  assert.equal(shown.selectShown, true);
  assert.deepEqual(shown.stages, STAGES);
  assert.deepEqual(shown.current, ['Align words']);
  assert.deepEqual(shown.chapters, ['Chapter 1 | Timing file available · validation required']);
  assert.equal(shown.script, 'Chapter 1\n\nTimed one.\n\nTimed two.');
  assert.deepEqual(shown.notes, []);
  assert.deepEqual(shown.recovery, [
    'NARRATION ALIGNMENT',
    'Word timing unavailable',
    'A timing sidecar exists, but it has not been validated against this text revision.',
    'Page and Speed remain available',
    'Audio-only fallback has no word highlights.',
  ]);

  await page.click('text=Continue with sentence follow');
  await page.waitForSelector('.preparation-error');
  const refused = await room(page);
  assert.equal(refused.error, `Narration preparation could not continue: ${SENTENCE_FOLLOW_REFUSAL}`);
  assert.deepEqual({ ...refused, error: null }, shown, 'the room stays as it was');

  await page.click('text=Retry word alignment');
  await page.waitForSelector('.preparation-error', { state: 'detached' });
  assert.deepEqual(await room(page), shown);
  const controls = await page.evaluate(() => window.viewHost.calls.filter(([c]) => c === 'narration_control'));
  assert.deepEqual(controls, [
    ['narration_control', { authorDir: 'Ann Author', titleDir: 'Timed Words', action: 'continue-sentence-follow' }],
    ['narration_control', { authorDir: 'Ann Author', titleDir: 'Timed Words', action: 'retry-alignment' }],
  ]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('other books: audio without timing, plain text, and an EPUB', async () => {
  const { page, context } = await bench();
  await room(page);

  await chooseBook(page, 'Voiced Words');
  await page.waitForFunction(() => document.querySelector('h1').textContent === 'Voiced Words');
  const voiced = await room(page);
  assert.deepEqual(voiced.current, ['Align words']);
  assert.deepEqual(voiced.chapters, ['Chapter 1 | Audio available · word timing pending']);
  assert.equal(voiced.recovery[2], 'Audio is present in audiobook/, but no .timing.json sidecar was found.');

  await chooseBook(page, 'Plain Words');
  await page.waitForFunction(() => document.querySelector('h1').textContent === 'Plain Words');
  const plain = await room(page);
  assert.deepEqual(plain.current, ['Review script']);
  assert.deepEqual(plain.notes, [LOCAL_NOTE]);
  assert.equal(plain.recovery, null);
  assert.deepEqual(plain.chapters, ['Chapter 1 | Script available · audio not prepared']);
  assert.equal(plain.script, 'Chapter 1\n\nFirst plain paragraph.\n\nSecond <b>plain</b> paragraph.');
  assert.equal(plain.markupInScript, 0, 'book text is text, not markup');
  assert.deepEqual(plain.panels, ['Script preview']);
  assert.deepEqual(plain.buttons, ['Review narration script', 'Open book']);

  await page.click('text=Review narration script');
  const reviewing = await room(page);
  assert.deepEqual(reviewing.panels, ['Narration script']);
  assert.deepEqual(reviewing.buttons, ['Close script review', 'Open book']);
  assert.equal(reviewing.script, plain.script);
  await page.click('text=Open book');
  assert.deepEqual(await page.evaluate(() => window.viewHost.events), [['read', 'Plain Words']]);

  // A change of book turns reviewing off.
  await chooseBook(page, 'Harbour Tales');
  await page.waitForFunction(() => document.querySelector('h1').textContent === 'Harbour Tales');
  const epub = await room(page);
  assert.deepEqual(epub.panels, ['Script preview']);
  assert.equal(epub.author, 'Bea Writer');
  assert.deepEqual(epub.chapters, [
    'The Harbour | Script available · audio not prepared',
    'The Storm | Script available · audio not prepared',
  ]);
  assert.equal(epub.script, 'The Harbour\n\nMorning fog lay on the water.\n\nThe Storm\n\nWind rose at dusk.\n\nThe boats came home.');
  await context.close();
});

test('a failed preparation falls back to the chapters', async () => {
  const { page, context } = await bench();
  await room(page);
  await page.evaluate(() => window.viewHost.script('get_narration_preparation', { err: 'not today' }));
  await chooseBook(page, 'Harbour Tales');
  await page.waitForFunction(() => document.querySelector('h1').textContent === 'Harbour Tales');
  const shown = await room(page);
  assert.equal(shown.error, null, 'the first failure is not shown');
  assert.deepEqual(shown.stages, STAGES);
  assert.deepEqual(shown.current, ['Review script']);
  assert.deepEqual(shown.notes, [LOCAL_NOTE]);
  assert.equal(shown.recovery, null);
  assert.deepEqual(shown.chapters, [
    'The Harbour | Script available · audio not prepared',
    'The Storm | Script available · audio not prepared',
  ]);
  assert.equal(shown.script, 'The Harbour\n\nMorning fog lay on the water.\n\nThe Storm\n\nWind rose at dusk.\n\nThe boats came home.');
  await context.close();
});

test('only the latest book answer counts, whichever arrives first', async () => {
  for (const first of ['Timed Words', 'Plain Words']) {
    const { page, context } = await bench();
    await page.evaluate(() => window.viewHost.destroy());
    await page.evaluate(() => {
      window.viewHost.hold('get_narration_preparation', 'Timed Words');
      window.viewHost.hold('get_narration_preparation', 'Plain Words');
    });
    await page.evaluate(() => window.viewHost.mount('narration'));
    await page.waitForFunction(() => window.viewHost.isHeld('get_narration_preparation', 'Timed Words'));
    await chooseBook(page, 'Plain Words');
    await page.waitForFunction(() => window.viewHost.isHeld('get_narration_preparation', 'Plain Words'));
    const second = first === 'Timed Words' ? 'Plain Words' : 'Timed Words';
    await page.evaluate((t) => window.viewHost.release('get_narration_preparation', t), first);
    await page.evaluate((t) => window.viewHost.release('get_narration_preparation', t), second);
    await page.waitForSelector('.preparation-stages');
    const shown = await room(page);
    assert.equal(shown.title, 'Plain Words', `released ${first} first`);
    assert.deepEqual(shown.current, ['Review script']);
    await context.close();
  }
});

test('what the room shows when it cannot load', async () => {
  const imported = { id: 'import:notes.txt:12', title: 'notes', author: 'Local text export', status: 'local-text' };
  const cases = [
    [{ books: [imported] }, 'Narration script could not be loaded: Invalid book folder name.', true],
    [{ books: [] }, 'Open a local book in the desktop app to review its narration script.', false],
    [{ withInvoke: false }, 'Open a local book in the desktop app to review its narration script.', true],
  ];
  for (const [options, error, selectShown] of cases) {
    const { page, context } = await bench(options);
    await page.waitForSelector('.preparation-error');
    const shown = await room(page);
    assert.equal(shown.error, error);
    assert.deepEqual(shown.notes, ['Page and Speed remain available.']);
    assert.deepEqual(shown.stages, []);
    assert.equal(shown.selectShown, selectShown);
    await context.close();
  }
});

test('destroy empties the room and drops a late answer', async () => {
  const { page, context } = await bench();
  await page.evaluate(() => window.viewHost.destroy());
  await page.evaluate(() => window.viewHost.hold('get_narration_preparation'));
  await page.evaluate(() => window.viewHost.mount('narration'));
  await page.waitForFunction(() => window.viewHost.isHeld('get_narration_preparation'));
  await page.evaluate(() => {
    window.viewHost.destroy();
    window.viewHost.release('get_narration_preparation');
  });
  await page.waitForFunction(() => window.viewHost.idle);
  assert.equal(await page.evaluate(() => document.getElementById('app').childNodes.length), 0);
  await context.close();
});

test('a fallback script of a whole book enters the room as the reader scrolls to it', async () => {
  const paragraphs = Array.from({ length: 3000 }, (_, i) => `Line ${i} of a long script.`);
  const whole = ['Only', ...paragraphs].join('\n\n');
  const { page, context } = await openBench(run.browser, run.host);
  await page.evaluate((p) => {
    window.viewHost.script('get_narration_preparation', { err: 'not today' });
    window.viewHost.script('get_book_chapters', { ok: [{ index: 0, title: 'Only', paragraphs: p }] });
  }, paragraphs);
  await page.evaluate(() => window.viewHost.mount('narration', { books: [{ title: 'Long', author: 'A', author_dir: 'A', title_dir: 'Long', status: 'backed-up' }] }));
  await room(page);
  const shown = () => page.evaluate(() => document.querySelector('.preparation-prose').textContent.length);
  assert.ok((await shown()) < whole.length / 4);
  for (let i = 0; i < 60 && (await shown()) < whole.length; i += 1) {
    const before = await shown();
    await page.evaluate(() => scrollTo(0, document.documentElement.scrollHeight));
    await page.waitForFunction((n) => document.querySelector('.preparation-prose').textContent.length > n, before);
  }
  const shownRoom = await room(page);
  assert.equal(shownRoom.script, whole);
  assert.equal(shownRoom.markupInScript, 0);
  await context.close();
});
