// The real pages from the real asset table, under the real content policy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hostAndBrowser, openPage } from './harness.mjs';

const run = hostAndBrowser();

test('the classic page loads under its policy', async () => {
  const { page, response, context } = await openPage(run.browser, `${run.host.origin}/`);
  assert.equal(response.status(), 200);
  assert.match(response.headers()['content-type'], /^text\/html/);
  assert.match(response.headers()['content-security-policy'], /^default-src 'self'; script-src 'self'/);
  assert.match(await page.textContent('body'), /You bought the books\. You keep the books\./);
  await context.close();
});

test('an inline script added to a page does not run', async () => {
  const { page, context } = await openPage(run.browser, `${run.host.origin}/index.html`);
  await page.evaluate(() => {
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.body.append(s);
  });
  assert.equal(await page.evaluate(() => window.__inlineRan === true), false);
  await context.close();
});

test('the bridge reaches the dispatcher and answers plain strings', async () => {
  const { page, context } = await openPage(run.browser, `${run.host.origin}/index.html`);
  const result = await page.evaluate(async () => {
    const { invoke } = window.__QUIREVALE__.core;
    const out = {};
    try { await invoke('conversion_control', { jobId: 'x', action: 'pause' }); } catch (e) { out.notFound = e; }
    try { await invoke('get_book_chapters', { author_dir: 'a' }); } catch (e) { out.missing = e; }
    return out;
  });
  assert.equal(result.notFound, 'Command conversion_control not found');
  assert.equal(result.missing,
    'invalid args `authorDir` for command `get_book_chapters`: command get_book_chapters missing required key authorDir');
  await context.close();
});

test('the modern page is reached by URL without extension', async () => {
  const { response, context } = await openPage(run.browser, `${run.host.origin}/reader-app`);
  assert.equal(response.status(), 200);
  assert.match(await response.text(), /<main id="app"[ >]/);
  await context.close();
});
