// Large and small answers as the page receives them, reported as digests of
// their JSON text so the driver can compare them with the core's own.
import { invoke, report, run, settle } from './harness.mjs';

const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');
const digest = async (value) => {
  const text = JSON.stringify(value);
  return { sha256: hex(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text))), length: text.length };
};
const book = { authorDir: 'A', titleDir: 'T' };
const params = new URLSearchParams(location.search);

run(async () => {
  const cases = {
    'audio-sidecar': ['get_book_audio', { ...book, chapter: 0 }],
    'audio-plain': ['get_book_audio', { ...book, chapter: 1 }],
    'audio-small': ['get_book_audio', { ...book, chapter: 2 }],
    'audio-again': ['get_book_audio', { ...book, chapter: 0 }],
    cover: ['get_book_cover', book],
    text: ['read_book_text', book],
    chapters: ['get_book_chapters', book],
    'no-audio': ['get_book_audio', { authorDir: 'A', titleDir: 'None' }],
    list: ['list_books', {}],
  };
  const got = {};
  for (const [name, [cmd, args]] of Object.entries(cases)) {
    const r = await settle(invoke(cmd, args));
    got[name] = 'ok' in r ? await digest(r.ok) : r;
  }
  // Shapes of arrays of strings, echoed back large enough to take the
  // extension: what the page gets is what it sent.
  const lines = (n, extra = '') =>
    Array.from({ length: n }, (_, i) => `Line ${i} ü中 \u2028 "q" \t😀 words to fill it out ${extra}`);
  const withSeparator = lines(200);
  withSeparator[7] = 'a\x1fb';
  const withEvery = lines(200);
  withEvery[0] = '\x1f\x1e\x1d\x1c';
  const shapes = {
    chapters: [
      { index: 0, title: 'One', paragraphs: ['', ...lines(300), '', ''] },
      { index: 1, title: 'Two', paragraphs: [] },
      { index: 2, title: 'Three', paragraphs: ['', ''] },
      { index: 3, title: 'Four', paragraphs: lines(4000, 'x'.repeat(40)) },
    ],
    withSeparator,
    withEvery,
    nested: [lines(150), [], [lines(160), ['x']]],
    mixed: [...lines(200), 1, null],
    long: [...lines(2), 'y'.repeat(5000)],
    bom: { first: ['\ufeffFirst', ...lines(200)], text: `\ufeff${'z'.repeat(5000)}` },
    ascii: 'p'.repeat(6000),
  };
  const echoed = await invoke('test_echo', shapes);
  got['shapes'] = JSON.stringify(echoed) === JSON.stringify(shapes) ? 'same' : await digest(echoed);
  // Two envelopes at once: the second is written while the first is still
  // on its way, and neither overwrites the other.
  const [chapters, again] = await Promise.all([invoke('get_book_chapters', book), invoke('test_echo', shapes)]);
  const same = JSON.stringify(again) === JSON.stringify(shapes);
  got['envelopes-together'] = [await digest(chapters), same ? 'same' : 'changed'];
  // Two at once: each gets its own answer.
  const [a, b] = await Promise.all([
    invoke('get_book_audio', { ...book, chapter: 0 }),
    invoke('get_book_audio', { ...book, chapter: 1 }),
  ]);
  got['together'] = [await digest(a), await digest(b)];
  await report('answers', got);
  const path = params.get('truncate');
  if (path) {
    await report('truncated', await settle(invoke('test_truncate_after_open', {
      cmd: 'get_book_audio', args: { ...book, chapter: 3 }, path, size: 1000,
    })));
  }
  await report('sent', await invoke('test_answers_sent'));
});
