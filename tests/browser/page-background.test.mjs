// The page's background glows, painted each in a box of its own, look as the
// two whole-page gradients they stand for, at the window sizes the page is
// used at and on a page taller than the window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { hostAndBrowser } from './harness.mjs';

const run = hostAndBrowser();

// The glows as drawn over the whole page.
const WHOLE_PAGE = `body { background:
  radial-gradient(1200px 600px at 10% -10%, rgba(174, 129, 255, 0.12), transparent 60%),
  radial-gradient(900px 500px at 110% 0%, rgba(249, 38, 114, 0.1), transparent 60%),
  var(--skin-surface) !important; }`;

// The largest difference of a channel between two images, from 0 to 255.
function peak(a, b) {
  try {
    execFileSync('compare', ['-metric', 'PAE', a, b, 'null:'], { stdio: ['ignore', 'ignore', 'pipe'] });
    return 0;
  } catch (error) {
    // compare exits 1 when the images differ and prints "absolute (fraction)".
    const fraction = /\(([\d.e-]+)\)/.exec(String(error.stderr))?.[1];
    if (error.status !== 1 || fraction === undefined) throw error;
    return Math.round(Number(fraction) * 255);
  }
}

test('the glows look as whole-page gradients at 1280 × 900, 900 × 560 and 800 × 600, and on a tall page', async () => {
  const cases = [
    [1280, 900, 0],
    [900, 560, 0],
    [800, 600, 0],
    [1280, 900, 2600],
  ];
  for (const [width, height, tall] of cases) {
    const what = `${width} × ${height}${tall ? `, a page of ${tall} px` : ''}`;
    const context = await run.browser.newContext({ viewport: { width, height } });
    await context.route(`${run.host.origin}/background-test.html`, (route) => route.fulfill({
      contentType: 'text/html',
      body: `<!doctype html><meta charset="utf-8"><link rel="stylesheet" href="app.css"><body><div style="height: ${tall}px"></div></body>`,
    }));
    const page = await context.newPage();
    await page.goto(`${run.host.origin}/background-test.html`);
    await page.waitForFunction(() => [...document.styleSheets].some((s) => s.href?.endsWith('/app.css')));
    const shots = path.join(run.host.home, `glow-${width}x${height}-${tall}`);
    await page.screenshot({ path: `${shots}-boxed.png` });
    await page.addStyleTag({ content: WHOLE_PAGE });
    await page.screenshot({ path: `${shots}-whole.png` });
    // The glow is there at all: the surface alone differs from it.
    await page.addStyleTag({ content: 'body { background: var(--skin-surface) !important; }' });
    await page.screenshot({ path: `${shots}-bare.png` });
    assert.ok(peak(`${shots}-boxed.png`, `${shots}-whole.png`) <= 1, what);
    assert.ok(peak(`${shots}-whole.png`, `${shots}-bare.png`) > 10, what);
    await context.close();
  }
});
