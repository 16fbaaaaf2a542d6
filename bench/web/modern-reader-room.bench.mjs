// Benchmark (a measure, not a timing) of the modern reader's room in
// headless Chromium through the test host: at the window sizes a desktop
// gives it, for each skin and mode, the text box's height (the text area
// below the passage bar), in pixels, in lines of the default typography and
// as a share of the window, and whether the page is taller than the window.
// The book is real text made at run time from the system's package notes.
// Run: node bench/web/modern-reader-room.bench.mjs   (needs build/quirevale-testhost)
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startHost } from '../../tests/browser/harness.mjs';
import { realText } from './real-text.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SIZES = [[1280, 900], [1280, 560], [900, 700], [900, 560], [800, 600]];
const SKINS = ['folio-glass', 'precision-deck', 'pocket-console'];
const MODES = ['Page', 'Speed', 'Follow'];
const TITLE = 'Package Notes';

const host = await startHost();
const browser = await launchBrowser();
try {
  const dir = path.join(host.home, 'Quirevale Library', 'Bench Author', TITLE);
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, 'book.txt'), realText('docs', 256 * 1024));
  writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify({ title: TITLE, author: 'Bench Author', status: 'backed-up' }));
  const bridge = readFileSync(path.join(here, '../../tests/browser/bridge.js'), 'utf8');
  console.log('window     skin            mode    text box   lines  share  page');
  for (const [width, height] of SIZES) {
    const context = await browser.newContext({ viewport: { width, height } });
    await context.addInitScript({ content: bridge });
    const page = await context.newPage();
    await page.goto(`${host.origin}/reader-app.html`);
    await page.click(`.book-cover[aria-label="Read ${TITLE}"]`);
    await page.waitForSelector('#app .reader-tok', { state: 'attached' });
    for (const skin of SKINS) {
      await page.evaluate((id) => window.quirevale.applySkin(id), skin);
      for (const mode of MODES) {
        await page.click(`#app .reader-mode:text-is("${mode}")`);
        const m = await page.evaluate(() => {
          const body = document.querySelector('#app .reader-body');
          const bar = document.querySelector('#app .reader-window-nav').getBoundingClientRect();
          const line = parseFloat(getComputedStyle(document.querySelector('#app .reader-page-content')).lineHeight);
          return { text: body.clientHeight - bar.height, line, page: document.documentElement.scrollHeight };
        });
        console.log(
          `${`${width}x${height}`.padEnd(10)} ${skin.padEnd(15)} ${mode.padEnd(7)} ${`${Math.round(m.text)} px`.padStart(8)}`
            + `  ${(m.text / m.line).toFixed(1).padStart(5)}  ${`${Math.round((100 * m.text) / height)} %`.padStart(5)}`
            + `  ${m.page > height ? `${m.page} px, taller` : 'fits'}`,
        );
      }
    }
    await context.close();
  }
} finally {
  await browser.close();
  await host.stop();
}
