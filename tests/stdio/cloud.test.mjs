// The cloud session commands through the test host, over a real Secret Service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';

import { hostForOtherUsers, startHost, tempHome } from './testhost.mjs';

const SESSION = { idToken: 'id', refreshToken: 're', expiresAt: 1700000000000, email: 'a@b.c', localId: 'u1' };

test('a session moves from the old file into the keychain, round-trips and is removed', async () => {
  const home = tempHome();
  const folder = join(home.env.XDG_CONFIG_HOME, 'com.quirevale.app');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'config.json'), JSON.stringify({ firebaseApiKey: ' key ' }));
  writeFileSync(join(folder, 'cloud-session.json'), JSON.stringify(SESSION));
  const host = startHost(home.env, { keyring: true });
  try {
    assert.deepEqual(await host.call('get_cloud_config'), { ok: { cloudApiBase: null, firebaseApiKey: 'key' } });
    assert.deepEqual(await host.call('load_cloud_session'), { ok: SESSION });
    assert.equal(existsSync(join(folder, 'cloud-session.json')), false);

    const next = { ...SESSION, idToken: 'id2', expiresAt: 5 };
    assert.deepEqual(await host.call('save_cloud_session', { session: next }), { ok: null });
    const loaded = await host.call('load_cloud_session');
    assert.deepEqual(Object.keys(loaded.ok), ['idToken', 'refreshToken', 'expiresAt', 'email', 'localId']);
    assert.deepEqual(loaded, { ok: next });

    // A key given twice reaches the session reader through the line protocol.
    const twice = '{"cmd":"save_cloud_session","args":{"session":{"idToken":"a","idToken":"b","refreshToken":"r","expiresAt":1,"email":"e","localId":"u"}}}';
    assert.deepEqual(await host.raw(twice), {
      err: 'invalid args `session` for command `save_cloud_session`: duplicate field `idToken`',
    });
    assert.deepEqual(await host.call('load_cloud_session'), { ok: next });

    assert.deepEqual(await host.call('save_cloud_session', { session: null }), { ok: null });
    assert.deepEqual(await host.call('load_cloud_session'), { ok: null });
  } finally {
    await host.close();
    home.remove();
  }
});

// A user id with no entry in the user database, and no HOME: only root can start a host so.
const STRANGER = 54321;
const known = (uid) => {
  try {
    execFileSync('getent', ['passwd', String(uid)], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};
// Why the test cannot run here, or false.
const cannotRunAsStranger =
  process.getuid?.() !== 0 ? 'needs root' : known(STRANGER) ? `user ${STRANGER} exists here` : hostForOtherUsers().skip ?? false;

test('without a configuration folder, load and save answer why and the relay still answers', { skip: cannotRunAsStranger }, async () => {
  const env = { PATH: process.env.PATH };
  const host = startHost(env, { uid: STRANGER });
  try {
    const reason = 'Could not resolve config directory: no home folder: HOME is not set and the user database has none';
    assert.deepEqual(await host.call('load_cloud_session'), { err: reason });
    assert.deepEqual(await host.call('save_cloud_session', { session: SESSION }), { err: reason });
    assert.deepEqual(await host.call('save_cloud_session', { session: null }), { err: reason });
    assert.deepEqual(await host.call('get_cloud_config'), { ok: { cloudApiBase: null, firebaseApiKey: null } });
  } finally {
    await host.close();
  }
});
