import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  benchOf, chapterAfterLoad, contextJobId, jobChoice, listModeSelection, selectedBook, selectedJob, snapshotSelection,
} from '../../src/queue/conversion-selection.mjs';

const dune = { title: 'Dune', author: 'F H', author_dir: 'F H', title_dir: 'Dune' };
const emma = { title: 'Emma', author: 'J A', author_dir: 'J A', title_dir: 'Emma' };
const loose = { title: 'Loose', author: 'N N', author_dir: 'N N', title_dir: 'Loose' };
const jobs = [
  { id: 'j1', title: 'Dune', authorDir: 'F H', titleDir: 'Dune', state: 'running', chapter: 2 },
  { id: 'j2', title: 'Emma', authorDir: 'J A', titleDir: 'Emma', state: 'queued', outputFormat: 'TXT' },
];
const chaptersOf = (n) => ({ status: 'ready', chapters: Array.from({ length: n }, (_, i) => ({ index: i, title: `C${i}` })) });

function stateWith(patch = {}) {
  return {
    jobs,
    selectedJobId: null,
    contextBook: null,
    chapterPos: 0,
    chapterPosPinned: false,
    outputFormat: 'EPUB',
    verifyOpen: false,
    overrides: new Map(),
    chapters: new Map(),
    ...patch,
  };
}

test('the job on the bench: the chosen one with its overrides, none for a book outside the queue, else the first', () => {
  const overrides = new Map([['j2', { state: 'paused' }]]);
  for (const [name, patch, id, jobState] of [
    ['chosen, with what its control changed', { selectedJobId: 'j2', overrides }, 'j2', 'paused'],
    ['nothing chosen', {}, 'j1', 'running'],
    ['a chosen job no longer listed', { selectedJobId: 'gone' }, 'j1', 'running'],
    ['a book the queue does not hold', { contextBook: loose }, null, null],
    ['an empty queue', { jobs: [] }, null, null],
  ]) {
    const job = selectedJob(stateWith(patch));
    assert.equal(job?.id ?? null, id, name);
    assert.equal(job?.state ?? null, jobState, name);
  }
});

test('the book on the bench: the job\'s, else the book asked for, else the library\'s first', () => {
  assert.equal(selectedBook(stateWith({ selectedJobId: 'j2' }), [dune, emma]), emma);
  assert.equal(selectedBook(stateWith({ contextBook: loose }), [dune, emma]), loose);
  assert.equal(selectedBook(stateWith({ jobs: [] }), [dune, emma]), dune);
  assert.equal(selectedBook(stateWith({ jobs: [] }), []), null);
  assert.equal(contextJobId(emma, jobs), 'j2');
  assert.equal(contextJobId(loose, jobs), null);
  assert.ok(!contextJobId({ title: 'No folders', author: 'F H' }, jobs), 'a book without folders has no job');
});

test('list mode keeps the chosen job while it is listed, else starts at the first chapter of the first', () => {
  const books = [dune, emma];
  const kept = listModeSelection(stateWith({ jobs: [], selectedJobId: 'book-1-Emma', chapterPos: 4 }), books);
  assert.equal(kept.snapshotSupported, false);
  assert.deepEqual(kept.jobs.map((j) => j.id), ['book-0-Dune', 'book-1-Emma']);
  assert.equal('selectedJobId' in kept, false);
  assert.equal('chapterPos' in kept, false);
  assert.deepEqual(
    (({ selectedJobId, chapterPos }) => ({ selectedJobId, chapterPos }))(listModeSelection(stateWith({ selectedJobId: 'j1', chapterPos: 4 }), books)),
    { selectedJobId: 'book-0-Dune', chapterPos: 0 });
  assert.equal(listModeSelection(stateWith({ contextBook: emma }), books).selectedJobId, 'book-1-Emma');
  assert.equal(listModeSelection(stateWith({ contextBook: loose }), books).selectedJobId, null);
  assert.equal(listModeSelection(stateWith(), []).selectedJobId, null);
});

test('snapshot mode takes the reported destination and format, and keeps a selection that is still listed', () => {
  const accepted = { jobs, destination: '/out', outputFormat: 'AZW3' };
  assert.deepEqual(snapshotSelection(stateWith({ jobs: [], selectedJobId: 'j2' }), accepted),
    { snapshotSupported: true, jobs, destination: '/out', outputFormat: 'AZW3' });
  assert.deepEqual(snapshotSelection(stateWith({ selectedJobId: 'gone', verifyOpen: true, chapterPos: 3 }), { ...accepted, destination: null, outputFormat: null }),
    { snapshotSupported: true, jobs, selectedJobId: 'j1', chapterPos: 0, verifyOpen: false });
  assert.equal(snapshotSelection(stateWith({ contextBook: emma }), accepted).selectedJobId, 'j2');
});

test('a job chosen in the queue leaves the book asked for and opens at the job\'s chapter', () => {
  const state = stateWith({ contextBook: loose, chapterPosPinned: true, verifyOpen: true, chapters: new Map([['F H/Dune', chaptersOf(5)]]) });
  assert.deepEqual(jobChoice(state, [dune, emma], jobs[0]),
    { contextBook: null, selectedJobId: 'j1', verifyOpen: false, chapterPosPinned: false, chapterPos: 2 });
  // Chapters not loaded yet: the last of none.
  assert.equal(jobChoice(stateWith(), [dune, emma], jobs[1]).chapterPos, 0);
});

test('chapters that arrive move the bench to the job\'s chapter unless the user chose one or another book is shown', () => {
  const chapters = new Map([['F H/Dune', chaptersOf(5)]]);
  for (const [name, patch, key, pos] of [
    ['the shown book', {}, 'F H/Dune', 2],
    ['a chapter the user chose', { chapterPosPinned: true }, 'F H/Dune', null],
    ['another book\'s chapters', {}, 'J A/Emma', null],
  ]) assert.equal(chapterAfterLoad(stateWith({ chapters, ...patch }), [dune, emma], key), pos, name);
});

test('a drawing reads the chapter kept within the list and the job\'s format when it names a known one', () => {
  const chapters = new Map([['F H/Dune', chaptersOf(3)], ['J A/Emma', chaptersOf(2)]]);
  const bench = benchOf(stateWith({ chapters, chapterPos: 9 }), [dune, emma]);
  assert.equal(bench.job.id, 'j1');
  assert.equal(bench.book, dune);
  assert.equal(bench.list.length, 3);
  assert.equal(bench.pos, 2);
  assert.equal(bench.current.title, 'C2');
  assert.equal(bench.format, 'EPUB');
  assert.equal(benchOf(stateWith({ chapters, selectedJobId: 'j2' }), [dune, emma]).format, 'TXT');
  const empty = benchOf(stateWith({ jobs: [] }), []);
  assert.deepEqual([empty.job, empty.book, empty.list, empty.pos, empty.current], [null, null, [], 0, null]);
});
