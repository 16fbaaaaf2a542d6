// The modern reader's contents rail in the real application window
// (WebKitGTK under Xvfb), driven by real clicks and wheel notches through
// xdotool, read back through WebKit's remote inspector: a book made of the
// system's licence texts, reopened deep in it, shows its current link in the
// rail; the wheel scrolls the rail; a click on a deep link goes to that
// chapter. Prints the times from the cover click to the first word drawn and
// to the rail whole (its full scroll height, its view covered by links).
// Every wait is on a page condition, bounded; nothing sleeps.
//   node --experimental-websocket tests/app/modern-rail-window.mjs APP_BINARY [SHOTS_DIR]
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';

import { connectInspector, freePort, pageFinished, pageUntil as until, startPageLoaded } from './inspector.mjs';
import { endApp, homeEnv, removeHome, startDisplay } from '../xvfb-app.mjs';
import { realText } from '../../bench/web/real-text.mjs';

const [app, shots = ''] = process.argv.slice(2);
const TITLE = 'Licences';
const AUTHOR = 'Rail Author';

const home = mkdtempSync(path.join(tmpdir(), 'qv-rail-window-'));
const dir = path.join(home, 'Quirevale Library', AUTHOR, TITLE);
mkdirSync(dir, { recursive: true });
writeFileSync(path.join(dir, 'book.txt'), realText('licences', 8 << 20));
writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify({ title: TITLE, author: AUTHOR, status: 'backed-up' }));

// The centre of an element, in screen points (the window sits at 0,0).
const centre = (selector) => `(() => {
  const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
})()`;

// The rail's drawn links: titles, the current one, and whether the view is covered.
const RAIL = `(() => {
  const list = document.querySelector('#app .reader-contents-list');
  const view = list.getBoundingClientRect();
  const links = [...list.querySelectorAll('.reader-section-link')];
  const inView = (l) => { const r = l.getBoundingClientRect(); return r.top >= view.top - 0.5 && r.bottom <= view.bottom + 0.5; };
  return {
    drawn: links.length, top: list.scrollTop, scrollHeight: list.scrollHeight, clientHeight: list.clientHeight,
    current: links.filter((l) => l.getAttribute('aria-current') === 'location').map((l) => [l.title, inView(l)]),
    seen: links.filter(inView).map((l) => l.title),
  };
})()`;

let display;
const xdo = (...args) => execFileSync('xdotool', args.map(String), { env: { ...process.env, DISPLAY: display } });
const click = ({ x, y }) => xdo('mousemove', Math.round(x), Math.round(y), 'click', 1);
const shot = (name) => {
  if (shots) execFileSync('import', ['-window', 'root', '-display', display, path.join(shots, `${name}.png`)]);
};

const xvfb = await startDisplay();
display = xvfb.display;
const port = await freePort();
const child = spawn(app, [], {
  env: { ...homeEnv(home), DISPLAY: display, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
  stdio: ['ignore', 'ignore', 'pipe'],
  detached: true,
});
let page;
try {
  if (shots) mkdirSync(shots, { recursive: true });
  await startPageLoaded(child, 120000);
  page = await connectInspector(port);
  console.log('# the application is up');
  // A position deep in the book, saved as the app saves it, then the modern page.
  const words = await page.evaluate(`window.__QUIREVALE__.core.invoke('get_book_chapters', { authorDir: '${AUTHOR}', titleDir: '${TITLE}' })
    .then((c) => (c.ok ?? c)[0].paragraphs.reduce((n, p) => n + p.split(/\\s+/).filter(Boolean).length, 0))`);
  console.log(`# ${words} words`);
  await page.evaluate(`window.__QUIREVALE__.core.invoke('save_reading_state', ${JSON.stringify({
    authorDir: AUTHOR, titleDir: TITLE, chapter: 0, wordIndex: Math.floor(words * 0.8), mode: 'page', updatedAt: Date.now(), audioMs: 0,
  })})`);
  // An answer asked while the page goes never comes: nothing is asked until
  // the application says the modern page has loaded.
  const loaded = pageFinished(child, 'quirevale://localhost/reader-app.html', 120000);
  await page.navigate('quirevale://localhost/reader-app.html');
  await loaded;
  const cover = `.book-cover[aria-label="Read ${TITLE}"]`;
  await page.evaluate(until(`() => document.querySelector(${JSON.stringify(cover)})`, 'the modern library with the book', 120000));
  console.log('# the modern library shows the book');
  // Frame by frame from the real click: the first word, then the rail whole.
  await page.evaluate(`(() => {
    window.__rail = {};
    addEventListener('mousedown', () => {
      const t0 = performance.now();
      const r = window.__rail;
      const frame = () => {
        const list = document.querySelector('#app .reader-contents-list');
        if (r.word === undefined && document.querySelector('#app .reader-tok')) r.word = performance.now() - t0;
        const links = list ? list.querySelectorAll('.reader-section-link') : [];
        if (r.options === undefined && document.querySelector('#app .reader-toc option')) r.options = performance.now() - t0;
        if (r.links === undefined && links.length > 0) r.links = performance.now() - t0;
        if (links.length > 1) {
          const pitch = links[1].getBoundingClientRect().top - links[0].getBoundingClientRect().top;
          const height = links[0].getBoundingClientRect().height;
          const chapters = document.querySelectorAll('#app .reader-toc option').length;
          const view = list.getBoundingClientRect();
          const covered = links[0].getBoundingClientRect().top <= view.top && links[links.length - 1].getBoundingClientRect().bottom >= view.bottom;
          if (chapters > 0 && covered && list.scrollHeight >= (chapters - 1) * pitch + height - 1) {
            r.whole = performance.now() - t0;
            r.chapters = chapters;
            return;
          }
        }
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    }, { once: true, capture: true });
    return true;
  })()`);
  click(await page.evaluate(centre(cover)));
  const times = await page.evaluate(until(`() => window.__rail.whole !== undefined && window.__rail`, 'the rail whole', 120000));
  console.log(`# ${times.chapters} sections, after the click: first word ${times.word.toFixed(0)} ms, options ${times.options.toFixed(0)} ms, first links ${times.links.toFixed(0)} ms, rail whole ${times.whole.toFixed(0)} ms`);
  const opened = await page.evaluate(until(`() => { const r = ${RAIL}; return r.current.length > 0 && r; }`, 'the current link'));
  shot('rail-open');
  console.log(`# at open: ${opened.drawn} links drawn, current ${JSON.stringify(opened.current)}`);
  assert.ok(opened.current[0][1], 'the current link is in the rail\'s view at open');

  // Real wheel notches down the rail.
  const list = await page.evaluate(centre('#app .reader-contents-list'));
  xdo('mousemove', Math.round(list.x), Math.round(list.y));
  for (let i = 0; i < 10; i += 1) xdo('click', 5);
  const scrolled = await page.evaluate(until(`() => { const r = ${RAIL}; return r.top > ${opened.top} + 100 && r.seen.length > 0 && r; }`, 'the rail scrolled by the wheel'));
  console.log(`# wheel: rail from ${opened.top} to ${scrolled.top}, in view ${scrolled.seen[0]} .. ${scrolled.seen.at(-1)}`);

  // Deep in the list, then a real click on a link in view.
  await page.evaluate(`(() => { const l = document.querySelector('#app .reader-contents-list'); l.scrollTop = l.scrollHeight * 0.3; return true; })()`);
  const deep = await page.evaluate(until(`() => { const r = ${RAIL}; return r.seen.length > 2 && r.top > 0 && r; }`, 'a deep part of the rail drawn'));
  const target = deep.seen[1];
  const sel = `#app .reader-contents-list .reader-section-link[title=${JSON.stringify(target)}]`;
  click(await page.evaluate(centre(sel)));
  const after = await page.evaluate(until(`() => { const r = ${RAIL}; return r.current.some(([t]) => t === ${JSON.stringify(target)}) && r; }`, `the link "${target}" marked`));
  const toc = await page.evaluate(`(() => { const s = document.querySelector('#app .reader-toc'); return s.options[s.selectedIndex].textContent; })()`);
  shot('rail-clicked');
  console.log(`# clicked "${target}" (rail at ${deep.top} of ${deep.scrollHeight}): marked ${JSON.stringify(after.current)}, select on "${toc}"`);
  assert.ok(toc.endsWith(target), `the select stands on the clicked chapter: ${toc}`);

  // A click on the text box beside the text, then Page Down: the box scrolls.
  const blank = await page.evaluate(`(() => {
    const r = document.querySelector('#app .reader-body').getBoundingClientRect();
    return { x: r.right - 30, y: r.top + r.height / 2, top: document.querySelector('#app .reader-body').scrollTop };
  })()`);
  click(blank);
  xdo('key', 'Next');
  const paged = await page.evaluate(until(`() => { const t = document.querySelector('#app .reader-body').scrollTop; return t > ${blank.top} + 50 && t; }`, 'the text box scrolled by Page Down after a click beside the text'));
  console.log(`# Page Down after a click beside the text: the box from ${blank.top} to ${paged}`);
} finally {
  page?.close();
  await endApp(child, xvfb);
  removeHome(home);
}
