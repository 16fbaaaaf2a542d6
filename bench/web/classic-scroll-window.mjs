// The real-window half of classic-scroll.bench.mjs: the application itself
// (WebKitGTK) on HOME, its first library book opened with a real click, then
// wheel runs of real notches through xdotool, first in the reader, then in
// the static page that holds the paragraphs of STATIC_JSON (arrays of words).
// Prints one JSON line: { reader: [runs], static: [runs] }.
// Run inside a virtual display:
//   node --experimental-websocket classic-scroll-window.mjs APP HOME STATIC_JSON RUNS NOTCHES
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { connectInspector, freePort, startPageLoaded } from '../../tests/app/inspector.mjs';
import { READ_BUTTON, REST, makeStatic, until, wheelRun, xdotool } from '../../tests/app/window-scroll.mjs';
import { homeEnv } from '../../tests/xvfb-app.mjs';

const [app, home, staticJson, runs = '3', notches = '200'] = process.argv.slice(2);
const port = await freePort();
const child = spawn(app, [], { env: { ...homeEnv(home), WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` }, stdio: ['ignore', 'ignore', 'pipe'] });
let page;
try {
  await startPageLoaded(child, 120000);
  page = await connectInspector(port);
  const read = await until(page, READ_BUTTON, 'the library');
  xdotool('mousemove', read.x, read.y, 'click', 1);
  await until(page, "document.querySelector('#reader-page .w.current') !== null", 'the opened book', 120000);
  await page.evaluate(REST);
  const result = { reader: [], static: [] };
  const run = async (into) => {
    const r = await wheelRun(page, Number(notches));
    into.push({ moved: r.moved, frames: r.frames.length, p95: r.p95, slow: r.slow, apart: r.after.apart });
    // Back up, so every run covers text of the same kind.
    xdotool('click', '--repeat', notches, '--delay', 15, 4);
    await page.evaluate(REST);
  };
  for (let i = 0; i < Number(runs); i += 1) await run(result.reader);
  await makeStatic(page, JSON.parse(readFileSync(staticJson, 'utf8')));
  await page.evaluate(REST);
  for (let i = 0; i < Number(runs); i += 1) await run(result.static);
  console.log(JSON.stringify(result));
} finally {
  page?.close();
  const ended = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await ended;
}
