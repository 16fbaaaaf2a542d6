// The real-window half of classic-library.bench.mjs: the application itself
// (WebKitGTK) on HOME, its library table against a static table holding a
// row for every book at once, the two shown in turn in the same window:
//  - NOTCHES real wheel notches (xdotool), one each 30 ms, from a row deep
//    in the table: the distance and the frame gaps;
//  - ten Page Down presses 0.1 s apart, and one press alone: the distances;
//  - real keys (xdotool) into the search box and into a plain input added
//    beside it, one key to each in turn: from the press to the frame after
//    the one that drew its change, for queries matching every book, a few
//    books, and none or every book in turn.
// Prints one JSON line: { table: [runs], static: [runs], typing: { case: { from, keys, search, plain } } }.
// Run inside a virtual display:
//   node --experimental-websocket classic-library-window.mjs APP HOME RUNS NOTCHES [TYPING_ROUNDS]
import { PAGE_REST, addStaticTable, pageDowns, showTable } from '../../tests/app/library-window.mjs';
import { p95, xdotool } from '../../tests/app/window-scroll.mjs';
import { FRAMES_START, FRAMES_STOP } from '../../tests/frame-gaps.mjs';
import { pageUntil, startApp } from '../../tests/app/inspector.mjs';
import { homeEnv } from '../../tests/xvfb-app.mjs';

const [app, home, runs = '3', notches = '40', rounds = runs] = process.argv.slice(2);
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

// Each case: the query the boxes hold first, and the keys typed from it.
const TYPING = {
  every: { from: '', keys: ['b', 'o', 'o', 'k', 'BackSpace', 'BackSpace', 'BackSpace', 'BackSpace'] },
  few: { from: 'Book 0012', keys: ['3', 'BackSpace', '4', 'BackSpace', '5', 'BackSpace', '6', 'BackSpace'] },
  noneOrEvery: { from: '', keys: ['x', 'BackSpace', 'x', 'BackSpace', 'x', 'BackSpace', 'x', 'BackSpace'] },
};

// Page-side: the plain input beside the search box, and for both a note of
// each key: its keydown, the end of the page's input handlers, and the start
// of the frame after the one that drew it, in the page's clock and (`wall`)
// in the machine's. (WebKit's event.timeStamp is no earlier than the
// keydown handler: it does not tell when the key was pressed.)
const TYPING_START = `(() => {
  const plain = document.createElement('input');
  plain.id = 'plain';
  plain.autocomplete = 'off';
  document.querySelector('.controls').append(plain);
  window.__keys = { '#q': [], '#plain': [] };
  for (const sel of ['#q', '#plain']) {
    const box = document.querySelector(sel);
    box.addEventListener('keydown', () => {
      const keydown = performance.now();
      box.addEventListener('input', () => {
        const input = performance.now();
        requestAnimationFrame(() => requestAnimationFrame(() => {
          const shown = performance.now();
          window.__keys[sel].push({ keydown, input, shown, wall: performance.timeOrigin + shown });
        }));
      }, { once: true });
    });
  }
  return true;
})()`;

// Both boxes hold `text`, the table drawn for it, the page at its top.
const setQuery = (page, text) => page.evaluate(`(async () => {
  for (const sel of ['#q', '#plain']) {
    const box = document.querySelector(sel);
    box.value = ${JSON.stringify(text)};
    box.dispatchEvent(new Event('input'));
  }
  window.scrollTo(0, 0);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return true;
})()`);

// One real key into the box; answers its note, with `sent`: the machine's
// clock just before xdotool sends it.
async function typeKey(page, sel, key) {
  const n = await page.evaluate(`(() => {
    const box = document.querySelector('${sel}');
    box.focus();
    // A focus given by a script may select the whole text: the key goes at its end.
    box.setSelectionRange(box.value.length, box.value.length);
    return window.__keys['${sel}'].length;
  })()`);
  await page.evaluate('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))');
  const sent = performance.timeOrigin + performance.now();
  xdotool('key', key);
  await page.evaluate(pageUntil(`() => window.__keys['${sel}'].length > ${n}`, `the key ${key} in ${sel}`, 30000));
  return { sent, ...(await page.evaluate(`window.__keys['${sel}'][${n}]`)) };
}

async function typing(page, rounds) {
  await showTable(page, 'table', 0);
  await page.evaluate(TYPING_START);
  const out = {};
  for (const [name, c] of Object.entries(TYPING)) out[name] = { ...c, search: [], plain: [] };
  for (let i = 0; i < rounds; i += 1) {
    for (const [name, { from, keys: typed }] of Object.entries(TYPING)) {
      await setQuery(page, from);
      // ABBA by key: neither box always goes first.
      for (let k = 0; k < typed.length; k += 1) {
        for (const sel of (i + k) % 2 === 0 ? ['#q', '#plain'] : ['#plain', '#q']) {
          out[name][sel === '#q' ? 'search' : 'plain'].push(await typeKey(page, sel, typed[k]));
        }
      }
    }
  }
  await setQuery(page, '');
  return out;
}

const { connect, end } = await startApp(app, homeEnv(home));
let page;
try {
  page = await connect();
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
  result.typing = await typing(page, Number(rounds));
  console.log(JSON.stringify(result));
} finally {
  await end();
}
