// The modern page's shelf of 10,000 books in the real application window
// (WebKitGTK under Xvfb), driven by real keys, wheel notches and clicks
// through xdotool, read back through WebKit's remote inspector:
//   - right after typing in the search, every wheel notch moves the shelf its
//     full step (a notch measured on the same shelf untouched);
//   - a cover pointed at and clicked at once leaves no tooltip over the
//     reader it opens (the tooltip's delay runs out after the click), also
//     with the desktop's text scaled by 1.5; a resting pointer still brings
//     a cover's tooltip;
//   - a book whose title is 300,000 characters of real text has a card as
//     big as another's, its title and author in a few cut lines.
// Every wait is on a page or display condition, bounded; nothing sleeps.
//   node --experimental-websocket tests/app/modern-shelf-window.mjs APP_BINARY [SHOTS_DIR]
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';

import { pageUntil, until, withModernPage } from './inspector.mjs';
import { homeEnv, removeHome } from '../xvfb-app.mjs';
import { SHELF_REST } from '../at-rest.mjs';
import { writeLargeLibrary } from '../browser/view-bench.mjs';
import { put } from '../library-fixtures.mjs';
import { realText } from '../../bench/web/real-text.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const [app, shots = ''] = process.argv.slice(2);
const BOOKS = Number(process.env.SHELF_BOOKS ?? 10000);
const TRIES = Number(process.env.SHELF_TRIES ?? 5);

const home = mkdtempSync(path.join(tmpdir(), 'qv-shelf-window-'));
writeLargeLibrary(home, BOOKS);

// Points on the screen (the window sits at 0,0): with the desktop's text
// scaled, WebKit zooms the page by as much, so CSS pixels are scaled by the
// window's width over the page's.
const ZOOM = 'outerWidth / innerWidth';
// A point over the visible part of the shelf, between the cards' controls.
const BAY_POINT = `(() => {
  const r = document.querySelector('.shelf-bay').getBoundingClientRect();
  const top = Math.max(0, r.top), bottom = Math.min(innerHeight, r.bottom);
  const z = ${ZOOM};
  return { x: Math.round((r.left + r.width / 2) * z), y: Math.round(((top + bottom) / 2) * z) };
})()`;
const centre = (selector) => `(() => {
  const e = document.querySelector(${JSON.stringify(selector)});
  const r = e.getBoundingClientRect();
  const z = ${ZOOM};
  return { x: Math.round((r.left + r.width / 2) * z), y: Math.round((r.top + r.height / 3) * z) };
})()`;

async function withApp(env, run, appHome = home) {
  await withModernPage(app, { ...homeEnv(appHome), ...env }, async ({ page, display, xdo }) => {
    const tooltips = () => execFileSync(path.join(here, 'x-tooltips.py'), { env: { ...process.env, DISPLAY: display } })
      .toString().split('\n').filter(Boolean);
    const shot = (name) => {
      if (shots) execFileSync('import', ['-window', 'root', '-display', display, path.join(shots, `${name}.png`)]);
    };
    const library = async () => {
      // Seven cards drawn, or the whole of a smaller shelf.
      await page.evaluate(pageUntil(`() => {
        const cards = document.querySelectorAll('.book-object');
        return cards.length > 0 && cards.length >= Math.min(7, Number(cards[0].getAttribute('aria-setsize')));
      }`, 'the shelf', 120000));
      await page.evaluate(SHELF_REST);
    };
    await library();
    await run({ page, xdo, tooltips, shot, library });
  });
}

// Two notches over a shelf that was just drawn again: from the top, by the
// route's button; answers the distance.
async function notches({ page, xdo, library }, typed) {
  xdo('mousemove', 10, 10);
  const { x, y } = await page.evaluate(centre('.app-header [data-route="library"]'));
  xdo('mousemove', x, y, 'click', 1);
  await library();
  const search = await page.evaluate(centre('.library-search'));
  xdo('mousemove', search.x, search.y, 'click', 1);
  await page.evaluate(pageUntil(`() => document.activeElement?.classList.contains('library-search')`, 'the search focused'));
  const over = await page.evaluate(BAY_POINT);
  const start = await page.evaluate(SHELF_REST);
  xdo('mousemove', over.x, over.y);
  // The notches follow the last key at once.
  if (typed) xdo('type', '--delay', 40, typed);
  xdo('click', '--repeat', 2, '--delay', 20, 5);
  if (typed) {
    await page.evaluate(pageUntil(`() => document.querySelector('.library-search').value === ${JSON.stringify(typed)}`, 'the search typed', 20000))
      .catch(async (error) => { console.log(await page.evaluate(`document.querySelector('.library-search').value`)); throw error; });
  }
  return (await page.evaluate(SHELF_REST)) - start;
}

try {
  if (shots) mkdirSync(shots, { recursive: true });
  await withApp({}, async (ctx) => {
    const step = await notches(ctx, '');
    console.log(`# two notches over the shelf untouched: ${step} px`);
    assert.ok(step > 0, 'the wheel scrolls the shelf');
    const moved = [];
    for (let i = 0; i < TRIES; i += 1) moved.push(await notches(ctx, 'author 0'));
    console.log(`# two notches right after typing "author 0": ${moved.join(', ')} px`);
    assert.deepEqual(moved, moved.map(() => step), 'every notch after typing moves its full step');
  });
  for (const env of [{}, { GDK_DPI_SCALE: '1.5' }]) {
    await withApp(env, async ({ page, xdo, tooltips, shot }) => {
      const name = env.GDK_DPI_SCALE ? 'text scaled by 1.5' : 'default text';
      for (let i = 0; i < 3; i += 1) {
        const cover = `.shelf .book-object:nth-child(${2 + i}) .book-cover`;
        const tip = await page.evaluate(`document.querySelector(${JSON.stringify(cover)}).title`);
        const { x, y } = await page.evaluate(centre(cover));
        // Pointed at and clicked at once, before the tooltip's delay is over.
        xdo('mousemove', x - 4, y, 'mousemove', x, y, 'click', 1);
        await page.evaluate(pageUntil(`() => document.querySelector('#app .reader-tok')`, 'the reader drawn', 60000))
          .catch((error) => {
            shot(`no-reader-${i}-${env.GDK_DPI_SCALE ?? 1}`);
            throw error;
          });
        const seen = [];
        const t0 = Date.now();
        // A tooltip comes, if it comes, within GTK's delay after the last motion.
        await until(() => {
          const now = tooltips();
          if (now.length) seen.push(`${Date.now() - t0} ms: ${now}`);
          return Date.now() - t0 > 2000;
        }, 'the watch', 5000);
        if (seen.length) shot(`tooltip-left-${i}-${env.GDK_DPI_SCALE ?? 1}`);
        console.log(`# ${name}: "${tip}" clicked, tooltips over the reader: ${seen.length ? seen.join('; ') : 'none'}`);
        assert.deepEqual(seen, [], `no tooltip over the reader (${name})`);
        const back = await page.evaluate(centre('.app-header [data-route="library"]'));
        xdo('mousemove', back.x, back.y, 'click', 1);
        await page.evaluate(pageUntil(`() => document.querySelectorAll('.book-object').length > 6`, 'the shelf again'));
      }
      // A pointer that rests on a cover still brings its tooltip.
      const { x, y } = await page.evaluate(centre('.shelf .book-object:nth-child(1) .book-cover'));
      xdo('mousemove', x - 4, y, 'mousemove', x, y);
      await until(() => tooltips().length > 0, `a cover's tooltip on a resting pointer (${name})`, 20000);
      shot(`tooltip-rest-${env.GDK_DPI_SCALE ?? 1}`);
    });
  }
  // A title of a whole chapter among a few ordinary books.
  const longHome = mkdtempSync(path.join(tmpdir(), 'qv-shelf-long-'));
  try {
    const library = path.join(longHome, 'Quirevale Library');
    const long = realText('licences', 400000).slice(0, 300000);
    for (const [dir, title, author] of [['A/One', 'One', 'Ann'], ['B/Two', 'Two', 'Bea'], ['L/Long', long, `Long ${long.slice(0, 3000)}`]]) {
      put(library, `${dir}/book.txt`, 'Words.\n');
      put(library, `${dir}/manifest.json`, JSON.stringify({ title, author, status: 'backed-up' }));
    }
    await withApp({}, async ({ page, shot }) => {
      const cards = await page.evaluate(`[...document.querySelectorAll('.shelf .book-object')].map((card) => {
        const box = (s) => card.querySelector(s).getBoundingClientRect();
        const lines = (s) => Math.round(box(s).height / parseFloat(getComputedStyle(card.querySelector(s)).lineHeight));
        return { tip: card.querySelector('.book-cover').title.length, face: [Math.round(box('.book-face').width), Math.round(box('.book-face').height)],
          lines: [lines('.cover-title'), lines('.cover-author')], inside: box('.cover-title').bottom <= box('.book-cover').bottom };
      })`);
      shot('long-title');
      console.log(`# a 300,000-character title: ${JSON.stringify(cards)}`);
      const longCard = cards.find((c) => c.tip > 300000);
      assert.ok(longCard, 'the long book has its card, with its whole title as tooltip');
      assert.deepEqual(longCard.face, cards.find((c) => c !== longCard).face, 'its cover is as big as another');
      assert.ok(longCard.lines[0] <= 5 && longCard.lines[1] <= 2 && longCard.inside, 'its title and author in a few lines on the cover');
    }, longHome);
  } finally {
    removeHome(longHome);
  }
} finally {
  removeHome(home);
}
