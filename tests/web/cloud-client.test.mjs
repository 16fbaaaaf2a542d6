import { test, mock } from 'node:test';
import assert from 'node:assert/strict';

import { CloudApiError, DEFAULT_API_BASE_URL, createCloudClient, isSafeCloudId } from '../../src/cloud-client.mjs';

// A fake fetch answering from a list of [status, body] and recording each call.
function fakeFetch(answers) {
  const calls = [];
  const queue = [...answers];
  const fetchImpl = async (url, init) => {
    calls.push({ url, ...init, body: init.body === undefined ? undefined : JSON.parse(init.body) });
    const [status, body] = queue.shift() ?? [200, {}];
    const text = body === undefined ? null : typeof body === 'string' ? body : JSON.stringify(body);
    return new Response(status === 204 ? null : text, { status });
  };
  return { fetchImpl, calls };
}

test('isSafeCloudId accepts plain ids and refuses dots, slashes and overlong ids', () => {
  const cases = [
    ['book-01_test.v1', true],
    ['  B00ABC  ', true],
    ['x'.repeat(256), true],
    ['', false],
    ['   ', false],
    ['.', false],
    ['..', false],
    ['a..b', false],
    ['../evil', false],
    ['bad/slash', false],
    ['x'.repeat(257), false],
    [42, false],
    [null, false],
  ];
  for (const [id, safe] of cases) assert.equal(isSafeCloudId(id), safe, JSON.stringify(id));
});

test('the base loses its trailing slashes and falls back to the default', async () => {
  const { fetchImpl, calls } = fakeFetch([[200, { ok: true }]]);
  const client = createCloudClient({ baseUrl: ' https://api.quirevale.app/// ', fetchImpl });
  assert.equal(client.baseUrl, 'https://api.quirevale.app');
  await client.getProgress(' b1 ');
  assert.equal(calls[0].url, 'https://api.quirevale.app/v1/progress/b1');
  for (const baseUrl of [undefined, null, '  ']) {
    assert.equal(createCloudClient({ baseUrl, fetchImpl }).baseUrl, DEFAULT_API_BASE_URL);
  }
});

test('each method sends its method, path, Bearer token and record', async () => {
  const { fetchImpl, calls } = fakeFetch([]);
  const client = createCloudClient({ baseUrl: 'https://api.quirevale.app/', getToken: async () => 'tok', fetchImpl });
  const now = Date.now();
  await client.listBooks();
  await client.getBook('b1');
  await client.upsertBook('b1', { title: '', formats: ['epub', 3], contentHash: 'h', updated_at: 12.9 });
  await client.requestColdBackup('b1');
  await client.putProgress('b1', { chapter: -3, wordIndex: 4.9, audioMs: '17', updated_at: 99 });
  await client.upsertBook('b2', { title: 'T', author: 'A', content_hash: 'c', contentHash: 'h' });
  await client.putProgress('b2', { chapter: 'x', word_index: 2, wordIndex: 9 });
  const shape = calls.map((c) => [c.method, c.url.slice('https://api.quirevale.app'.length), c.body]);
  assert.deepEqual(shape.slice(0, 5), [
    ['GET', '/v1/library/books', undefined],
    ['GET', '/v1/library/books/b1', undefined],
    ['PUT', '/v1/library/books/b1', { title: 'Untitled', author: 'Unknown', formats: ['epub', '3'], content_hash: 'h', updated_at: 12 }],
    ['POST', '/v1/library/books/b1/backup', undefined],
    ['PUT', '/v1/progress/b1', { chapter: 0, word_index: 4, audio_ms: 17, updated_at: 99 }],
  ]);
  assert.deepEqual(Object.keys(calls[2].body), ['title', 'author', 'formats', 'content_hash', 'updated_at']);
  assert.deepEqual(Object.keys(calls[4].body), ['chapter', 'word_index', 'audio_ms', 'updated_at']);
  assert.equal(calls[5].body.content_hash, 'c');
  assert.ok(calls[5].body.updated_at >= now);
  assert.deepEqual([calls[6].body.chapter, calls[6].body.word_index], [0, 2]);
  for (const c of calls) assert.equal(c.headers.Authorization, 'Bearer tok');
  assert.equal(calls[2].headers['content-type'], 'application/json');
  assert.equal(calls[0].headers['content-type'], undefined);
});

test('an unsafe id throws the invalid-id range error and sends nothing', async () => {
  const { fetchImpl, calls } = fakeFetch([]);
  const client = createCloudClient({ fetchImpl });
  for (const call of [() => client.getBook('../evil'), () => client.putProgress('a/b', {}), () => client.upsertBook('', {})]) {
    await assert.rejects(call(), (e) => {
      assert.ok(e instanceof RangeError);
      assert.equal(e.message, 'Invalid book_id: must be 1..256 characters matching [A-Za-z0-9._-] with no ".." segments');
      return true;
    });
  }
  assert.equal(calls.length, 0);
});

test('a 401 is retried once with a forced refresh; a second 401 is the error', async () => {
  const asked = [];
  const getToken = async ({ forceRefresh }) => {
    asked.push(forceRefresh);
    return forceRefresh ? 'fresh' : 'stale';
  };
  const retried = fakeFetch([[401, {}], [200, { chapter: 1 }]]);
  const client = createCloudClient({ getToken, fetchImpl: retried.fetchImpl });
  assert.deepEqual(await client.getProgress('b'), { chapter: 1 });
  assert.deepEqual(asked, [false, true]);
  assert.deepEqual(retried.calls.map((c) => c.headers.Authorization), ['Bearer stale', 'Bearer fresh']);

  const twice = fakeFetch([[401, { error: { message: 'expired', code: 'unauthorized' } }], [401, {}], [200, {}]]);
  const again = createCloudClient({ getToken, fetchImpl: twice.fetchImpl });
  await assert.rejects(again.getProgress('b'), (e) => e instanceof CloudApiError && e.status === 401 && e.message === 'HTTP 401');
  assert.equal(twice.calls.length, 2);
});

test('the public health route asks for no token and is not retried', async () => {
  const getToken = mock.fn(async () => 't');
  const { fetchImpl, calls } = fakeFetch([[401, {}]]);
  await assert.rejects(createCloudClient({ getToken, fetchImpl }).healthz(), { status: 401 });
  assert.equal(getToken.mock.callCount(), 0);
  assert.equal(calls.length, 1);
  assert.equal(calls[0].headers.Authorization, undefined);
});

test('without getToken a devUser goes in x-quirevale-user; a getToken failure passes unchanged', async () => {
  const { fetchImpl, calls } = fakeFetch([]);
  await createCloudClient({ devUser: 'dev-1', fetchImpl }).listBooks();
  assert.equal(calls[0].headers['x-quirevale-user'], 'dev-1');
  const refusal = new Error('Sign in to sync your library');
  const client = createCloudClient({ devUser: 'dev-1', getToken: async () => Promise.reject(refusal), fetchImpl });
  await assert.rejects(client.listBooks(), (e) => e === refusal);
  assert.equal(calls.length, 1);
});

test('answers: JSON parsed, empty or non-JSON bodies are null, failures carry the service message and code', async () => {
  const { fetchImpl } = fakeFetch([
    [204],
    [200, 'not json'],
    [400, { error: { code: 'unauthorized', message: 'expired' } }],
    [503, 'down'],
  ]);
  const client = createCloudClient({ fetchImpl });
  assert.equal(await client.listBooks(), null);
  assert.equal(await client.listBooks(), null);
  await assert.rejects(client.listBooks(), (e) => {
    assert.ok(e instanceof CloudApiError);
    assert.deepEqual([e.name, e.message, e.status, e.code], ['CloudApiError', 'expired', 400, 'unauthorized']);
    assert.deepEqual(e.payload, { error: { code: 'unauthorized', message: 'expired' } });
    return true;
  });
  await assert.rejects(client.listBooks(), { message: 'HTTP 503', status: 503, code: 'http_error', payload: null });
});

test('transport failures: no fetch, unreachable, and the 20-second time-out', async (t) => {
  await assert.rejects(createCloudClient({ fetchImpl: null }).listBooks(), {
    message: 'Fetch implementation unavailable',
    code: 'fetch_unavailable',
    status: 0,
  });
  const down = async () => {
    throw new TypeError('fetch failed');
  };
  await assert.rejects(createCloudClient({ fetchImpl: down }).listBooks(), {
    message: 'Cannot reach cloud service',
    code: 'network_error',
    status: 0,
  });

  t.mock.timers.enable({ apis: ['setTimeout'] });
  const hang = (_url, { signal }) =>
    new Promise((_resolve, reject) => signal.addEventListener('abort', () => reject(new DOMException('x', 'AbortError'))));
  const pending = createCloudClient({ fetchImpl: hang }).listBooks();
  await new Promise((r) => setImmediate(r));
  t.mock.timers.tick(19999);
  let settled = false;
  pending.catch(() => {}).finally(() => (settled = true));
  await new Promise((r) => setImmediate(r));
  assert.equal(settled, false);
  t.mock.timers.tick(1);
  await assert.rejects(pending, { message: 'Cloud request timed out', code: 'network_error', status: 0 });
});
