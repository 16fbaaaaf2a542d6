// The real-window half of classic-library.bench.mjs: the application itself
// (WebKitGTK) on HOME, its library table against a static table holding a
// row for every book at once, the two shown in turn in the same window:
//  - NOTCHES real wheel notches (xdotool), one each 30 ms, from a row deep
//    in the table: the distance and the frame gaps;
//  - ten Page Down presses 0.1 s apart, and one press alone: the distances.
// Prints one JSON line: { table: [runs], static: [runs] }.
// Run inside a virtual display:
//   node --experimental-websocket classic-library-window.mjs APP HOME RUNS NOTCHES
import { spawn } from 'node:child_process';
import { connectInspector, freePort, startPageLoaded } from '../../tests/app/inspector.mjs';
import { PAGE_REST, addStaticTable, pageDowns, showTable } from '../../tests/app/library-window.mjs';
import { FRAMES_START, FRAMES_STOP, p95, until, xdotool } from '../../tests/app/window-scroll.mjs';
import { homeEnv } from '../../tests/xvfb-app.mjs';

const [app, home, runs = '3', notches = '40'] = process.argv.slice(2);
const PRESSES = 10;
const DEEP_PX = 14000;

async function wheel(page, kind) {
  const y0 = await showTable(page, kind, DEEP_PX);
  xdotool('mousemove', 640, 500);
  await page.evaluate(FRAMES_START);
  xdotool('click', '--repeat', notches, '--delay', 30, 5);
  const y1 = await page.evaluate(PAGE_REST);
  const frames = await page.evaluate(FRAMES_STOP);
  return { moved: y1 - y0, frames: frames.length, p95: p95(frames), worst: Math.max(...frames), slow: frames.filter((f) => f > 50).length };
}

async function keys(page, kind, count) {
  await showTable(page, kind, DEEP_PX);
  return pageDowns(page, count);
}

const port = await freePort();
const child = spawn(app, [], { env: { ...homeEnv(home), WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` }, stdio: ['ignore', 'ignore', 'pipe'] });
let page;
try {
  await startPageLoaded(child, 120000);
  page = await connectInspector(port);
  await until(page, "document.querySelector('#rows .title') !== null", 'the library', 120000);
  await addStaticTable(page);
  // The pointer over the window: without a window manager the focus follows it.
  xdotool('mousemove', 640, 500);
  const result = { table: [], static: [] };
  for (let i = 0; i < Number(runs); i += 1) {
    // ABBA: neither kind always goes first.
    for (const kind of i % 2 === 0 ? ['table', 'static'] : ['static', 'table']) {
      const w = await wheel(page, kind);
      result[kind].push({ ...w, pageDown: await keys(page, kind, 1), quick: await keys(page, kind, PRESSES) });
    }
  }
  console.log(JSON.stringify(result));
} finally {
  page?.close();
  const ended = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await ended;
}
