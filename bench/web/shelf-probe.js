// The modern shelf's side of bench/web/modern-library.bench.mjs, given to the
// page before its own scripts, the same in headless Chromium and in the shell
// harness's WebKitGTK: when the first cards are drawn, painted and shown, when
// the covers in view settle, and one search keystroke at a time.
//
// "Painted" is the frame after a change (its animation frame and the task
// after it); "shown" is the frame after that one. In WebKitGTK the compositor
// rasterizes and draws a frame after the page's part of it, and the next frame
// waits for that, so only "shown" holds the whole cost there.
(() => {
  const QUERIES = ['a', 'au', 'aut', 'auth'];
  const marks = {};
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)));
  // A change, timed to painted and to shown, from a view with no frame pending.
  async function timed(change) {
    await frame();
    await frame();
    const t0 = performance.now();
    change();
    const handler = performance.now() - t0;
    const painted = (await frame()) - t0;
    const shown = (await frame()) - t0;
    return { handler, painted, shown };
  }
  const settledStates = ['loaded', 'missing', 'error'];
  // The covers that meet the visible part of the shelf.
  function coversInView() {
    const clip = document.querySelector('.shelf-bay').getBoundingClientRect();
    return [...document.querySelectorAll('.book-cover')].filter((c) => {
      const r = c.getBoundingClientRect();
      return r.height > 0 && r.bottom > Math.max(0, clip.top) && r.top < Math.min(innerHeight, clip.bottom);
    });
  }

  new MutationObserver((_, observer) => {
    if (!document.querySelector('.book-object')) return;
    observer.disconnect();
    marks.firstCards = performance.now();
    frame().then((t) => {
      marks.firstPainted = t;
      return frame();
    }).then((t) => { marks.firstShown = t; });
  }).observe(document, { childList: true, subtree: true });

  window.__shelfBench = {
    marks,
    coversInView: () => coversInView().length,
    // Resolves with the time the covers in view have all settled; fails,
    // naming their states, when they have not within `ms`.
    async coversSettled(ms = 120000) {
      const limit = performance.now() + ms;
      while (!marks.firstShown || !coversInView().every((c) => settledStates.includes(c.dataset.coverState))) {
        if (performance.now() > limit) {
          const states = coversInView().map((c) => c.dataset.coverState ?? 'none');
          throw new Error(`the covers in view did not settle in ${ms} ms: ${states.join(', ') || 'no cards'}`);
        }
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
      return performance.now();
    },
    // Each query typed into the search field, beside the field alone changed
    // (the frame's own cost); then a whole redraw from the kept catalog (the
    // "All Books" filter).
    async typing(queries = QUERIES) {
      const input = document.querySelector('.library-search');
      const out = { keys: [], fieldOnly: [] };
      for (const q of queries) {
        out.fieldOnly.push(await timed(() => { input.value = `${q} `; }));
        out.keys.push(await timed(() => {
          input.value = q;
          input.dispatchEvent(new Event('input', { bubbles: true }));
        }));
      }
      await timed(() => {
        input.value = '';
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
      const all = [...document.querySelectorAll('.rail-item')].find((b) => b.textContent.includes('All Books'));
      out.redraw = await timed(() => all.click());
      return out;
    },
    // The filter alone over the catalog, asked again, per query.
    async filterAlone(queries = QUERIES) {
      const books = await window.__QUIREVALE__.core.invoke('list_books');
      const t0 = performance.now();
      let matched = 0;
      for (const q of queries) {
        const needle = q.toLowerCase();
        for (const b of books) if (`${b.title ?? ''} ${b.author ?? ''}`.toLowerCase().includes(needle)) matched += 1;
      }
      return { ms: (performance.now() - t0) / queries.length, matched };
    },
  };
})();
