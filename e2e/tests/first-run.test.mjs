// A newcomer's first run: the program and `make run` on a machine without a
// display, the qv: desktop entry and its icons as xdg-open without a desktop
// environment reads them, and scripts/run.sh on a machine without a session
// bus, where a second start must still reach the running window.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { copyFileSync, chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { Program, artifacts, binary, freePort, removeFolder } from '../lib/program.mjs';

const run = promisify(execFile);
const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const servicePort = Number(process.env.QV_SERVICE_PORT ?? 18787);
const scratch = mkdtempSync(join(tmpdir(), 'qv-e2e-first-run-'));
after(() => removeFolder(scratch));

// The environment of a console without a graphical session or a session bus.
function headless(extra = {}) {
  const env = { ...process.env, ...extra };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY']) if (!(name in extra)) delete env[name];
  return env;
}

// A newcomer's shell: no make above it (run under `make test-e2e`, the child
// make would otherwise print its "Entering directory" lines).
function outsideMake(env) {
  for (const name of ['MAKELEVEL', 'MAKEFLAGS', 'MFLAGS']) delete env[name];
  return env;
}

function finish(command, args, options) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

test('without a display the program stops with one line on standard error and status 101', async () => {
  // A session bus nobody listens on: there is no running instance to hand over to.
  const noBus = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(scratch, 'no-bus')}` };
  for (const [extra, line] of [
    [{}, 'error while running application: cannot open display (no graphical session: DISPLAY and WAYLAND_DISPLAY are unset)'],
    [{ DISPLAY: ':4242' }, 'error while running application: cannot open display: :4242'],
  ]) {
    const result = await finish(binary, [], { env: headless({ ...noBus, ...extra }) });
    assert.equal(result.code, 101, result.stderr);
    assert.equal(result.stderr, `${line}\n`);
    assert.equal(result.stdout, '');
  }
});

test('`make run` in a clean clone without a display says in one line what is missing, before building anything', async () => {
  const clone = join(scratch, 'clone');
  mkdirSync(clone);
  copyFileSync(join(repo, 'Makefile'), join(clone, 'Makefile'));
  cpSync(join(repo, 'scripts'), join(clone, 'scripts'), { recursive: true });
  const result = await finish('make', ['run'], { cwd: clone, env: outsideMake(headless()) });
  assert.notEqual(result.code, 0);
  const lines = result.stderr.trim().split('\n');
  assert.equal(lines[0], 'make run: no graphical session (DISPLAY and WAYLAND_DISPLAY are unset); the window and the browser sign-in need one: run it in a desktop session');
  assert.match(lines.slice(1).join('\n'), /^(make(\[\d+\])?: \*\*\* .*run.*Error 1)?$/);
  assert.equal(result.stdout, '');
  assert.ok(!existsSync(join(clone, 'node_modules')) && !existsSync(join(clone, 'desktop')), 'nothing was installed or built');
});

test('`make help` lists the targets', async () => {
  const { stdout } = await run('make', ['--no-print-directory', 'help'], { cwd: repo });
  for (const target of ['run', 'test', 'test-build', 'test-unit', 'test-client', 'test-devservice', 'test-e2e', 'setup'])
    assert.match(stdout, new RegExp(`^${target} +\\S`, 'm'), `${target} in:\n${stdout}`);
});

const pngSize = (file) => {
  const bytes = readFileSync(file);
  return `${bytes.readUInt32BE(16)}x${bytes.readUInt32BE(20)}`;
};

test('the installed desktop entry opens qv: links through xdg-open without a desktop environment, from a folder with spaces', async () => {
  const home = join(scratch, 'entry-home');
  const folder = join(scratch, 'My Projects', 'quorvane build');
  mkdirSync(folder, { recursive: true });
  const opened = join(scratch, 'opened.txt');
  const program = join(folder, 'quorvane');
  writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$@" > '${opened}'\n`);
  chmodSync(program, 0o755);
  const env = { ...process.env, HOME: home };
  for (const name of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CURRENT_DESKTOP', 'DESKTOP_SESSION', 'KDE_FULL_SESSION', 'GNOME_DESKTOP_SESSION_ID'])
    delete env[name];
  await run('bash', [join(repo, 'desktop', 'packaging', 'install-desktop-entry.sh'), program], { env });

  const entry = join(home, '.local', 'share', 'applications', 'quorvane.desktop');
  await run('desktop-file-validate', [entry]);
  const exec = readFileSync(entry, 'utf8').match(/^Exec=(.*)$/m)[1];
  const [command] = exec.split(' ');
  assert.equal(readlinkSync(command), program);
  assert.equal((await run('xdg-mime', ['query', 'default', 'x-scheme-handler/qv'], { env })).stdout.trim(), 'quorvane.desktop');

  await run('xdg-open', ['qv://w/abc?file=a b.md'], { env });
  assert.equal(readFileSync(opened, 'utf8'), 'qv://w/abc?file=a b.md\n');

  const icons = join(home, '.local', 'share', 'icons', 'hicolor');
  for (const size of ['16x16', '24x24', '32x32', '48x48', '64x64', '128x128', '256x256'])
    assert.equal(pngSize(join(icons, size, 'apps', 'quorvane.png')), size);
});

// The program under WebDriver, started the way `make run` starts it: through
// scripts/run.sh, in an environment without a session bus.
async function startUnderRunScript(env) {
  const launcher = join(scratch, 'run-quorvane');
  writeFileSync(launcher, `#!/bin/sh\nexec bash '${join(repo, 'scripts', 'run.sh')}' ${servicePort} '${binary}' "$@"\n`);
  chmodSync(launcher, 0o755);
  const port = await freePort();
  const log = openSync(join(artifacts, 'first-run-driver.log'), 'w');
  const program = new Program();
  program.env = env;
  program.driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', log, log] });
  program.base = `http://127.0.0.1:${port}`;
  await program.waitFor(async () => (await fetch(`${program.base}/status`)).ok, 'WebKitWebDriver');
  const created = await program.request('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: launcher, args: [] } } },
  });
  program.session = created.sessionId;
  await program.waitFor(() => program.exec('return document.readyState === "complete"'), 'the page to load', 30000);
  return program;
}

// Resolves once devservice prints its address; fails at once when it ends
// first, saying so when the port was taken (another run of this build).
function serviceListening(service, port) {
  let stderr = '';
  service.stderr.on('data', (d) => (stderr += d));
  return new Promise((resolve, reject) => {
    service.stdout.once('data', resolve);
    service.once('exit', (code, signal) => {
      reject(new Error(/EADDRINUSE/.test(stderr)
        ? `devservice could not start: port ${port} is taken (another test run of this build?)`
        : `devservice ended before it listened (${signal ?? `status ${code}`}): ${stderr.trim()}`));
    });
  });
}

test('without a session bus, a second start under run.sh hands its link to the running window', async () => {
  mkdirSync(artifacts, { recursive: true });
  const home = join(scratch, 'run-home');
  const runtime = join(scratch, 'runtime');
  mkdirSync(home);
  mkdirSync(runtime, { mode: 0o700 });
  const env = {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: runtime,
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_CONFIG_HOME: join(home, '.config'),
    GDK_BACKEND: 'x11',
    MESA_SHADER_CACHE_DISABLE: 'true',
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  // A devservice already running on the port is the one run.sh uses.
  const service = spawn(join(repo, 'node_modules', '.bin', 'node'), ['src/main.ts', '--port', String(servicePort)], {
    cwd: join(repo, 'devservice'),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  await serviceListening(service, servicePort);
  const busAddress = `unix:path=${join(runtime, 'quorvane-session-bus')}`;
  const busAnswers = () =>
    run('dbus-send', [`--bus=${busAddress}`, '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.GetId'])
      .then(() => true, () => false);
  let program;
  try {
    program = await startUnderRunScript(env);
    assert.equal(await busAnswers(), true, 'run.sh started a session bus of its own');
    await program.exec(`window.__deepLinks = [];
      window.__QV_INTERNALS__.listen('qv://deep-link', (e) => window.__deepLinks.push(e.payload));`);

    const second = await finish('bash', [join(repo, 'scripts', 'run.sh'), String(servicePort), binary, 'qv://settings/about'], { env });
    assert.equal(second.code, 0, second.stderr);
    await program.waitFor(async () => (await program.exec('return window.__deepLinks')).includes('qv://settings/about'), 'the link in the running window');
    assert.equal((await program.xWindows('Quorvane')).length, 1);
    assert.equal(service.exitCode, null, 'the second start left the running devservice alone');
  } finally {
    await program?.stop();
    service.kill('SIGTERM');
  }
  await program.waitFor(async () => !(await busAnswers()), 'run.sh to stop the session bus it started');
});
