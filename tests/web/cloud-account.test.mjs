import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createCloudAccount, localBookKey, syncLabel } from '../../src/cloud-account.mjs';
import { createFakeCloud } from './fake-cloud-service.mjs';

const NOT_CONFIGURED = 'Cloud not configured. Set firebaseApiKey in app config.json.';
const NOW = 1_700_000_000_000.5;

// The native side as the account sees it: the configuration relay, the session
// store and, for the sync, the library and reading-state commands.
function fakeNative({ config = { cloudApiBase: null, firebaseApiKey: 'test-key' }, session = null, books = [], saveError } = {}) {
  const native = { session, saves: [], calls: [], positions: new Map() };
  native.invoke = async (cmd, args) => {
    native.calls.push(cmd);
    switch (cmd) {
      case 'get_cloud_config':
        return config;
      case 'load_cloud_session':
        return native.session;
      case 'save_cloud_session':
        if (saveError) throw saveError;
        native.saves.push(args.session);
        native.session = args.session;
        return null;
      case 'list_books':
        return books;
      case 'get_reading_state':
        return native.positions.get(args.titleDir) ?? null;
      case 'save_reading_state':
        native.positions.set(args.titleDir, args);
        return null;
      default:
        throw `unknown command ${cmd}`;
    }
  };
  return native;
}

function account(native, cloud = createFakeCloud(), now = () => NOW) {
  return createCloudAccount({ invoke: native.invoke, fetchImpl: cloud.fetchImpl, now });
}

async function registered(cloud, email = 'reader@example.com', password = 'pw') {
  await cloud.handle('POST', 'https://identitytoolkit.googleapis.com/v1/accounts:signUp?key=test-key', {}, JSON.stringify({ email, password }));
  cloud.log.length = 0;
}

test('initialisation refuses a missing key, a wrong base and the absence of the application', async () => {
  const cases = [
    [{ firebaseApiKey: '  ', cloudApiBase: null }, NOT_CONFIGURED],
    [null, NOT_CONFIGURED],
    [{ firebaseApiKey: 'k', cloudApiBase: 'http://api.quirevale.app' }, 'cloudApiBase must be an HTTPS API URL'],
    [{ firebaseApiKey: 'k', cloudApiBase: 'https://u:p@api.quirevale.app' }, 'cloudApiBase must be an HTTPS API URL'],
    [{ firebaseApiKey: 'k', cloudApiBase: 'https://api.quirevale.app/?' }, 'cloudApiBase must be an HTTPS API URL'],
    [{ firebaseApiKey: 'k', cloudApiBase: 'https://api.quirevale.app/#x' }, 'cloudApiBase must be an HTTPS API URL'],
    // A base that does not parse is refused the same way, not left to fail later.
    [{ firebaseApiKey: 'k', cloudApiBase: 'not a url' }, 'cloudApiBase must be an HTTPS API URL'],
  ];
  for (const [config, message] of cases) {
    const native = fakeNative({ config });
    const cloud = createFakeCloud();
    const a = account(native, cloud);
    await a.initialize();
    assert.deepEqual([a.state.configured, a.state.ready, a.state.message], [false, true, message], JSON.stringify(config));
    assert.ok(!native.calls.includes('load_cloud_session'));
    await assert.rejects(a.authenticate('x@y', 'pw'), { message: NOT_CONFIGURED });
    await assert.rejects(a.syncNow(), { message: NOT_CONFIGURED });
    assert.equal(cloud.log.length, 0);
  }
  const outside = createCloudAccount({});
  await outside.initialize();
  assert.equal(outside.state.message, 'Cloud not configured. Open the native app to configure cloud sync.');
  assert.equal(outside.state.ready, true);
});

test('initialisation is shared, and a signed-out account asks to sign in', async () => {
  const native = fakeNative();
  const a = account(native);
  const seen = [];
  a.subscribe((s) => seen.push(s.ready));
  assert.equal(a.initialize(), a.initialize());
  await a.initialize();
  assert.deepEqual(native.calls, ['get_cloud_config', 'load_cloud_session']);
  assert.deepEqual(seen, [false, true]);
  assert.equal(a.state.message, 'Sign in to sync your library and reading position.');
  assert.equal(a.state.configured, true);
});

test('sign-in sends the identity request with the key and saves a whole-millisecond session; tokens stay private', async () => {
  const native = fakeNative({ config: { cloudApiBase: null, firebaseApiKey: ' k+y/= ' } });
  const cloud = createFakeCloud({ apiKey: 'k+y/=' });
  await cloud.handle('POST', 'https://identitytoolkit.googleapis.com/v1/accounts:signUp?key=k%2By%2F%3D', {}, JSON.stringify({ email: 'reader@example.com', password: ' secret ' }));
  cloud.log.length = 0;
  const a = account(native, cloud);
  await a.authenticate('  reader@example.com ', ' secret ');
  const [request] = cloud.log;
  assert.equal(request.host, 'identitytoolkit.googleapis.com');
  assert.equal(request.path, '/v1/accounts:signInWithPassword');
  assert.equal(request.query, '?key=k%2By%2F%3D');
  assert.equal(request.headers['content-type'], 'application/json');
  assert.equal(request.body, '{"email":"reader@example.com","password":" secret ","returnSecureToken":true}');
  assert.deepEqual(native.saves, [
    { idToken: 'id-2', refreshToken: 'refresh-2', expiresAt: Math.floor(NOW) + 3_600_000, email: 'reader@example.com', localId: 'user-1' },
  ]);
  assert.deepEqual(Object.keys(native.saves[0]), ['idToken', 'refreshToken', 'expiresAt', 'email', 'localId']);
  assert.equal(a.state.email, 'reader@example.com');
  assert.equal(a.state.message, 'Signed in. Sync now to update your library.');
  assert.equal(a.state.busy, false);
  const visible = JSON.stringify(a.state);
  for (const secret of ['id-2', 'refresh-2', 'secret']) assert.ok(!visible.includes(secret), secret);
});

test('a service lifetime that is not a finite number gets the default lifetime', async () => {
  for (const lifetime of ['soon', 'Infinity']) {
    const native = fakeNative();
    const cloud = createFakeCloud({ lifetime });
    await registered(cloud);
    await account(native, cloud).authenticate('reader@example.com', 'pw');
    assert.equal(native.saves[0].expiresAt, Math.floor(NOW) + 3_600_000, lifetime);
  }
});

test('a stored session near its expiry is refreshed at start; one further away is not', async () => {
  const cases = [
    [59_000, true],
    [61_000, false],
  ];
  for (const [left, refreshes] of cases) {
    const cloud = createFakeCloud();
    await registered(cloud);
    const signIn = await cloud.handle('POST', 'https://identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=test-key', {}, JSON.stringify({ email: 'reader@example.com', password: 'pw' }));
    const issued = JSON.parse(signIn.body);
    cloud.log.length = 0;
    const stored = { idToken: issued.idToken, refreshToken: issued.refreshToken, expiresAt: NOW + left, email: 'reader@example.com', localId: 'user-1' };
    const native = fakeNative({ session: stored });
    const a = account(native, cloud);
    await a.initialize();
    assert.equal(a.state.message, 'Account restored. Sync now to update your library.');
    assert.equal(a.state.email, 'reader@example.com');
    if (!refreshes) {
      assert.deepEqual([cloud.log.length, native.saves.length], [0, 0]);
      continue;
    }
    assert.deepEqual(cloud.log.map((r) => [r.host, r.path, r.query, r.headers['content-type']]), [
      ['securetoken.googleapis.com', '/v1/token', '?key=test-key', 'application/x-www-form-urlencoded'],
    ]);
    assert.equal(cloud.log[0].body, `grant_type=refresh_token&refresh_token=${issued.refreshToken}`);
    assert.equal(native.saves.length, 1);
    const saved = native.saves[0];
    assert.notEqual(saved.idToken, issued.idToken);
    assert.notEqual(saved.refreshToken, issued.refreshToken);
    assert.deepEqual([saved.email, saved.localId, saved.expiresAt], ['reader@example.com', 'user-1', Math.floor(NOW) + 3_600_000]);
  }
});

test('a failed refresh at start keeps the account signed in with the failure text', async () => {
  const stored = { idToken: 'old', refreshToken: 'unknown', expiresAt: 0, email: 'reader@example.com', localId: 'u' };
  const a = account(fakeNative({ session: stored }));
  await a.initialize();
  assert.equal(a.state.message, 'INVALID_REFRESH_TOKEN');
  assert.equal(a.state.email, 'reader@example.com');
});

test('identity failures: the service text, incomplete sessions, time-outs and unreachable services', async (t) => {
  const cloud = createFakeCloud();
  await registered(cloud);
  const a = account(fakeNative(), cloud);
  await assert.rejects(a.authenticate('reader@example.com', 'pw', true), { message: 'EMAIL_EXISTS' });
  assert.deepEqual([a.state.message, a.state.busy, a.state.email], ['EMAIL_EXISTS', false, '']);

  const answers = [
    [async () => new Response('{"idToken":"only"}'), 'Account service returned an incomplete session'],
    [async () => new Response('<html>', { status: 500 }), 'Account request failed'],
    [async () => Promise.reject(new TypeError('fetch failed')), 'Cannot reach the account service. Check your connection.'],
    [async () => Promise.reject('url not allowed on the configured scope: x'), 'url not allowed on the configured scope: x'],
  ];
  for (const [fetchImpl, message] of answers) {
    const native = fakeNative();
    const b = createCloudAccount({ invoke: native.invoke, fetchImpl });
    await assert.rejects(b.authenticate('e', 'p'));
    assert.equal(b.state.message, message);
    assert.equal(native.saves.length, 0);
  }

  t.mock.timers.enable({ apis: ['setTimeout'] });
  const hang = (_url, { signal }) => new Promise((_r, reject) => signal.addEventListener('abort', () => reject(new DOMException('a', 'AbortError'))));
  const c = createCloudAccount({ invoke: fakeNative().invoke, fetchImpl: hang });
  const pending = c.authenticate('e', 'p');
  for (let i = 0; i < 5; i += 1) await new Promise((r) => setImmediate(r));
  t.mock.timers.tick(20000);
  await assert.rejects(pending, { message: 'Account request timed out. Try again.' });
  assert.equal(c.state.busy, false);
});

test('a failed session save at sign-in keeps the account signed out with the store text', async () => {
  const cloud = createFakeCloud();
  await registered(cloud);
  const a = account(fakeNative({ saveError: 'Could not store the cloud session: locked' }), cloud);
  await assert.rejects(a.authenticate('reader@example.com', 'pw'));
  assert.deepEqual([a.state.email, a.state.message], ['', 'Could not store the cloud session: locked']);
  await assert.rejects(a.syncNow(), { message: 'Sign in to sync your library' });
});

test('sign-in, refresh and sign-out make three saves; sign-out clears the badges', async () => {
  const cloud = createFakeCloud();
  await registered(cloud);
  const native = fakeNative({ books: [{ title: 'One', author_dir: 'A', title_dir: 'One' }] });
  const a = account(native, cloud);
  await a.authenticate('reader@example.com', 'pw');
  cloud.expireTokens(); // the sync's first request is answered 401 and refreshed once
  await a.syncNow();
  assert.equal(a.state.message, '1 synced · 0 failed (skipped)');
  assert.equal(syncLabel(a, { author_dir: 'A', title_dir: 'One' }), 'Cloud: synced');
  assert.equal(cloud.log.filter((r) => r.host === 'securetoken.googleapis.com').length, 1);
  await a.signOut();
  assert.equal(native.saves.length, 3);
  assert.equal(native.saves[2], null);
  assert.deepEqual([a.state.email, a.state.message, a.state.report], ['', 'Signed out.', null]);
  assert.equal(syncLabel(a, { author_dir: 'A', title_dir: 'One' }), 'Cloud: not synced');
});

test('a failed sign-out keeps the session', async () => {
  const stored = { idToken: 'i', refreshToken: 'r', expiresAt: NOW + 600_000, email: 'e@x', localId: 'u' };
  const a = account(fakeNative({ session: stored, saveError: 'Secret Service unavailable' }));
  await a.initialize();
  await a.signOut();
  assert.deepEqual([a.state.email, a.state.message], ['e@x', 'Could not remove saved session: Secret Service unavailable']);
});

test('a sync over six books with one failure reports and lists it; badges follow the states', async () => {
  const cloud = createFakeCloud();
  await registered(cloud);
  const books = Array.from({ length: 6 }, (_, i) => ({ title: `Book ${i}`, author_dir: 'A', title_dir: `T${i}`, asin: `B${i}` }));
  cloud.hooks.failures.set('B3', { status: 503, message: 'Book unavailable' });
  const native = fakeNative({ books });
  const a = account(native, cloud);
  await a.authenticate('reader@example.com', 'pw');
  const messages = [];
  a.subscribe((s) => messages.push(s.message));
  await a.syncNow();
  assert.equal(a.state.message, '5 synced · 1 failed (skipped)');
  assert.ok(messages.includes('Syncing library…'));
  assert.deepEqual(a.state.report.failures, [{ title: 'Book 3', reason: 'Book unavailable' }]);
  assert.equal(syncLabel(a, books[3]), 'Cloud: failed — Book unavailable');
  assert.equal(syncLabel(a, books[0]), 'Cloud: synced');
  a.markDirty(books[3]);
  assert.equal(syncLabel(a, books[3]), 'Cloud: failed — Book unavailable');
  a.markDirty(books[0]);
  assert.equal(syncLabel(a, books[0]), 'Cloud: not synced');
});

test('a page library adapter replaces the native one; a failing book list fails the sync', async () => {
  const cloud = createFakeCloud();
  await registered(cloud);
  const native = fakeNative();
  const a = account(native, cloud);
  await a.authenticate('reader@example.com', 'pw');
  const seen = [];
  a.setLibrary({
    getBooks: async () => [{ id: 'sample', title: 'Sample' }],
    readProgress: async (b) => (seen.push(b.id), { v: 1, chapter: 0, word_index: 3, mode: 'page', audio_ms: 0, updated_at: 5 }),
    writeProgress: async () => {},
  });
  await a.syncNow();
  assert.equal(a.state.message, '1 synced · 0 failed (skipped)');
  assert.ok(seen.length >= 2);
  assert.ok(!native.calls.includes('list_books'));
  a.setLibrary({ getBooks: async () => Promise.reject(new Error('Library unavailable')) });
  await a.syncNow();
  assert.deepEqual([a.state.message, a.state.busy], ['Sync failed: Library unavailable', false]);
});

test('the local book key and labels of books never synced', () => {
  assert.equal(localBookKey({ author_dir: 'A', title_dir: 'T', id: 'x' }), 'A/T');
  assert.equal(localBookKey({ author_dir: 'A', id: 'x' }), 'x');
  const a = createCloudAccount({});
  assert.equal(syncLabel(a, { author_dir: 'A', title_dir: 'T' }), 'Cloud: not synced');
});
