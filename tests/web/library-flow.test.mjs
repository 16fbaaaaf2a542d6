import { test } from 'node:test';
import assert from 'node:assert/strict';

import { chooseDestination, withChapterRanges } from '../../src/library-flow.mjs';

// A fake bridge: answers each command from a table and records every call.
function fakeInvoke(answers) {
  const calls = [];
  const invoke = async (command, args) => {
    calls.push(args === undefined ? [command] : [command, args]);
    const answer = answers[command];
    if (answer instanceof Error || typeof answer === 'object' && answer?.reject !== undefined) {
      throw answer.reject ?? answer;
    }
    return typeof answer === 'function' ? answer(args) : answer;
  };
  return { invoke, calls };
}

test('a chosen folder is picked, saved, then reported, in that order', async () => {
  const order = [];
  const { invoke, calls } = fakeInvoke({
    pick_library_destination: ' /home/r/Books ',
    set_destination: (args) => `${args.path.trim()}-saved`,
  });
  const saved = await chooseDestination({
    invoke: async (...a) => {
      order.push(a[0]);
      return invoke(...a);
    },
    onChanged: async (p) => order.push(`changed ${p}`),
  });
  assert.equal(saved, '/home/r/Books-saved');
  assert.deepEqual(calls, [['pick_library_destination'], ['set_destination', { path: ' /home/r/Books ' }]]);
  assert.deepEqual(order, ['pick_library_destination', 'set_destination', 'changed /home/r/Books-saved']);
});

test('a cancelled dialog resolves to null after one call', async () => {
  for (const answer of [null, undefined]) {
    const { invoke, calls } = fakeInvoke({ pick_library_destination: answer });
    let changed = false;
    const result = await chooseDestination({ invoke, onChanged: async () => { changed = true; } });
    assert.equal(result, null);
    assert.equal(calls.length, 1);
    assert.equal(changed, false);
  }
});

test('stage-only answers the pick without saving', async () => {
  const { invoke, calls } = fakeInvoke({ pick_library_destination: '/picked' });
  assert.equal(await chooseDestination({ invoke, stageOnly: true }), '/picked');
  assert.deepEqual(calls, [['pick_library_destination']]);
});

test('refusals carry the exact texts', async (t) => {
  const cases = [
    { name: 'no bridge', options: {}, error: { name: 'TypeError', message: 'Choose a library folder in the desktop app.' } },
    { name: 'pick not a string', answers: { pick_library_destination: 42 }, error: { message: 'The selected folder is unavailable.' } },
    { name: 'blank pick', answers: { pick_library_destination: ' \t' }, error: { message: 'The selected folder is unavailable.' } },
    { name: 'blank save', answers: { pick_library_destination: '/p', set_destination: '  ' }, error: { message: 'The destination could not be saved.' } },
    { name: 'save not a string', answers: { pick_library_destination: '/p', set_destination: null }, error: { message: 'The destination could not be saved.' } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      let changed = false;
      const options = c.options ?? { invoke: fakeInvoke(c.answers).invoke };
      await assert.rejects(chooseDestination({ ...options, onChanged: async () => { changed = true; } }), c.error);
      assert.equal(changed, false);
    });
  }
  await assert.rejects(chooseDestination(), { name: 'TypeError' });
});

test('command rejections pass through unchanged', async () => {
  const denied = 'Could not create destination folder: Permission denied';
  const { invoke } = fakeInvoke({ pick_library_destination: '/p', set_destination: { reject: denied } });
  let changed = false;
  await assert.rejects(chooseDestination({ invoke, onChanged: async () => { changed = true; } }), (e) => e === denied);
  assert.equal(changed, false);
  const noWindow = 'Main window is unavailable; the folder picker was not opened.';
  const pick = fakeInvoke({ pick_library_destination: { reject: noWindow } });
  await assert.rejects(chooseDestination({ invoke: pick.invoke }), (e) => e === noWindow);
  assert.equal(pick.calls.length, 1);
});

test('a failing onChanged rejects the flow', async () => {
  const { invoke } = fakeInvoke({ pick_library_destination: '/p', set_destination: '/p' });
  await assert.rejects(chooseDestination({ invoke, onChanged: async () => { throw new Error('view gone'); } }), /view gone/);
});

const doc = (text, extra = {}) => ({ id: 'b1', title: 'Book', text, revision: 'sha256-abc', ...extra });

test('a preface and two chapters give an opening and chapters starting at their headings', () => {
  const text = 'A preface 😀 here.\n\nOne\n\nFirst para.\n\nSecond para.\n\nTwo\n\nLast para.';
  const document = doc(text);
  const chapters = [
    { index: 0, title: ' One ', paragraphs: ['First para.', 'Second para.'] },
    { index: 1, title: 'Two', paragraphs: ['Last para.'] },
  ];
  const out = withChapterRanges(document, chapters);
  const one = text.indexOf('One');
  const two = text.indexOf('Two');
  assert.deepEqual(out.chapters, [
    { id: 'opening', title: 'Opening', start: 0, end: one, depth: 0 },
    { id: 'chapter-1', title: 'One', start: one, end: two, depth: 0 },
    { id: 'chapter-2', title: 'Two', start: two, end: text.length, depth: 0 },
  ]);
  assert.equal(one, 'A preface 😀 here.\n\n'.length); // the emoji counts two code units
  assert.equal(out.text, text);
  assert.equal(out.revision, 'sha256-abc');
  assert.equal(out.id, 'b1');
  assert.notEqual(out, document);
  assert.equal(document.chapters, undefined);
});

test('a heading counts only when blanks alone separate it from the body', () => {
  const text = 'Intro\nPart A said so.\nBody of A.\n\nPart B\n\n  Body of B.';
  const out = withChapterRanges(doc(text), [
    { title: 'Part A', paragraphs: ['Body of A.'] },
    { title: 'Part B', paragraphs: ['Body of B.'] },
  ]);
  const bodyA = text.indexOf('Body of A.');
  const headB = text.indexOf('Part B');
  assert.deepEqual(out.chapters.map((r) => [r.id, r.start, r.end]), [
    ['opening', 0, bodyA],
    ['chapter-1', bodyA, headB],
    ['chapter-2', headB, text.length],
  ]);
});

test('untitled chapters are named by number and text without a preface has no opening', () => {
  const text = 'alpha\n\nbeta';
  const out = withChapterRanges(doc(text), [{ title: '  ', paragraphs: ['alpha'] }, { paragraphs: ['beta'] }]);
  assert.deepEqual(out.chapters, [
    { id: 'chapter-1', title: 'Chapter 1', start: 0, end: 7, depth: 0 },
    { id: 'chapter-2', title: 'Chapter 2', start: 7, end: text.length, depth: 0 },
  ]);
});

test('the document comes back unchanged when the chapters cannot be placed', () => {
  const text = 'Chapter 1\n\nalpha\n\nbeta';
  const document = doc(text);
  const cases = [
    ['not an array', null],
    ['empty', []],
    ['paragraphs missing', [{ title: 'x' }]],
    ['paragraphs empty', [{ title: 'x', paragraphs: [] }]],
    ['a blank paragraph', [{ title: 'x', paragraphs: ['alpha', ' '] }]],
    ['a non-string paragraph', [{ title: 'x', paragraphs: ['alpha', 3] }]],
    ['body not in the text', [{ title: 'x', paragraphs: ['gamma'] }]],
    ['bodies out of order', [{ paragraphs: ['beta'] }, { paragraphs: ['alpha'] }]],
    ['lone chapter 1 without heading', [{ title: 'Chapter 1', paragraphs: ['beta'] }]],
  ];
  for (const [name, chapters] of cases) {
    assert.equal(withChapterRanges(document, chapters), document, name);
  }
});

test('a body starts where all its paragraphs follow each other, not at an earlier lone first paragraph', () => {
  const text = 'alpha\n\nzeta\n\nalpha\nbeta\n\nalpha\n\nbeta\n\ngamma';
  const out = withChapterRanges(doc(text), [{ title: 'x', paragraphs: ['alpha', 'beta', 'gamma'] }]);
  const body = text.lastIndexOf('alpha');
  assert.deepEqual(out.chapters.map((r) => [r.id, r.start, r.end]), [
    ['opening', 0, body],
    ['chapter-1', body, text.length],
  ]);
});

test('a lone chapter 1 with its heading is laid over the text', () => {
  const text = 'Chapter 1\n\nalpha';
  const out = withChapterRanges(doc(text), [{ title: 'Chapter 1', paragraphs: ['alpha'] }]);
  assert.deepEqual(out.chapters, [{ id: 'chapter-1', title: 'Chapter 1', start: 0, end: text.length, depth: 0 }]);
});
