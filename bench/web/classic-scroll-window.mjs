// The real-window half of classic-scroll.bench.mjs: the application itself
// (WebKitGTK) on HOME, its first library book opened with a real click where
// it was left (the chapter's middle), then wheel runs of real notches through
// xdotool, in the reader and in the static page in turn: a copy of the text
// box over it holding the paragraphs of STATIC_JSON ({ first, paragraphs }:
// arrays of words, the first word the chapter's word `first`) all at once,
// scrolled to show the same words. Prints one JSON line:
// { reader: [runs], static: [runs] }.
// Run inside a virtual display:
//   node --experimental-websocket classic-scroll-window.mjs APP HOME STATIC_JSON RUNS NOTCHES
import { readFileSync } from 'node:fs';
import { startApp } from '../../tests/app/inspector.mjs';
import {
  READ_BUTTON, REST, addStaticOver, restOf, showBox, until, wheelRun, xdotool,
} from '../../tests/app/window-scroll.mjs';
import { homeEnv } from '../../tests/xvfb-app.mjs';

const [app, home, staticJson, runs = '3', notches = '200'] = process.argv.slice(2);
const { connect, end } = await startApp(app, homeEnv(home));
let page;
try {
  page = await connect();
  const read = await until(page, READ_BUTTON, 'the library');
  xdotool('mousemove', read.x, read.y, 'click', 1);
  await until(page, "document.querySelector('#reader-page .w.current') !== null", 'the opened book', 120000);
  await page.evaluate(REST);
  const { first, paragraphs } = JSON.parse(readFileSync(staticJson, 'utf8'));
  await addStaticOver(page, paragraphs, first);
  const result = { reader: [], static: [] };
  const run = async (kind) => {
    const selector = kind === 'reader' ? '#reader-page' : '#static-page';
    await showBox(page, selector);
    await page.evaluate(restOf(selector));
    const r = await wheelRun(page, Number(notches), selector);
    result[kind].push({
      moved: r.moved, frames: r.frames.length, p95: r.p95, slow: r.slow, apart: r.after.apart, from: r.before.first, to: r.after.first,
    });
    // Back up, so every run covers the same text.
    xdotool('click', '--repeat', notches, '--delay', 15, 4);
    await page.evaluate(restOf(selector));
  };
  // ABBA: neither kind always goes first.
  for (let i = 0; i < Number(runs); i += 1) {
    for (const kind of i % 2 === 0 ? ['reader', 'static'] : ['static', 'reader']) await run(kind);
  }
  console.log(JSON.stringify(result));
} finally {
  await end();
}
