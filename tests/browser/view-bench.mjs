// A test page for one view at the test host's origin, and the small library
// the view tests read.
import { chmodSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { put, xhtml, zip } from '../library-fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

const BENCH_HTML = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>view bench</title>
<link rel="stylesheet" href="/narration-view.css"><link rel="stylesheet" href="/conversion-view.css">
<script type="module" src="/__bench/view-host.mjs"></script>
</head><body><main id="app"></main></body></html>`;

// Opens the bench page, with the test bridge; the views' own modules and
// style sheets come from the asset table.
export async function openBench(browser, host, { locale = 'en-US' } = {}) {
  const context = await browser.newContext({ locale });
  await context.addInitScript({ content: await readFile(path.join(here, 'bridge.js'), 'utf8') });
  const hostModule = await readFile(path.join(here, 'view-host.mjs'), 'utf8');
  await context.route(`${host.origin}/__bench/**`, (route) => {
    const { pathname } = new URL(route.request().url());
    if (pathname === '/__bench/page.html') return route.fulfill({ contentType: 'text/html', body: BENCH_HTML });
    return route.fulfill({ contentType: 'text/javascript', body: hostModule });
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(`${host.origin}/__bench/page.html`);
  await page.waitForFunction(() => window.viewHost);
  return { page, context, errors };
}

// One pixel PNG.
export const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

const manifest = (title, author, status) => JSON.stringify({ title, author, status });

/**
 * The library in HOME's default folder, sorted by title:
 * "Harbour Tales" (EPUB, two chapters, cover), "Plain Words" (TXT),
 * "Timed Words" (TXT with audio and a timing sidecar), "Voiced Words" (TXT
 * with audio, no sidecar). The first backed-up book is the third, "Timed Words".
 */
export function writeLibrary(home) {
  const library = path.join(home, 'Quirevale Library');
  put(library, 'Bea Writer/Harbour Tales/book.epub', zip([
    { name: 'mimetype', data: 'application/epub+zip' },
    { name: 'EPUB/ch2.xhtml', data: xhtml('<h1>The Storm</h1><p>Wind rose at dusk.</p><p>The boats came home.</p>') },
    { name: 'EPUB/ch1.xhtml', data: xhtml('<h1>The Harbour</h1><p>Morning fog lay on the water.</p>') },
  ]));
  put(library, 'Bea Writer/Harbour Tales/manifest.json', manifest('Harbour Tales', 'Bea Writer', ''));
  put(library, 'Bea Writer/Harbour Tales/cover.png', PNG);
  put(library, 'Ann Author/Plain Words/book.txt', 'First plain paragraph.\n\nSecond <b>plain</b> paragraph.\n');
  put(library, 'Ann Author/Plain Words/manifest.json', manifest('Plain Words', 'Ann Author', 'converting'));
  put(library, 'Ann Author/Timed Words/book.txt', 'Timed one.\n\nTimed two.\n');
  put(library, 'Ann Author/Timed Words/manifest.json', manifest('Timed Words', 'Ann Author', 'backed-up'));
  put(library, 'Ann Author/Timed Words/audiobook/book.m4b', Buffer.alloc(64, 1));
  put(library, 'Ann Author/Timed Words/audiobook/book.timing.json', '{"words":[]}');
  put(library, 'Ann Author/Voiced Words/book.txt', 'Voiced one.\n');
  put(library, 'Ann Author/Voiced Words/manifest.json', manifest('Voiced Words', 'Ann Author', 'backed-up'));
  put(library, 'Ann Author/Voiced Words/audiobook/chapter-1.mp3', Buffer.alloc(64, 2));
  return library;
}

// A stand-in for the core tool: waits until the test lets it finish, adds a
// book to the library, then prints its lines.
export function writeCoreTool(home, { lines = 16, exitCode = 0 } = {}) {
  const go = path.join(home, 'tool-go');
  const tool = put(home, 'bin/fake-core', `#!/bin/sh
i=0
while [ ! -e '${go}' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
mkdir -p "$3/Zed Author/Zebra Added"
printf 'Zebra\\n' > "$3/Zed Author/Zebra Added/book.txt"
printf '{"title":"Zebra Added","author":"Zed Author","status":"backed-up"}' > "$3/Zed Author/Zebra Added/manifest.json"
n=1
while [ $n -le ${lines} ]; do echo "line $n of $1 $2"; n=$((n+1)); done
exit ${exitCode}
`);
  chmodSync(tool, 0o755);
  put(home, '.config/com.quirevale.app/config.json', JSON.stringify({ corePath: tool }));
  return { release: () => writeFileSync(go, '') };
}

/**
 * The modern page with the test bridge, its library's first cards drawn.
 * With `watched`, every command the page sends passes through the test: kept
 * in `calls` as { cmd, args }, and answered by `answers[cmd](args)` in place of
 * the test host where that gives an answer (not undefined).
 */
export async function openModernPage(browser, host, {
  query = '', viewport = { width: 1280, height: 900 }, locale, watched = false, answers = {},
} = {}) {
  const context = await browser.newContext({ viewport, ...(locale ? { locale } : {}) });
  await context.addInitScript({ content: await readFile(path.join(here, 'bridge.js'), 'utf8') });
  const calls = [];
  if (watched) {
    await context.route('**/invoke', async (route) => {
      const { cmd, args } = JSON.parse(route.request().postData());
      calls.push({ cmd, args });
      const answer = await answers[cmd]?.(args);
      if (answer !== undefined) return route.fulfill({ contentType: 'application/json', body: JSON.stringify(answer) });
      return route.continue();
    });
  }
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(`${host.origin}/reader-app.html${query}`);
  await page.waitForSelector('.book-object');
  return { page, context, calls, errors };
}

// Peak resident memory (VmHWM, KiB) of each Chromium renderer this process
// started: pid to peak. A renderer's peak lasts as long as the renderer.
export async function rendererPeaks() {
  const { readdir } = await import('node:fs/promises');
  const read = (pid, file) => readFile(`/proc/${pid}/${file}`, 'utf8').catch(() => '');
  const parentOf = async (pid) => Number(/^PPid:\s+(\d+)/m.exec(await read(pid, 'status'))?.[1] ?? 0);
  const peaks = new Map();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    if (!(await read(name, 'cmdline')).includes('--type=renderer')) continue;
    let up = Number(name);
    for (let hops = 0; up > 1 && up !== process.pid && hops < 8; hops += 1) up = await parentOf(up);
    if (up !== process.pid) continue;
    const hwm = /^VmHWM:\s+(\d+)/m.exec(await read(name, 'status'));
    if (hwm) peaks.set(Number(name), Number(hwm[1]));
  }
  return peaks;
}

/**
 * A library of `count` books for the benchmarks, each a TXT with a manifest
 * and, unless `covers` is false, a cover; titles sort in folder order.
 */
export function writeLargeLibrary(home, count, { covers = true } = {}) {
  const library = path.join(home, 'Quirevale Library');
  const width = String(count).length;
  for (let i = 0; i < count; i += 1) {
    const n = String(i).padStart(width, '0');
    const author = `Author ${String(i % 997).padStart(3, '0')}`;
    const dir = `${author}/Book ${n}`;
    put(library, `${dir}/book.txt`, `Words of book ${n}.\n`);
    put(library, `${dir}/manifest.json`, manifest(`Book ${n} of the shelf`, author, i % 5 === 0 ? 'queued' : 'backed-up'));
    if (covers) put(library, `${dir}/cover.png`, PNG);
  }
  return library;
}
