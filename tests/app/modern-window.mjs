// The modern page in the real application window (WebKitGTK under Xvfb),
// for the tests and benches that open books in it: the application started
// in a home of its own with WebKit's remote inspector, the modern library
// shown, a cover clicked for real with the time until the reader is on the
// screen (not only in the page), and the web process's memory read from
// /proc. Every wait is on a page condition or a painted frame, bounded.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { openModernPage, pageUntil, spawnInspected } from './inspector.mjs';
import { endApp, homeEnv, startDisplay } from '../xvfb-app.mjs';

/** The author folder of the books putBook writes. */
export const AUTHOR = 'Window Author';

/** Writes a library book `title` of `text` into `home`'s library. */
export function putBook(home, title, text) {
  const dir = path.join(home, 'Quirevale Library', AUTHOR, title);
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, 'book.txt'), text);
  writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify({ title, author: AUTHOR, status: 'backed-up' }));
}

// Watches the screen from a real click on: the click goes through XTEST, and
// from then on rows spread over the screen are read back on every pass, so
// each pass is one look at what the X server shows. Once told the page has
// drawn the reader, it waits until the rows stay put for 400 ms and takes
// that as the reader's look. Answers, in ms from the click: `shown`, the
// first look in which the shelf is gone (half the rows changed) and stays
// gone, with how many rows are already the reader's final ones;
// `settled`, when the screen first showed the final look (most rows: a
// caret or a late link may differ); and `changed`, the first look with any
// pixel of the rows changed (a line of text on the status bar).
const WATCH = String.raw`
import sys, time, json, select
from Xlib import X, display
from Xlib.ext import xtest
d = display.Display()
s = d.screen()
root = s.root
W, H = s.width_in_pixels, s.height_in_pixels
ROWS = [int(H * (i + 0.5) / 40) for i in range(40)]
STEP = 16  # bytes: every fourth pixel
def look():
    return tuple(root.get_image(0, y, W, 1, X.ZPixmap, 0xffffffff).data for y in ROWS)
# A row differs when more than 5 % of its sampled pixels differ by more than
# 24 in a channel: a blur or gradient drawn again is the same row.
def row_differs(a, b):
    if a == b:
        return False
    n = bad = 0
    for i in range(0, min(len(a), len(b)) - 3, STEP):
        n += 1
        if abs(a[i] - b[i]) > 24 or abs(a[i + 1] - b[i + 1]) > 24 or abs(a[i + 2] - b[i + 2]) > 24:
            bad += 1
    return bad * 20 > n
def differing(x, y):
    return sum(1 for a, b in zip(x, y) if row_differs(a, b))
def ready():
    return select.select([sys.stdin], [], [], 0)[0]
print('ready', flush=True)
for line in sys.stdin:
    x, y = (int(v) for v in line.split()[1:3])
    xtest.fake_input(d, X.MotionNotify, x=x, y=y)
    d.sync()
    before = look()
    t0 = time.monotonic()
    xtest.fake_input(d, X.ButtonPress, 1)
    xtest.fake_input(d, X.ButtonRelease, 1)
    d.sync()
    looks = []
    told = None
    while True:
        now = time.monotonic()
        seen = look()
        if not looks or seen != looks[-1][1]:
            looks.append((now, seen))
        if told is None and ready():
            sys.stdin.readline()
            told = now
        if told is not None and now - looks[-1][0] >= 0.4:
            break
        if now - t0 > 120:
            break
    final = looks[-1][1]
    gone = [differing(seen, before) * 2 >= len(ROWS) for _, seen in looks]
    i = len(looks)
    while i > 0 and gone[i - 1]:
        i -= 1
    shown = looks[min(i, len(looks) - 1)]
    settled = next(t for t, seen in looks if differing(seen, final) <= 3)
    changed = next((t for t, seen in looks if seen != before), None)
    print(json.dumps({
        'shown': (shown[0] - t0) * 1000, 'shownRows': len(ROWS) - differing(shown[1], final),
        'changed': None if changed is None else (changed - t0) * 1000,
        'rows': len(ROWS), 'settled': (settled - t0) * 1000, 'looks': len(looks),
    }), flush=True)
`;

/** VmRSS and VmHWM of a process in KiB, from its status file. */
function memoryOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? NaN);
  return { rss: kib('VmRSS'), peak: kib('VmHWM') };
}

// The WebKit web processes among the descendants of `pid`.
function webProcesses(pid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const ppid = Number(stat.slice(close + 2).split(' ')[1]);
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push({ pid: Number(name), comm });
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const walk = (p) => {
    for (const c of children.get(p) ?? []) {
      if (c.comm.startsWith('WebKitWebProces')) found.push(c.pid);
      walk(c.pid);
    }
  };
  walk(pid);
  return found;
}

/**
 * Starts `app` on its own display with `home`, shows the modern library and
 * waits for the cover of `title` (the book the operations below open, unless
 * told another). Answers the operations below.
 */
export async function startModernWindow(app, home, title) {
  const xvfb = await startDisplay();
  const { display } = xvfb;
  const { child, port } = await spawnInspected(app, { ...homeEnv(home), DISPLAY: display });
  const watch = spawn('/usr/bin/python3', ['-c', WATCH], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = [];
  let waiting = null;
  let pending = '';
  watch.stdout.on('data', (d) => {
    pending += d;
    for (let at = pending.indexOf('\n'); at >= 0; at = pending.indexOf('\n')) {
      lines.push(pending.slice(0, at));
      pending = pending.slice(at + 1);
    }
    if (lines.length > 0 && waiting) waiting();
  });
  const nextLine = () => new Promise((resolve, reject) => {
    const take = () => {
      waiting = null;
      resolve(lines.shift());
    };
    if (lines.length > 0) take();
    else {
      waiting = take;
      watch.once('exit', () => reject(new Error('the screen watcher ended')));
    }
  });
  let page;
  const stop = async () => {
    page?.close();
    watch.stdin.end();
    await endApp(child, xvfb);
  };
  try {
    if ((await nextLine()) !== 'ready') throw new Error('the screen watcher did not start');
    page = await openModernPage(child, port);
  } catch (error) {
    await stop();
    throw error;
  }
  const cover = `.book-cover[aria-label=${JSON.stringify(`Read ${title}`)}]`;
  const centre = (selector) => page.evaluate(`(() => {
    const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  })()`);
  const shelf = () => page.evaluate(pageUntil(`() => document.querySelector(${JSON.stringify(cover)})`, 'the modern library with the book', 120000));
  await shelf();

  return {
    page,
    display,
    /** The web process's {rss, peak} in KiB (the largest, should WebKit run more than one). */
    webMemory() {
      const all = webProcesses(child.pid).map(memoryOf);
      if (all.length === 0) throw new Error('no web process');
      return all.reduce((a, b) => (b.rss > a.rss ? b : a));
    },
    /**
     * Collects the page's garbage, then answers the web process's memory once
     * it has stopped falling (WebKit hands freed pages back to the system a
     * while after a collection): no fall of more than 1 MiB for a second,
     * looked at every 100 ms, for at most 15 s.
     */
    async settledMemory() {
      await page.collectGarbage();
      const started = Date.now();
      let low = this.webMemory();
      let since = Date.now();
      while (Date.now() - since < 1000 && Date.now() - started < 15000) {
        await new Promise((r) => setTimeout(r, 100));
        const now = this.webMemory();
        if (now.rss < low.rss - 1024) since = Date.now();
        if (now.rss < low.rss) low = now;
      }
      return low;
    },
    /**
     * Clicks the cover for real; resolves once `word` (a selector) is in the
     * page and the screen shows the reader: {page, screen, settled} in ms from
     * the click, and how many of the watched rows the first reader look shares
     * with the settled one ({rows, of}). With `refused`, a book the reader
     * refuses: resolves once its error is in the page, with {page, changed,
     * error}, `changed` being when the screen first changed (null if the
     * watched rows never did).
     */
    async openBook(word = '#app .reader-tok', book = title, { refused = false } = {}) {
      const cover = `.book-cover[aria-label=${JSON.stringify(`Read ${book}`)}]`;
      await page.evaluate(`(() => {
        const mark = (window.__open = {});
        addEventListener('mousedown', () => {
          const t0 = performance.now();
          const look = () => {
            if (document.querySelector(${JSON.stringify(`${word}, #app-message.is-error`)})) mark.page = performance.now() - t0;
            else requestAnimationFrame(look);
          };
          look();
        }, { once: true, capture: true });
        return true;
      })()`);
      const { x, y } = await centre(cover);
      watch.stdin.write(`click ${x} ${y}\n`);
      const drawn = await page.evaluate(pageUntil('() => window.__open.page !== undefined && window.__open.page', 'the reader drawn', 120000));
      const failed = await page.evaluate(`document.querySelector('#app-message.is-error')?.textContent ?? null`);
      watch.stdin.write('drawn\n');
      const seen = JSON.parse(await nextLine());
      if (refused) {
        if (!failed) throw new Error('the reader opened a book it should refuse');
        return { page: drawn, changed: seen.changed, error: failed };
      }
      if (failed) throw new Error(failed);
      return { page: drawn, screen: seen.shown, settled: seen.settled, rows: seen.shownRows, of: seen.rows };
    },
    /**
     * The open's floor, in the same page: both answers for the book asked at
     * once, then its model built ({answers, build} in ms). The model is let
     * go at once.
     */
    async baseline(book = title) {
      return page.evaluate(`(async () => {
        const { createBookFromText } = await import('/reader-core.mjs');
        const invoke = window.__QUIREVALE__.core.invoke;
        const args = { authorDir: ${JSON.stringify(AUTHOR)}, titleDir: ${JSON.stringify(book)} };
        const started = performance.now();
        const [text] = await Promise.all([invoke('read_book_text', args), invoke('get_book_chapters', args)]);
        const answered = performance.now();
        const model = createBookFromText({ id: text.id, title: text.title, author: text.author, text: text.text, revision: text.revision });
        return { answers: answered - started, build: performance.now() - answered, tokens: model.tokens.length };
      })()`);
    },
    /** Back to the library by the reader's own back button, clicked for real. */
    async back() {
      const { x, y } = await centre('#app .reader-back');
      execFileSync('xdotool', ['mousemove', x, y, 'click', 1], { env: { ...process.env, DISPLAY: display } });
      await shelf();
    },
    stop,
  };
}
