import { invoke, listen, report, run, settle } from './harness.mjs';

const FETCH = (url) => ({
  clientConfig: { method: 'GET', url, headers: [['accept', 'application/json']], data: null, maxRedirections: 0, connectTimeout: 20000 },
});

const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');

// A message posted past the bridge, as a script that lacks the key would.
const postRaw = (text) =>
  window.webkit.messageHandlers.quirevale.postMessage(text).then((a) => JSON.parse(a), (e) => ({ rejected: String(e) }));

run(async () => {
  await report('scheme', {
    origin: location.origin,
    secure: window.isSecureContext,
    digest: hex(await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc'))),
    internals: typeof window.__QUIREVALE_INTERNALS__.invoke,
  });
  let evalThrew = false;
  try {
    eval('1');
  } catch {
    evalThrew = true;
  }
  await report('policy', { inlineRan: window.__inlineRan === true, evalThrew });

  const before = (await invoke('test_calls'));
  const wrong = await postRaw(JSON.stringify({ key: '0'.repeat(32), cmd: 'test_calls', args: {} }));
  const missing = await postRaw(JSON.stringify({ cmd: 'test_calls', args: {} }));
  const after = (await invoke('test_calls'));
  await report('wrong-key', { wrong, missing, reachedHandler: after - before - 1 });

  const cases = {
    'dialog-message': invoke('plugin:dialog|message', { message: 'hello' }),
    confirm: confirm('sure?'),
    'http-other-host': invoke('plugin:http|fetch', FETCH('https://example.com/v1/library/books')),
    'http-plain': invoke('plugin:http|fetch', FETCH('http://api.quirevale.app/healthz')),
    'http-userinfo-host': invoke('plugin:http|fetch', FETCH('https://api.quirevale.app@evil.example/')),
    'http-in-scope': invoke('plugin:http|fetch', FETCH('https://api.quirevale.app/healthz')).then((rid) => typeof rid),
    'opener-scope': invoke('plugin:opener|open_url', { url: 'javascript:alert(1)' }),
    'not-a-command': invoke('conversion_control', { jobId: 'x', action: 'stop' }),
    'ungranted-plugin': invoke('plugin:window|title'),
    'dispatcher-args': invoke('get_book_chapters', { author_dir: 'a', title_dir: 'b' }),
    'bytes-payload': invoke('get_book_chapters', new Uint8Array([1, 2])),
    echo: invoke('test_echo', { b: 1, a: [true, null, 'ü\u2028', 1.5], big: 2 ** 53, nested: { z: 0, y: '' } }),
  };
  for (const [name, p] of Object.entries(cases)) await report(name, await settle(p));
  await report('alert', { returned: alert('hello') === undefined });

  // Cancel of a request that was never sent frees it; a later send finds nothing.
  const rid = await invoke('plugin:http|fetch', FETCH('https://api.quirevale.app/healthz'));
  await report('http-cancel-unsent', {
    cancel: await settle(invoke('plugin:http|fetch_cancel', { rid })),
    send: await settle(invoke('plugin:http|fetch_send', { rid })),
  });

  // Events from a pool thread; an unlistened handler gets nothing, the order holds.
  const got = [];
  await listen('test-c', (e) => got.push([e.event, e.payload]));
  const unlistenA = await listen('test-a', (e) => got.push([e.event, e.payload]));
  const arrived = new Promise((resolve) => {
    listen('test-b', (e) => {
      got.push([e.event, e.payload]);
      resolve();
    });
  });
  unlistenA();
  const delivered = await invoke('test_emit_from_worker', {
    events: [
      { event: 'test-a', payload: 1, mainOnly: true },
      { event: 'test-c', payload: [1, 'two'], mainOnly: true },
      { event: 'test-b', payload: { x: 'ü' }, mainOnly: false },
    ],
  });
  await arrived;
  await report('events', { got, delivered });

  // The remote page: a real key in hand, still refused.
  const calls0 = await invoke('test_calls');
  const other = await invoke('test_open_other');
  const calls1 = await invoke('test_calls');
  await report('other-page', { other, reachedHandler: calls1 - calls0 - 2 });

  // A dropped file makes the web view load the file's URL; the window must stay on its page.
  const here = location.href;
  const refused = await invoke('test_load_in_main', { uri: 'file:///etc/hostname' });
  await report('file-navigation', { refused, stayed: location.href === here });
  // So is the page's own way out of the application's pages: the bridge
  // would be gone there, and nothing would bring the window back.
  const nextRefusal = invoke('test_next_refusal');
  location.href = 'http://127.0.0.1:4312/away';
  await report('web-navigation', { refused: await nextRefusal, stayed: location.href === here });
  await report('new-window', { opened: window.open('quirevale://localhost/bridge.html') !== null });

  // Links aimed at a new window go to the desktop through the opener; the
  // Command key, or another scheme, leaves the click to the page (and the
  // shell refuses the new window).
  const click = (href, init = {}, target = '_blank') => {
    const a = document.createElement('a');
    a.href = href;
    if (target) a.target = target;
    a.textContent = href;
    document.body.append(a);
    a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init }));
    a.remove();
  };
  click('https://example.invalid/blank');
  click('https://example.invalid/command', { metaKey: true });
  click('ftp://example.invalid/other-scheme');
  click('https://example.invalid/control', { ctrlKey: true }, '');
  click('https://example.invalid/shift', { shiftKey: true }, '');
  document.getElementById('blank').click();
  const launched = await invoke('test_launched');
  await report('opener-links', { launched, stayed: location.href === here });
});
