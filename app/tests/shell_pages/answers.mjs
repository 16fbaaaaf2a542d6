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
