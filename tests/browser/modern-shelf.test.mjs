// The modern page's shelf over a library of a few hundred books: only the
// cards near the view are drawn, covers are asked as cards come into view,
// and what belongs to one book or room does not outlive it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hostAndBrowser, settled } from './harness.mjs';
import { openModernPage, writeLargeLibrary } from './view-bench.mjs';

const BOOKS = 240;
const run = hostAndBrowser({ setup: (host) => writeLargeLibrary(host.home, BOOKS) });

// The page at 1280 × 900 with the commands it sends counted; `fakes` answer some.
async function shelfPage(fakes = {}, viewport = { width: 1280, height: 900 }) {
  const opened = await openModernPage(run.browser, run.host, { viewport, watched: true, answers: fakes });
  const covers = () => opened.calls.filter((c) => c.cmd === 'get_book_cover').map((c) => c.args.titleDir);
  return { ...opened, covers };
}

const title = (i) => `Book ${String(i).padStart(3, '0')} of the shelf`;

// Cards drawn, and the cards whose cover meets the visible part of the shelf.
const shelfState = (page) =>
  page.evaluate(() => {
    const bay = document.querySelector('.shelf-bay').getBoundingClientRect();
    const cards = [...document.querySelectorAll('.shelf .book-object')];
    const seen = cards.filter((c) => {
      const r = c.querySelector('.book-cover').getBoundingClientRect();
      return r.bottom > bay.top && r.top < bay.bottom;
    });
    const label = (c) => c.querySelector('.book-title').textContent;
    return {
      drawn: cards.map(label),
      seen: seen.map(label),
      positions: cards.map((c) => Number(c.getAttribute('aria-posinset'))),
      sizes: [...new Set(cards.map((c) => c.getAttribute('aria-setsize')))],
      // no visible gap: the top and bottom of the visible shelf each meet a drawn card
      gapless: [bay.top + 2, bay.bottom - 2].every((y) => {
        const hit = cards.some((c) => {
          const r = c.getBoundingClientRect();
          return r.top - 28 <= y && y <= r.bottom + 28;
        });
        return hit;
      }),
      scrollHeight: document.querySelector('.shelf-bay').scrollHeight,
    };
  });

const scrollShelf = (page, to) =>
  page.evaluate((y) => {
    const bay = document.querySelector('.shelf-bay');
    bay.scrollTop = y === 'end' ? bay.scrollHeight : y;
    return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  }, to);

test('the shelf draws the cards near the view, scrolls without a gap and asks each cover once', async () => {
  const { page, context, covers, errors } = await shelfPage();
  await settled(page);
  const first = await shelfState(page);
  assert.ok(first.drawn.length < BOOKS / 2, `${first.drawn.length} cards drawn`);
  assert.equal(first.drawn[0], title(0));
  assert.deepEqual(first.positions, first.positions.map((_, i) => i + 1));
  assert.deepEqual(first.sizes, [String(BOOKS)]);
  // Covers for the cards in view only, each with its answer.
  assert.deepEqual(covers().sort(), first.seen.map((t) => `Book ${t.slice(5, 8)}`).sort());
  await page.waitForFunction(() => [...document.querySelectorAll('.book-cover[data-cover-state]')]
    .every((c) => c.dataset.coverState === 'loaded'));
  // Counts are those of the whole list.
  assert.equal(await page.textContent('.rail-item:has-text("Library Shelf") .rail-count'), String(BOOKS));
  assert.equal(await page.textContent('.rail-item:has-text("Needs Attention") .rail-count'), String(BOOKS / 5));

  // The scroll height is the whole shelf's; the end shows the last cards.
  const full = first.scrollHeight;
  await scrollShelf(page, 'end');
  const end = await shelfState(page);
  assert.equal(end.scrollHeight, full);
  assert.equal(end.drawn.at(-1), title(BOOKS - 1));
  assert.equal(end.positions.at(-1), BOOKS);
  assert.ok(end.gapless);
  for (const y of [1234, 2777, 4100]) {
    await scrollShelf(page, y);
    const middle = await shelfState(page);
    assert.ok(middle.gapless, `gap at ${y}`);
    assert.ok(middle.seen.length > 0);
  }
  await scrollShelf(page, 0);
  await settled(page);
  const asked = covers();
  assert.equal(new Set(asked).size, asked.length, 'one request per book');
  assert.ok(asked.length < BOOKS, `${asked.length} covers asked`);

  // A keystroke filters the kept list; the covers already asked are not asked again.
  await page.fill('.library-search', 'book 00');
  assert.deepEqual((await shelfState(page)).drawn, Array.from({ length: 10 }, (_, i) => title(i)));
  await page.fill('.library-search', '');
  await settled(page);
  assert.deepEqual(covers(), asked);
  assert.equal(await page.getAttribute('.book-object:first-child .book-cover', 'data-cover-state'), 'loaded');
  assert.deepEqual(errors, []);
  await context.close();
});

test('Tab walks the cards in list order past the drawn ones', async () => {
  const { page, context, errors } = await shelfPage();
  await page.focus('.book-cover[aria-label="Read Book 000 of the shelf"]');
  const focused = [];
  for (let i = 0; i < 80; i += 1) {
    await page.keyboard.press('Tab');
    focused.push(await page.evaluate(() => document.activeElement.getAttribute('aria-label')));
  }
  const expected = [];
  for (let i = 0; i < 40; i += 1) expected.push(`Inspect ${title(i)}`, `Read ${title(i + 1)}`);
  assert.deepEqual(focused, expected);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the inspector follows the search: a book the shelf no longer shows is not inspected', async () => {
  const { page, context, errors } = await shelfPage();
  await page.click('.book-inspect[aria-label="Inspect Book 002 of the shelf"]');
  assert.equal(await page.textContent('.inspector-title'), title(2));
  await page.fill('.library-search', 'book 01');
  assert.equal(await page.textContent('.inspector-title'), title(10));
  assert.equal(await page.textContent('.book-object.is-selected .book-title'), title(10));
  await page.fill('.library-search', 'no such book');
  assert.equal(await page.textContent('.shelf-empty'), 'No books match your search.');
  assert.equal(await page.textContent('.inspector-title'), 'The Reading Room');
  await page.fill('.library-search', '');
  assert.equal(await page.textContent('.inspector-title'), title(10));
  assert.equal(await page.locator('.book-object.is-selected').count(), 1);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a card that fails to open: no tooltip while it opens, and the error line in the window', async () => {
  let release;
  const opened = new Promise((r) => { release = r; });
  const { page, context, errors } = await shelfPage({
    read_book_text: async () => {
      await opened;
      return { err: 'Book text is unreadable.' };
    },
  });
  const cover = page.locator('.book-object:nth-child(9) .book-cover');
  const tip = await cover.getAttribute('title');
  assert.equal(tip, `${title(8)} — Author 008`);
  await cover.click();
  await page.waitForFunction(() => document.getElementById('app-message').textContent.startsWith('Opening'));
  assert.equal(await cover.getAttribute('title'), null);
  release();
  const line = page.locator('#app-message');
  await page.waitForFunction(() => document.getElementById('app-message').classList.contains('is-error'));
  assert.equal(await line.textContent(), `Could not open ${title(8)}: Book text is unreadable.`);
  const seen = await line.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + 20, (r.top + r.bottom) / 2);
    return r.bottom <= innerHeight && r.top >= 0 && el.contains(hit);
  });
  assert.ok(seen, 'the error line is in the window, on top');
  assert.equal(await cover.getAttribute('title'), tip);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the badge and the inspect button leave the title and the author of a cover without art free', async () => {
  for (const viewport of [{ width: 1280, height: 900 }, { width: 1000, height: 800 }, { width: 600, height: 900 }]) {
    const { page, context, errors } = await shelfPage({ get_book_cover: () => ({ ok: null }) }, viewport);
    const overlaps = await page.evaluate(() => [...document.querySelectorAll('.shelf .book-object')].slice(0, 6).flatMap((card) => {
      const box = (s) => card.querySelector(s).getBoundingClientRect();
      const meet = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const text = [box('.cover-title'), box('.cover-author')];
      const controls = [box('.book-state'), box('.book-inspect')];
      return text.flatMap((t) => controls.filter((c) => meet(t, c))).length ? [card.getAttribute('aria-label')] : [];
    }));
    assert.deepEqual(overlaps, [], `${viewport.width} px`);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

// Where the shelf stands: the offsets of both scrolling boxes, the search,
// the active filter and the books whose covers are in view.
const shelfPlace = (page) =>
  page.evaluate(() => {
    const bay = document.querySelector('.shelf-bay');
    const box = bay.getBoundingClientRect();
    const top = Math.max(0, box.top);
    const bottom = Math.min(innerHeight, box.bottom);
    const cards = [...document.querySelectorAll('.shelf .book-object')];
    const cover = (c) => c.querySelector('.book-cover').getBoundingClientRect();
    const title = (c) => c.querySelector('.book-title').textContent;
    return {
      bayTop: bay.scrollTop,
      pageTop: scrollY,
      search: document.querySelector('.library-search').value,
      active: [...document.querySelectorAll('.rail-item.active .rail-label')].map((l) => l.textContent),
      seen: cards.filter((c) => cover(c).bottom > top && cover(c).top < bottom).map(title),
      // A point of the cover most in view, for a click that scrolls nothing.
      point: cards.map((c) => {
        const r = cover(c);
        const [a, b] = [Math.max(top, r.top), Math.min(bottom, r.bottom)];
        return { title: title(c), x: (r.left + r.right) / 2, y: (a + b) / 2, shown: b - a };
      }).sort((p, q) => q.shown - p.shown)[0],
    };
  });

test('back from a book, the shelf stands where it was, with its search and filter', async () => {
  // The shelf scrolls in its own box at 1280 × 900; in a smaller window the page
  // itself scrolls, and the rail with its filters is hidden.
  const cases = [
    { viewport: { width: 1280, height: 900 }, filter: 'Backed Up', search: 'book 1', back: '.app-header [data-route="library"]' },
    { viewport: { width: 1000, height: 800 }, filter: null, search: 'author 0', back: '.reader-back' },
  ];
  for (const c of cases) {
    const name = `${c.viewport.width} px, ${c.filter ?? 'All Books'}, "${c.search}"`;
    const { page, context, errors } = await shelfPage({}, c.viewport);
    if (c.filter) await page.click(`.rail-item:has-text("${c.filter}")`);
    if (c.search) {
      await page.click('.library-search');
      await page.keyboard.type(c.search);
    }
    await page.mouse.move(c.viewport.width / 2, 450);
    for (let i = 0; i < 12; i += 1) await page.mouse.wheel(0, 400);
    await page.waitForFunction(() => Math.max(document.querySelector('.shelf-bay').scrollTop, scrollY) >= 1500);
    // The wheel has come to rest when three frames in a row see one offset.
    await page.evaluate(() => new Promise((resolve) => {
      const at = () => document.querySelector('.shelf-bay').scrollTop + scrollY;
      let was = at();
      let still = 0;
      const frame = () => {
        const now = at();
        still = now === was ? still + 1 : 0;
        was = now;
        if (still >= 3) resolve();
        else requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    }));
    const before = await shelfPlace(page);
    assert.ok(before.seen.length > 0, name);
    assert.ok(before.active.some((label) => label.includes(c.filter ?? 'All Books')), name);

    await page.mouse.click(before.point.x, before.point.y);
    await page.waitForSelector('.reader-root');
    assert.equal(await page.textContent('.reader-title'), before.point.title, name);
    await page.click(c.back);
    await page.waitForSelector('.shelf .book-object');
    assert.deepEqual(await shelfPlace(page), before, name);

    // Other ways into the library still draw it afresh.
    await page.click('.app-header [data-route="convert"]');
    await page.click('.app-header [data-route="library"]');
    const fresh = await shelfPlace(page);
    assert.deepEqual([fresh.bayTop, fresh.pageTop, fresh.search], [0, 0, ''], name);
    await settled(page);
    assert.deepEqual(errors, [], name);
    await context.close();
  }
});
