// Drives the test host's line protocol: one request line in, one answer line out.
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdtempSync, mkdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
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

// A host run as another user must reach its binary, but the checkout may lie
// in a home only its owner can enter (0700, as /root is): that host runs a
// copy in a temporary folder everyone can enter. Answers {program}, or {skip}
// with the reason when no such folder is to be had.
let copyForOthers;
export function hostForOtherUsers() {
  if (copyForOthers) return copyForOthers;
  const folder = mkdtempSync(join(tmpdir(), 'qv-testhost-'));
  process.on('exit', () => rmSync(folder, { recursive: true, force: true }));
  chmodSync(folder, 0o755);
  const program = join(folder, basename(TESTHOST));
  copyFileSync(hostProgram(), program);
  chmodSync(program, 0o755);
  const closed = enclosingFolders(folder).find((dir) => (statSync(dir).mode & 0o001) === 0);
  copyForOthers = closed ? { skip: `other users cannot enter ${closed}, which holds the temporary folder` } : { program };
  return copyForOthers;
}

function enclosingFolders(path) {
  const out = [];
  for (let dir = path; ; dir = dirname(dir)) {
    out.push(dir);
    if (dirname(dir) === dir) return out;
  }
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
// uid (root only), as that user and group, from the copy of hostForOtherUsers
// and, unless cwd says otherwise, in the copy's folder.
export function startHost(env, { cwd, keyring = false, uid } = {}) {
  let exe = hostProgram();
  let ids = {};
  if (uid !== undefined) {
    const { program, skip } = hostForOtherUsers();
    if (!program) throw new Error(`cannot run the test host as user ${uid}: ${skip}`);
    exe = program;
    cwd ??= dirname(program);
    ids = { uid, gid: uid };
  }
  const [program, args] = keyring ? [WITH_TEST_KEYRING, [exe, '--stdio']] : [exe, ['--stdio']];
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
