// Sign-in through the system browser, the desktop session across restarts,
// deep links to Settings › About, dark mode, and signing out, against the
// devservice. The system browser is a small script that follows the service's
// /desktop-auth redirect to the program's loopback callback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The browser stand-in, registered as the desktop's http handler.
const desktopDirs = mkdtempSync(join(tmpdir(), 'qv-e2e-browser-'));
const bin = join(desktopDirs, 'bin');
const apps = join(desktopDirs, 'data', 'applications');
mkdirSync(bin, { recursive: true });
mkdirSync(apps, { recursive: true });
const opened = join(desktopDirs, 'opened.txt');
writeFileSync(
  join(bin, 'qv-test-browser'),
  `#!/bin/sh\necho "$1" >> '${opened}'\nexec curl -s -L -o /dev/null "$1"\n`,
);
chmodSync(join(bin, 'qv-test-browser'), 0o755);
writeFileSync(
  join(apps, 'qv-test-browser.desktop'),
  '[Desktop Entry]\nType=Application\nName=Test browser\nExec=qv-test-browser %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n',
);
const mimeapps = '[Default Applications]\nx-scheme-handler/http=qv-test-browser.desktop\nx-scheme-handler/https=qv-test-browser.desktop\n';
writeFileSync(join(apps, 'mimeapps.list'), mimeapps);
mkdirSync(join(desktopDirs, 'config'), { recursive: true });
writeFileSync(join(desktopDirs, 'config', 'mimeapps.list'), mimeapps);
process.env.PATH = `${bin}:${process.env.PATH}`;
process.env.XDG_DATA_DIRS = `${join(desktopDirs, 'data')}:${process.env.XDG_DATA_DIRS ?? '/usr/local/share:/usr/share'}`;
process.env.XDG_CONFIG_DIRS = `${join(desktopDirs, 'config')}:${process.env.XDG_CONFIG_DIRS ?? '/etc/xdg'}`;
const { Program, binary } = await import('../lib/program.mjs');
const { setUpEncryption } = await import('../lib/gate.mjs');
const { DEMO_EMAIL, servicePort, signInThroughBrowser, startService, stopService } = await import('../lib/browser-sign-in.mjs');
const { clickButton, pageText, pathname, waitText } = await import('../lib/window-actions.mjs');

let service;
let program;

before(async () => {
  service = await startService();
  program = await Program.start({ name: 'signin-session' });
});
after(async () => {
  await program?.stop();
  if (service) await stopService(service);
  rmSync(desktopDirs, { recursive: true, force: true });
});

// Quits the program and starts it again with the same home, as a user would.
async function restart() {
  await program.request('DELETE', program.sessionPath(''));
  const created = await program.request('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
  });
  program.session = created.sessionId;
  await program.waitFor(() => program.exec('return document.readyState === "complete"'), 'the page to load');
}

const storedKeys = () => program.exec('return Object.keys(localStorage).sort()');

test('the first start shows the sign-in screen', async () => {
  await waitText(program, 'Sign in in your browser');
  assert.match(await pageText(program), /Sign in to open your workspaces\. They sync to this device and keep working offline\./);
  await program.screenshot('signin-light.png');
});

test('"Sign in in your browser" signs in and opens the first workspace', async () => {
  await signInThroughBrowser(program);
  await setUpEncryption(program);
  const session = JSON.parse(await program.exec('return localStorage.getItem("qv-desktop-session")'));
  assert.equal(session.userEmail, DEMO_EMAIL);
  assert.equal(session.serverUrl, `http://localhost:${servicePort}`);
  const [url] = readFileSync(opened, 'utf8').trim().split('\n');
  assert.match(url, new RegExp(`^http://localhost:${servicePort}/desktop-auth\\?port=[0-9]+&state=[A-Za-z0-9_-]{43}$`));
});

test('a restart restores the session without signing in again', async () => {
  await restart();
  await program.waitFor(async () => (await pathname(program)).startsWith('/w/'), 'the workspace route after a restart', 20000);
  assert.doesNotMatch(await pageText(program), /Sign in in your browser/);
});

test('a second start with qv://settings/about opens About, which is up to date', async () => {
  const second = await program.startAgain(['qv://settings/about']);
  assert.equal(second.code, 0, second.output);
  await program.waitFor(async () => (await pathname(program)) === '/settings/about', 'the About page', 20000);
  await waitText(program, 'You’re up to date');
  await program.screenshot('about-light.png');
});

test('dark mode chosen in Appearance survives a restart', async () => {
  await program.startAgain(['qv://settings/appearance']);
  await waitText(program, 'Color Theme');
  assert.ok(await clickButton(program, 'Dark'));
  assert.equal(await program.exec('return document.documentElement.classList.contains("dark")'), true);
  await restart();
  await program.waitFor(() => program.exec('return document.documentElement.classList.contains("dark")'), 'dark after restart');
  await program.startAgain(['qv://settings/about']);
  await waitText(program, 'You’re up to date');
  await program.screenshot('about-dark.png');
});

test('signing out returns to the sign-in screen and leaves no sign-out key behind', async () => {
  await program.startAgain(['qv://settings/security']);
  await waitText(program, 'Sign out');
  assert.ok(await clickButton(program, 'Sign out'));
  await program.waitFor(async () => (await pathname(program)) === '/', 'the reload of "/"', 20000);
  await waitText(program, 'Sign in in your browser');
  const keys = await storedKeys();
  for (const key of keys) {
    assert.ok(
      !['qv-desktop-session', 'qv:last-user', 'qv-app-meta', 'qv:workspaces'].includes(key) &&
        !key.startsWith('qv:e2ee:') &&
        !key.startsWith('qv:workspace:'),
      `${key} is left behind: ${keys.join(', ')}`,
    );
  }
  // The device's own settings stay: the sync folder and the mode.
  assert.ok(keys.includes('qv-sync-folder'), keys.join(', '));
  await program.screenshot('signin-dark.png');
});
