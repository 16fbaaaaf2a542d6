// The classic reader's text box in the running application, read and driven
// through the inspector and xdotool: what it shows, a wait for it to hold
// still, and a run of real wheel notches with its frame gaps. Shared by the
// real-window check and the real-window scroll benchmark.
import { execFileSync } from 'node:child_process';
import { START_DRAWN, until as waitUntil } from './inspector.mjs';
import { offsetAtRest } from '../at-rest.mjs';
import { FRAMES_START, FRAMES_STOP } from '../frame-gaps.mjs';

export const xdotool = (...args) => execFileSync('xdotool', args.map(String));

// Evaluates until the page answers something other than null or false.
export const until = (page, expression, what, timeoutMs) => waitUntil(() => page.evaluate(expression), what, timeoutMs);

/**
 * Sizes the application's window (under bare Xvfb, its inner size) and
 * waits until the page has the new size.
 */
export async function resizeWindow(page, width, height) {
  const [win] = execFileSync('xdotool', ['search', '--onlyvisible', '--class', 'quirevale']).toString().trim().split('\n');
  xdotool('windowsize', win, width, height);
  await until(page, `innerWidth === ${width} && innerHeight === ${height}`, `the window at ${width} × ${height}`, 10000);
}

// Page-side: the box (the reader's text box unless named) at rest for ten
// frames; answers its offset.
export const restOf = (selector) => offsetAtRest('box.scrollTop', `const box = document.querySelector(${JSON.stringify(selector)});`);
export const REST = restOf('#reader-page');

// Page-side: the first and last word wholly in the box, where it is, and
// whether the drawn paragraphs follow each other without overlapping.
export const viewOf = (selector) => `(() => {
  const box = document.querySelector(${JSON.stringify(selector)});
  const { top, bottom, left, width } = box.getBoundingClientRect();
  const shown = [...box.querySelectorAll('.w')].filter((w) => {
    const r = w.getBoundingClientRect();
    return r.top >= top - 0.5 && r.bottom <= bottom + 0.5;
  });
  const paras = [...box.querySelectorAll('.reader-para')].map((p) => p.getBoundingClientRect());
  return {
    first: Number(shown[0]?.dataset.i ?? -1), last: Number(shown.at(-1)?.dataset.i ?? -1),
    firstTop: shown.length > 0 ? shown[0].getBoundingClientRect().top - top : 0,
    y: box.scrollTop, height: box.clientHeight, x: Math.round(left + width / 2), middle: Math.round((top + bottom) / 2),
    apart: paras.every((r, i) => i === 0 || r.top >= paras[i - 1].bottom - 0.5),
  };
})()`;
export const VIEW = viewOf('#reader-page');

// Page-side: the Read button of the first library row, in view; answers its
// centre. Not before the start has drawn all above the table: the header
// grows by the library path, and a click aimed before it would land above.
export const READ_BUTTON = `(() => {
  if (!${START_DRAWN}) return null;
  const b = document.querySelector('#rows .read-btn');
  if (!b) return null;
  b.scrollIntoView({ block: 'center' });
  const r = b.getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
})()`;

// Sends `paragraphs` (arrays of words) to the page as window.__static, in
// pieces: the inspector stalls on a message of half a megabyte.
async function sendParagraphs(page, paragraphs) {
  await page.evaluate('(window.__static = [], true)');
  for (let i = 0; i < paragraphs.length; ) {
    const piece = [];
    for (let size = 0; i < paragraphs.length && size < 20000; i += 1) {
      piece.push(paragraphs[i]);
      size += paragraphs[i].join(' ').length;
    }
    await page.evaluate(`(window.__static.push(...${JSON.stringify(piece)}), true)`);
  }
}

// Page-side: a copy of the text box without its handlers holding the spans
// of window.__static all at once, numbered from `first`.
const staticCopy = (first) => `(() => {
  const box = document.querySelector('#reader-page');
  const copy = box.cloneNode(false);
  let i = ${first};
  for (const words of window.__static) {
    const para = document.createElement('p');
    para.className = 'reader-para';
    for (const word of words) {
      const span = document.createElement('span');
      span.className = 'w';
      span.dataset.i = String(i++);
      span.textContent = word;
      para.append(span, ' ');
    }
    copy.append(para);
  }
  delete window.__static;
  return copy;
})()`;

/**
 * Swaps the text box for a copy without its handlers holding the spans of
 * `paragraphs` (arrays of words) all at once: the static page a scroll of
 * the reader is measured against.
 */
export async function makeStatic(page, paragraphs) {
  await sendParagraphs(page, paragraphs);
  await page.evaluate(`(() => {
    const copy = ${staticCopy(0)};
    document.querySelector('#reader-page').replaceWith(copy);
    copy.focus();
    return true;
  })()`);
}

/**
 * Puts such a copy (id "static-page") over the reader's text box, holding
 * `paragraphs` whose first word is the chapter's word `first`, scrolled to
 * show what the box shows. Only one of the two is visible at a time (both
 * stay laid out and keep their offsets): `showBox(page, selector)` picks it.
 */
export async function addStaticOver(page, paragraphs, first) {
  await sendParagraphs(page, paragraphs);
  const view = await page.evaluate(VIEW);
  await page.evaluate(`(() => {
    const box = document.querySelector('#reader-page');
    const copy = ${staticCopy(first)};
    copy.id = 'static-page';
    const r = box.getBoundingClientRect();
    Object.assign(copy.style, {
      position: 'fixed', left: r.left + 'px', top: r.top + 'px', width: r.width + 'px', height: r.height + 'px',
      margin: '0', visibility: 'hidden',
    });
    box.after(copy);
    const word = copy.querySelector('[data-i="${view.first}"]');
    if (!word) throw new Error('the static page does not hold word ${view.first}');
    copy.scrollTop = word.getBoundingClientRect().top - copy.getBoundingClientRect().top - ${view.firstTop};
    return true;
  })()`);
}

export const showBox = (page, selector) => page.evaluate(`(() => {
  const reader = document.querySelector('#reader-page');
  const copy = document.querySelector('#static-page');
  reader.style.visibility = ${JSON.stringify(selector)} === '#reader-page' ? '' : 'hidden';
  copy.style.visibility = ${JSON.stringify(selector)} === '#static-page' ? '' : 'hidden';
  return true;
})()`);

export const p95 = (v) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.floor(v.length * 0.95))];

/** Real wheel notches over the box's middle; answers the distance, the frame gaps and the views. */
export async function wheelRun(page, notches, selector = '#reader-page') {
  const before = await page.evaluate(viewOf(selector));
  xdotool('mousemove', before.x, before.middle);
  await page.evaluate(FRAMES_START);
  xdotool('click', '--repeat', notches, '--delay', 15, 5);
  await page.evaluate(restOf(selector));
  const frames = await page.evaluate(FRAMES_STOP);
  const after = await page.evaluate(viewOf(selector));
  return { moved: after.y - before.y, frames, p95: p95(frames), slow: frames.filter((f) => f > 50).length, before, after };
}
