import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createCloudClient } from '../../src/cloud-client.mjs';
import { cloudBookId, mergeProgress, nativeProgressAdapter, syncLibrary } from '../../src/cloud-sync.mjs';
import { createFakeCloud } from './fake-cloud-service.mjs';

const EMAIL = 'reader@example.com';

async function signedInClient(cloud) {
  await cloud.handle(
    'POST',
    'https://identitytoolkit.googleapis.com/v1/accounts:signUp?key=test-key',
    {},
    JSON.stringify({ email: EMAIL, password: 'pw' }),
  );
  const { body } = await cloud.handle(
    'POST',
    'https://identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=test-key',
    {},
    JSON.stringify({ email: EMAIL, password: 'pw' }),
  );
  const token = JSON.parse(body).idToken;
  return createCloudClient({ getToken: async () => token, fetchImpl: cloud.fetchImpl });
}

// The native reading-state store as the sync sees it: newer entries are kept, other modes refused.
function localStore(entries = {}) {
  const map = new Map(Object.entries(entries));
  const writes = [];
  return {
    map,
    writes,
    readProgress: async (book) => map.get(book.title_dir) ?? null,
    writeProgress: async (book, position) => {
      if (!['page', 'speed', 'follow'].includes(position.mode)) throw `Unknown reader mode: ${position.mode}`;
      writes.push([book.title_dir, position]);
      const stored = map.get(book.title_dir);
      if (!stored || stored.updated_at <= position.updated_at) map.set(book.title_dir, position);
    },
  };
}

const book = (title_dir, extra = {}) => ({ title: `Title ${title_dir}`, author: 'A', author_dir: 'A', title_dir, formats: ['epub'], ...extra });
const position = (word_index, updated_at, extra = {}) => ({ v: 1, chapter: 0, word_index, mode: 'speed', audio_ms: 0, updated_at, ...extra });
const remote = (word_index, updated_at) => ({ chapter: 0, word_index, audio_ms: 0, updated_at });

test('last writer wins between the local store and the cloud', async () => {
  const cases = [
    { name: 'cloud newer', local: position(5, 100), cloud: remote(30, 200), localAfter: [30, 200], cloudAfter: [30, 200] },
    { name: 'local newer', local: position(5, 100), cloud: remote(2, 50), localAfter: [5, 100], cloudAfter: [5, 100] },
    { name: 'equal times', local: position(5, 100), cloud: remote(8, 100), localAfter: [5, 100], cloudAfter: [5, 100] },
    { name: 'no local', local: null, cloud: remote(99, 400), localAfter: [99, 400], cloudAfter: [99, 400] },
  ];
  for (const c of cases) {
    const cloud = createFakeCloud();
    const client = await signedInClient(cloud);
    const store = localStore(c.local ? { b: c.local } : {});
    const id = await cloudBookId(book('b'));
    cloud.putProgressAs(EMAIL, id, c.cloud);
    const report = await syncLibrary({ client, books: [book('b')], ...store });
    assert.deepEqual(report, { synced: 1, pending: 0, failures: [] }, c.name);
    const mine = store.map.get('b');
    assert.deepEqual([mine.word_index, mine.updated_at], c.localAfter, c.name);
    assert.equal(mine.mode, c.local ? 'speed' : 'page', c.name);
    const theirs = cloud.progressOf(EMAIL, id);
    assert.deepEqual([theirs.word_index, theirs.updated_at], c.cloudAfter, c.name);
  }
});

test('requests go out in order, the book record carrying what the sync fills in', async () => {
  const cloud = createFakeCloud();
  const client = await signedInClient(cloud);
  const store = localStore({ b: position(5, 100, { revision: 'sha256-abc' }) });
  await syncLibrary({ client, books: [book('b', { content_hash: '', updated_at: 'soon' })], ...store });
  const rest = cloud.log.filter((r) => r.host === 'api.quirevale.app');
  const id = await cloudBookId(book('b'));
  assert.deepEqual(
    rest.map((r) => `${r.method} ${r.path}`),
    [`PUT /v1/library/books/${id}`, `PUT /v1/progress/${id}`, `GET /v1/progress/${id}`],
  );
  // An empty content hash counts as absent, so the position's revision is sent.
  assert.equal(rest[0].body, '{"title":"Title b","author":"A","formats":["epub"],"content_hash":"sha256-abc","updated_at":0}');
  assert.equal(rest[1].body, '{"chapter":0,"word_index":5,"audio_ms":0,"updated_at":100}');
  assert.match(rest[2].headers.authorization, /^Bearer id-\d+$/);
});

test('a failing book is listed with its reason and the books after it still sync', async () => {
  const cloud = createFakeCloud();
  const client = await signedInClient(cloud);
  const books = [book('a'), book('bad'), book('c', { asin: 'B00SAFE' })];
  cloud.hooks.failures.set(await cloudBookId(books[1]), { status: 503, message: 'Book unavailable' });
  const states = [];
  const report = await syncLibrary({
    client,
    books,
    ...localStore({ a: position(1, 10), c: position(2, 20) }),
    onState: (b, s) => states.push([b.title_dir, s]),
  });
  assert.deepEqual(report, { synced: 2, pending: 0, failures: [{ title: 'Title bad', reason: 'Book unavailable' }] });
  assert.deepEqual(states, [
    ['a', { state: 'syncing' }],
    ['a', { state: 'synced' }],
    ['bad', { state: 'syncing' }],
    ['bad', { state: 'failed', reason: 'Book unavailable' }],
    ['c', { state: 'syncing' }],
    ['c', { state: 'synced' }],
  ]);
  assert.ok(cloud.log.some((r) => r.path === '/v1/progress/B00SAFE'));
});

test('a position that moves during the sync is kept and reported as not synced', async () => {
  const cloud = createFakeCloud();
  const client = await signedInClient(cloud);
  const store = localStore({ b: position(5, 100) });
  const id = await cloudBookId(book('b'));
  cloud.hooks.beforeGetProgress = async () => {
    cloud.putProgressAs(EMAIL, id, remote(40, 200));
    store.map.set('b', position(60, 300));
  };
  const states = [];
  const report = await syncLibrary({ client, books: [book('b')], ...store, onState: (_b, s) => states.push(s.state) });
  assert.deepEqual(report, { synced: 0, pending: 1, failures: [] });
  assert.deepEqual(states, ['syncing', 'not synced']);
  assert.deepEqual(store.writes, []);
  assert.equal(store.map.get('b').word_index, 60);
});

test('invalid cloud progress fails the book and writes nothing locally', async () => {
  const bad = [null, { chapter: 0, word_index: 1.5, audio_ms: 0, updated_at: 1 }, { chapter: -1, word_index: 0, audio_ms: 0, updated_at: 1 }, { chapter: 0, word_index: 0, audio_ms: 0, updated_at: 2 ** 53 }, { chapter: 0, word_index: 0, audio_ms: 0 }];
  for (const record of bad) {
    assert.throws(() => mergeProgress(null, record), { message: 'Cloud returned invalid reading progress' });
  }
  const cloud = createFakeCloud();
  const client = await signedInClient(cloud);
  const store = localStore();
  cloud.putProgressAs(EMAIL, await cloudBookId(book('b')), { chapter: '3', word_index: 0, audio_ms: 0, updated_at: 5 });
  const report = await syncLibrary({ client, books: [book('b')], ...store });
  assert.deepEqual(report.failures, [{ title: 'Title b', reason: 'Cloud returned invalid reading progress' }]);
  assert.deepEqual(store.writes, []);
});

test('merge keeps the local fields and writes an unknown stored mode as page', () => {
  const local = { v: 1, chapter: 1, word_index: 2, mode: 'scroll', revision: 'r', audio_ms: 5, updated_at: 10, extra: true };
  assert.deepEqual(mergeProgress(local, remote(7, 20)), {
    v: 1,
    chapter: 0,
    word_index: 7,
    mode: 'page',
    revision: 'r',
    audio_ms: 0,
    updated_at: 20,
    extra: true,
  });
  const newer = { ...local, updated_at: 30 };
  assert.equal(mergeProgress(newer, remote(7, 20)), newer);
});

test('a book without positions on either side counts as synced; a book without identity fails', async () => {
  const cloud = createFakeCloud();
  const client = await signedInClient(cloud);
  const report = await syncLibrary({ client, books: [book('none'), { title: 'Loose' }], ...localStore() });
  assert.deepEqual(report, { synced: 1, pending: 0, failures: [{ title: 'Loose', reason: 'Book has no stable local identifier' }] });
});

test('cloudBookId: a safe ASIN, else a stable digest of both folder names, else the id', async () => {
  const id = await cloudBookId({ author_dir: '作家', title_dir: 'A book' });
  assert.match(id, /^dir-[0-9a-f]{64}$/);
  assert.equal(await cloudBookId({ author_dir: '作家', title_dir: 'A book', asin: '../x' }), id);
  assert.notEqual(await cloudBookId({ author_dir: 'Other', title_dir: 'A book' }), id);
  assert.equal(await cloudBookId({ asin: ' B00X ', author_dir: 'a', title_dir: 'b' }), 'B00X');
  assert.equal(await cloudBookId({ id: 'sample' }), await cloudBookId({ id: 'sample', title_dir: 'only one folder' }));
  await assert.rejects(cloudBookId({ title: 'x' }), { message: 'Book has no stable local identifier' });
});

test('nativeProgressAdapter calls the reading-state commands with their argument names', async () => {
  const calls = [];
  const invoke = async (cmd, args) => {
    calls.push([cmd, args]);
    return null;
  };
  const adapter = nativeProgressAdapter(invoke);
  const b = { author_dir: 'A', title_dir: 'T' };
  await adapter.readProgress(b);
  await adapter.writeProgress(b, position(4, 9, { revision: '', audio_ms: 12 }));
  await adapter.writeProgress(b, position(4, 9, { revision: 'sha256-x' }));
  assert.deepEqual(calls, [
    ['get_reading_state', { authorDir: 'A', titleDir: 'T' }],
    ['save_reading_state', { authorDir: 'A', titleDir: 'T', chapter: 0, wordIndex: 4, mode: 'speed', revision: null, updatedAt: 9, audioMs: 12 }],
    ['save_reading_state', { authorDir: 'A', titleDir: 'T', chapter: 0, wordIndex: 4, mode: 'speed', revision: 'sha256-x', updatedAt: 9, audioMs: 0 }],
  ]);
});
