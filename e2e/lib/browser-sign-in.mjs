// The pieces a sign-in test needs: a devservice that signs the demo account
// in on its own, and the user's browser, a script that follows the service's
// /desktop-auth redirects to the program's loopback callback.
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { clickButton, pageText, pathname } from './window-actions.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

export const DEMO_EMAIL = 'demo@quorvane.test';
export const servicePort = Number(process.env.QV_SERVICE_PORT ?? 18787);

// Makes the browser script the http handler of `home`, the program's HOME.
function installBrowser(home, scratch) {
  const browser = join(scratch, 'browser');
  writeFileSync(browser, `#!/bin/sh\nexec curl -s -L -o /dev/null "$1"\n`);
  chmodSync(browser, 0o755);
  const apps = join(home, '.local', 'share', 'applications');
  mkdirSync(apps, { recursive: true });
  mkdirSync(join(home, '.config'), { recursive: true });
  writeFileSync(
    join(apps, 'qv-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;\n`,
  );
  writeFileSync(join(home, '.config', 'mimeapps.list'), '[Default Applications]\nx-scheme-handler/http=qv-browser.desktop\n');
}

/** A new scratch folder (`scratch`) holding a program's HOME (`home`) whose http handler is the browser script. */
export function browserHome(prefix) {
  const scratch = mkdtempSync(join(tmpdir(), prefix));
  const home = join(scratch, 'home');
  mkdirSync(home, { recursive: true });
  installBrowser(home, scratch);
  return { scratch, home };
}

/** Presses "Sign in in your browser" and waits for a workspace route; `attempt` names the try in a timeout. */
export async function signInThroughBrowser(program, attempt = 'signing in') {
  await program.waitFor(async () => (await pageText(program)).includes('Sign in in your browser'), `the sign-in screen (${attempt})`, 20000);
  if (!(await clickButton(program, 'Sign in in your browser'))) throw new Error('no button "Sign in in your browser"');
  await program.waitFor(async () => (await pathname(program)).startsWith('/w/'), `a workspace route after ${attempt}`, 20000);
}

// Starts devservice in memory (or on `data`) and resolves once it listens.
export async function startService({ data } = {}) {
  const args = ['src/main.ts', '--port', String(servicePort), '--auto-sign-in', DEMO_EMAIL];
  if (data) args.push('--data', data);
  const child = spawn(join(repo, 'node_modules', '.bin', 'node'), args, {
    cwd: join(repo, 'devservice'),
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', (code) => reject(new Error(`devservice exited ${code}`)));
  });
  return child;
}

export async function stopService(child) {
  if (child.exitCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await exited;
}
