// Many test hosts on one HOME at once, as when the application runs twice or
// beside a command-line run: every save each of them answers ok is stored.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { startHost, tempHome } from './testhost.mjs';

const PROCESSES = 32;
// 100 each stores all 3,200 too; fewer keep the test short, and still lose
// most of them without a lock shared between the processes.
const SAVES = 20;

// The store's answer when its lock stayed held past the wait: the save was not
// made, and the caller may try again, as the text says.
const BUSY = 'Could not lock state: another process is holding its lock; try again';
const TRIES = 20;

// Each host pipelines its saves and answers them in order; a save refused as
// busy (on a loaded machine the lock may be held past the wait) is sent again.
async function saveAll(env, saves) {
  const host = startHost(env);
  try {
    let answers = await Promise.all(saves.map(([cmd, args]) => host.call(cmd, args)));
    for (let i = 1; i < TRIES && answers.some((a) => a.err === BUSY); i += 1) {
      answers = await Promise.all(answers.map((a, k) => (a.err === BUSY ? host.call(...saves[k]) : a)));
    }
    return answers;
  } finally {
    await host.close();
  }
}

test(`${PROCESSES} processes × ${SAVES} reading-position saves store every one`, async () => {
  const home = tempHome();
  try {
    const runs = [];
    for (let p = 0; p < PROCESSES; p++) {
      const saves = [];
      for (let s = 0; s < SAVES; s++)
        saves.push(['save_reading_state', { authorDir: `P${p}`, titleDir: `B${s}`, chapter: s, wordIndex: p, mode: 'page' }]);
      runs.push(saveAll(home.env, saves));
    }
    const answers = (await Promise.all(runs)).flat();
    assert.deepEqual(answers.filter((a) => !('ok' in a)), []);
    const file = join(home.env.XDG_CONFIG_HOME, 'com.quirevale.app', 'reading-state.json');
    const states = JSON.parse(readFileSync(file, 'utf8'));
    assert.equal(Object.keys(states).length, PROCESSES * SAVES);
    const last = `P${PROCESSES - 1}/B${SAVES - 1}`;
    assert.deepEqual(states[last], { ...states[last], chapter: SAVES - 1, word_index: PROCESSES - 1 });
  } finally {
    home.remove();
  }
});
