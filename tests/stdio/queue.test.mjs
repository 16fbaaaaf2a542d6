// The conversion queue through the test host's line protocol, with the real
// pauses: the worked batch's events, its summary, the staged files' bytes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

import { startHost, tempHome } from './testhost.mjs';

const CONVERTIBLE = ['B00FAKE001', 'B00FAKE002', 'B00FAKE003', 'B00FAKE004'];

test('the worked batch: seventeen events, then the summary', async () => {
  const home = tempHome();
  const host = startHost(home.env);
  try {
    assert.deepEqual(await host.call('acknowledge_local_only_convert'), { ok: null });
    await host.call('sync_library', { source: 'fixture' });
    const answer = await host.call('enqueue_convert', { asins: CONVERTIBLE });
    assert.equal(answer.ok.running, true);
    assert.deepEqual(answer.ok.books.slice(0, 4).map((b) => b.state), ['queued', 'queued', 'queued', 'queued']);
    // The snapshot's keys keep their declared order on the wire.
    assert.match(host.answerLines.at(-1),
      /^\{"ok":\{"source":"fixture","books":\[\{"asin":"B00FAKE001","title":"The Synthetic Odyssey","author":"Ines Marrow","ownership_type":"owned","fixture_dir":"B00FAKE001_clean_book","fixture_already_done":false,"state":"queued","progress":0,"stage_progress":0,"failure":null,"attempts":1\},/);
    assert.match(host.answerLines.at(-1),
      /"running":true,"local_profile":true,"sync_error":null,"summary":\{"batch_id":1,"total":4,"done":0,"skipped_done":0,"failed_skippable":0,"batch_done":0\}\}\}$/);
  } finally {
    // End of input: the host waits for the batch before it exits.
    await host.close();
  }
  try {
    assert.equal(host.events.length, 17);
    assert.ok(host.events.every((e) => e.event === 'queue-progress'));
    // Which book each step moved, and where it left it.
    const steps = [
      [0, 'downloading', 5, 0], [0, 'downloading', 30, 100], [0, 'converting', 35, 0], [0, 'converting', 65, 100],
      [0, 'verifying', 75, 0], [0, 'done', 100, 100], [1, 'skipped_done', 100, 100],
      [2, 'downloading', 5, 0], [2, 'downloading', 30, 100], [2, 'converting', 35, 0], [2, 'failed_skippable', 35, 0],
      [3, 'downloading', 5, 0], [3, 'downloading', 30, 100], [3, 'converting', 35, 0], [3, 'converting', 65, 100],
      [3, 'verifying', 75, 0], [3, 'failed_skippable', 75, 0],
    ];
    host.events.forEach((e, i) => {
      const [index, state, progress, stage] = steps[i];
      const b = e.payload.books[index];
      assert.deepEqual([b.state, b.progress, b.stage_progress], [state, progress, stage], `step ${i + 1}`);
      assert.equal(e.payload.running, i < 16, `step ${i + 1}`);
    });
    const last = host.events.at(-1).payload;
    assert.equal(last.running, false);
    assert.deepEqual(last.summary, { batch_id: 1, total: 4, done: 1, skipped_done: 1, failed_skippable: 2, batch_done: 4 });
    assert.deepEqual(last.books[3].failure,
      { code: 'ERR_VERIFY_FAILED', reason: '[FAIL] no stub chapters: CHAPTER TWO has fewer than 30 words.' });
    assert.ok(host.eventLines.every((l) => l.startsWith('{"event":"queue-progress","payload":{"source":"fixture","books":[')));

    const staging = join(home.env.XDG_DATA_HOME, 'com.quirevale.app', 'e3-fixture-staging');
    assert.deepEqual(readdirSync(staging).sort(), ['B00FAKE001', 'B00FAKE003', 'B00FAKE004']);
    const text = readFileSync(join(staging, 'B00FAKE001', 'kindle-export.txt'));
    assert.equal(text.length, 1255);
    assert.equal(text.subarray(418, 429).toString(), 'CHAPTER TWO');
    assert.equal(readFileSync(join(staging, 'B00FAKE004', 'kindle-export-toc.txt'), 'utf8'),
      'CHAPTER ONE\t0\t1\nCHAPTER TWO\t418\t1\nCHAPTER THREE\t433\t1\n');
    assert.equal(readFileSync(join(staging, 'B00FAKE003', 'kindle-export.txt')).length, 0);
    assert.equal(readFileSync(join(staging, 'B00FAKE003', 'kindle-export-meta.txt'), 'utf8'),
      'title=Empty Manuscript\nauthor=Unknown\nasin=B00FAKE003\n');
  } finally {
    home.remove();
  }
});

test('a new queue answers the empty Amazon snapshot; sync refusals ride in sync_error', async () => {
  const home = tempHome();
  const host = startHost(home.env);
  try {
    await host.call('queue_status_snapshot');
    assert.equal(host.answerLines.at(-1),
      '{"ok":{"source":"amazon","books":[],"running":false,"local_profile":false,"sync_error":null,' +
      '"summary":{"batch_id":0,"total":0,"done":0,"skipped_done":0,"failed_skippable":0,"batch_done":0}}}');
    assert.deepEqual((await host.call('enqueue_convert', { asins: ['B00FAKE001'] })), { err: 'Account gate required' });
    const amazon = await host.call('sync_library', { source: 'amazon' });
    assert.deepEqual(amazon.ok.sync_error, { code: 'NotImplemented' });
    assert.equal(amazon.ok.source, 'amazon');
    const unknown = await host.call('sync_library', { source: 'kindle' });
    assert.deepEqual(unknown.ok.sync_error, { code: 'FixtureInvalid', detail: 'Unknown library source.' });
    assert.deepEqual(await host.call('check_convert_gate'), { ok: false });
    assert.equal(host.events.length, 0);
  } finally {
    await host.close();
    home.remove();
  }
});
