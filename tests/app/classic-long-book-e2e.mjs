// The classic reader in the real application (WebKitGTK) on a 50 MiB book of
// one chapter, made at run time from the system's licence texts and package
// documentation: the text box stays within the height WebKit draws exactly
// (about 15 M px unscaled, where the chapter's end was drawn smeared), End
// reaches the chapter's last word in one press, and the drawn paragraphs do
// not overlap there. The screenshot of the end goes to OUT_DIR. Run inside a
// virtual display:
//   xvfb-run -a -s "-screen 0 1400x1000x24" node tests/app/classic-long-book-e2e.mjs APP OUT_DIR
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { startApp } from './inspector.mjs';
import { READ_BUTTON, REST, VIEW, until, xdotool } from './window-scroll.mjs';
import { homeEnv } from '../xvfb-app.mjs';
import { realText } from '../../bench/web/real-text.mjs';
import { MAX_BOX_PX } from '../../src/classic/classic-text-range.mjs';

const [app, out = tmpdir()] = process.argv.slice(2);
if (!app || !process.env.DISPLAY) {
  console.error('usage (in a virtual display): node classic-long-book-e2e.mjs APP [OUT_DIR]');
  process.exit(2);
}
const MiB = 1 << 20;
const SIZE = 50 * MiB;

const home = mkdtempSync(path.join(tmpdir(), 'qv-long-book-e2e-'));
const book = path.join(home, 'Quirevale Library', 'Bench', 'Long');
mkdirSync(book, { recursive: true });
const text = `${realText('licences', SIZE / 2).trimEnd()}\n\n${realText('docs', SIZE / 2)}`;
writeFileSync(path.join(book, 'book.txt'), text);
writeFileSync(path.join(book, 'manifest.json'), JSON.stringify({ title: 'Long', author: 'Bench', status: 'backed-up' }));

const step = (line) => console.log(`# ${line}`);
const { connect, end } = await startApp(app, homeEnv(home));
let page;
try {
  page = await connect();
  const read = await until(page, READ_BUTTON, 'the library');
  step(`a click on Read opens the ${(Buffer.byteLength(text) / MiB).toFixed(0)} MiB book`);
  xdotool('mousemove', read.x, read.y, 'click', 1);
  await until(page, "document.querySelector('#reader-page .w') !== null && document.activeElement?.id === 'reader-page'", 'the opened book, its text focused', 240000);
  await page.evaluate(REST);
  const words = await page.evaluate("Number(/of (\\d+)$/.exec(document.querySelector('#reader-progress').textContent)[1])");
  step('End: one press');
  xdotool('key', 'End');
  await until(page, `${VIEW}.last === ${words - 1}`, 'the last word after End', 60000).catch(async (e) => {
    console.log(JSON.stringify(await page.evaluate(`({ ...${VIEW}, sh: document.querySelector('#reader-page').scrollHeight, ch: document.querySelector('#reader-page').clientHeight, active: document.activeElement.id, lastW: [...document.querySelectorAll('#reader-page .w')].at(-1)?.dataset.i, p: document.querySelector('#reader-progress').textContent })`)));
    execFileSync('import', ['-window', 'root', path.join(out, 'classic-long-book-fail.png')]);
    throw e;
  });
  await page.evaluate(REST);
  const end = await page.evaluate(`({ ...${VIEW}, height: document.querySelector('#reader-page').scrollHeight })`);
  execFileSync('import', ['-window', 'root', path.join(out, 'classic-long-book-end.png')]);
  console.log(`${words} words; the box ${end.height} px tall, at ${end.y} px at its end`);
  assert.ok(end.height <= MAX_BOX_PX * 1.01, `the box is ${end.height} px tall`);
  assert.ok(end.apart, 'paragraphs overlap at the end');
} finally {
  await end();
  rmSync(home, { recursive: true, force: true });
}
