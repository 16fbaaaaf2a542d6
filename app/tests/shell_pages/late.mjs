// Asks for chapter audio that is answered only once the window has moved to
// another page (?to=URL); the harness reports what became of it.
import { invoke } from './harness.mjs';

const to = new URLSearchParams(location.search).get('to');
if (to) invoke('test_answer_after_navigation', { uri: to, cmd: 'get_book_audio', args: { authorDir: 'A', titleDir: 'T', chapter: 0 } });
