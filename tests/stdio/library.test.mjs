// The library store's commands over the line protocol, each on a library the
// test builds in a temporary HOME. Answers are compared as JSON text, so the
// order of the keys counts as well as their values.
import assert from 'node:assert/strict';
import {
  existsSync,
  mkdirSync,
  opendirSync,
  readdirSync,
  readFileSync,
  statSync,
  symlinkSync,
  utimesSync,
  writeFileSync,
} from 'node:fs';
import { dirname, join } from 'node:path';
import { describe, test } from 'node:test';
import { startHost, tempHome } from './testhost.mjs';

const UNSUPPORTED = 'Unsupported file type. Use EPUB, TXT, MOBI, AZW3, MP3 or M4B.';
const PNG = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.from('IHDR png body')]);
const JPEG = Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.from('jfif body!')]);

async function withHost(fn, { cwd } = {}) {
  const home = tempHome();
  const dirs = {
    home,
    lib: join(home.root, 'Quirevale Library'),
    config: join(home.env.XDG_CONFIG_HOME, 'com.quirevale.app', 'config.json'),
  };
  if (cwd) mkdirSync(join(home.root, cwd), { recursive: true });
  const host = startHost(home.env, { cwd: cwd && join(home.root, cwd) });
  try {
    await fn({ host, ...dirs });
  } finally {
    await host.close();
    home.remove();
  }
}

function put(path, content) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, content);
  return path;
}

function assertOk(answer, expected) {
  assert.equal(JSON.stringify(answer), JSON.stringify({ ok: expected }));
}

function assertErr(answer, text) {
  assert.deepEqual(answer, { err: text });
}

// The prefix, then the system's text for the failure.
function assertReason(answer, prefix, systemText) {
  assert.equal(typeof answer.err, 'string', JSON.stringify(answer));
  assert.ok(answer.err.startsWith(prefix + systemText), answer.err);
}

// Entry names in the order the file system lists them (readdir sorts).
function listingOrder(path) {
  const dir = opendirSync(path);
  const names = [];
  for (let e; (e = dir.readSync()) !== null; ) names.push(e.name);
  dir.closeSync();
  return names;
}

const record = (fields) => ({
  title: '',
  author: '',
  publisher: '',
  asin: '',
  language: '',
  published: '',
  status: '',
  formats: [],
  content_hash: '',
  updated_at: 0,
  author_dir: '',
  title_dir: '',
  audio: null,
  has_timing: false,
  ...fields,
});

const mtimeMs = (path) => Number(statSync(path, { bigint: true }).mtimeNs / 1000000n);

describe('list_books and library_stats', () => {
  test('a missing root is an empty library', () =>
    withHost(async ({ host, lib }) => {
      assertOk(await host.call('list_books'), []);
      assertOk(await host.call('library_stats'), { backedUp: 0, libraryPath: lib, total: 0 });
      assert.equal(existsSync(lib), false);
    }));

  test('records carry every field, sorted by title bytes, ties in listing order', () =>
    withHost(async ({ host, lib, home }) => {
      const manifest = (rel, value, seconds = 1.5) => {
        const p = put(join(lib, rel, 'manifest.json'), typeof value === 'string' ? value : JSON.stringify(value));
        utimesSync(p, seconds, seconds);
      };
      put(join(lib, 'queue-state.json'), '{}');
      const zebra = {
        title: 'Zebra',
        author: 'Ann',
        publisher: 'P',
        asin: 'B01',
        language: 'en',
        published: '2001',
        status: 'backed-up',
        content_hash: 'h1',
      };
      manifest('Ann/Zebra', { ...zebra, formats: ['mobi'], extra: 'x' }, 1700000000.5);
      put(join(lib, 'Ann/Zebra/book.epub'), 'e');
      put(join(lib, 'Ann/Zebra/book.txt'), 't');
      mkdirSync(join(lib, 'Ann/Zebra/book.mobi'));
      put(join(lib, 'Ann/Zebra/book.AZW3'), 'upper case is not the format');
      put(join(lib, 'Ann/Zebra/cover.jpg'), JPEG);
      manifest('Ann/apple', { title: 'apple', status: 'Backed-up', author: 42 });
      manifest('Bob/Apple', { title: 'Apple', status: ' backed-up' });
      put(join(lib, 'Bob/Apple/audiobook/a.mp3'), 'a');
      put(join(lib, 'Bob/Apple/audiobook/BOOK.M4B'), 'b');
      put(join(lib, 'Bob/Apple/audiobook/Chapter 1.TIMING.JSON'), '{}');
      manifest('.hidden/Dot', { title: 'Dot', status: 'backed-up' });
      put(join(lib, '.hidden/Dot/audiobook/b.MP3'), 'b');
      put(join(lib, '.hidden/Dot/audiobook/a.m4b'), 'a');
      put(join(lib, '.hidden/Dot/book.azw3'), 'z');
      manifest('Ann/Broken', '{"title": "Broken"', 2);
      manifest('Ann/Twin', { title: 'Twin' }, 3);
      manifest('Bob/Twin', '{"title": 5, "title": "Twin"}', 4);
      manifest('Bob/Timing only', { title: 'Timing only' });
      put(join(lib, 'Bob/Timing only/audiobook/x.timing.json'), '{}');
      mkdirSync(join(lib, 'Ann/No manifest'), { recursive: true });
      put(join(lib, 'Ann/loose.txt'), 'not a book');
      put(join(lib, 'Cid/Folder manifest/manifest.json/x'), 'a folder is no manifest');

      const twins = [
        record({ title: 'Twin', updated_at: 3000, author_dir: 'Ann', title_dir: 'Twin' }),
        record({ title: 'Twin', updated_at: 4000, author_dir: 'Bob', title_dir: 'Twin' }),
      ];
      const authors = listingOrder(lib);
      if (authors.indexOf('Bob') < authors.indexOf('Ann')) twins.reverse();
      assertOk(await host.call('list_books'), [
        record({ updated_at: 2000, author_dir: 'Ann', title_dir: 'Broken' }),
        record({
          title: 'Apple',
          status: ' backed-up',
          updated_at: 1500,
          author_dir: 'Bob',
          title_dir: 'Apple',
          audio: 'audiobook/BOOK.M4B',
          has_timing: true,
        }),
        record({
          title: 'Dot',
          status: 'backed-up',
          formats: ['azw3'],
          updated_at: 1500,
          author_dir: '.hidden',
          title_dir: 'Dot',
          audio: 'audiobook/a.m4b',
        }),
        record({ title: 'Timing only', updated_at: 1500, author_dir: 'Bob', title_dir: 'Timing only', has_timing: true }),
        ...twins,
        // The manifest's own "formats" is never read: the book files decide.
        record({ ...zebra, formats: ['epub', 'txt'], updated_at: 1700000000500, author_dir: 'Ann', title_dir: 'Zebra' }),
        record({ title: 'apple', status: 'Backed-up', updated_at: 1500, author_dir: 'Ann', title_dir: 'apple' }),
      ]);
      assertOk(await host.call('library_stats'), { backedUp: 2, libraryPath: lib, total: 8 });

      // Nothing is cached: a book added by hand shows at once.
      put(join(home.root, 'Quirevale Library/New/One/manifest.json'), '{"status":"backed-up"}');
      assertOk(await host.call('library_stats'), { backedUp: 3, libraryPath: lib, total: 9 });
    }));
});

describe('get_destination and set_destination', () => {
  test('the lookup order of the two files and their keys decides the root', () =>
    withHost(async ({ host, home, config }) => {
      const shared = join(home.env.XDG_CONFIG_HOME, 'Quirevale', 'config.json');
      assertOk(await host.call('get_destination'), join(home.root, 'Quirevale Library'));
      put(shared, JSON.stringify({ destinationPath: '/b' }));
      assertOk(await host.call('get_destination'), '/b');
      put(config, JSON.stringify({ destinationPath: ' \u3000', destination: 42, libraryPath: ' ~/Lib\n' }));
      assertOk(await host.call('get_destination'), join(home.root, 'Lib'));
      put(config, '{"destinationPath": "/a"');
      assertOk(await host.call('get_destination'), '/b');
    }));

  test('without HOME the root is the relative "Quirevale Library"', async () => {
    const home = tempHome();
    const env = { ...home.env, HOME: '' };
    mkdirSync(join(home.root, 'work', 'Quirevale Library', 'A', 'B'), { recursive: true });
    put(join(home.root, 'work', 'Quirevale Library', 'A', 'B', 'manifest.json'), '{"status":"backed-up"}');
    // The shared file takes part only with HOME set.
    put(join(home.env.XDG_CONFIG_HOME, 'Quirevale', 'config.json'), '{"destinationPath":"/b"}');
    const host = startHost(env, { cwd: join(home.root, 'work') });
    try {
      assertOk(await host.call('get_destination'), 'Quirevale Library');
      assertOk(await host.call('library_stats'), { backedUp: 1, libraryPath: 'Quirevale Library', total: 1 });
    } finally {
      await host.close();
      home.remove();
    }
  });

  test('a blank path is refused and creates nothing', () =>
    withHost(async ({ host, config }) => {
      assertErr(await host.call('set_destination', { path: ' \t\u00a0 ' }), 'Destination path must not be empty.');
      assert.equal(existsSync(dirname(config)), false);
    }));

  test('a tilde path is trimmed, expanded, created, stored and answered', () =>
    withHost(async ({ host, home, config }) => {
      const books = join(home.root, 'Books');
      assertOk(await host.call('set_destination', { path: '  ~/Books \t' }), books);
      assert.ok(statSync(books).isDirectory());
      assert.equal(readFileSync(config, 'utf8'), `{"destinationPath":${JSON.stringify(books)}}\n`);
      assertOk(await host.call('get_destination'), books);
      assertOk(await host.call('library_stats'), { backedUp: 0, libraryPath: books, total: 0 });
    }));

  test('other keys are kept, sorted, on one line', () =>
    withHost(async ({ host, home, config }) => {
      put(config, '{\n  "destination": "/old",\n  "corePath": "/opt/tool",\n  "z": {"b": 1, "a": [true]}\n}\n');
      const fresh = join(home.root, 'new');
      assertOk(await host.call('set_destination', { path: fresh }), fresh);
      assert.equal(
        readFileSync(config, 'utf8'),
        `{"corePath":"/opt/tool","destination":"/old","destinationPath":${JSON.stringify(fresh)},"z":{"a":[true],"b":1}}\n`,
      );
      assert.deepEqual(readdirSync(dirname(config)), ['config.json']);
    }));

  test('a relative path is made absolute against the working folder', () =>
    withHost(
      async ({ host, home, config }) => {
        const books = join(home.root, 'work', 'Books');
        assertOk(await host.call('set_destination', { path: 'Books' }), books);
        assert.ok(statSync(books).isDirectory());
        assert.equal(JSON.parse(readFileSync(config, 'utf8')).destinationPath, books);
      },
      { cwd: 'work' },
    ));

  test('refusals name their step and leave config.json as it was', () =>
    withHost(async ({ host, home, config }) => {
      const before = '{"destinationPath": "/before",';
      put(config, before);
      const lib = join(home.root, 'lib');
      assertErr(await host.call('set_destination', { path: lib }), 'Config file is not a JSON object.');
      assert.equal(readFileSync(config, 'utf8'), before);
      assert.deepEqual(readdirSync(dirname(config)), ['config.json']);

      put(config, '["/a"]');
      assertErr(await host.call('set_destination', { path: lib }), 'Config file is not a JSON object.');
      assert.equal(readFileSync(config, 'utf8'), '["/a"]');

      put(config, '{"destinationPath":"/before"}');
      const plain = put(join(home.root, 'plain'), 'x');
      assertReason(await host.call('set_destination', { path: plain }), 'Could not create destination folder: ', 'File exists');
      const cut = join(home.root, 'cut');
      assertErr(
        await host.call('set_destination', { path: `${cut}\u0000/rest` }),
        'Could not create destination folder: path holds a NUL character',
      );
      assert.equal(existsSync(cut), false);
      assert.equal(readFileSync(config, 'utf8'), '{"destinationPath":"/before"}');
    }));

  test('an unreadable config.json is refused and kept', () =>
    withHost(async ({ host, home, config }) => {
      mkdirSync(config, { recursive: true });
      assertReason(await host.call('set_destination', { path: join(home.root, 'a') }), 'Could not read config: ', 'Is a directory');
      assert.ok(statSync(config).isDirectory());
      assert.deepEqual(readdirSync(dirname(config)), ['config.json']);
    }));

  test('a config folder that cannot be created is refused', () =>
    withHost(async ({ host, home, config }) => {
      put(dirname(config), 'a file');
      assertReason(await host.call('set_destination', { path: join(home.root, 'b') }), 'Could not create config folder: ', 'File exists');
      assert.equal(readFileSync(dirname(config), 'utf8'), 'a file');
    }));

  test('a missing path is an argument error', () =>
    withHost(async ({ host }) => {
      const { err } = await host.call('set_destination', {});
      assert.ok(err.startsWith('invalid args `path` for command `set_destination`: '), err);
    }));
});

describe('import_files', () => {
  const formOf = (title, formats) =>
    `{\n  "author": "Imported",\n  "formats": [\n${formats.map((f) => `    "${f}"`).join(',\n')}\n  ],\n` +
    `  "status": "backed-up",\n  "title": "${title}"\n}`;

  test('imports into title folders, writes the manifest form and lists the book', () =>
    withHost(async ({ host, home, lib }) => {
      const src = (name, bytes = `bytes of ${name}`) => put(join(home.root, 'src', name), bytes);
      src('Dune.EPUB');
      const azw3 = src('Dune.azw3');
      const m4b = src('Dune.m4b');
      const aux = src('aux.txt');
      const dotted = src('Aux.1.txt');
      const words = src('_My_Book-2  draft.mobi');
      mkdirSync(join(home.root, 'src', 'x.epub'));
      const sent = ['  ~/src/Dune.EPUB \t', azw3, m4b, aux, dotted, words];
      assertOk(
        await host.call('import_files', { paths: sent }),
        sent.map((path) => ({ path, imported: true, error: null })),
      );
      const dune = join(lib, 'Imported', 'Dune');
      assert.equal(readFileSync(join(dune, 'book.epub'), 'utf8'), 'bytes of Dune.EPUB');
      assert.equal(readFileSync(join(dune, 'audiobook', 'book.m4b'), 'utf8'), 'bytes of Dune.m4b');
      assert.equal(readFileSync(join(dune, 'manifest.json'), 'utf8'), formOf('Dune', ['epub', 'azw3', 'm4b']));
      assert.deepEqual(readdirSync(dune), ['audiobook', 'book.azw3', 'book.epub', 'manifest.json']);
      assert.equal(readFileSync(join(lib, 'Imported', 'book-aux', 'manifest.json'), 'utf8'), formOf('aux', ['txt']));
      assert.equal(readFileSync(join(lib, 'Imported', 'Aux-1', 'manifest.json'), 'utf8'), formOf('Aux.1', ['txt']));
      const wordsDir = join(lib, 'Imported', 'My-Book-2-draft');
      assert.equal(readFileSync(join(wordsDir, 'manifest.json'), 'utf8'), formOf('My Book 2 draft', ['mobi']));

      const books = await host.call('list_books');
      const imported = (title, titleDir, formats, audio = null) =>
        record({
          title,
          author: 'Imported',
          status: 'backed-up',
          formats,
          updated_at: mtimeMs(join(lib, 'Imported', titleDir, 'manifest.json')),
          author_dir: 'Imported',
          title_dir: titleDir,
          audio,
        });
      assertOk(books, [
        imported('Aux.1', 'Aux-1', ['txt']),
        imported('Dune', 'Dune', ['epub', 'azw3'], 'audiobook/book.m4b'),
        imported('My Book 2 draft', 'My-Book-2-draft', ['mobi']),
        imported('aux', 'book-aux', ['txt']),
      ]);
      assertOk(await host.call('library_stats'), { backedUp: 4, libraryPath: lib, total: 4 });
    }));

  test('each failing path answers its text and the others go on', () =>
    withHost(async ({ host, home, lib }) => {
      const src = (name, bytes = `bytes of ${name}`) => put(join(home.root, 'src', name), bytes);
      const dune = src('Dune.epub', 'first');
      assert.equal((await host.call('import_files', { paths: [dune] })).ok[0].imported, true);
      const manifest = readFileSync(join(lib, 'Imported', 'Dune', 'manifest.json'), 'utf8');
      writeFileSync(dune, 'second');
      mkdirSync(join(home.root, 'src', 'x.epub'));
      const good = src('Good.txt');
      const cases = [
        [dune, 'Could not create book.epub (existing files are kept): ', 'File exists'],
        ['/nowhere/notes.pdf', UNSUPPORTED],
        [src('.epub'), UNSUPPORTED],
        [src('noext'), UNSUPPORTED],
        [join(home.root, 'src', 'x.epub'), 'Path is not a file.'],
        [join(home.root, 'missing.epub'), 'Could not access file: ', 'No such file or directory'],
        [`${join(home.root, 'src')}/a.epub\u0000.txt`, 'Could not access file: path holds a NUL character'],
        [good, null],
      ];
      const { ok } = await host.call('import_files', { paths: cases.map(([p]) => p) });
      assert.equal(ok.length, cases.length);
      cases.forEach(([path, text, systemText], i) => {
        assert.deepEqual(Object.keys(ok[i]), ['path', 'imported', 'error']);
        assert.equal(ok[i].path, path);
        assert.equal(ok[i].imported, text === null);
        if (systemText) assertReason({ err: ok[i].error }, text, systemText);
        else assert.equal(ok[i].error, text);
      });
      assert.equal(readFileSync(join(lib, 'Imported', 'Dune', 'book.epub'), 'utf8'), 'first');
      assert.equal(readFileSync(join(lib, 'Imported', 'Dune', 'manifest.json'), 'utf8'), manifest);
      assert.deepEqual(readdirSync(join(lib, 'Imported', 'Dune')), ['book.epub', 'manifest.json']);
    }));

  test('an empty list creates nothing, and a bad list is an argument error', () =>
    withHost(async ({ host, lib }) => {
      assertOk(await host.call('import_files', { paths: [] }), []);
      assert.equal(existsSync(lib), false);
      const { err } = await host.call('import_files', { paths: 'a.epub' });
      assert.ok(err.startsWith('invalid args `paths` for command `import_files`: '), err);
    }));

  test('an import folder linked out of the library is refused for every path', () =>
    withHost(async ({ host, home, lib }) => {
      mkdirSync(lib, { recursive: true });
      mkdirSync(join(home.root, 'outside'));
      symlinkSync(join(home.root, 'outside'), join(lib, 'Imported'));
      const paths = [put(join(home.root, 'src', 'A.epub'), 'a'), put(join(home.root, 'src', 'B.mp3'), 'b')];
      assertOk(
        await host.call('import_files', { paths }),
        paths.map((path) => ({ path, imported: false, error: 'Import folder points outside its library parent.' })),
      );
      assert.deepEqual(readdirSync(join(home.root, 'outside')), []);
    }));
});

describe('get_book_cover', () => {
  const cover = (mime, bytes) => ({ dataUrl: `data:${mime};base64,${bytes.toString('base64')}`, mime });
  const LIMIT = 8388608;

  test('serves covers by content, refuses what leads out or is not an image', () =>
    withHost(async ({ host, home, lib }) => {
      const at = (rel, bytes) => put(join(lib, 'A', rel), bytes);
      at('Png/cover.png', PNG);
      at('JpegAsPng/cover.png', JPEG);
      mkdirSync(join(lib, 'A', 'DirFirst', 'cover.jpg'), { recursive: true });
      at('DirFirst/cover.png', PNG);
      at('Dangling/cover.png', PNG);
      symlinkSync(join(lib, 'A', 'Dangling', 'gone.jpg'), join(lib, 'A', 'Dangling', 'cover.jpg'));
      mkdirSync(join(lib, 'A', 'LinkInside'));
      symlinkSync('../Png/cover.png', join(lib, 'A', 'LinkInside', 'cover.jpeg'));
      mkdirSync(join(lib, 'A', 'LinkOutside'));
      symlinkSync(put(join(home.root, 'outside.jpg'), JPEG), join(lib, 'A', 'LinkOutside', 'cover.jpg'));
      put(join(home.root, 'elsewhere', 'T', 'cover.jpg'), JPEG);
      symlinkSync(join(home.root, 'elsewhere'), join(lib, 'Linked'));
      at('Short/cover.jpg', Buffer.from([0xff, 0xd8]));
      at('Text/cover.jpg', 'not an image');
      const exact = Buffer.alloc(LIMIT, 0x41);
      JPEG.copy(exact);
      at('Exact/cover.jpg', exact);
      at('Over/cover.jpg', Buffer.alloc(LIMIT + 1, 0xff));
      mkdirSync(join(lib, 'A', 'NoCover'));
      at('FileBook', 'a file where a book folder should be');

      const get = (authorDir, titleDir) => host.call('get_book_cover', { authorDir, titleDir });
      assertOk(await get('A', 'Png'), cover('image/png', PNG));
      assertOk(await get('A', 'JpegAsPng'), cover('image/jpeg', JPEG));
      assertOk(await get('A', 'LinkInside'), cover('image/png', PNG));
      assertOk(await get('A', 'Exact'), cover('image/jpeg', exact));
      assertOk(await get('A', 'NoCover'), null);
      assertOk(await get('A', 'Missing'), null);
      assertOk(await get('Nobody', 'Missing'), null);
      assertErr(await get('A', 'DirFirst'), 'Cover is not a regular file.');
      assertReason(await get('A', 'Dangling'), 'Could not resolve cover: ', 'No such file or directory');
      assertErr(await get('A', 'LinkOutside'), 'Cover path escapes the configured library.');
      assertErr(await get('Linked', 'T'), 'Book folder escapes the configured library.');
      assertErr(await get('A', 'Over'), 'Cover is larger than 8388608 bytes.');
      assertErr(await get('A', 'Short'), 'Cover image is not a supported JPEG or PNG.');
      assertErr(await get('A', 'Text'), 'Cover image is not a supported JPEG or PNG.');
      assertErr(await get('A', 'FileBook'), 'Book folder is not a directory.');
      for (const [a, t] of [['..', 'Png'], ['', 'Png'], ['A', 'x/y'], ['A', 'x\\y'], ['A', '.'], ['A', 'a\u0000b']])
        assertErr(await get(a, t), 'Invalid book folder name.');
      const { err } = await host.call('get_book_cover', { authorDir: 'A' });
      assert.ok(err.startsWith('invalid args `titleDir` for command `get_book_cover`: '), err);
    }));

  test('a missing library answers null; a library that is a file is refused', () =>
    withHost(async ({ host, home, config }) => {
      assertOk(await host.call('get_book_cover', { authorDir: 'A', titleDir: 'T' }), null);
      const file = put(join(home.root, 'lib-file'), 'x');
      put(config, JSON.stringify({ destinationPath: file }));
      assertErr(await host.call('get_book_cover', { authorDir: 'A', titleDir: 'T' }), 'Configured library is not a directory.');
    }));
});
