// Whole commands against files that are not what they seem: FIFOs and devices
// in place of a library or settings file, files far larger than any real one,
// and JSON nested without end. Every command answers at once and the host
// stays up. (An answer too large to write is a native test of the envelope.)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { lstatSync, mkdirSync, readdirSync, rmSync, symlinkSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { startHost, tempHome } from './testhost.mjs';

const MiB = 1024 * 1024;
const GiB = 1024 * MiB;

const book = { authorDir: 'Ann', titleDir: 'Book' };

// A home with one book: text, manifest and audio with its sidecar.
function setUp() {
  const home = tempHome();
  const dir = join(home.root, 'Quirevale Library', 'Ann', 'Book');
  const configDir = join(home.env.XDG_CONFIG_HOME, 'com.quirevale.app');
  mkdirSync(join(dir, 'audiobook'), { recursive: true });
  mkdirSync(configDir, { recursive: true });
  writeFileSync(join(dir, 'book.txt'), 'One.\n\nTwo.\n');
  writeFileSync(join(dir, 'manifest.json'), '{"title":"T","author":"A"}');
  writeFileSync(join(dir, 'audiobook', 'book.mp3'), 'ID3 audio');
  writeFileSync(join(dir, 'audiobook', 'book.timing.json'), '{"words":[]}');
  return {
    home,
    file: (rel) => join(dir, rel),
    config: (name) => join(configDir, name),
  };
}

// Puts a FIFO, a link to /dev/zero or a sparse file of the given size at path.
function plant(path, kind) {
  rmSync(path, { force: true });
  if (kind === 'fifo') execFileSync('mkfifo', [path]);
  else if (kind === 'zero') symlinkSync('/dev/zero', path);
  else {
    writeFileSync(path, '');
    truncateSync(path, kind);
  }
}

// Fails instead of hanging: each answer must come within the time (generous,
// for a loaded machine; a blocked read never answers at all).
function within(promise, ms = 30000) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

async function withBook(fn) {
  const b = setUp();
  const host = startHost(b.home.env);
  const call = (cmd, args = {}) => within(host.call(cmd, args));
  try {
    await fn({ ...b, host, call });
  } finally {
    await host.close();
    b.home.remove();
  }
}

const audioErr = (reason) => ({ err: `Could not read audio: ${reason}` });

describe('files that are not regular files', () => {
  for (const kind of ['fifo', 'zero']) {
    test(`${kind} as manifest, audio and sidecar: skipped or refused at once`, () =>
      withBook(async ({ call, file }) => {
        plant(file('manifest.json'), kind);
        assert.deepEqual(await call('list_books'), { ok: [] });
        const prep = await call('get_narration_preparation', book);
        assert.equal(prep.ok.title, 'Book');
        assert.equal(prep.ok.author, 'Unknown');

        plant(file('audiobook/book.timing.json'), kind);
        const audio = await call('get_book_audio', book);
        assert.equal(audio.ok.timing_json, null);
        assert.equal(audio.ok.has_timing, true);
        assert.equal(audio.ok.filename, 'book.mp3');

        plant(file('audiobook/book.mp3'), kind);
        assert.deepEqual(await call('get_book_audio', book), audioErr('Not a regular file'));
      }));
  }

  test('FIFO as config.json: the lookup skips it, a save refuses to replace it', () =>
    withBook(async ({ call, config, home }) => {
      plant(config('config.json'), 'fifo');
      assert.deepEqual(await call('get_destination'), { ok: join(home.root, 'Quirevale Library') });
      assert.deepEqual(await call('set_destination', { path: join(home.root, 'x') }), {
        err: 'Could not read config: Not a regular file',
      });
    }));

  test('FIFO as reading-state.json reads empty, a save refuses to touch it', () =>
    withBook(async ({ call, config }) => {
      plant(config('reading-state.json'), 'fifo');
      assert.deepEqual(await call('get_reading_state', book), { ok: null });
      const save = { ...book, chapter: 3, wordIndex: 1, mode: 'page', updatedAt: 5 };
      assert.deepEqual(await call('save_reading_state', save), { err: 'Could not read state: Not a regular file' });
      assert.ok(lstatSync(config('reading-state.json')).isFIFO());
      assert.deepEqual(readdirSync(join(config(''))), ['reading-state.json']);
    }));
});

describe('files larger than any real one', () => {
  test('book files are refused before they are read', () =>
    withBook(async ({ call, file }) => {
      plant(file('book.txt'), 2 * GiB);
      const tooLarge = { err: 'Could not read book.txt: the file is larger than 256 MiB' };
      assert.deepEqual(await call('get_book_chapters', book), tooLarge);
      assert.deepEqual(await call('get_narration_preparation', book), tooLarge);
      plant(file('audiobook/book.mp3'), 1.5 * GiB);
      assert.deepEqual(await call('get_book_audio', book), audioErr('the file is larger than 1 GiB'));
    }));

  test('metadata files over the bound count as unreadable', () =>
    withBook(async ({ call, file, config, home }) => {
      plant(file('audiobook/book.timing.json'), 33 * MiB);
      assert.equal((await call('get_book_audio', book)).ok.timing_json, null);
      plant(config('config.json'), 33 * MiB);
      assert.deepEqual(await call('get_destination'), { ok: join(home.root, 'Quirevale Library') });
      plant(file('manifest.json'), 33 * MiB);
      assert.deepEqual(await call('list_books'), { ok: [] });
    }));
});

describe('nesting without end', () => {
  const deep = (n) => '['.repeat(n) + ']'.repeat(n);

  test('a request nested 50,000 levels deep is a bad request', () =>
    withBook(async ({ host }) => {
      const line = `{"cmd":"get_reading_state","args":{"authorDir":"Ann","titleDir":"Book","x":${deep(50000)}}}`;
      const answer = await within(host.raw(line));
      assert.match(answer.err, /^bad request/);
      assert.deepEqual(await within(host.call('get_reading_state', book)), { ok: null });
    }));

  test('deeply nested files count as unreadable', () =>
    withBook(async ({ call, file, config, home }) => {
      writeFileSync(config('config.json'), `{"destinationPath":"/elsewhere","x":${deep(100000)}}`);
      assert.deepEqual(await call('get_destination'), { ok: join(home.root, 'Quirevale Library') });
      writeFileSync(file('manifest.json'), `{"title":"T","x":${deep(100000)}}`);
      assert.equal((await call('list_books')).ok[0].title, '');
      writeFileSync(config('reading-state.json'), `{"Ann/Book":{"chapter":1,"mode":"page","x":${deep(100000)}}}`);
      assert.deepEqual(await call('get_reading_state', book), { ok: null });
    }));
});
