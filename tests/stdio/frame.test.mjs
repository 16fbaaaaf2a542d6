// The dispatcher's own answers, as a caller of the line protocol sees them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startHost, tempHome } from './testhost.mjs';

test('an unknown command and a missing key answer their texts', async () => {
  const home = tempHome();
  const host = startHost(home.env);
  try {
    assert.deepEqual(await host.call('conversion_control'), { err: 'Command conversion_control not found' });
    assert.deepEqual(await host.call('get_book_chapters', { author_dir: 'a' }), {
      err: 'invalid args `authorDir` for command `get_book_chapters`: command get_book_chapters missing required key authorDir',
    });
  } finally {
    await host.close();
    home.remove();
  }
});
