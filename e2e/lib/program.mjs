// Drives the real program in a real window: a private session bus and HOME
// per program, WebKitGTK's own WebDriver, and the X server of xvfb-run.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, openSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const here = dirname(fileURLToPath(import.meta.url));
export const artifacts = join(here, '..', 'artifacts');
export const binary = process.env.QV_BINARY ?? join(here, '..', '..', 'desktop', 'build-test', 'quorvane');
// WebKitGTK's own small browser, for pages that run outside the program (an app author's dev server).
export const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

const run = promisify(execFile);

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitFor(check, what, timeoutMs = 15000, everyMs = 50) {
  const until = Date.now() + timeoutMs;
  let last;
  while (Date.now() < until) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    await new Promise((r) => setTimeout(r, everyMs));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// A session bus of our own: the program's single-instance name lives there.
async function startSessionBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    daemon.stdout.on('data', (chunk) => {
      text += chunk;
      const line = text.split('\n')[0];
      if (text.includes('\n')) resolve(line.trim());
    });
    daemon.on('exit', (code) => reject(new Error(`dbus-daemon exited ${code}`)));
  });
  return { daemon, address };
}

// The program's helper processes may still be closing files in HOME for a
// moment after the driver is gone; a temporary folder that cannot be removed
// is left behind with a warning rather than failing the test.
export async function removeFolder(path) {
  for (let attempt = 0; ; attempt++) {
    try {
      rmSync(path, { recursive: true, force: true });
      return;
    } catch (error) {
      if (attempt >= 50) {
        console.warn(`could not remove ${path}: ${error.message}`);
        return;
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

export class Program {
  // `home` starts the program on a HOME of an earlier run (a restart); the
  // caller then owns that folder and stop() leaves it in place. `browser`
  // drives another WebKitGTK browser (miniBrowser) in the same set-up.
  static async start({ args = [], name = 'program', home, browser } = {}) {
    const program = new Program();
    program.name = name;
    program.ownsHome = !home;
    program.home = home ?? mkdtempSync(join(tmpdir(), 'qv-e2e-home-'));
    mkdirSync(artifacts, { recursive: true });
    program.bus = await startSessionBus();
    program.env = {
      ...process.env,
      HOME: program.home,
      XDG_DATA_HOME: join(program.home, '.local', 'share'),
      XDG_CACHE_HOME: join(program.home, '.cache'),
      XDG_CONFIG_HOME: join(program.home, '.config'),
      DBUS_SESSION_BUS_ADDRESS: program.bus.address,
      GDK_BACKEND: 'x11',
      // The web process's GL shader cache would keep writing into HOME while it exits.
      MESA_SHADER_CACHE_DISABLE: 'true',
    };
    const port = await freePort();
    const log = openSync(join(artifacts, `${name}.log`), 'w');
    program.driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: program.env, stdio: ['ignore', log, log] });
    program.base = `http://127.0.0.1:${port}`;
    await waitFor(async () => (await fetch(`${program.base}/status`)).ok, 'WebKitWebDriver');
    const created = await program.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: browser ?? binary, args } } },
    });
    program.session = created.sessionId;
    await program.waitFor(() => program.exec('return document.readyState === "complete"'), 'the page to load');
    return program;
  }

  async request(method, path, body) {
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(reply.value ?? reply)}`);
    return reply.value;
  }

  sessionPath(path) {
    return `/session/${this.session}${path}`;
  }

  // Runs a function body in the page; `arguments` holds args.
  exec(script, args = []) {
    return this.request('POST', this.sessionPath('/execute/sync'), { script, args });
  }

  // Runs a promise-returning expression in the page and returns what it settles to:
  // {ok: true, value} or {ok: false, error} where error is what the promise rejected with.
  async settle(expression, args = []) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${expression})).then(
        (value) => done({ ok: true, value }),
        (error) => done({ ok: false, error, type: typeof error, isError: error instanceof Error }));`;
    return this.request('POST', this.sessionPath('/execute/async'), { script, args });
  }

  invoke(command, args) {
    return this.settle('window.__QV_INTERNALS__.invoke(arguments[0], arguments[1])', [command, args]);
  }

  title() {
    return this.request('GET', this.sessionPath('/title'));
  }

  navigate(url) {
    return this.request('POST', this.sessionPath('/url'), { url });
  }

  url() {
    return this.request('GET', this.sessionPath('/url'));
  }

  handles() {
    return this.request('GET', this.sessionPath('/window/handles'));
  }

  async screenshot(file) {
    // Text stays invisible while web fonts load (their hosts may be unreachable
    // here), so wait for them, capped, and for a painted frame.
    await this.settle(`Promise.race([
      document.fonts.ready,
      new Promise((resolve) => setTimeout(resolve, 5000)),
    ]).then(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))`).catch(() => {});
    // WebDriver takes the picture at the window's next presentation; a window
    // that paints without compositing (no GPU) presents only when something
    // changed, so a still page would keep the request waiting. A speck in a
    // corner, redrawn every frame until the picture is taken, keeps it moving.
    await this.exec(`const speck = document.createElement('div');
      speck.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647;opacity:0.01';
      document.documentElement.appendChild(speck);
      window.__qvScreenshotSpeck = speck;
      let n = 0;
      const step = () => {
        if (!speck.isConnected) return;
        speck.style.opacity = n++ % 2 ? '0.01' : '0.02';
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);`).catch(() => {});
    let base64;
    try {
      base64 = await this.request('GET', this.sessionPath('/screenshot'));
    } finally {
      await this.exec('window.__qvScreenshotSpeck?.remove()').catch(() => {});
    }
    const path = join(artifacts, file);
    writeFileSync(path, Buffer.from(base64, 'base64'));
    return path;
  }

  waitFor(check, what, timeoutMs) {
    return waitFor(check, what, timeoutMs);
  }

  // Top-level X windows whose name is `title`, with their geometry.
  async xWindows(title) {
    const { stdout } = await run('xwininfo', ['-root', '-tree']);
    const windows = [];
    for (const line of stdout.split('\n')) {
      const match = line.match(/^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+/);
      if (match && match[2] === title) windows.push({ id: match[1], width: Number(match[3]), height: Number(match[4]) });
    }
    return windows;
  }

  // Starts the program again in the same session, as a user would.
  startAgain(args = []) {
    return new Promise((resolve) => {
      const started = Date.now();
      const child = spawn(binary, args, { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
      let output = '';
      child.stdout.on('data', (d) => (output += d));
      child.stderr.on('data', (d) => (output += d));
      const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
      child.on('exit', (code, signal) => {
        clearTimeout(timer);
        resolve({ code, signal, output, ms: Date.now() - started });
      });
    });
  }

  // With keepHome the HOME stays for a later Program.start({home}); its
  // removal is then the caller's.
  async stop({ keepHome = false } = {}) {
    try {
      if (this.session) await this.request('DELETE', this.sessionPath(''));
    } catch {
      // the program may already be gone
    }
    if (this.driver && this.driver.exitCode === null) {
      const exited = new Promise((resolve) => this.driver.once('exit', resolve));
      this.driver.kill('SIGTERM');
      await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 5000))]);
    }
    this.bus?.daemon.kill('SIGTERM');
    // The web process may still be flushing caches into HOME for a moment.
    if (this.home && this.ownsHome && !keepHome) await removeFolder(this.home);
  }
}
