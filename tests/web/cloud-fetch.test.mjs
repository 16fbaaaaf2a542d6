import { test } from 'node:test';
import assert from 'node:assert/strict';

import { cloudFetch, nativeCloudFetch } from '../../src/cloud-fetch.mjs';

const bytes = (text) => Array.from(new TextEncoder().encode(text));

// A fake HTTP plugin: one request, a response head and a list of body chunks.
function fakePlugin({ status = 200, statusText = 'OK', headers = [], chunks = [[1]], onFetch } = {}) {
  const calls = [];
  const queue = [...chunks];
  const invoke = async (cmd, args) => {
    calls.push([cmd, args]);
    switch (cmd) {
      case 'plugin:http|fetch':
        if (onFetch) return onFetch(args);
        return 7;
      case 'plugin:http|fetch_send':
        return { rid: 8, status, statusText, headers };
      case 'plugin:http|fetch_read_body':
        return queue.shift();
      default:
        return null;
    }
  };
  return { invoke, calls, names: () => calls.map(([c]) => c) };
}

test('a PUT goes out with lower-case header names, UTF-8 bytes and no redirects; chunks join to the body', async () => {
  const plugin = fakePlugin({
    status: 201,
    headers: [['content-type', 'application/json']],
    chunks: [[...bytes('{"ok":"é"}'), 0], [1]],
  });
  const res = await nativeCloudFetch(plugin.invoke, 'https://api.quirevale.app/v1/x', {
    method: 'PUT',
    headers: { Authorization: 'Bearer t', 'Content-Type': 'application/json' },
    body: '{"a":"é"}',
  });
  assert.deepEqual(plugin.calls[0], [
    'plugin:http|fetch',
    {
      clientConfig: {
        method: 'PUT',
        url: 'https://api.quirevale.app/v1/x',
        headers: [
          ['authorization', 'Bearer t'],
          ['content-type', 'application/json'],
        ],
        data: bytes('{"a":"é"}'),
        maxRedirections: 0,
        connectTimeout: 20000,
      },
    },
  ]);
  assert.deepEqual(plugin.calls[1], ['plugin:http|fetch_send', { rid: 7 }]);
  assert.deepEqual(plugin.calls[2], ['plugin:http|fetch_read_body', { rid: 8 }]);
  assert.equal(res.status, 201);
  assert.equal(res.headers.get('content-type'), 'application/json');
  assert.deepEqual(await res.json(), { ok: 'é' });
  assert.ok(!plugin.names().some((c) => c.includes('cancel')));
});

test('a GET without a body sends null data and the default method', async () => {
  const plugin = fakePlugin();
  const res = await nativeCloudFetch(plugin.invoke, 'https://x.quirevale.app/');
  assert.equal(plugin.calls[0][1].clientConfig.method, 'GET');
  assert.equal(plugin.calls[0][1].clientConfig.data, null);
  assert.equal(await res.text(), '');
});

test('the 2 MiB cap accepts exactly 2 MiB and refuses one byte more, cancelling both resources', async () => {
  const half = new Array(1024 * 1024).fill(65);
  const ok = fakePlugin({ chunks: [[...half, 0], [...half, 0], [1]] });
  const res = await nativeCloudFetch(ok.invoke, 'https://x.quirevale.app/');
  assert.equal((await res.arrayBuffer()).byteLength, 2 * 1024 * 1024);

  const over = fakePlugin({ chunks: [[...half, 0], [...half, 65, 0], [1]] });
  await assert.rejects(nativeCloudFetch(over.invoke, 'https://x.quirevale.app/'), { message: 'Cloud response exceeds 2 MB' });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(over.calls.slice(-2), [
    ['plugin:http|fetch_cancel', { rid: 7 }],
    ['plugin:http|fetch_cancel_body', { rid: 8 }],
  ]);
});

test('an empty chunk is an invalid plugin response', async () => {
  const plugin = fakePlugin({ chunks: [[]] });
  await assert.rejects(nativeCloudFetch(plugin.invoke, 'https://x.quirevale.app/'), { message: 'Invalid HTTP plugin response' });
});

test('204, 205 and 304 answers have no body', async () => {
  for (const status of [204, 205, 304]) {
    const plugin = fakePlugin({ status, chunks: [[1]] });
    const res = await nativeCloudFetch(plugin.invoke, 'https://x.quirevale.app/');
    assert.equal(res.status, status);
    assert.equal(res.body, null);
  }
});

test('aborting while the plugin request is pending ends with the abort error and cancels the request', async () => {
  const controller = new AbortController();
  let release;
  const plugin = fakePlugin({ onFetch: () => new Promise((r) => (release = () => r(7))) });
  const pending = nativeCloudFetch(plugin.invoke, 'https://x.quirevale.app/', { signal: controller.signal });
  await new Promise((r) => setImmediate(r));
  controller.abort();
  release();
  await assert.rejects(pending, (e) => e.name === 'AbortError' && e.message === 'Request aborted');
  await new Promise((r) => setImmediate(r));
  assert.ok(plugin.calls.some(([c, a]) => c === 'plugin:http|fetch_cancel' && a.rid === 7));
  assert.ok(!plugin.names().includes('plugin:http|fetch_send'));
});

test('an already aborted signal sends nothing', async () => {
  const plugin = fakePlugin();
  await assert.rejects(nativeCloudFetch(plugin.invoke, 'https://x.quirevale.app/', { signal: AbortSignal.abort() }), {
    name: 'AbortError',
  });
  assert.equal(plugin.calls.length, 0);
});

test("the plugin's refusal text passes unchanged", async () => {
  const refusal = 'url not allowed on the configured scope: https://evil.example/';
  const plugin = fakePlugin({
    onFetch: () => {
      throw refusal;
    },
  });
  await assert.rejects(nativeCloudFetch(plugin.invoke, 'https://evil.example/'), (e) => e === refusal);
});

test('cloudFetch uses the plugin inside the application and the global fetch elsewhere', async (t) => {
  const seen = [];
  const savedFetch = globalThis.fetch;
  globalThis.fetch = async (url) => {
    seen.push(['fetch', url]);
    return new Response('browser');
  };
  t.after(() => {
    globalThis.fetch = savedFetch;
    delete globalThis.window;
  });
  assert.equal(await (await cloudFetch('https://a.quirevale.app/')).text(), 'browser');

  const plugin = fakePlugin({ chunks: [[...bytes('native'), 0], [1]] });
  globalThis.window = { __QUIREVALE__: { core: { invoke: plugin.invoke } }, __QUIREVALE_INTERNALS__: {} };
  assert.equal(await (await cloudFetch('https://a.quirevale.app/')).text(), 'native');
  assert.deepEqual(seen, [['fetch', 'https://a.quirevale.app/']]);
});
