// The modern reader's memory across reopens, in the real application window
// (WebKitGTK under Xvfb): a book of 8 MiB of the system's licence texts,
// opened by a real click on its cover and left by the reader's back button,
// 20 times, after a small book was opened once (so what any first open
// costs, the reader's compiled code and its fonts, is not counted as the
// book's). The web process's size is read from /proc after a collection,
// once it has stopped falling (tests/app/modern-window.mjs). Checked: an
// open costs at most ten times the text; after 20 reopens the process is
// within 10 % of its size after the first, and so it is back in the library
// (the session keeps the book, so "Read" goes back to it, but nothing else
// of the opens may stay). WebKit keeps about a text's worth more after each
// open and lets it go every few opens (seen before the book model was made
// small as well), so "after 20 reopens" is the lowest of the last four: what
// stays from every open raises that too.
// It fails on a book model of one object a token (18x the text an open).
//   node --experimental-websocket tests/app/modern-reopen-window.mjs APP
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';

import { putBook, startModernWindow } from './modern-window.mjs';
import { removeHome } from '../xvfb-app.mjs';
import { realText } from '../../bench/web/real-text.mjs';

const [app] = process.argv.slice(2);
const REOPENS = 20;
const MiB = 1 << 20;

const home = mkdtempSync(path.join(tmpdir(), 'qv-reopen-window-'));
const text = realText('licences', 8 * MiB);
putBook(home, 'Licences', text);
putBook(home, 'Notes', realText('docs', 64 * 1024));
const textMiB = text.length / MiB;

const window = await startModernWindow(app, home, 'Licences');
try {
  const mib = async () => (await window.settledMemory()).rss / 1024;
  await window.openBook(undefined, 'Notes');
  await window.back();
  const before = await mib();
  const opened = [];
  const backs = [];
  for (let n = 1; n <= REOPENS; n += 1) {
    await window.openBook();
    opened.push(await mib());
    await window.back();
    backs.push(await mib());
    console.log(`# open ${n}: ${opened.at(-1).toFixed(0)} MiB, back in the library ${backs.at(-1).toFixed(0)} MiB`);
  }
  const cost = opened[0] - before;
  const settled = Math.min(...opened.slice(-4));
  const back = Math.min(...backs.slice(-4));
  console.log(`# before ${before.toFixed(0)} MiB; an open costs ${cost.toFixed(0)} MiB, ${(cost / textMiB).toFixed(1)}x the text`);
  assert.ok(cost <= 10 * textMiB, `an open of ${textMiB.toFixed(1)} MiB costs ${cost.toFixed(0)} MiB, over ten times the text`);
  assert.ok(settled <= 1.1 * opened[0], `after ${REOPENS} reopens ${settled.toFixed(0)} MiB, after the first ${opened[0].toFixed(0)} MiB`);
  assert.ok(back <= 1.1 * opened[0], `back in the library after ${REOPENS} opens ${back.toFixed(0)} MiB, after the first open ${opened[0].toFixed(0)} MiB`);
} finally {
  await window.stop();
  removeHome(home);
}
