// kill -9 of the test host at random moments while it saves reading positions
// and the destination in a loop: after every kill each file still parses and
// holds an old or the new content, and the next save succeeds and clears the
// temporary files the killed processes left. Then kills spread over an import
// of a large file: each leaves nothing of the book or the whole book, listed.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomInt } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
import { TESTHOST, startHost, tempHome } from './testhost.mjs';

const KILLS = 30;
const LINES = 500;

// The kills' delays come from a seeded generator: QV_CRASH_SEED=<n> replays a
// run (each test prints the seed it used), else every run draws a fresh seed.
const SEED = process.env.QV_CRASH_SEED ? Number(process.env.QV_CRASH_SEED) >>> 0 : randomInt(2 ** 32);

// mulberry32: small, and the same numbers for the same seed everywhere.
function seededRandom(seed) {
  let a = seed;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Starts a host, feeds it LINES requests and kills it a few milliseconds
// after its first answer, while it is saving.
async function killMidway(env, request, random) {
  const child = spawn(TESTHOST, ['--stdio'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  child.stdin.on('error', () => {});
  const closed = new Promise((resolve) => child.on('close', resolve));
  const first = new Promise((resolve) => createInterface({ input: child.stdout }).once('line', resolve));
  for (let i = 0; i < LINES; i++) child.stdin.write(JSON.stringify(request(i)) + '\n');
  await first;
  await new Promise((resolve) => setTimeout(resolve, random() * 15));
  child.kill('SIGKILL');
  await closed;
}

function loop(name, { setUp, request, check, finalSave, leftover }) {
  test(`${name}: ${KILLS} kills mid-save lose nothing and block nothing`, async (t) => {
    t.diagnostic(`QV_CRASH_SEED=${SEED}`);
    const random = seededRandom(SEED);
    const home = tempHome();
    const dir = join(home.env.XDG_CONFIG_HOME, 'com.quirevale.app');
    try {
      await setUp(home, dir);
      let base = 0;
      let last = -1;
      for (let k = 0; k < KILLS; k++) {
        const from = base;
        await killMidway(home.env, (i) => request(home, from + i), random);
        base += LINES;
        const seen = check(home, dir);
        assert.ok(seen >= last && seen < base, `kill ${k} (QV_CRASH_SEED=${SEED}): ${seen} after ${last}, sent up to ${base - 1}`);
        last = seen;
        const strays = readdirSync(dir).filter((n) => n.includes('unreadable'));
        assert.deepEqual(strays, [], `kill ${k} (QV_CRASH_SEED=${SEED})`);
      }
      const host = startHost(home.env);
      try {
        await finalSave(host, home);
      } finally {
        await host.close();
      }
      assert.deepEqual(readdirSync(dir).filter(leftover), []);
      assert.equal(check(home, dir), 1e9);
    } finally {
      home.remove();
    }
  });
}

const BOOK = { authorDir: 'Ann', titleDir: 'Book' };
const saveAt = (chapter) => ({
  cmd: 'save_reading_state',
  args: { ...BOOK, chapter, wordIndex: 0, mode: 'page', updatedAt: chapter },
});

loop('save_reading_state', {
  async setUp(home) {
    const host = startHost(home.env);
    const other = { authorDir: 'Other', titleDir: 'Book', chapter: 7, wordIndex: 1, mode: 'speed', updatedAt: 1 };
    assert.deepEqual(await host.call('save_reading_state', other), { ok: null });
    assert.deepEqual(await host.call('save_reading_state', saveAt(0).args), { ok: null });
    await host.close();
  },
  request: (home, n) => saveAt(n),
  check(home, dir) {
    const states = JSON.parse(readFileSync(join(dir, 'reading-state.json'), 'utf8'));
    assert.equal(states['Other/Book'].chapter, 7);
    assert.equal(states['Ann/Book'].updated_at, states['Ann/Book'].chapter);
    return states['Ann/Book'].chapter;
  },
  async finalSave(host) {
    assert.deepEqual(await host.call('save_reading_state', saveAt(1e9).args), { ok: null });
  },
  leftover: (n) => n.startsWith('.reading-state.json.tmp-'),
});

loop('set_destination', {
  async setUp(home, dir) {
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'config.json'), JSON.stringify({ corePath: '/opt/tool', destinationPath: join(home.root, 'lib-0') }));
  },
  request: (home, n) => ({ cmd: 'set_destination', args: { path: join(home.root, 'libs', `lib-${n}`) } }),
  check(home, dir) {
    const config = JSON.parse(readFileSync(join(dir, 'config.json'), 'utf8'));
    assert.equal(config.corePath, '/opt/tool');
    const m = /lib-(\d+)$/.exec(config.destinationPath);
    assert.ok(m, config.destinationPath);
    return Number(m[1]);
  },
  async finalSave(host, home) {
    const path = join(home.root, 'libs', `lib-${1e9}`);
    assert.deepEqual(await host.call('set_destination', { path }), { ok: path });
  },
  leftover: (n) => n.startsWith('.config.json.') && n.endsWith('.tmp'),
});

const IMPORT_KILLS = 20;
const BIG = 16 * 1024 * 1024;

// Starts a host with one request and kills it after delay ms; answers whether
// the host had answered by then.
async function killAfter(env, request, delay) {
  const child = spawn(TESTHOST, ['--stdio'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  child.stdin.on('error', () => {});
  const closed = new Promise((resolve) => child.on('close', resolve));
  let answered = false;
  createInterface({ input: child.stdout }).once('line', () => (answered = true));
  child.stdin.write(JSON.stringify(request) + '\n');
  await new Promise((resolve) => setTimeout(resolve, delay));
  child.kill('SIGKILL');
  await closed;
  return answered;
}

test(`import_files: ${IMPORT_KILLS} kills spread over an import leave nothing or the whole book`, async (t) => {
  const home = tempHome();
  try {
    const source = join(home.root, 'Big.txt');
    const bytes = Buffer.alloc(BIG);
    for (let i = 0; i < BIG; i += 4096) bytes.writeUInt32LE(i, i);
    writeFileSync(source, bytes);
    const folder = join(home.root, 'Quirevale Library', 'Imported', 'Big');
    const book = join(folder, 'book.txt');
    const request = { cmd: 'import_files', args: { paths: [source] } };
    const isWhole = () => readFileSync(book).equals(bytes);

    // How long an import takes here, from the start of the host to its answer.
    const started = performance.now();
    const timing = startHost(home.env);
    assert.equal((await timing.call(request.cmd, request.args)).ok[0].imported, true);
    const span = performance.now() - started;
    await timing.close();
    rmSync(folder, { recursive: true });

    const left = { nothing: 0, whole: 0, finished: 0 };
    for (let k = 0; k < IMPORT_KILLS; k++) {
      const answered = await killAfter(home.env, request, (span * 1.1 * k) / (IMPORT_KILLS - 1));
      if (answered) left.finished++;
      // A book file under its own name is never a partial one.
      if (existsSync(book)) assert.ok(isWhole(), `kill ${k}: a partial book.txt`);
      const host = startHost(home.env);
      try {
        const listed = (await host.call('list_books')).ok.filter((b) => b.title_dir === 'Big');
        const again = (await host.call(request.cmd, request.args)).ok[0];
        if (listed.length) {
          left.whole++;
          assert.deepEqual(listed[0].formats, ['txt'], `kill ${k}`);
          assert.match(again.error, /^Could not create book\.txt \(existing files are kept\): File exists$/, `kill ${k}`);
        } else {
          left.nothing++;
          assert.deepEqual(again, { path: source, imported: true, error: null }, `kill ${k}`);
          assert.equal((await host.call('list_books')).ok.filter((b) => b.title_dir === 'Big').length, 1);
        }
        assert.ok(isWhole(), `kill ${k}`);
        assert.deepEqual(readdirSync(folder).sort(), ['book.txt', 'manifest.json'], `kill ${k}`);
      } finally {
        await host.close();
      }
      rmSync(folder, { recursive: true });
    }
    t.diagnostic(`${IMPORT_KILLS} kills: ${left.nothing} left nothing, ${left.whole} the whole book (${left.finished} after the answer)`);
    assert.ok(left.nothing > 0 && left.whole > 0, JSON.stringify(left));
  } finally {
    home.remove();
  }
});
