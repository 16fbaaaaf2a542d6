// Starts the test host on a free loopback port in a temporary HOME, and a
// headless Chromium whose pages get the test bridge.
import { spawn } from 'node:child_process';
import { mkdtemp, rename, rm, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const TESTHOST = process.env.QV_TESTHOST || path.join(here, '../../build/quirevale-testhost');

// How long any test waits for what it is about before it fails: generous, as a
// loaded machine may take seconds where an idle one takes milliseconds. Every
// context of the harness's browser has it as Playwright's own limit too.
export const WAIT_MS = 60000;

// The one wait of the tests: runs `check` (plain or async) until it neither
// throws nor answers false, and resolves with its answer. Past the limit the
// last failure stands, so an assertion names what was last seen. To show that
// something does not happen, wait for a later event that proves it, or drive
// the page's clock; never a fixed sleep.
export async function eventually(check, { timeout = WAIT_MS, every = 25 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    let failure;
    try {
      const value = await check();
      if (value !== false) return value;
      failure = new assert.AssertionError({ message: `still false after ${timeout} ms: ${check}` });
    } catch (e) {
      failure = e;
    }
    if (Date.now() >= end) throw failure;
    await new Promise((r) => setTimeout(r, every));
  }
}

const WITH_TEST_KEYRING = path.join(here, '../../scripts/with-test-keyring');

// With keyring, the host runs beside a private, unlocked Secret Service (for
// pages that call the cloud session commands); otherwise it has no session bus.
// A conversion batch runs free; after `holdQueue(n)` it takes n more steps and
// then waits, until `holdQueue` lets it take more or `releaseQueue()` frees it.
export async function startHost({ env = {}, keyring = false } = {}) {
  const home = await mkdtemp(path.join(tmpdir(), 'qv-browser-'));
  const steps = path.join(home, 'queue-steps');
  const [program, args] = keyring ? [WITH_TEST_KEYRING, [TESTHOST, '--http', '0']] : [TESTHOST, ['--http', '0']];
  const child = spawn(program, args, {
    detached: keyring,
    env: {
      PATH: process.env.PATH,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_DATA_HOME: path.join(home, '.local/share'),
      QV_TESTHOST_QUEUE_STEPS: steps,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /listening (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.once('exit', (code) => reject(new Error(`test host exited with ${code}`)));
  });
  return {
    home,
    origin: `http://127.0.0.1:${port}`,
    async invoke(cmd, args = {}) {
      const res = await fetch(`http://127.0.0.1:${port}/invoke`, {
        method: 'POST',
        body: JSON.stringify({ cmd, args }),
      });
      return res.json();
    },
    async holdQueue(n = 0) {
      await writeFile(`${steps}.new`, String(n));
      await rename(`${steps}.new`, steps);
    },
    releaseQueue() {
      return rm(steps, { force: true });
    },
    async stop() {
      // The whole group: the bus and the keyring daemon end with the host.
      if (keyring) process.kill(-child.pid, 'SIGTERM');
      else child.kill();
      await rm(home, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-background-networking'],
  });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(WAIT_MS);
    return context;
  };
  return browser;
}

// A test host and Chromium for one test file: started before its tests, with
// `setup(host)` run once both are up, and stopped after them. Tests read
// `run.host` and `run.browser` off the answer.
export function hostAndBrowser({ setup } = {}) {
  const run = { host: null, browser: null };
  before(async () => {
    run.host = await startHost();
    run.browser = await launchBrowser();
    await setup?.(run.host);
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
  });
  return run;
}

const bridgeSource = readFile(path.join(here, 'bridge.js'), 'utf8');

// A page with the bridge installed before any page script runs, in a context
// of its own unless one is given.
export async function openPage(browser, url, { bridge = true, context = null } = {}) {
  context ??= await browser.newContext();
  if (bridge) await context.addInitScript({ content: await bridgeSource });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  const response = await page.goto(url);
  return { page, context, response, errors };
}

// Resolves once the page has no call to the core unanswered. A page chains its
// next call in the same task as the last answer, so none slips between.
// Resolves with the scrollTop of the box at `selector` once it has held
// still for `frames` frames: the scroll of a key or the wheel has ended and
// its handlers have drawn.
export const scrollAtRest = (page, selector, frames = 8) => page.evaluate(([sel, n]) => new Promise((resolve) => {
  const box = document.querySelector(sel);
  let last = NaN;
  let still = 0;
  const check = () => {
    if (box.scrollTop === last) still += 1;
    else [last, still] = [box.scrollTop, 0];
    if (still >= n) resolve(box.scrollTop);
    else requestAnimationFrame(check);
  };
  check();
}), [selector, frames]);

export function settled(page) {
  return page.waitForFunction(() => window.__qvPendingInvokes === 0);
}

// The classic page with its library drawn. It does not await its saves, and
// it saves once more as it is left, so a save still on its way when a test
// closes would land in the next test's store. Its calls reach the host through
// the test (a page's own route passes on with `route.fallback()`), and closing
// leaves the page first, then waits until the host has answered every call;
// `closeNow` closes without waiting, for a test that has already failed.
export async function openClassicPage(browser, origin, { viewport } = {}) {
  const context = await browser.newContext();
  let unanswered = 0;
  await context.route('**/invoke', async (route) => {
    unanswered += 1;
    try {
      const response = await route.fetch();
      await route.fulfill({ response }).catch(() => { /* the page has gone */ });
    } finally {
      unanswered -= 1;
    }
  });
  const opened = await openPage(browser, `${origin}/`, { context });
  if (viewport) await opened.page.setViewportSize(viewport);
  // The start's load ends with its statistics, asked after the rows are drawn.
  await opened.page.waitForFunction(() =>
    (document.querySelector('#rows .title') && document.querySelector('#count').textContent !== '–')
    || document.querySelector('#rows td.empty')?.textContent === 'Library unavailable.');
  const { page } = opened;
  const close = context.close.bind(context);
  context.closeNow = close;
  context.close = async () => {
    await settled(page);
    await page.goto('about:blank');
    await eventually(() => unanswered === 0);
    return close();
  };
  return opened;
}
