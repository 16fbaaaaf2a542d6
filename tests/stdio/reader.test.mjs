// The reader's commands over the line protocol, on a library the test writes:
// a stored EPUB, a TXT export with a manifest, and books with audio.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { put as putFile, xhtml, zip } from '../library-fixtures.mjs';
import { startHost, tempHome } from './testhost.mjs';

// Archive order differs from reading order on purpose.
const EPUB = zip([
  { name: 'mimetype', data: 'application/epub+zip' },
  { name: 'EPUB/ch10.xhtml', data: xhtml('<h1 class="t">Part <b>Ten</b></h1><p>Last &amp; least.</p>') },
  { name: 'OEBPS/ch3.xhtml', data: xhtml('<h1>Not a chapter</h1><p>x</p>') },
  { name: 'epub/ch2.xhtml', data: xhtml('<p class="a">No\n  heading   here.</p><pre>code</pre><P\tid=x>&#x41;&#66; &copy; &lt;i&gt;</P>') },
  { name: 'epub/ch5.xhtml', data: xhtml('<h1>Deflated</h1><p>skipped</p>'), method: 8 },
  { name: 'epub/ch1.xhtml', data: xhtml('<h1>Opening</h1><p>First&nbsp;words.</p><p>  </p><p>Second <em>one</em>.</p>') },
]);

const TXT = '\uFEFFFirst line\r\nstill first.\r\n\r\n\r\n  Second\t paragraph  \rThird after CR.\n';

const SIDECAR = '{"words":[{"w":0,"start":0.0,"end":0.4}]}';
const audioBytes = (seed, n) => Buffer.from(Array.from({ length: n }, (_, i) => (i * 7 + seed) & 0xff));

let home;
let host;
let library;
let stateFile;

const book = (title, author = 'Ann Author') => ({ authorDir: author, titleDir: title });
const put = (rel, content) => putFile(library, rel, content);

before(() => {
  home = tempHome();
  library = join(home.root, 'Quirevale Library');
  stateFile = join(home.env.XDG_CONFIG_HOME, 'com.quirevale.app', 'reading-state.json');
  put('Ann Author/Stored Book/book.epub', EPUB);
  put('Ann Author/Stored Book/book.txt', 'the EPUB comes first\n');
  put('Ann Author/Text Book/book.txt', TXT);
  put('Ann Author/Text Book/manifest.json', JSON.stringify({ title: 'A Text', author: 'Ann A.', status: 'backed-up' }));
  put('Ann Author/Audio Book/book.txt', 'One.\n\nTwo.\n');
  put('Ann Author/Audio Book/audiobook/chapter-01.mp3', audioBytes(1, 1000));
  put('Ann Author/Audio Book/audiobook/chapter-01.timing.json', SIDECAR);
  put('Ann Author/Audio Book/audiobook/book.m4b', audioBytes(2, 301));
  put('Ann Author/Audio Book/audiobook/chapter-18446744073709551616.mp3', audioBytes(3, 5));
  put('Ann Author/Untimed Audio/book.txt', 'Only text.\n');
  put('Ann Author/Untimed Audio/audiobook/book.m4b', audioBytes(4, 10));
  host = startHost(home.env);
});

after(async () => {
  await host.close();
  home.remove();
});

describe('get_book_chapters', () => {
  test('a stored EPUB gives its chapter entries in number order, cleaned', async () => {
    assert.deepEqual(await host.call('get_book_chapters', book('Stored Book')), {
      ok: [
        { index: 0, title: 'Opening', paragraphs: ['First words.', 'Second one.'] },
        { index: 1, title: 'Chapter 2', paragraphs: ['No heading here.', 'AB &copy; <i>'] },
        { index: 2, title: 'Part Ten', paragraphs: ['Last & least.'] },
      ],
    });
  });

  test('a TXT export gives one chapter of its paragraphs', async () => {
    assert.deepEqual(await host.call('get_book_chapters', book('Text Book')), {
      ok: [{ index: 0, title: 'Chapter 1', paragraphs: ['\uFEFFFirst line still first.', 'Second paragraph Third after CR.'] }],
    });
  });

  test('bad names and books without text answer their texts', async () => {
    for (const title of ['..', 'a/b', 'a\\b', '', 'x\u0000y']) {
      assert.deepEqual(await host.call('get_book_chapters', book(title)), { err: 'Invalid book folder name.' }, title);
    }
    assert.deepEqual(await host.call('get_book_chapters', book('Missing')), {
      err: 'No readable book.epub or book.txt found for this book.',
    });
  });
});

describe('read_book_text', () => {
  test('answers the stored bytes with the revision sha256sum gives', async () => {
    const path = join(library, 'Ann Author/Text Book/book.txt');
    const digest = execFileSync('sha256sum', [path], { encoding: 'utf8' }).split(' ')[0];
    const answer = await host.call('read_book_text', book('Text Book'));
    assert.deepEqual(answer, {
      ok: { id: 'library:Ann Author/Text Book', title: 'A Text', author: 'Ann A.', text: TXT, revision: `sha256-${digest}` },
    });
    assert.deepEqual(Object.keys(answer.ok), ['id', 'title', 'author', 'text', 'revision']);
  });

  test('refuses names that are not one plain component and books without TXT', async () => {
    assert.deepEqual(await host.call('read_book_text', book('..')), { err: 'Choose a book from the library.' });
    assert.deepEqual(await host.call('read_book_text', book('Stored Book', 'a/b')), { err: 'Choose a book from the library.' });
    assert.deepEqual(await host.call('read_book_text', book('Missing')), {
      err: 'This book has no readable TXT export yet. Convert it to TXT, or import a text file in Read.',
    });
  });
});

describe('reading state', () => {
  const save = (title, fields) =>
    host.call('save_reading_state', { ...book(title), chapter: 0, wordIndex: 0, mode: 'page', ...fields });

  test('a save is read back, an older one is refused, the file keeps its exact form', async () => {
    assert.deepEqual(await host.call('get_reading_state', book('Text Book')), { ok: null });
    assert.deepEqual(
      await save('Text Book', { chapter: 2, wordIndex: 40, mode: 'speed', revision: '  sha256-abc \n', updatedAt: 200, audioMs: 1500 }),
      { ok: null },
    );
    const written = readFileSync(stateFile, 'utf8');
    assert.equal(
      written,
      '{\n' +
        '  "Ann Author/Text Book": {\n' +
        '    "v": 1,\n' +
        '    "chapter": 2,\n' +
        '    "word_index": 40,\n' +
        '    "mode": "speed",\n' +
        '    "revision": "sha256-abc",\n' +
        '    "updated_at": 200,\n' +
        '    "audio_ms": 1500\n' +
        '  }\n' +
        '}\n',
    );

    assert.deepEqual(await save('Text Book', { chapter: 9, updatedAt: 100 }), { ok: null });
    assert.equal(readFileSync(stateFile, 'utf8'), written);

    // An equal time is written; without a revision the stored one is kept, audio is not.
    assert.deepEqual(await save('Text Book', { chapter: 3, wordIndex: 7, mode: 'follow', updatedAt: 200 }), { ok: null });
    const answer = await host.call('get_reading_state', book('Text Book'));
    assert.deepEqual(answer, {
      ok: { v: 1, chapter: 3, word_index: 7, mode: 'follow', revision: 'sha256-abc', updated_at: 200, audio_ms: 0 },
    });
    assert.deepEqual(Object.keys(answer.ok), ['v', 'chapter', 'word_index', 'mode', 'revision', 'updated_at', 'audio_ms']);
  });

  test('a second book adds a member and a position without revision has no key for it', async () => {
    assert.deepEqual(await save('Stored Book', { chapter: 1, updatedAt: 5 }), { ok: null });
    const entry = { v: 1, chapter: 1, word_index: 0, mode: 'page', updated_at: 5, audio_ms: 0 };
    assert.deepEqual(await host.call('get_reading_state', book('Stored Book')), { ok: entry });
    const text = readFileSync(stateFile, 'utf8');
    assert.match(text, /^\{\n {2}"Ann Author\/[^\n]*": \{\n(?: {4}"[a-z_]+": [^\n]+\n)+ {2}\},\n {2}"Ann Author/);
    assert.ok(text.endsWith('\n  }\n}\n'));
    assert.equal(Object.keys(JSON.parse(text)).length, 2);
  });

  test('a save without a time stamps the clock', async () => {
    const before = Date.now();
    assert.deepEqual(await save('Audio Book', {}), { ok: null });
    const { ok } = await host.call('get_reading_state', book('Audio Book'));
    assert.ok(ok.updated_at >= before && ok.updated_at <= Date.now(), String(ok.updated_at));
  });

  test('bad names and modes are refused before the file is touched', async () => {
    const written = readFileSync(stateFile, 'utf8');
    assert.deepEqual(await save('..', { mode: 'Speed' }), { err: 'Invalid book folder name.' });
    assert.deepEqual(await save('Text Book', { mode: 'page ', updatedAt: 900 }), { err: 'Unknown reader mode: page ' });
    assert.deepEqual(await host.call('get_reading_state', book('x\u0000y')), { err: 'Invalid book folder name.' });
    assert.equal(readFileSync(stateFile, 'utf8'), written);
  });

  test('an unreadable file reads as empty and is kept aside by the next save', async () => {
    const broken = '{"Ann Author/Text Book": {"mode": "page"}}';  // no chapter
    writeFileSync(stateFile, broken);
    assert.deepEqual(await host.call('get_reading_state', book('Text Book')), { ok: null });
    assert.deepEqual(await save('Text Book', { chapter: 4, updatedAt: 1 }), { ok: null });
    const folder = join(stateFile, '..');
    const aside = readdirSync(folder).filter((n) => n.startsWith('reading-state.json.') && !n.includes('.tmp-'));
    assert.equal(aside.length, 1, aside.join(','));
    assert.equal(readFileSync(join(folder, aside[0]), 'utf8'), broken);
    assert.equal((await host.call('get_reading_state', book('Text Book'))).ok.chapter, 4);
    assert.deepEqual(readdirSync(folder).filter((n) => n.includes('.tmp-')), []);
  });
});

describe('get_book_audio', () => {
  test('a chapter file comes with its sidecar and its bytes in Base64', async () => {
    assert.deepEqual(await host.call('get_book_audio', { ...book('Audio Book'), chapter: 0 }), {
      ok: {
        filename: 'chapter-01.mp3',
        mime: 'audio/mpeg',
        data_base64: audioBytes(1, 1000).toString('base64'),
        has_timing: true,
        timing_json: SIDECAR,
      },
    });
  });

  test('a chapter without a file of its own, or no chapter, gets the main file', async () => {
    const main = {
      filename: 'book.m4b',
      mime: 'audio/mp4',
      data_base64: audioBytes(2, 301).toString('base64'),
      has_timing: true,  // some sidecar exists in the folder, not the main file's
      timing_json: null,
    };
    assert.deepEqual(await host.call('get_book_audio', { ...book('Audio Book'), chapter: 1 }), { ok: main });
    assert.deepEqual(await host.call('get_book_audio', book('Audio Book')), { ok: main });
    assert.deepEqual(await host.call('get_book_audio', { ...book('Audio Book'), chapter: null }), { ok: main });
  });

  test('the last chapter index a count holds names the next number, not chapter 0', async () => {
    const answer = await host.raw(
      JSON.stringify({ cmd: 'get_book_audio', args: book('Audio Book') }).replace(/\}\}$/, ',"chapter":18446744073709551615}}'),
    );
    assert.equal(answer.ok.filename, 'chapter-18446744073709551616.mp3');
    assert.equal(answer.ok.data_base64, audioBytes(3, 5).toString('base64'));
  });

  test('no audio answers null and a bad name its text', async () => {
    assert.deepEqual(await host.call('get_book_audio', { ...book('Text Book'), chapter: 0 }), { ok: null });
    assert.deepEqual(await host.call('get_book_audio', book('..')), { err: 'Invalid book folder name.' });
  });
});

describe('narration preparation', () => {
  const pipeline = ['Review script', 'Prepare voice', 'Align words', 'Ready'];

  test('a TXT book without audio reviews its script', async () => {
    const answer = await host.call('get_narration_preparation', book('Text Book'));
    assert.deepEqual(answer, {
      ok: {
        activeStage: 'Review script',
        alignmentIssue: null,
        author: 'Ann A.',
        chapters: [{ index: 0, label: 'Script available · audio not prepared', state: 'Script available · audio not prepared', title: 'Chapter 1' }],
        followPrecision: null,
        localOnly: true,
        pipeline,
        scriptPreview: 'Chapter 1\n\n\uFEFFFirst line still first.\n\nSecond paragraph Third after CR.',
        title: 'A Text',
      },
    });
    const keys = Object.keys(answer.ok);
    assert.deepEqual(keys, [...keys].sort());
    assert.deepEqual(Object.keys(answer.ok.chapters[0]), ['index', 'label', 'state', 'title']);
  });

  test('audio without timing waits for word timing', async () => {
    const { ok } = await host.call('get_narration_preparation', book('Untimed Audio'));
    assert.equal(ok.activeStage, 'Align words');
    assert.equal(ok.localOnly, false);
    assert.equal(ok.title, 'Untimed Audio');
    assert.equal(ok.author, 'Unknown');
    assert.equal(ok.chapters[0].label, 'Audio available · word timing pending');
    assert.deepEqual(ok.alignmentIssue, {
      audioOnlyNote: 'Audio-only fallback has no word highlights.',
      availabilityNote: 'Page and Speed remain available',
      detail: 'Audio is present in audiobook/, but no .timing.json sidecar was found.',
      headline: 'Word timing unavailable',
      section: 'NARRATION ALIGNMENT',
    });
  });

  test('audio with a sidecar asks for validation; control actions answer the same or refuse', async () => {
    const report = await host.call('get_narration_preparation', book('Audio Book'));
    assert.equal(report.ok.alignmentIssue.detail, 'A timing sidecar exists, but it has not been validated against this text revision.');
    assert.deepEqual(
      report.ok.chapters.map((c) => [c.index, c.title, c.state]),
      [[0, 'Chapter 1', 'Timing file available · validation required']],
    );
    assert.equal(report.ok.scriptPreview, 'Chapter 1\n\nOne.\n\nTwo.');
    assert.deepEqual(await host.call('narration_control', { ...book('Audio Book'), action: 'retry-alignment' }), report);
    assert.deepEqual(await host.call('narration_control', { ...book('Audio Book'), action: 'continue-sentence-follow' }), {
      err: 'Sentence follow requires validated timing linked to this text revision; use audio-only playback until validated timing is available.',
    });
    assert.deepEqual(await host.call('narration_control', { ...book('Missing'), action: 'continue-sentence-follow' }), {
      err: 'No readable book.epub or book.txt found for this book.',
    });
  });

  test('an EPUB preview takes three chapters', async () => {
    const { ok } = await host.call('get_narration_preparation', book('Stored Book'));
    assert.equal(
      ok.scriptPreview,
      ['Opening', 'First words.', 'Second one.', 'Chapter 2', 'No heading here.', 'AB &copy; <i>', 'Part Ten', 'Last & least.'].join('\n\n'),
    );
    assert.deepEqual(ok.chapters.map((c) => c.index), [0, 1, 2]);
  });
});
