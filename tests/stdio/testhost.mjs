// Drives the test host's line protocol: one request line in, one answer line out.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const here = dirname(fileURLToPath(import.meta.url));
const WITH_TEST_KEYRING = join(here, '../../scripts/with-test-keyring');

// The build's own test host unless QV_TESTHOST names another; absolute, since
// some hosts start in another working folder.
export const TESTHOST = resolve(process.env.QV_TESTHOST || join(here, '../../build/quirevale-testhost'));

function hostProgram() {
  if (!existsSync(TESTHOST)) throw new Error(`no test host at ${TESTHOST}: build it (make build) or name one in QV_TESTHOST`);
  return TESTHOST;
}

// A temporary HOME with its XDG folders; remove() when done.
export function tempHome() {
  const root = mkdtempSync(join(tmpdir(), 'qv-stdio-'));
  const env = {
    ...process.env,
    HOME: root,
    XDG_CONFIG_HOME: join(root, '.config'),
    XDG_DATA_HOME: join(root, '.local', 'share'),
    XDG_CACHE_HOME: join(root, '.cache'),
  };
  mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  return { root, env, remove: () => rmSync(root, { recursive: true, force: true }) };
}

// Starts one test host; call(cmd, args) answers {ok} or {err}, in request order.
// Event lines ({"event", "payload"}) come between the answers: they are kept in
// events, with the raw text in eventLines, and never taken for an answer.
// With keyring, the host runs beside a private, unlocked Secret Service; with
// uid (root only), as that user and group.
export function startHost(env, { cwd, keyring = false, uid } = {}) {
  const exe = hostProgram();
  const [program, args] = keyring ? [WITH_TEST_KEYRING, [exe, '--stdio']] : [exe, ['--stdio']];
  const ids = uid === undefined ? {} : { uid, gid: uid };
  const child = spawn(program, args, { env, cwd, ...ids, stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  const events = [];
  const eventLines = [];
  const answerLines = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    const value = JSON.parse(line);
    if (value && typeof value === 'object' && 'event' in value && !('ok' in value) && !('err' in value)) {
      events.push(value);
      eventLines.push(line);
      return;
    }
    answerLines.push(line);
    const next = waiting.shift();
    if (next) next.resolve(value);
  });
  child.on('exit', () => {
    for (const w of waiting.splice(0)) w.reject(new Error('test host exited'));
  });
  return {
    events,
    eventLines,
    answerLines,
    call(cmd, args = {}) {
      return new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        child.stdin.write(JSON.stringify({ cmd, args }) + '\n');
      });
    },
    // Sends a raw line, for malformed requests.
    raw(line) {
      return new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        child.stdin.write(line + '\n');
      });
    },
    close() {
      child.stdin.end();
      return new Promise((resolve) => child.on('close', resolve));
    },
  };
}
