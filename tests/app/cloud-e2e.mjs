// Sign up, sign in, sync two books, restart, sign out: the real application
// against the fake identity and REST service (see run-cloud-e2e).
//   node cloud-e2e.mjs APP_BINARY WORK_DIR
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import assert from 'node:assert/strict';

import { eventually } from '../browser/harness.mjs';
import { createFakeCloud } from '../web/fake-cloud-service.mjs';
import { connectInspector, startPageLoaded } from './inspector.mjs';
import { spawnInXvfb } from '../xvfb-app.mjs';

const [app, work] = process.argv.slice(2);
const EMAIL = 'reader@example.com';
const PASSWORD = 'correct horse';
const API_KEY = 'e2e-key';
const INSPECTOR_PORT = 9422;
const home = path.join(work, 'home');
const configDir = path.join(home, '.config', 'com.quirevale.app');

function step(text) {
  console.log(`# ${text}`);
}

// The fake service behind 127.0.0.1:443 for all three hosts.
const cloud = createFakeCloud({ apiKey: API_KEY });
const server = https.createServer(
  { key: readFileSync(path.join(work, 'server.key')), cert: readFileSync(path.join(work, 'server.pem')) },
  (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const headers = Object.fromEntries(Object.entries(req.headers).map(([k, v]) => [k, String(v)]));
      const { status, body } = await cloud.handle(req.method, `https://${req.headers.host}${req.url}`, headers, Buffer.concat(chunks).toString('utf8'));
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(body);
    });
  },
);
await new Promise((resolve) => server.listen(443, '127.0.0.1', resolve));

// A library of two books and a configuration with the web API key.
for (const [author, title] of [['Ann', 'One'], ['Bob', 'Two']]) {
  const folder = path.join(home, 'Quirevale Library', author, title);
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, 'manifest.json'), JSON.stringify({ title, author, status: 'backed-up' }));
  writeFileSync(path.join(folder, 'book.txt'), `${title}\n\nThe first words of ${title}.`);
}
mkdirSync(configDir, { recursive: true });
writeFileSync(path.join(configDir, 'config.json'), JSON.stringify({ firebaseApiKey: API_KEY }));

function sessionItems() {
  const out = execFileSync('secret-tool', ['search', '--all', 'service', 'com.quirevale.app', 'account', 'cloud-session'], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  return out.split('\n').filter((l) => l.startsWith('[/')).length;
}

async function startApp() {
  const child = spawnInXvfb(app, [], {
    home,
    env: { WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${INSPECTOR_PORT}` },
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true,
  });
  await startPageLoaded(child, 120000);
  const page = await connectInspector(INSPECTOR_PORT);
  const stop = async () => {
    page.close();
    const ended = new Promise((r) => child.once('exit', r));
    process.kill(-child.pid, 'SIGTERM');
    await ended;
  };
  return { page, stop };
}

// The page's own account menu when it has one, else the panel mounted into the page.
const PANEL = `(async () => {
  if (!document.querySelector('.cloud-account')) {
    const view = await import('/cloud-account-view.mjs');
    view.installCloudStyles();
    const host = document.createElement('div');
    document.body.append(host);
    view.mountCloudAccount(host);
  }
  for (const d of document.querySelectorAll('details.cloud-account-menu')) d.open = true;
  return true;
})()`;

const panelText = (selector) => `document.querySelector('.cloud-account ${selector}')?.textContent ?? null`;

const waitFor = (page, expression, expected) =>
  eventually(async () => assert.equal(await page.evaluate(expression), expected));

const status = panelText('[role=status]');

async function submit(page, button) {
  await page.evaluate(`(() => {
    const panel = document.querySelector('.cloud-account');
    const set = (input, value) => { input.value = value; input.dispatchEvent(new Event('input', { bubbles: true })); };
    set(panel.querySelector('input[type=email]'), ${JSON.stringify(EMAIL)});
    set(panel.querySelector('input[type=password]'), ${JSON.stringify(PASSWORD)});
    [...panel.querySelectorAll('button')].find((b) => b.textContent === ${JSON.stringify(button)}).click();
    return true;
  })()`);
}

async function press(page, button) {
  await page.evaluate(`(() => {
    [...document.querySelectorAll('.cloud-account button')].find((b) => b.textContent === ${JSON.stringify(button)}).click();
    return true;
  })()`);
}

const cloudId = (author, title) => `dir-${createHash('sha256').update(`${author}/${title}`).digest('hex')}`;

let running;
try {
  step('first start: signed out');
  running = await startApp();
  let { page } = running;
  await page.evaluate(PANEL);
  await waitFor(page, status, 'Sign in to sync your library and reading position.');

  step('sign up, then sign out and sign in again');
  await submit(page, 'Create account');
  await waitFor(page, status, 'Signed in. Sync now to update your library.');
  assert.equal(await page.evaluate(panelText('strong')), EMAIL);
  assert.equal(await page.evaluate(`document.querySelector('.cloud-account input[type=password]').value`), '');
  assert.equal(sessionItems(), 1);
  await press(page, 'Sign out');
  await waitFor(page, status, 'Signed out.');
  assert.equal(sessionItems(), 0);
  await submit(page, 'Sign in');
  await waitFor(page, status, 'Signed in. Sync now to update your library.');
  assert.equal(sessionItems(), 1);

  const accounts = cloud.log.map((r) => [r.host, r.path, r.query, r.body]);
  const body = JSON.stringify({ email: EMAIL, password: PASSWORD, returnSecureToken: true });
  assert.deepEqual(accounts, [
    ['identitytoolkit.googleapis.com', '/v1/accounts:signUp', `?key=${API_KEY}`, body],
    ['identitytoolkit.googleapis.com', '/v1/accounts:signInWithPassword', `?key=${API_KEY}`, body],
  ]);

  step('sync two books, one position newer in the cloud');
  const save = (authorDir, titleDir, wordIndex, updatedAt) =>
    page.evaluate(`window.__QUIREVALE__.core.invoke('save_reading_state', ${JSON.stringify({ authorDir, titleDir, chapter: 0, wordIndex, mode: 'speed', updatedAt })})`);
  await save('Ann', 'One', 5, 100);
  await save('Bob', 'Two', 7, 100);
  cloud.putProgressAs(EMAIL, cloudId('Bob', 'Two'), { chapter: 0, word_index: 30, audio_ms: 0, updated_at: 200 });
  cloud.log.length = 0;
  await press(page, 'Sync now');
  await waitFor(page, status, '2 synced · 0 failed (skipped)');

  const states = JSON.parse(readFileSync(path.join(configDir, 'reading-state.json'), 'utf8'));
  assert.deepEqual([states['Bob/Two'].word_index, states['Bob/Two'].updated_at, states['Bob/Two'].mode], [30, 200, 'speed']);
  assert.deepEqual([states['Ann/One'].word_index, states['Ann/One'].updated_at], [5, 100]);
  const rest = cloud.log.filter((r) => r.host === 'api.quirevale.app');
  const one = cloudId('Ann', 'One');
  const two = cloudId('Bob', 'Two');
  assert.deepEqual(
    rest.map((r) => `${r.method} ${r.path}`),
    [
      `PUT /v1/library/books/${one}`, `PUT /v1/progress/${one}`, `GET /v1/progress/${one}`,
      `PUT /v1/library/books/${two}`, `PUT /v1/progress/${two}`, `GET /v1/progress/${two}`,
    ],
  );
  for (const r of rest) assert.match(r.headers.authorization, /^Bearer id-\d+$/);
  assert.deepEqual(Object.keys(JSON.parse(rest[0].body)), ['title', 'author', 'formats', 'content_hash', 'updated_at']);
  assert.equal(rest[1].body, '{"chapter":0,"word_index":5,"audio_ms":0,"updated_at":100}');
  assert.equal(rest[4].body, '{"chapter":0,"word_index":7,"audio_ms":0,"updated_at":100}');
  const identity = cloud.log.filter((r) => r.host !== 'api.quirevale.app');
  assert.deepEqual(identity, []);

  step('restart: the session is restored from the Secret Service');
  await running.stop();
  running = await startApp();
  page = running.page;
  await page.evaluate(PANEL);
  await waitFor(page, status, 'Account restored. Sync now to update your library.');
  assert.equal(await page.evaluate(panelText('strong')), EMAIL);
  assert.equal(sessionItems(), 1);

  step('sign out: the item is gone');
  await press(page, 'Sign out');
  await waitFor(page, status, 'Signed out.');
  assert.equal(sessionItems(), 0);

  const signIns = cloud.users.size;
  assert.equal(signIns, 1);
  console.log('ok - cloud account end to end');
} finally {
  await running?.stop().catch(() => {});
  server.close();
}
