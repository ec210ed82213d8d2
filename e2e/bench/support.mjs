// What the window benchmarks share: an account on a devservice of the
// bench's own whose workspaces another device (a headless hub) fills file by
// file, a signed-in new device, the processes of a running program and their
// memory and CPU, WebKitGTK's MiniBrowser as the idle baseline, and the
// summary of alternating rounds.
import 'fake-indexeddb/auto';
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { OtherDevice, startOwnService } from '../lib/other-device.mjs';
import { miniBrowser, removeFolder } from '../lib/program.mjs';
import { startUnlocked } from '../lib/window-actions.mjs';

export const PASSPHRASE = 'bench passphrase';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/** "median (min-max)" of per-round ratios. */
export function ratioText(ratios, digits = 2) {
  const f = (x) => x.toFixed(digits);
  return `${f(median(ratios))} (${f(Math.min(...ratios))}-${f(Math.max(...ratios))})`;
}

export const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;
export const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;

/** The text of file i in round r: a few lines, as notes are. */
export function noteText(i, round = 0) {
  return `# Note ${i}\n\nwritten by the other device, round ${round}.\n${'Some words of a note. '.repeat(3)}\n`;
}

export const notePath = (i) => `notes/area ${Math.floor(i / 500)}/note ${i}.md`;

/**
 * An account whose identity and workspace keys the other device made, on a
 * service of the bench's own. `open()` opens a hub on a workspace.
 */
export async function benchAccount() {
  const { service, base } = await startOwnService();
  const user = createAccount(service, { name: 'Bench User', email: 'bench@example.test', password: 'a-long-password' });
  // The first workspace is where a new device lands after unlocking; it stays empty.
  const start = service.addWorkspace(user.id, 'Start');
  const other = await OtherDevice.publishIdentity(service, user, PASSPHRASE);
  const keys = new Map([[start.id, await other.mintKey(start)]]);
  return {
    service, base, user, other, start,
    async addWorkspace(name) {
      const workspace = service.addWorkspace(user.id, name);
      keys.set(workspace.id, await other.mintKey(workspace));
      return workspace;
    },
    open(workspace) {
      return other.openHub(workspace, keys.get(workspace.id));
    },
    close: () => service.close(),
  };
}

/** Writes `count` files one by one (two meta frames each), `parallel` at a time. */
export async function fillWorkspace(account, workspace, count, { parallel = 16, pathOf = notePath, textOf = noteText, log } = {}) {
  const hub = await account.open(workspace);
  try {
    let next = 0;
    const started = Date.now();
    const worker = async () => {
      while (next < count) {
        const i = next++;
        await hub.files.writeFile(pathOf(i), textOf(i));
        if (log && i > 0 && i % 2000 === 0) log(`  ${workspace.name}: ${i} files written (${((Date.now() - started) / 1000).toFixed(0)} s)`);
      }
    };
    await Promise.all(Array.from({ length: parallel }, worker));
  } finally {
    await hub.close();
  }
}

/**
 * Runs `script` (a function body whose last argument is its `done` callback,
 * as WebDriver's asynchronous scripts are) in the page and waits for what it
 * passes to done, asking every second: one request held for minutes would
 * time out on the way.
 */
export async function settleInPage(program, script, args, timeoutMs) {
  const key = `__qvBench${Math.random().toString(36).slice(2)}`;
  await program.exec(
    `const key = arguments[0];
     window[key] = { done: false };
     const done = (value) => { window[key] = { done: true, value }; };
     (function () { ${script} }).apply(null, [...arguments[1], done]);`,
    [key, args],
  );
  const until = Date.now() + timeoutMs;
  for (;;) {
    const state = await program.exec('return window[arguments[0]]', [key]);
    if (state?.done) return state.value;
    if (Date.now() > until) throw new Error(`nothing settled in the page within ${timeoutMs / 1000} s`);
    await sleep(1000);
  }
}

/** A new device: a program with a HOME of its own, signed in and unlocked, on the empty Start workspace. */
export async function newDevice(account, name, { syncFolder = null } = {}) {
  const storage = syncFolder ? { 'qv-sync-folder': syncFolder } : {};
  return startUnlocked(name, { service: account.service, base: account.base, user: account.user, passphrase: PASSPHRASE, storage });
}

export function tempFolder(prefix) {
  const path = mkdtempSync(join(tmpdir(), prefix));
  return { path, remove: () => removeFolder(path) };
}

// ---- processes -------------------------------------------------------------

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return null;
  }
}

/** Every process below `root` (not `root` itself). */
export function descendants(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const parent = parentOf(Number(name));
    if (parent === null) continue;
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(name));
  }
  const out = [];
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      out.push(child);
      walk(child);
    }
  };
  walk(root);
  return out;
}

export function commandName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

/** The program's processes: the binary WebKitWebDriver started and its WebKit helpers. */
export const programPids = (program) => descendants(program.driver.pid);

/** Proportional set size of the processes, in KiB, and per command name. */
export function pss(pids) {
  let total = 0;
  const by = {};
  for (const pid of pids) {
    try {
      const match = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      const kib = match ? Number(match[1]) : 0;
      total += kib;
      const name = commandName(pid);
      by[name] = (by[name] ?? 0) + kib;
    } catch {
      // gone
    }
  }
  return { total, by };
}

/** Resident set size of one process in KiB. */
export function rss(pid) {
  try {
    const match = /^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

const TICKS_PER_SECOND = 100;

/** CPU seconds the processes have used so far, in total and per command name. */
export function cpuSeconds(pids) {
  let total = 0;
  const by = {};
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const used = (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
      total += used;
      const name = commandName(pid);
      by[name] = (by[name] ?? 0) + used;
    } catch {
      // gone
    }
  }
  return { total, by };
}

/** CPU used by each group of processes over the same `ms`, as a share of one core. */
export async function cpuOver(groups, ms) {
  const pidsOf = Object.fromEntries(Object.entries(groups).map(([name, pids]) => [name, pids()]));
  const before = Object.fromEntries(Object.entries(pidsOf).map(([name, pids]) => [name, cpuSeconds(pids)]));
  const started = performance.now();
  await sleep(ms);
  const elapsed = (performance.now() - started) / 1000;
  const out = {};
  for (const [name, pids] of Object.entries(pidsOf)) {
    const after = cpuSeconds(pids);
    const by = {};
    for (const [command, used] of Object.entries(after.by)) by[command] = (used - (before[name].by[command] ?? 0)) / elapsed;
    out[name] = { share: (after.total - before[name].total) / elapsed, by };
  }
  return out;
}

export const percent = (share) => `${(share * 100).toFixed(1)} %`;

// ---- the idle baseline -------------------------------------------------------

const FOCUSED_FIELD = 'data:text/html,' + encodeURIComponent(
  '<!doctype html><title>idle</title><body style="font:16px sans-serif;padding:24px"><input autofocus style="font-size:16px;width:320px" value="">',
);

function run(command, args, env = process.env) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('exit', (code) => resolve({ code, out }));
    child.on('error', () => resolve({ code: -1, out: '' }));
  });
}

/**
 * Gives the keyboard focus to the top-level windows of process `pid` on
 * `display`, as a window manager would when the user clicks the window: its
 * page is then active and its caret blinks. True when a window took it.
 */
export async function focusWindowOf(pid, display = process.env.DISPLAY) {
  const env = { ...process.env, DISPLAY: display };
  const { out } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], env);
  const ids = out.split('\n').filter(Boolean);
  for (const id of ids) await run('xdotool', ['windowfocus', '--sync', id], env);
  return ids.length > 0;
}

/** An X server of its own, so a window there holds the keyboard focus beside the program's. */
async function startDisplay() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    server.on('exit', (code) => reject(new Error(`Xvfb exited ${code}`)));
  });
  return {
    display: `:${number}`,
    async stop() {
      const exited = new Promise((resolve) => server.once('exit', resolve));
      server.kill('SIGTERM');
      await Promise.race([exited, sleep(5000)]);
    },
  };
}

/**
 * WebKitGTK's own small browser showing a page with a focused text field, on
 * a display of its own where its window has the keyboard focus: the baseline
 * a window that does nothing should cost. Its X server is not counted (nor is
 * the program's). Stopped with stop().
 */
export async function startIdleBrowser() {
  const home = tempFolder('qv-bench-minibrowser-');
  const x = await startDisplay();
  const child = spawn(miniBrowser, [FOCUSED_FIELD], {
    env: {
      ...process.env, DISPLAY: x.display, HOME: home.path, XDG_CACHE_HOME: join(home.path, '.cache'),
      XDG_DATA_HOME: join(home.path, '.local/share'), GDK_BACKEND: 'x11', MESA_SHADER_CACHE_DISABLE: 'true',
    },
    stdio: 'ignore',
  });
  // Its web process exists once the page is up.
  const until = Date.now() + 20000;
  while (Date.now() < until && !descendants(child.pid).some((pid) => commandName(pid).startsWith('WebKitWeb'))) await sleep(100);
  await sleep(1500);
  await focusWindowOf(child.pid, x.display);
  await sleep(1000);
  return {
    pids: () => [child.pid, ...descendants(child.pid)],
    async stop() {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await Promise.race([exited, sleep(5000)]);
      await x.stop();
      await home.remove();
    },
  };
}
