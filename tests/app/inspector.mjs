// Drives a page of the running application through WebKit's remote inspector
// (WEBKIT_INSPECTOR_HTTP_SERVER), which WebKit itself offers: the application
// is not changed for the test.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { endApp, startDisplay } from '../xvfb-app.mjs';

export async function connectInspector(port, { timeoutMs = 60000, answerMs = 120000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let socketPath;
  while (!socketPath) {
    try {
      const list = await (await fetch(`http://127.0.0.1:${port}/`)).text();
      socketPath = /socket\/\d+\/\d+\/WebPage/.exec(list)?.[0];
    } catch {
      // not listening yet
    }
    if (!socketPath) {
      if (Date.now() > deadline) throw new Error('the inspector lists no page');
      await new Promise((r) => setTimeout(r, 200));
    }
  }
  const ws = new WebSocket(`ws://127.0.0.1:${port}/${socketPath}`);
  const pending = new Map();
  let target = null;
  let targetReady;
  const ready = new Promise((r) => (targetReady = r));
  let nextId = 1;
  ws.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.method === 'Target.targetCreated') {
      target = message.params.targetInfo.targetId;
      targetReady();
    } else if (message.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(message.params.message);
      pending.get(inner.id)?.(inner);
      pending.delete(inner.id);
    } else if (message.error && pending.has(-message.id)) {
      pending.get(-message.id)(message);
      pending.delete(-message.id);
    }
  };
  await new Promise((resolve, reject) => {
    ws.onopen = resolve;
    ws.onerror = () => reject(new Error('the inspector socket failed'));
  });
  await ready;

  // A message the inspector never answers fails, naming it, instead of
  // leaving the check waiting with nothing to wake it.
  function send(method, params, what = method) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        pending.delete(id);
        pending.delete(-id);
        reject(new Error(`inspector: no answer to ${what} in ${answerMs} ms`));
      }, answerMs);
      const answered = (message) => {
        clearTimeout(timer);
        pending.delete(id);
        pending.delete(-id);
        resolve(message);
      };
      pending.set(id, answered);
      pending.set(-id, answered);
      ws.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget', params: { targetId: target, message: JSON.stringify({ id, method, params }) } }));
    });
  }

  // Evaluates an expression (awaiting a promise) in the page; answers its JSON value.
  async function evaluate(expression) {
    const what = `the evaluation of ${expression.slice(0, 120)}`;
    const started = await send('Runtime.evaluate', {
      expression: `(async () => JSON.stringify(await (${expression})))()`,
    }, what);
    if (started.error) throw new Error(`inspector: ${started.error.message}`);
    const answer = await send('Runtime.awaitPromise', {
      promiseObjectId: started.result.result.objectId,
      returnByValue: true,
    }, what);
    if (answer.error) throw new Error(`inspector: ${answer.error.message}`);
    const { result, wasThrown } = answer.result;
    if (wasThrown) throw new Error(`page: ${result.description ?? JSON.stringify(result.value)}`);
    return result.value === undefined ? undefined : JSON.parse(result.value);
  }

  // Sends the page to `url`; answers once the navigation has started.
  async function navigate(url) {
    const answer = await send('Page.navigate', { url });
    if (answer.error) throw new Error(`inspector: ${answer.error.message}`);
  }

  // Runs the page's garbage collector, as the inspector's own button does.
  async function collectGarbage() {
    const answer = await send('Heap.gc', {});
    if (answer.error) throw new Error(`inspector: ${answer.error.message}`);
  }

  return { evaluate, navigate, collectGarbage, close: () => ws.close() };
}

// An expression true once the classic start page has drawn what lies above
// its library table: the queue panel's answer and the statistics, the last
// of its start. Until then a Read button may still move down the page, and a
// click at the point measured misses it.
export const START_DRAWN = `(document.querySelector('#rows .read-btn') !== null
  && document.querySelector('#e3-library-host tbody td') !== null
  && document.querySelector('#count').textContent !== '–')`;

/** A free loopback port for the inspector to listen on. */
export async function freePort() {
  const { createServer } = await import('node:net');
  const server = createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

/**
 * Resolves once the application `child` (standard error piped) says a load of
 * `url` has finished, from now on; rejects when it ends first or after
 * `timeoutMs`.
 */
export function pageFinished(child, url, timeoutMs) {
  return new Promise((resolve, reject) => {
    let err = '';
    const line = `Quirevale webview Finished: ${url}`;
    const timer = setTimeout(() => done(new Error(`${url} did not load:\n${err}`)), timeoutMs);
    const onData = (d) => {
      err += d;
      if (err.includes(line)) done();
    };
    const onExit = (code) => done(new Error(`the application ended with ${code}:\n${err}`));
    function done(error) {
      clearTimeout(timer);
      child.stderr.off('data', onData);
      child.off('exit', onExit);
      if (error) reject(error);
      else resolve();
    }
    child.stderr.on('data', onData);
    child.once('exit', onExit);
  });
}

/** pageFinished for the start page. */
export const startPageLoaded = (child, timeoutMs) => pageFinished(child, 'quirevale://localhost/index.html', timeoutMs);

/**
 * Checks until `check` (plain or async) answers something other than null or
 * false, every 100 ms; past `timeoutMs` it fails naming `what`.
 */
export async function until(check, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value !== null && value !== false) return value;
    if (Date.now() > deadline) throw new Error(`waited for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// An expression for page.evaluate: resolves in the page once `condition`
// holds, checked on every frame; fails after `timeoutMs`, naming `what`.
export const pageUntil = (condition, what, timeoutMs = 60000) => `new Promise((resolve, reject) => {
  const deadline = performance.now() + ${timeoutMs};
  const check = () => {
    let value;
    try { value = (${condition})(); } catch (e) { value = false; }
    if (value) resolve(value);
    else if (performance.now() > deadline) reject(new Error(${JSON.stringify(`timed out waiting for ${what}`)}));
    else requestAnimationFrame(check);
  };
  check();
})`;

/** The centre of an element brought into view, in screen points (the window sits at 0,0). */
export const centre = (page, selector) => page.evaluate(`(() => {
  const e = document.querySelector(${JSON.stringify(selector)});
  const box = e.getBoundingClientRect();
  if (box.top < 0 || box.bottom > window.innerHeight) e.scrollIntoView({ block: 'center' });
  const r = e.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
})()`);

/**
 * Starts the application with its remote inspector on a free port; `connect`
 * waits for its start page to load and answers the page, read through the
 * inspector; `end` closes that page and ends the application with SIGTERM,
 * answering once it has gone. The child is answered first, so a caller can
 * end it either way.
 */
export async function startApp(app, env, timeoutMs = 120000) {
  const port = await freePort();
  const child = spawn(app, [], { env: { ...env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` }, stdio: ['ignore', 'ignore', 'pipe'] });
  const exited = new Promise((r) => child.once('exit', r));
  let page = null;
  return {
    child,
    async connect() {
      await startPageLoaded(child, timeoutMs);
      page = await connectInspector(port);
      return page;
    },
    async end() {
      page?.close();
      child.kill('SIGTERM');
      await exited;
    },
  };
}

const MODERN_PAGE = 'quirevale://localhost/reader-app.html';

/**
 * Spawns `app` in a process group of its own (`env` its environment), with
 * its remote inspector on a free port; answers {child, port}.
 */
export async function spawnInspected(app, env) {
  const port = await freePort();
  const child = spawn(app, [], {
    env: { ...env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true,
  });
  return { child, port };
}

/**
 * Once the start page of an application from spawnInspected has loaded,
 * shows its modern page; answers that page, read through the inspector.
 */
export async function openModernPage(child, port, timeoutMs = 120000) {
  await startPageLoaded(child, timeoutMs);
  const page = await connectInspector(port);
  try {
    const loaded = pageFinished(child, MODERN_PAGE, timeoutMs);
    await page.navigate(MODERN_PAGE);
    await loaded;
    return page;
  } catch (error) {
    page.close();
    throw error;
  }
}

/**
 * Runs `run({ page, display, xdo })` with the application on a display of
 * its own (`env` its environment), its modern page loaded and read through
 * the inspector, `xdo` xdotool on that display; answers what `run` answers.
 * The application and the display end after it, however it ends.
 */
export async function withModernPage(app, env, run, timeoutMs = 120000) {
  const xvfb = await startDisplay();
  const { display } = xvfb;
  const { child, port } = await spawnInspected(app, { ...env, DISPLAY: display });
  const xdo = (...args) => execFileSync('xdotool', args.map(String), { env: { ...process.env, DISPLAY: display } });
  let page;
  try {
    page = await openModernPage(child, port, timeoutMs);
    return await run({ page, display, xdo });
  } finally {
    page?.close();
    await endApp(child, xvfb);
  }
}

/**
 * The inspector's socket needs Node's WebSocket client, behind a flag before
 * Node 22: a script run without it runs again with it, and this process
 * ends with that one's status.
 */
export function withWebSocketClient() {
  if (typeof WebSocket !== 'undefined') return;
  const again = spawnSync(process.execPath, ['--experimental-websocket', '--no-warnings', ...process.argv.slice(1)], { stdio: 'inherit' });
  process.exit(again.status ?? 1);
}
