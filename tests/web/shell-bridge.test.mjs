import { test } from 'node:test';
import assert from 'node:assert/strict';
import { shellBridge } from '../../src/base/shell-bridge.mjs';

test('outside the application there is no invoke, no events and no HTTP plugin', (t) => {
  t.after(() => delete globalThis.window);
  for (const window of [undefined, {}, { __QUIREVALE__: {} }, { __QUIREVALE__: { core: { invoke: 'no' } }, __QUIREVALE_INTERNALS__: {} }]) {
    globalThis.window = window;
    assert.deepEqual(shellBridge(), { invoke: null, event: null, http: false }, JSON.stringify(window));
  }
});

test('inside it, the bridge read at each call: invoke, events and the plugin beside the internals', (t) => {
  t.after(() => delete globalThis.window);
  const invoke = async () => 'answer';
  const event = { listen: async () => () => {} };
  globalThis.window = { __QUIREVALE__: { core: { invoke }, event } };
  assert.deepEqual(shellBridge(), { invoke, event, http: false });
  globalThis.window.__QUIREVALE_INTERNALS__ = {};
  assert.deepEqual(shellBridge(), { invoke, event, http: true });
});
