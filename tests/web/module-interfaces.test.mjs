// Every web module a page or a peer imports by name, with the exports it is
// imported for, and the classic page's elements by id. A move that drops or
// renames one of them fails here, before a page fails to load in the window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';

import { createBookFromText } from '../../src/reader-core.mjs';

const SESSION_OPERATIONS = [
  'subscribe', 'snapshot', 'setMode', 'setFocus', 'setWpm', 'setChunkSize', 'setRate', 'seek', 'step',
  'play', 'pause', 'tick', 'setAlignment', 'setAudioTime', 'applyBoundary', 'completeSpokenRange', 'destroy',
];
const SKIN_MANAGER_OPERATIONS = ['preview', 'apply', 'revert', 'reset', 'restore', 'export'];
const ACCOUNT_OPERATIONS = ['subscribe', 'setLibrary', 'markDirty', 'initialize', 'authenticate', 'signOut', 'syncNow'];

// module (its key at the root of the front end) → export → kind, and for a
// class, an object or what a function builds, the members callers rely on:
// `methods` are functions, `fields` need only be present; they are looked up
// on what `instance` builds, else on the object or the class's prototype.
const MODULES = {
  'library-flow.mjs': {
    chooseDestination: 'function',
    withChapterRanges: 'function',
  },
  'reader-core.mjs': {
    createBookFromText: 'function',
    ReaderSession: {
      kind: 'class',
      methods: SESSION_OPERATIONS,
      fields: ['state'],
      instance: (ReaderSession) =>
        new ReaderSession(createBookFromText({ id: 'b', title: 'T', author: 'A', text: 'One two three.' })),
    },
  },
  'reader-view.mjs': { mountReader: 'function' },
  'skin-engine.mjs': {
    SKINS: 'list',
    SkinManager: { kind: 'class', methods: SKIN_MANAGER_OPERATIONS, fields: ['current', 'previewing'] },
    validateSkin: 'function',
    parseSkin: 'function',
    applySkin: 'function',
    exportSkin: 'function',
  },
  'narration-view.mjs': { mountNarration: 'function' },
  'recorded-timing.mjs': { validateRecordedTiming: 'function' },
  'recorded-playback.mjs': { createRecordedPlayback: 'function' },
  'e3-library.mjs': { mountE3Library: 'function' },
  'conversion-view.mjs': { mountConversion: 'function' },
  'cloud-fetch.mjs': {
    cloudFetch: 'function',
    nativeCloudFetch: 'function',
  },
  'cloud-client.mjs': {
    createCloudClient: {
      kind: 'function',
      methods: ['healthz', 'listBooks', 'getBook', 'upsertBook', 'requestColdBackup', 'getProgress', 'putProgress'],
      fields: ['baseUrl'],
      instance: (createCloudClient) => createCloudClient({ fetchImpl: async () => new Response('') }),
    },
    CloudApiError: 'class',
    isSafeCloudId: 'function',
    DEFAULT_API_BASE_URL: 'string',
  },
  'cloud-account.mjs': {
    createCloudAccount: 'function',
    cloudAccount: { kind: 'object', methods: ACCOUNT_OPERATIONS, fields: ['state'] },
    localBookKey: 'function',
    syncLabel: 'function',
  },
  'cloud-account-view.mjs': {
    mountCloudAccount: 'function',
    installCloudStyles: 'function',
  },
  'cloud-sync.mjs': {
    cloudBookId: 'function',
    mergeProgress: 'function',
    syncLibrary: 'function',
    nativeProgressAdapter: {
      kind: 'function',
      methods: ['readProgress', 'writeProgress'],
      instance: (nativeProgressAdapter) => nativeProgressAdapter(async () => null),
    },
  },
  'reader-cloud-progress.mjs': {
    attachNativeProgress: 'function',
    anchorFromSnapshot: 'function',
    snapshotFromAnchor: 'function',
    samePosition: 'function',
  },
};

function kindOf(value) {
  if (typeof value === 'function') {
    return /^class\b/.test(Function.prototype.toString.call(value)) ? 'class' : 'function';
  }
  if (Array.isArray(value)) return 'list';
  if (value === null) return 'null';
  return typeof value;
}

function checkMembers(where, holder, { methods = [], fields = [] }) {
  for (const name of methods) {
    assert.equal(typeof holder[name], 'function', `${where}: ${name} is not a function`);
  }
  for (const name of fields) {
    assert.ok(name in holder, `${where}: ${name} is missing`);
  }
}

for (const [file, exports] of Object.entries(MODULES)) {
  test(`${file} exports what its importers use`, async () => {
    const module = await import(new URL(`../../src/${file}`, import.meta.url));
    for (const [name, entry] of Object.entries(exports)) {
      const expected = typeof entry === 'string' ? { kind: entry } : entry;
      assert.ok(name in module, `${file} does not export ${name}`);
      const value = module[name];
      assert.equal(kindOf(value), expected.kind, `${file}: ${name} is a ${kindOf(value)}, not a ${expected.kind}`);
      if (!expected.methods && !expected.fields) continue;
      const holder = expected.instance ? expected.instance(value) : expected.kind === 'class' ? value.prototype : value;
      checkMembers(`${file} ${name}`, holder, expected);
    }
  });
}

// The elements of the classic page that its module and reader look up by id.
const CLASSIC_PAGE_IDS = [
  'count', 'barfill', 'libpath', 'library-view', 'e3-library-host', 'q', 'refresh', 'backup',
  'dest-current', 'dest-input', 'dest-set', 'dest-msg',
  'import-help', 'import-form', 'import-paths', 'import-files', 'import-msg', 'import-results', 'rows', 'backup-out',
  'reader-view', 'reader-back', 'reader-title', 'reader-author', 'mode-page', 'mode-speed', 'mode-follow',
  'chap-prev', 'chap-label', 'chap-select', 'chap-next', 'auto-advance', 'reader-page', 'reader-speed',
  'rsvp-display', 'rsvp-progress', 'transport', 'wpm', 'wpm-val', 'chunk', 'rate-wrap', 'rate',
  'follow-badge', 'follow-status', 'reader-audio', 'reader-progress',
];

test('index.html carries each element the classic page looks up by id, once', async () => {
  const html = await readFile(new URL('../../src/index.html', import.meta.url), 'utf8');
  const ids = [...html.matchAll(/\sid="([^"]*)"/g)].map((m) => m[1]);
  for (const id of CLASSIC_PAGE_IDS) {
    assert.equal(ids.filter((x) => x === id).length, 1, `id "${id}"`);
  }
});

// The scripts the asset table names stay at the front end's root, where the
// pages and peers load them; every other module lives in a folder of its concern.
const ROOT_SCRIPTS = [
  'main.js', 'app.mjs', 'library-flow.mjs', 'reader-core.mjs', 'reader-view.mjs', 'skin-engine.mjs',
  'narration-view.mjs', 'recorded-timing.mjs', 'recorded-playback.mjs', 'e3-library.mjs', 'conversion-view.mjs',
  'cloud-fetch.mjs', 'cloud-client.mjs', 'cloud-account.mjs', 'cloud-account-view.mjs', 'cloud-sync.mjs',
  'reader-cloud-progress.mjs',
];

test('the root of the front end holds the named scripts and no other', async () => {
  const names = await readdir(new URL('../../src/', import.meta.url));
  const scripts = names.filter((n) => n.endsWith('.js') || n.endsWith('.mjs')).sort();
  assert.deepEqual(scripts, [...ROOT_SCRIPTS].sort());
});
