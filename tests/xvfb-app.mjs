// Starts a program that opens windows in its own virtual X display
// (xvfb-run), with HOME and the XDG folders in `home`, so whatever it reads
// and writes stays there.
import { spawn } from 'node:child_process';
import { rmSync } from 'node:fs';
import path from 'node:path';

// This process's environment with HOME and the XDG folders in `home`.
export function homeEnv(home) {
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
  };
}

// Removes a home the application ran on. Its web process can outlive it for
// a while, still writing its shader cache there: what cannot be removed then
// is left, with a word, rather than failing the run that used it.
export function removeHome(home) {
  try {
    rmSync(home, { recursive: true, force: true, maxRetries: 40, retryDelay: 250 });
  } catch (error) {
    console.warn(`left ${home}: ${error.code ?? error.message}`);
  }
}

// `env` adds to or, with an undefined value, drops from this process's
// environment; the other options go to spawn.
export function spawnInXvfb(program, args, { home, env = {}, screen = '1400x1000x24', ...options }) {
  return spawn('xvfb-run', ['-a', '-s', `-screen 0 ${screen}`, program, ...args], {
    ...options,
    env: { ...homeEnv(home), ...env },
  });
}

// One run of the shell harness (build/app/quirevale-shell-harness) on
// `startPage`: resolves with the reports it printed, once it has ended.
export function harnessReports(harness, pagesDir, startPage, { home, args = [], ...options }) {
  return new Promise((resolve, reject) => {
    const child = spawnInXvfb(harness, [pagesDir, startPage, ...args], {
      home, ...options, stdio: ['ignore', 'pipe', 'ignore'],
    });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.once('error', reject);
    child.once('exit', () => {
      const reports = [];
      for (const line of out.split('\n')) {
        try {
          reports.push(JSON.parse(line));
        } catch {
          // not a report line
        }
      }
      resolve(reports);
    });
  });
}

// A display of its own: Xvfb names the free display it took.
export async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1400x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let out = '';
    xvfb.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(`:${out.trim()}`);
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  return { display, stop: () => xvfb.kill() };
}

// Ends an application started in its own process group (and its web
// processes with it), then its display once it has gone.
export async function endApp(child, xvfb) {
  const ended = new Promise((r) => child.once('exit', r));
  try {
    process.kill(-child.pid, 'SIGTERM');
    await ended;
  } catch {
    // already gone
  }
  xvfb.stop();
}
