import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  acceptSnapshot,
  bookArgs,
  bookCacheKey,
  bookForJob,
  canonicalKey,
  chapterErrorTexts,
  defaultChapterPos,
  displayedChapters,
  fallbackJobs,
  initials,
  inspectedChapter,
  openingText,
  pageTexts,
  queueLabel,
  stageStrip,
} from '../../src/queue/conversion-model.mjs';

const labels = (strip) => strip.map((s) => `${s.name}:${s.label}:${s.state}`);

test('the native snapshot, without job states, is not accepted', () => {
  const native = {
    jobs: [{ author: 'A', authorDir: 'A', formats: ['txt'], id: 'job-0-T', stage: 'Verify', status: '', title: 'T', titleDir: 'T', verified: false }],
    libraryPath: '/lib',
  };
  for (const answer of [native, { jobs: [] }, null, 'text', { jobs: [{ id: 'x', state: 1 }] }, { jobs: [{ id: 'x', state: 'running' }, null] }]) {
    assert.equal(acceptSnapshot(answer), null);
  }
  assert.deepEqual(acceptSnapshot({ jobs: [{ id: 'x', state: 'running' }], destination: '/out', outputFormat: 'azw3' }), {
    jobs: [{ id: 'x', state: 'running' }],
    destination: '/out',
    outputFormat: 'AZW3',
  });
  assert.deepEqual(acceptSnapshot({ jobs: [{ id: 'x', state: 'q' }], destination: '', outputFormat: 'pdf' }), {
    jobs: [{ id: 'x', state: 'q' }],
    destination: null,
    outputFormat: null,
  });
});

test('list jobs: one per book, in order, nothing reported', () => {
  const jobs = fallbackJobs([
    { title: 'Dune', author: 'Frank', author_dir: 'Frank', title_dir: 'Dune' },
    { id: 'import:x.txt:3', title: '', author: 'Local text export' },
  ]);
  assert.deepEqual(jobs, [
    { id: 'book-0-Dune', title: 'Dune', author: 'Frank', authorDir: 'Frank', titleDir: 'Dune', stage: '', state: 'unavailable' },
    { id: 'book-1-untitled', title: 'Untitled', author: 'Local text export', authorDir: '', titleDir: '', stage: '', state: 'unavailable' },
  ]);
  assert.equal(queueLabel(jobs[0]), 'Dune — No stage reported, unavailable');
  assert.equal(queueLabel({ title: 'X', stage: 'Build', state: 'running', progress: 40 }), 'X — Build, running, 40%');
});

test('book keys and command arguments fall back from folders to the record', () => {
  const library = { title: 'T', author: 'A', author_dir: 'a', title_dir: 't' };
  const job = { authorDir: 'a', titleDir: 't' };
  const imported = { id: 'import:n.txt:9', title: 'n', author: 'Local text export' };
  assert.equal(canonicalKey(library), 'a/t');
  assert.equal(canonicalKey(job), 'a/t');
  assert.equal(canonicalKey(imported), '');
  assert.equal(bookCacheKey(library), 'a/t');
  assert.equal(bookCacheKey(imported), 'Local text export/n');
  assert.equal(bookCacheKey({}), '/');
  assert.deepEqual(bookArgs(imported), { authorDir: 'Local text export', titleDir: 'n' });
  assert.deepEqual(bookArgs({}), { authorDir: '', titleDir: '' });
});

test('the book a job stands for', () => {
  const dune = { title: 'Dune', author: 'Frank', author_dir: 'Frank', title_dir: 'Dune' };
  const other = { title: 'Dune', author: 'Brian' };
  const shown = [other, dune];
  for (const [job, book] of [
    [{ title: 'Dune', authorDir: 'Frank', titleDir: 'Dune' }, dune],
    [{ title: 'Emma', author: 'Jane', author_dir: 'Jane', title_dir: 'Emma' },
      { title: 'Emma', author: 'Jane', author_dir: 'Jane', title_dir: 'Emma' }],
    [{ title: 'Dune' }, other],
    [{ title: 'Dune', author: 'Frank' }, dune],
    [{ title: 'Emma', author: 'Jane' }, { title: 'Emma', author: 'Jane' }],
  ]) {
    assert.deepEqual(bookForJob(job, shown), book);
  }
});

test('stage strip', () => {
  const pending = ['Download', 'Parse', 'Build', 'Verify', 'Save'].map((n) => `${n}:Pending:pending`);
  const cases = [
    [{ state: 'paused', stage: 'Build' }, true, ['Download:Complete:complete', 'Parse:Complete:complete', 'Build:Paused:paused', 'Verify:Pending:pending', 'Save:Pending:pending']],
    [{ state: 'paused', stage: 'Build' }, false, pending],
    [{ state: 'Queued', stage: 'Parse' }, true, pending],
    [{ state: 'running', stage: 'Convert' }, true, pending],
    [{ state: 'running' }, true, pending],
    [null, true, pending],
    [{ state: 'running', stage: ' download ', progress: 40 }, true, ['Download:40%:active', ...pending.slice(1)]],
    [{ state: 'running', stage: 'Save' }, true, [...pending.slice(0, 4).map((p) => p.replace('Pending:pending', 'Complete:complete')), 'Save:Working:active']],
    [{ state: 'needs attention', stage: 'Verify' }, true, [...pending.slice(0, 3).map((p) => p.replace('Pending:pending', 'Complete:complete')), 'Verify:Needs attention:attention', 'Save:Pending:pending']],
    [{ state: 'Needs-Attention', stage: 'Download' }, true, ['Download:Needs attention:attention', ...pending.slice(1)]],
    [{ state: 'retrying', stage: 'Parse', progress: 10 }, true, ['Download:Complete:complete', 'Parse:Retrying:active', ...pending.slice(2)]],
  ];
  for (const [job, snapshot, expected] of cases) {
    assert.deepEqual(labels(stageStrip(job, snapshot)), expected, JSON.stringify(job));
  }
});

test('reported chapters take paragraphs from the loaded chapter that matches', () => {
  const loaded = [
    { index: 0, title: 'The Harbour', paragraphs: ['h'] },
    { index: 1, title: 'Storm Warning', paragraphs: ['s'] },
    { index: 2, title: 'Calm', paragraphs: ['c'] },
  ];
  const shown = displayedChapters({
    chapters: [
      { index: 1, title: 'x', status: 'complete' },
      { index: 3, title: 'y' },
      { index: 9, title: 'After the storm' },
      { index: 20, title: 'zz' },
      { title: 'no index' },
    ],
  }, loaded);
  assert.deepEqual(shown.map((c) => [c.key, c.index, c.title, c.status, c.paragraphs.join()]), [
    ['s1', 1, 'x', 'complete', 's'],
    ['s3', 3, 'y', 'pending', 'c'],
    ['s9', 9, 'After the storm', 'pending', 's'],
    ['s20', 20, 'zz', 'pending', 'h'],
    ['s4', 4, 'no index', 'pending', 'h'],
  ]);
  const own = displayedChapters({}, [{ index: 0, title: '', paragraphs: ['p'] }, { index: 1, title: 'B' }]);
  assert.deepEqual(own.map((c) => [c.key, c.title, c.status, c.paragraphs.length]), [
    ['c0', 'Chapter 1', 'ready', 1],
    ['c1', 'B', 'ready', 0],
  ]);
  assert.deepEqual(displayedChapters(null, undefined), []);
});

test('the default chapter is the job chapter, else one less, else the last', () => {
  const shown = [{ index: 0 }, { index: 1 }, { index: 2 }];
  for (const [job, pos] of [
    [{ chapter: 1 }, 1],
    [{ chapterNumber: 3 }, 2],
    [{ chapter: 7 }, 2],
    [{}, 2],
    [null, 2],
  ]) {
    assert.equal(defaultChapterPos(job, shown), pos, JSON.stringify(job));
  }
  assert.equal(defaultChapterPos({ chapter: 0 }, []), 0);
});

test('bench pages: reported text first, else the chapter paragraphs', () => {
  const chapter = { title: 'One', paragraphs: ['First.', 'Second.'] };
  assert.deepEqual(pageTexts(null, chapter, false), {
    title: 'One',
    source: 'First.\n\nSecond.',
    converted: 'First.\n\nSecond.',
    pendingNote: 'Converted output pending — preview shows source paragraphs without parity claims.',
  });
  assert.deepEqual(pageTexts({ originalText: 'O', convertedText: 'C', chapter: 4 }, null, false), {
    title: '4', source: 'O', converted: 'C', pendingNote: '',
  });
  assert.deepEqual(pageTexts({ sourcePreview: 'S', originalText: 'O', epubPreview: 'E' }, chapter, false), {
    title: 'One', source: 'S', converted: 'E', pendingNote: '',
  });
  assert.deepEqual(pageTexts(null, null, true), {
    title: '', source: 'Loading chapter text…', converted: 'Loading chapter text…', pendingNote: '',
  });
  assert.deepEqual(pageTexts(null, { title: 'E', paragraphs: [] }, false), {
    title: 'E', source: 'Source preview unavailable.', converted: 'Converted preview unavailable.', pendingNote: '',
  });
});

test('the export opening keeps 900 characters whole', () => {
  assert.equal(openingText('short'), 'short');
  const astral = '𝔄'.repeat(1000);
  assert.equal(openingText(astral), '𝔄'.repeat(900));
  assert.equal(openingText(`${'a'.repeat(899)}𝔄b`), `${'a'.repeat(899)}𝔄`);
});

test('initials', () => {
  for (const [title, expected] of [
    ['Dune', 'D'],
    ['the left hand of darkness', 'TLH'],
    ['   ', 'QV'],
    [undefined, 'QV'],
    ['élan vital', 'ÉV'],
    ['𝔘nicode word', '𝔘W'],
  ]) {
    assert.equal(initials(title), expected, title);
  }
});

test('the inspected chapter: 0-based chapter, else 1-based number, else the current one', () => {
  assert.deepEqual(inspectedChapter({ chapter: 2, chapterNumber: 9 }, { index: 5 }), { n: 3, zeroBased: 2 });
  assert.deepEqual(inspectedChapter({ chapterNumber: 4 }, { index: 5 }), { n: 4, zeroBased: 3 });
  assert.deepEqual(inspectedChapter({}, { index: 5 }), { n: 6, zeroBased: 5 });
  assert.deepEqual(inspectedChapter({}, null), { n: 1, zeroBased: 0 });
});

test('two chapter texts follow the page language', () => {
  assert.deepEqual(chapterErrorTexts('de-AT'), {
    missing: 'Keine lesbare Buchdatei gefunden (book.epub oder book.txt).',
    retry: 'Erneut versuchen',
  });
  for (const language of ['en-US', 'fr', '', undefined]) {
    assert.deepEqual(chapterErrorTexts(language), { missing: 'No readable book.epub or book.txt found.', retry: 'Retry' });
  }
});
