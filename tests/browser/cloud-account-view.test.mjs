// The account panel in a real page, over the real account object with an
// in-page stand-in for the native commands and the identity service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { hostAndBrowser, openPage, startHost } from './harness.mjs';

const run = hostAndBrowser();

// Mounts the panel over a fresh account; `config` is what get_cloud_config answers.
async function mountPanel(page, { config, compact = false }) {
  await page.evaluate(
    async ({ config, compact }) => {
      // The start page mounts its own account menu; only the panel under test stays.
      for (const node of document.querySelectorAll('.cloud-account-menu, .cloud-account')) node.remove();
      const { createCloudAccount } = await import('/cloud-account.mjs');
      const { installCloudStyles, mountCloudAccount } = await import('/cloud-account-view.mjs');
      const native = { saves: [], session: null, authCalls: [] };
      const invoke = async (cmd, args) => {
        if (cmd === 'get_cloud_config') return config;
        if (cmd === 'load_cloud_session') return native.session;
        if (cmd === 'save_cloud_session') {
          native.saves.push(args.session);
          native.session = args.session;
          return null;
        }
        if (cmd === 'list_books') return [{ title: 'Lost <b>book</b>', author_dir: 'A', title_dir: 'T' }];
        if (cmd === 'get_reading_state') return null;
        throw `unknown ${cmd}`;
      };
      const fetchImpl = async (url, init) => {
        if (window.__hold) await window.__hold;
        if (url.includes('identitytoolkit')) {
          native.authCalls.push([new URL(url).pathname, JSON.parse(init.body)]);
          const body = { idToken: 'i', refreshToken: 'r', expiresIn: '3600', email: 'reader@example.com', localId: 'u' };
          return new Response(JSON.stringify(body));
        }
        return new Response('{"error":{"message":"Book unavailable"}}', { status: 503 });
      };
      const account = createCloudAccount({ invoke, fetchImpl });
      installCloudStyles();
      installCloudStyles(document);
      const host = document.createElement('div');
      host.id = 'panel-host';
      document.body.append(host);
      window.__panel = { native, account, dispose: mountCloudAccount(host, { account, compact }) };
      await account.initialize();
    },
    { config, compact },
  );
}

const visible = (page, selector) => page.locator(selector).isVisible();

test('signed out: the form signs up, clears the password at once, then the signed-in controls show', async () => {
  const { page, context, errors } = await openPage(run.browser, `${run.host.origin}/index.html`);
  await mountPanel(page, { config: { cloudApiBase: null, firebaseApiKey: 'k' } });

  const order = await page.evaluate(() =>
    [...document.querySelector('section.cloud-account').children].map((e) => e.tagName + (e.className ? `.${e.className}` : '')),
  );
  assert.deepEqual(order, ['STRONG', 'FORM.cloud-account-form', 'BUTTON', 'BUTTON', 'P', 'UL.cloud-sync-report']);
  assert.equal(await page.getAttribute('section.cloud-account', 'aria-label'), 'Quirevale cloud account');
  assert.equal(await page.textContent('.cloud-account strong'), 'Quirevale account');
  assert.equal(await page.textContent('.cloud-account [role=status]'), 'Sign in to sync your library and reading position.');
  assert.equal(await page.getAttribute('.cloud-account [role=status]', 'aria-live'), 'polite');
  assert.equal(await page.getAttribute('input[type=email]', 'autocomplete'), 'username');
  assert.equal(await page.getAttribute('input[type=password]', 'autocomplete'), 'current-password');
  assert.equal(await visible(page, 'button:text-is("Sync now")'), false);
  assert.equal(await visible(page, 'button:text-is("Sign out")'), false);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.cloud-account')).paddingTop), '16px');
  assert.equal(await page.locator('link[data-cloud-styles]').count(), 1);

  await page.fill('input[type=email]', ' reader@example.com ');
  await page.fill('input[type=password]', 'secret');
  await page.click('button:text-is("Create account")');
  await page.waitForFunction(() => document.querySelector('.cloud-account strong').textContent === 'reader@example.com');
  const native = await page.evaluate(() => window.__panel.native);
  assert.deepEqual(native.authCalls, [['/v1/accounts:signUp', { email: 'reader@example.com', password: 'secret', returnSecureToken: true }]]);
  assert.equal(await page.inputValue('input[type=password]'), '');
  assert.equal(await visible(page, 'form.cloud-account-form'), false);
  assert.equal(await visible(page, 'button:text-is("Sync now")'), true);
  assert.equal(await visible(page, 'button:text-is("Sign out")'), true);

  // A failed book is listed as text, never as markup.
  await page.click('button:text-is("Sync now")');
  await page.waitForFunction(() => document.querySelector('.cloud-sync-report li'));
  assert.equal(await page.textContent('.cloud-sync-report li'), 'Lost <b>book</b>: Book unavailable');
  assert.equal(await page.textContent('.cloud-account [role=status]'), '0 synced · 1 failed (skipped)');

  await page.click('button:text-is("Sign out")');
  await page.waitForFunction(() => document.querySelector('.cloud-account [role=status]').textContent === 'Signed out.');
  assert.equal(await visible(page, 'form.cloud-account-form'), true);
  assert.equal(await page.locator('.cloud-sync-report li').count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('compact and not configured: a disclosure titled Account, no form, no buttons; dispose removes it', async () => {
  const { page, context } = await openPage(run.browser, `${run.host.origin}/index.html`);
  await mountPanel(page, { config: { cloudApiBase: null, firebaseApiKey: null }, compact: true });
  assert.equal(await page.textContent('#panel-host > details.cloud-account-menu > summary'), 'Account');
  await page.click('details.cloud-account-menu summary');
  assert.equal(await page.textContent('.cloud-account [role=status]'), 'Cloud not configured. Set firebaseApiKey in app config.json.');
  assert.equal(await visible(page, 'form.cloud-account-form'), false);
  assert.equal(await visible(page, 'button:text-is("Sync now")'), false);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.cloud-account-menu > .cloud-account')).position), 'absolute');
  await page.evaluate(() => window.__panel.dispose());
  assert.equal(await page.locator('#panel-host *').count(), 0);
  await context.close();
});

test('every control is disabled while a sign-in runs', async () => {
  const { page, context } = await openPage(run.browser, `${run.host.origin}/index.html`);
  await mountPanel(page, { config: { cloudApiBase: null, firebaseApiKey: 'k' } });
  await page.evaluate(() => {
    window.__hold = new Promise((resolve) => (window.__release = resolve));
  });
  await page.fill('input[type=email]', 'reader@example.com');
  await page.fill('input[type=password]', 'secret');
  await page.press('input[type=password]', 'Enter');
  await page.waitForFunction(() => document.querySelector('.cloud-account [role=status]').textContent === 'Signing in…');
  const disabled = await page.evaluate(() =>
    [...document.querySelectorAll('.cloud-account input, .cloud-account button')].map((e) => e.disabled),
  );
  assert.deepEqual(disabled, [true, true, true, true, true, true]);
  await page.evaluate(() => window.__release());
  await page.waitForFunction(() => document.querySelector('.cloud-account strong').textContent === 'reader@example.com');
  const native = await page.evaluate(() => window.__panel.native);
  assert.equal(native.authCalls[0][0], '/v1/accounts:signInWithPassword');
  await context.close();
});

test('the page account restores a session stored in the Secret Service through the test host', async () => {
  const keyed = await startHost({ keyring: true });
  try {
    const folder = path.join(keyed.home, '.config', 'com.quirevale.app');
    await mkdir(folder, { recursive: true });
    await writeFile(path.join(folder, 'config.json'), JSON.stringify({ firebaseApiKey: 'k' }));
    const session = { idToken: 'i', refreshToken: 'r', expiresAt: Date.now() + 3_600_000, email: 'kept@example.com', localId: 'u' };
    assert.deepEqual(await keyed.invoke('save_cloud_session', { session }), { ok: null });
    const { page, context } = await openPage(run.browser, `${keyed.origin}/index.html`);
    const state = await page.evaluate(async () => {
      const { cloudAccount } = await import('/cloud-account.mjs');
      await cloudAccount.initialize();
      return { ...cloudAccount.state, books: null };
    });
    assert.equal(state.email, 'kept@example.com');
    assert.equal(state.message, 'Account restored. Sync now to update your library.');
    assert.ok(!JSON.stringify(state).includes('"i"'));
    await context.close();
  } finally {
    await keyed.stop();
  }
});
