// Runs the agent tools the program installed into a HOME, as an agent would.
import { spawn } from 'node:child_process';
import { closeSync, openSync } from 'node:fs';
import { join } from 'node:path';

export const LOOPBACK_OFF =
  'qv: no agent seat configured and local agent access is off (or the wrong channel). Either save a seat credential (qv seat add <credential>), or in the Quorvane desktop app turn on Settings → Storage → "Allow local agent access". For a dev build, set QV_CHANNEL=dev.\n';

export const dotFolder = (home) => join(home, '.quorvane');

/** The installed qv.mjs with `args`; `stdin` is text, or 'devnull'. Resolves {status, stdout, stderr}. */
export function runQv(home, args, { stdin = '' } = {}) {
  const devnull = stdin === 'devnull' ? openSync('/dev/null', 'r') : null;
  const child = spawn(process.execPath, [join(dotFolder(home), 'qv.mjs'), ...args], {
    env: { PATH: process.env.PATH, HOME: home },
    stdio: [devnull ?? 'pipe', 'pipe', 'pipe'],
  });
  if (devnull !== null) closeSync(devnull);
  else child.stdin.end(stdin);
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => (stdout += chunk));
  child.stderr.on('data', (chunk) => (stderr += chunk));
  return new Promise((resolve) => child.on('close', (status) => resolve({ status, stdout, stderr })));
}
