// The reader view mounted on a real session in Chromium, with a scripted
// speech engine standing in for the device voice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { eventually, hostAndBrowser, openPage } from './harness.mjs';

const run = hostAndBrowser();

// A device-voice engine the test drives: it records utterances and lets the
// test fire their boundary and end events.
function fakeSpeech(voices) {
  const spoken = [];
  class Utterance {
    constructor(text) {
      this.text = text;
    }
  }
  const engine = {
    getVoices: () => voices,
    speak(u) {
      spoken.push(u);
    },
    cancel() {
      engine.cancels += 1;
    },
    cancels: 0,
    addEventListener() {},
    removeEventListener() {},
  };
  Object.defineProperty(window, 'speechSynthesis', { value: engine, configurable: true });
  Object.defineProperty(window, 'SpeechSynthesisUtterance', { value: Utterance, configurable: true });
  window.__speech = {
    spoken,
    engine,
    boundary: (charIndex, name = 'word', k = spoken.length - 1) => spoken[k].onboundary({ name, charIndex }),
    end: (k = spoken.length - 1) => spoken[k].onend({}),
  };
}

const VOICES = [{ name: 'Local English', lang: 'en-GB', voiceURI: 'local-en', localService: true }];

// 600 words: sentences of ten words, paragraphs of fifty.
function bookText() {
  const paras = [];
  for (let p = 0; p < 12; p += 1) {
    const words = [];
    for (let i = 0; i < 50; i += 1) {
      const n = p * 50 + i;
      words.push(`w${n}${i % 10 === 9 ? '.' : ''}`);
    }
    paras.push(words.join(' '));
  }
  return paras.join('\n\n');
}

// The view's sheets, in and applied before anything is mounted, as in the app.
async function addSheets(page) {
  await page.evaluate(() => Promise.all(
    ['app.css', 'reader.css', 'reader-refinements.css', 'typography.css', 'reader-composition.css'].map((href) => {
      const link = document.createElement('link');
      link.rel = 'stylesheet';
      link.href = href;
      document.head.append(link);
      return new Promise((done) => {
        link.onload = done;
        link.onerror = done;
      });
    }),
  ));
}

async function mount(page, { text = bookText(), typography, token, mode } = {}) {
  await addSheets(page);
  await page.evaluate(
    async ({ text, typography, token, mode }) => {
      if (typography !== undefined) localStorage.setItem('quirevale.reader.typography.v1', typography);
      const { createBookFromText, ReaderSession } = await import('/reader-core.mjs');
      const { mountReader } = await import('/reader-view.mjs');
      const book = createBookFromText({ id: 'test:book', title: 'Test Book', author: 'Tester', text });
      const session = new ReaderSession(book);
      if (token !== undefined) session.seek(token);
      if (mode !== undefined) session.setMode(mode);
      window.__changes = [];
      window.__session = session;
      window.__view = mountReader(document.getElementById('app'), {
        session,
        onChange: (snap) => window.__changes.push([snap.state.token, snap.state.mode]),
        onCover: () => {
          throw new Error('no art');
        },
      });
    },
    { text, typography, token, mode },
  );
}

async function readerPage({ voices = VOICES, viewport = { width: 1280, height: 800 } } = {}) {
  const context = await run.browser.newContext({ viewport });
  await context.addInitScript(fakeSpeech, voices);
  // A bare page of the host's origin, so the modules and sheets load from it.
  await context.route(`${run.host.origin}/reader-view-test.html`, (route) =>
    route.fulfill({ contentType: 'text/html', body: '<!doctype html><meta charset="utf-8"><main id="app"></main>' }));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(`${run.host.origin}/reader-view-test.html`);
  return { page, context, errors };
}

const token = (page) => page.evaluate(() => window.__session.state.token);

// The rail's drawn links as [title, aria-current, selected, whole in the rail's view].
const drawnLinks = (page) => page.evaluate(() => {
  const list = document.querySelector('#app .reader-contents-list');
  const view = list.getBoundingClientRect();
  return [...list.querySelectorAll('.reader-section-link')].map((link) => {
    const r = link.getBoundingClientRect();
    return [link.title, link.getAttribute('aria-current'), link.classList.contains('selected'),
      r.top >= view.top - 0.5 && r.bottom <= view.bottom + 0.5];
  });
});
const linkFor = (page, n) => page.locator(`#app .reader-contents-list .reader-section-link[title="Chapter ${n}"]`);
// Waits for the rail to draw the link of a title (chapter n's for a number);
// answers its [aria-current, selected, in view].
const drawnLink = (page, name) => eventually(async () => {
  const title = typeof name === 'number' ? `Chapter ${name}` : name;
  const link = (await drawnLinks(page)).find(([t]) => t === title);
  return link ? link.slice(1) : false;
});
const railTo = (page, top) => page.evaluate((top) => {
  document.querySelector('#app .reader-contents-list').scrollTop = top;
}, top);

test('the reading room is built with its passages, contents and controls', async () => {
  const { page, context, errors } = await readerPage();
  await mount(page);
  const root = page.locator('#app');
  assert.equal(await root.getAttribute('data-reader'), 'true');
  assert.equal(await root.getAttribute('data-mode'), 'page');
  assert.equal(await page.textContent('.reader-window-status'), 'Passage 1 of 3 · Paragraph 1 of 12');
  assert.equal(await page.locator('.reader-tok').count(), 250);
  assert.equal(await page.locator('.reader-para').count(), 5);
  assert.equal(await page.isDisabled('.reader-window-prev'), true);
  assert.equal(await page.getAttribute('.reader-book-cover', 'data-cover-state'), 'error');
  assert.equal(await page.getAttribute('.reader-book-cover', 'title'), 'Cover unavailable: no art');
  assert.equal(await page.getAttribute('.reader-book-cover', 'aria-label'), 'Cover of Test Book');
  // Paragraph outline: a rail of twelve links, once drawn; the first is selected.
  assert.deepEqual(await drawnLink(page, 'Paragraph 1'), ['location', true, true]);
  await railTo(page, 1e6);
  assert.deepEqual(await drawnLink(page, 'Paragraph 12'), [null, false, true]);
  assert.equal(await page.isHidden('.reader-play'), true);
  assert.equal(await page.isHidden('.reader-return-voice'), true);
  assert.equal(await page.textContent('.reader-seek-row .reader-out'), '1 / 600');

  // In Page the passage buttons move the position.
  await page.click('.reader-window-next');
  assert.equal(await token(page), 250);
  assert.equal(await page.textContent('.reader-window-status'), 'Passage 2 of 3 · Paragraph 6 of 12');
  assert.equal(await page.getAttribute('.reader-tok >> nth=0', 'data-i'), '250');
  assert.equal(await page.getAttribute('.reader-tok >> nth=0', 'tabindex'), '0');
  await page.click('.reader-window-next');
  assert.equal(await page.isDisabled('.reader-window-next'), true);

  // A token click moves there; a click while text is selected does not.
  await page.click('.reader-tok[data-i="512"]');
  assert.equal(await token(page), 512);
  await page.evaluate(() => {
    const range = document.createRange();
    range.selectNodeContents(document.querySelector('.reader-tok[data-i="520"]'));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  });
  await page.evaluate(() => document.querySelector('.reader-tok[data-i="530"]').click());
  assert.equal(await token(page), 512);
  await page.evaluate(() => getSelection().removeAllRanges());

  // Next sentence goes to the next sentence start; chapter buttons jump.
  await page.click('.reader-next');
  assert.equal(await token(page), 520);
  await page.click('.reader-chapter-prev');
  assert.equal(await token(page), 450);
  // onChange: once at mount, then only for token or mode changes.
  const changes = await page.evaluate(() => window.__changes);
  assert.deepEqual(changes[0], [0, 'page']);
  assert.deepEqual(changes.at(-1), [450, 'page']);
  await page.evaluate(() => window.__session.setWpm(400));
  assert.equal((await page.evaluate(() => window.__changes)).length, changes.length);
  assert.deepEqual(errors, []);
  await context.close();
});

test('Speed shows the focus phrase and runs the clock', async () => {
  const { page, context, errors } = await readerPage();
  await mount(page);
  await page.click('.reader-mode:text("Speed")');
  assert.equal(await page.getAttribute('#app', 'data-mode'), 'speed');
  assert.equal(await page.isVisible('.reader-focal'), true);
  assert.equal(await page.textContent('.reader-phrase'), 'w0 w1 w2');
  assert.equal(await page.textContent('.reader-focal-pos'), '1 of 600');
  assert.equal(await page.textContent('.reader-next'), 'Next phrase');
  assert.equal(await page.isVisible('.reader-speed'), true);
  assert.equal(await page.isHidden('.reader-follow'), true);
  await page.fill('.reader-speed input[type=range]', '700');
  assert.equal(await page.textContent('.reader-speed .reader-out'), '700 wpm');
  await page.click('.reader-play');
  assert.equal(await page.textContent('.reader-play'), 'Pause');
  await page.waitForFunction(() => window.__session.state.token >= 6);
  await page.click('.reader-play');
  assert.equal(await page.evaluate(() => window.__session.state.playing), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('Follow speaks parts and follows real boundaries; stale events are ignored', async () => {
  const { page, context, errors } = await readerPage();
  await mount(page);
  await page.click('.reader-mode:text("Follow")');
  assert.equal(await page.textContent('.reader-voice-status'), 'Device voice ready. No auto playback.');
  assert.equal(await page.locator('.reader-voice-sel option').allTextContents().then((t) => t.join('|')),
    'System default device voice|Local English — en-GB');
  await page.click('.reader-tok[data-i="10"]');
  await page.click('.reader-voice-row .reader-btn');
  const first = await page.evaluate(() => window.__speech.spoken[0].text);
  assert.ok(first.startsWith('w10 w11'));
  assert.equal(await page.textContent('.reader-voice-options summary'), 'Device voice · audio only');
  // A boundary on the blank between words changes nothing.
  await page.evaluate(() => window.__speech.boundary(3));
  assert.equal(await page.textContent('.reader-voice-options summary'), 'Device voice · audio only');
  await page.evaluate(() => window.__speech.boundary(4));
  assert.equal(await token(page), 11);
  assert.equal(await page.getAttribute('.reader-tok[data-i="11"]', 'class'), 'reader-tok is-active');
  assert.equal(await page.textContent('.reader-voice-options summary'), 'Device voice · word follow');
  assert.equal(await page.textContent('.reader-voice-status'), 'Device voice playing with real word positions.');

  // Browsing: Later text shows the next passage while the voice goes on.
  await page.click('.reader-window-next');
  assert.equal(await page.isVisible('.reader-return-voice'), true);
  assert.equal(await page.locator('.reader-tok.is-active').count(), 0);
  assert.equal(await page.getAttribute('.reader-tok >> nth=0', 'data-i'), '250');
  assert.equal(await page.evaluate(() => window.__session.state.playing), true);
  await page.click('.reader-return-voice');
  assert.equal(await page.getAttribute('.reader-tok >> nth=0', 'data-i'), '0');

  // A seek cancels; the cancelled utterance's late end does not move the position.
  await page.fill('.reader-seek', '100');
  await page.dispatchEvent('.reader-seek', 'change');
  assert.equal(await token(page), 100);
  await page.evaluate(() => window.__speech.end(0));
  assert.equal(await token(page), 100);
  assert.equal(await page.textContent('.reader-voice-row .reader-btn'), 'Start device voice');

  // An engine error stops with the message and keeps the position.
  await page.click('.reader-play');
  await page.evaluate(() => window.__speech.spoken.at(-1).onerror({ error: 'synthesis-failed' }));
  assert.equal(await page.textContent('.reader-voice-status'),
    'Device voice stopped with an error (synthesis-failed). Your reading position was preserved.');
  assert.equal(await token(page), 100);
  assert.deepEqual(errors, []);
  await context.close();
});

// A thousand chapters, headed "Chapter 1" on.
const outlineText = () => Array.from({ length: 1000 }, (_, p) => `Chapter ${p + 1}\n\nw${p}a w${p}b.`).join('\n\n');

test('a long outline comes after the first frame: the select whole at once, the rail a window of its links at once', async () => {
  const { page, context, errors } = await readerPage();
  await addSheets(page);
  // [options, links, the rail's view covered by drawn links] in the task that
  // mounts, then as each frame is drawn (this callback runs after the view's
  // own in the same frame), up to three frames with links.
  const { frames, rail } = await page.evaluate(async (text) => {
    const { createBookFromText, ReaderSession } = await import('/reader-core.mjs');
    const { mountReader } = await import('/reader-view.mjs');
    const session = new ReaderSession(createBookFromText({ id: 'outline', title: 'Outline', author: 'A', text }));
    mountReader(document.getElementById('app'), { session });
    const list = document.querySelector('#app .reader-contents-list');
    const counts = () => {
      const links = [...list.querySelectorAll('.reader-section-link')];
      const view = list.getBoundingClientRect();
      const covered = links.length > 0 && links[0].getBoundingClientRect().top <= view.top
        && links.at(-1).getBoundingClientRect().bottom >= view.bottom;
      return [document.querySelectorAll('.reader-toc option').length, links.length, covered];
    };
    const seen = [counts()];
    await new Promise((done) => {
      let after = 0;
      const frame = () => {
        seen.push(counts());
        if (seen.at(-1)[1] > 0) after += 1;
        if (after === 3) done();
        else requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
    // The pitch as laid out, from two drawn rows.
    const [a, b] = list.querySelectorAll('.reader-section-link');
    const pitch = b.getBoundingClientRect().top - a.getBoundingClientRect().top;
    return { frames: seen, rail: { pitch, height: a.getBoundingClientRect().height, scrollHeight: list.scrollHeight, clientHeight: list.clientHeight } };
  }, outlineText());
  assert.deepEqual(frames.slice(0, 2), [[0, 0, false], [0, 0, false]], 'the first frame holds no outline');
  assert.deepEqual([...new Set(frames.map(([options]) => options))], [0, 1000], 'the options come at once');
  const firstLinks = frames.findIndex(([, n]) => n > 0);
  assert.ok(firstLinks > frames.findIndex(([options]) => options > 0), `by frame: ${JSON.stringify(frames)}`);
  // From its first frame the rail's view is whole, and only a window of links is drawn.
  assert.ok(frames.slice(firstLinks).every(([, n, covered]) => covered && n < 60), `by frame: ${JSON.stringify(frames)}`);
  // The scroll height is that of all 1,000 rows.
  assert.ok(rail.pitch >= rail.height && rail.height > 0, JSON.stringify(rail));
  assert.ok(Math.abs(rail.scrollHeight - (999 * rail.pitch + rail.height)) <= 1, JSON.stringify(rail));
  assert.ok(rail.clientHeight < rail.scrollHeight / 10, JSON.stringify(rail));

  // A view left before its outline is in fills nothing more: by the time
  // one mounted with it has drawn its rail, its own select and list are still empty.
  const left = await page.evaluate(async (text) => {
    const { createBookFromText, ReaderSession } = await import('/reader-core.mjs');
    const { mountReader } = await import('/reader-view.mjs');
    const mountOn = (root) => mountReader(root, { session: new ReaderSession(createBookFromText({ id: 'o', title: 'O', author: 'A', text })) });
    const other = document.createElement('div');
    document.body.append(other);
    mountOn(other);
    const app = document.getElementById('app');
    const view = mountOn(app);
    const parts = [app.querySelector('.reader-toc'), app.querySelector('.reader-contents-list')];
    view.destroy();
    await new Promise((done) => {
      const frame = () => (other.querySelectorAll('.reader-section-link').length > 0 ? done() : requestAnimationFrame(frame));
      requestAnimationFrame(frame);
    });
    return [app.childElementCount, ...parts.map((part) => part.childElementCount)];
  }, outlineText());
  assert.deepEqual(left, [0, 0, 0]);
  assert.deepEqual(errors, []);
  await context.close();
});

async function outlineStarts(page, text) {
  return page.evaluate(async (text) => {
    const { createBookFromText } = await import('/reader-core.mjs');
    return createBookFromText({ id: 'x', title: 'T', author: 'A', text }).chapters.map((c) => String(c.start));
  }, text);
}

test('once filled, the contents select and links stand on the chapter read and navigate', async () => {
  const { page, context, errors } = await readerPage();
  const text = outlineText();
  const starts = await outlineStarts(page, text);
  // Mounted inside chapter 501: its option is chosen, and its link is marked
  // and scrolled into the rail's view.
  await mount(page, { text, token: Number(starts[500]) + 1 });
  assert.deepEqual(await drawnLink(page, 501), ['location', true, true]);
  assert.equal(await page.inputValue('.reader-toc'), starts[500]);
  assert.equal(await page.textContent('.reader-toc option >> nth=500'), 'Chapter 501');
  assert.ok((await drawnLinks(page)).length < 60);

  // Reading on does not move the rail; the mark is on the link once it is drawn.
  const railTop = () => page.evaluate(() => document.querySelector('#app .reader-contents-list').scrollTop);
  const before = await railTop();
  await page.selectOption('.reader-toc', starts[700]);
  assert.equal(String(await token(page)), starts[700]);
  assert.equal(await railTop(), before);
  const pitch = await page.evaluate(() => {
    const [a, b] = document.querySelectorAll('#app .reader-section-link');
    return b.getBoundingClientRect().top - a.getBoundingClientRect().top;
  });
  await railTo(page, 700 * pitch);
  assert.deepEqual(await drawnLink(page, 701), ['location', true, true]);
  assert.deepEqual((await drawnLinks(page)).filter(([, current]) => current).map(([title]) => title), ['Chapter 701']);

  // The wheel takes the rail to its end; a click on the last link goes there.
  const list = await page.locator('#app .reader-contents-list').boundingBox();
  await page.mouse.move(list.x + list.width / 2, list.y + list.height / 2);
  await page.mouse.wheel(0, 1000 * pitch);
  assert.deepEqual(await drawnLink(page, 1000), [null, false, true]);
  await linkFor(page, 1000).click();
  assert.equal(String(await token(page)), starts[999]);
  assert.deepEqual(await drawnLink(page, 1000), ['location', true, true]);
  assert.equal(await page.inputValue('.reader-toc'), starts[999]);
  await page.click('.reader-chapter-prev');
  assert.equal(String(await token(page)), starts[998]);
  assert.equal(await page.inputValue('.reader-toc'), starts[998]);
  assert.deepEqual(await drawnLink(page, 999), ['location', true, true]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a rail hidden by a narrow window draws nothing until it shows, then stands on the chapter read', async () => {
  const { page, context, errors } = await readerPage({ viewport: { width: 700, height: 800 } });
  const text = outlineText();
  const starts = await outlineStarts(page, text);
  await mount(page, { text, token: Number(starts[300]) });
  await page.waitForFunction((start) => document.querySelector('.reader-toc').value === start, starts[300]);
  assert.equal(await page.isHidden('#app .reader-library-rail'), true);
  // A frame after the select's value is set, the rail would have been drawn.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  assert.equal(await page.locator('.reader-section-link').count(), 0);
  await page.setViewportSize({ width: 1280, height: 800 });
  assert.deepEqual(await drawnLink(page, 301), ['location', true, true]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('Tab walks the rail\'s links past those first drawn, and a focused link outlives its scrolling away', async () => {
  const { page, context, errors } = await readerPage();
  await mount(page, { text: outlineText() });
  await drawnLink(page, 1);
  const first = (await drawnLinks(page)).length;
  await linkFor(page, 1).focus();
  const focused = () => page.evaluate(() => (document.activeElement.classList.contains('reader-section-link') ? document.activeElement.title : document.activeElement.tagName));
  // Keys as fast as they come, with no frame between them: each one's focus in order.
  await page.evaluate(() => {
    window.__trail = [];
    document.addEventListener('focusin', (event) => window.__trail.push(event.target.title || event.target.tagName));
  });
  const at = first + 10;
  for (let n = 2; n <= at; n += 1) await page.keyboard.press('Tab');
  assert.deepEqual(await page.evaluate(() => window.__trail), Array.from({ length: at - 1 }, (_, k) => `Chapter ${k + 2}`));
  assert.deepEqual(await drawnLink(page, at), [null, false, true]);
  await railTo(page, 1e6);
  await drawnLink(page, 1000);
  assert.equal(await focused(), `Chapter ${at}`);
  // Tab goes on to the next chapter's link, and the rail back to it.
  await page.keyboard.press('Tab');
  assert.equal(await focused(), `Chapter ${at + 1}`);
  assert.deepEqual(await drawnLink(page, at + 1), [null, false, true]);
  // Once the focus leaves the rail, the links kept for it go.
  await railTo(page, 1e6);
  await drawnLink(page, 1000);
  await page.focus('.reader-back');
  await eventually(async () => (await drawnLinks(page)).every(([title]) => title !== `Chapter ${at + 1}`));
  assert.deepEqual(errors, []);
  await context.close();
});

test('opening deep in a passage shows the session\'s word in the text box, in each mode', async () => {
  for (const mode of ['page', 'speed', 'follow']) {
    const { page, context, errors } = await readerPage();
    // Word 240 of the first passage lies below the box's first screen at this size.
    await mount(page, { typography: JSON.stringify({ size: 24, line: 2, face: 'serif' }), token: 240, mode });
    // The view places it with the first frame; the second is painted after.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const seen = await page.evaluate(() => {
      const body = document.querySelector('#app .reader-body');
      const b = body.getBoundingClientRect();
      const r = document.querySelector('#app .reader-tok[data-i="240"]').getBoundingClientRect();
      return { inView: r.top >= b.top && r.bottom <= b.bottom, scrolled: body.scrollTop > 0 };
    });
    assert.deepEqual(seen, { inView: true, scrolled: true }, mode);
    assert.equal(await token(page), 240, mode);
    assert.deepEqual(errors, [], mode);
    await context.close();
  }
});

// Every read that makes the engine bring style or layout up to date.
function recordLayoutReads() {
  window.__layoutReads = [];
  window.__recordLayout = false;
  const record = (name) => {
    if (window.__recordLayout) window.__layoutReads.push(name);
  };
  const wrap = (owner, name) => {
    const d = Object.getOwnPropertyDescriptor(owner, name);
    if (d.get) {
      Object.defineProperty(owner, name, { ...d, get() { record(name); return d.get.call(this); } });
    } else {
      Object.defineProperty(owner, name, { ...d, value(...args) { record(name); return d.value.apply(this, args); } });
    }
  };
  for (const name of ['getBoundingClientRect', 'getClientRects', 'clientWidth', 'clientHeight', 'clientTop', 'clientLeft',
    'scrollHeight', 'scrollWidth', 'scrollTop', 'scrollLeft']) wrap(Element.prototype, name);
  for (const name of ['offsetWidth', 'offsetHeight', 'offsetTop', 'offsetLeft', 'offsetParent', 'innerText']) wrap(HTMLElement.prototype, name);
  wrap(window, 'getComputedStyle');
}

test('mounting the view reads no layout, so the page lays it out once, with its first frame', async () => {
  const { page, context, errors } = await readerPage();
  await page.evaluate(recordLayoutReads);
  await addSheets(page);
  // Opened deep in a passage (below the box's first screen at this size), in
  // Follow, with an outline: every part of the mount runs.
  await page.evaluate(async (text) => {
    localStorage.setItem('quirevale.reader.typography.v1', JSON.stringify({ size: 24, line: 2, face: 'serif' }));
    const { createBookFromText, ReaderSession } = await import('/reader-core.mjs');
    const { mountReader } = await import('/reader-view.mjs');
    const session = new ReaderSession(createBookFromText({ id: 'test:book', title: 'Test Book', author: 'Tester', text }));
    session.seek(240);
    session.setMode('follow');
    window.__session = session;
    window.__recordLayout = true;
    try {
      window.__view = mountReader(document.getElementById('app'), { session });
    } finally {
      window.__recordLayout = false;
    }
  }, `Chapter 1\n\n${bookText()}`);
  assert.deepEqual(await page.evaluate(() => window.__layoutReads), []);
  // The first frame still brings the word into the box.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const inView = await page.evaluate(() => {
    const b = document.querySelector('#app .reader-body').getBoundingClientRect();
    const r = document.querySelector('#app .reader-tok[data-i="240"]').getBoundingClientRect();
    return r.top >= b.top && r.bottom <= b.bottom;
  });
  assert.equal(inView, true);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the view\'s own smooth follow scroll does not turn browsing on', async () => {
  const cases = [
    { name: 'events as they come', reader: 'wheel' },
    // An earlier scroll's end delivered after this scroll began.
    { name: 'a late end of an earlier scroll', late: 'scrollend', reader: 'PageUp' },
    // Every timer of the page has run out before the box starts to move.
    { name: 'a page clock far ahead of the scroll', clockAhead: 20000, reader: 'wheel' },
    // The text laid out anew after it, as a font that arrives on a late frame
    // of a busy machine does: the box is moved by the layout, not the reader.
    { name: 'the text laid out anew after the scroll', relayout: true, reader: 'wheel' },
  ];
  for (const c of cases) {
    const { page, context, errors } = await readerPage();
    if (c.clockAhead) await page.clock.install();
    await page.setViewportSize({ width: 1280, height: 560 });
    await mount(page, { typography: JSON.stringify({ size: 24, line: 2, face: 'serif' }) });
    // The text in its own font before the scroll, so the box rests with the
    // word at its edge; a new layout is a case of its own.
    await page.evaluate(() => document.fonts.load('24px "Source Serif 4"'));
    await page.click('.reader-mode:text("Follow")');
    await page.click('.reader-voice-row .reader-btn');
    // The first part starts at token 0, so offsets in it are book offsets.
    const at = await page.evaluate(() => window.__session.book.tokens[240].start);
    // The smooth scroll has ended once the box rests with the word at its
    // nearest edge (an end event elsewhere belongs to an earlier scroll), or
    // browsing turned on before that.
    await page.evaluate(() => {
      const body = document.querySelector('#app .reader-body');
      body.addEventListener('scrollend', (event) => {
        const r = document.querySelector('.reader-tok[data-i="240"]').getBoundingClientRect();
        const top = body.getBoundingClientRect().top + body.clientTop;
        const aligned = Math.abs(r.top - top) < 1 || Math.abs(r.bottom - (top + body.clientHeight)) < 1;
        if (event.isTrusted && aligned) window.__restedAt ??= body.scrollTop;
      });
    });
    await page.evaluate(({ charIndex, late }) => {
      window.__speech.boundary(charIndex);
      if (late) document.querySelector('#app .reader-body').dispatchEvent(new Event(late));
    }, { charIndex: at, late: c.late });
    assert.equal(await token(page), 240, c.name);
    if (c.clockAhead) await page.clock.runFor(c.clockAhead);
    await eventually(() => page.evaluate(() => window.__restedAt !== undefined
      || !document.querySelector('.reader-return-voice').hidden));
    assert.equal(await page.isHidden('.reader-return-voice'), true, c.name);
    assert.ok(await page.evaluate(() => window.__restedAt > 0), c.name);
    if (c.relayout) {
      // Resolves with the box's place once it has moved and held still for a few frames.
      const moved = await page.evaluate(() => new Promise((resolve) => {
        const body = document.querySelector('#app .reader-body');
        const from = body.scrollTop;
        document.getElementById('app').style.setProperty('--reader-line-height', '1.8');
        let last = NaN;
        let still = 0;
        const check = () => {
          if (body.scrollTop === last) still += 1;
          else [last, still] = [body.scrollTop, 0];
          if (last !== from && still >= 8) resolve(last);
          else requestAnimationFrame(check);
        };
        check();
      }));
      assert.notEqual(moved, await page.evaluate(() => window.__restedAt), c.name);
      assert.equal(await page.isHidden('.reader-return-voice'), true, `${c.name}: after the new layout`);
    }
    // A scroll of the reader's own turns browsing on.
    if (c.reader === 'wheel') {
      const box = await page.locator('#app .reader-body').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, -200);
    } else {
      // No wheel: only where the box went tells the reader's scroll apart.
      await page.evaluate(() => document.querySelector('.reader-tok[data-i="240"]').focus({ preventScroll: true }));
      await page.keyboard.press(c.reader);
    }
    await page.waitForSelector('.reader-return-voice:not([hidden])');
    assert.deepEqual(errors, [], c.name);
    await context.close();
  }
});

test('no device voice: the texts say so, Start is disabled, Page and Speed work', async () => {
  const { page, context } = await readerPage({ voices: [] });
  await mount(page);
  await page.click('.reader-mode:text("Follow")');
  assert.equal(await page.textContent('.reader-voice-status'), 'No installed device voice found.');
  assert.equal(await page.isDisabled('.reader-voice-row .reader-btn'), true);
  await page.click('.reader-mode:text("Speed")');
  await page.click('.reader-play');
  await page.waitForFunction(() => window.__session.state.token > 0);
  await context.close();
});

test('typography loads clamped from storage and saves every change', async () => {
  const { page, context } = await readerPage();
  await mount(page, { typography: JSON.stringify({ size: 30, line: 1, face: 'comic' }) });
  assert.equal(await page.textContent('.reader-type-grid span.reader-out'), '24px');
  assert.equal(await page.textContent('.reader-type-grid output.reader-out'), '1.30×');
  assert.equal(await page.evaluate(() => document.getElementById('app').style.getPropertyValue('--reader-font-size')), '24px');
  await page.click('.reader-type-sum');
  await page.selectOption('.reader-type-grid select', 'mono');
  assert.equal(await page.evaluate(() => localStorage.getItem('quirevale.reader.typography.v1')),
    '{"size":24,"line":1.3,"face":"mono"}');
  await page.click('text=Reset typography');
  assert.equal(await page.evaluate(() => localStorage.getItem('quirevale.reader.typography.v1')),
    '{"size":21,"line":1.65,"face":"serif"}');
  // Destroy empties the host and drops the room's marks.
  await page.evaluate(() => window.__view.destroy());
  assert.deepEqual(await page.evaluate(() => {
    const root = document.getElementById('app');
    return [root.childElementCount, root.className, Object.keys(root.dataset).length, root.style.length];
  }), [0, '', 0, 0]);
  await context.close();
});

test('the bundled fonts are served as WOFF2 with their pinned digests and load', async () => {
  const { page, context } = await readerPage();
  const pinned = {
    'InterVariable.woff2': ['693b77d4f32ee9b8bfc995589b5fad5e99adf2832738661f5402f9978429a8e3', 352240],
    'SourceSerif4Variable-Roman.woff2': ['f146ee102dddcc5bc7a2cf4af5bcf129832195941b92bd0a512626f390688c1e', 426716],
  };
  for (const [file, [sha, bytes]] of Object.entries(pinned)) {
    const res = await fetch(`${run.host.origin}/assets/fonts/${file}`);
    assert.equal(res.headers.get('content-type'), 'font/woff2');
    const body = Buffer.from(await res.arrayBuffer());
    assert.equal(body.length, bytes);
    assert.equal(createHash('sha256').update(body).digest('hex'), sha);
  }
  const provenance = await (await fetch(`${run.host.origin}/assets/fonts/provenance.json`)).json();
  assert.deepEqual(provenance.map((r) => Object.keys(r).join()), Array(4).fill('file,url,sha256,bytes'));
  for (const record of provenance) {
    const body = Buffer.from(await (await fetch(`${run.host.origin}/assets/fonts/${record.file}`)).arrayBuffer());
    assert.equal(record.bytes, body.length, record.file);
    assert.equal(record.sha256, createHash('sha256').update(body).digest('hex'), record.file);
  }
  await mount(page);
  const loaded = await page.evaluate(async () => {
    const inter = await document.fonts.load('16px Inter');
    const serif = await document.fonts.load('16px "Source Serif 4"');
    return [inter.length, serif.length];
  });
  assert.deepEqual(loaded, [1, 1]);
  await context.close();
});
