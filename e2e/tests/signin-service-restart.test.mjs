// devservice keeps accounts and workspaces in its data folder but forgets
// its sessions when it restarts. The program then finds its stored session
// rejected at start-up and asks for a sign-in; after it the user must land on
// their first workspace, not on "New workspace".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { installBrowser, startService, stopService } from '../lib/browser-sign-in.mjs';
import { Program, removeFolder } from '../lib/program.mjs';

const scratch = mkdtempSync(join(tmpdir(), 'qv-e2e-service-restart-'));
const data = join(scratch, 'devservice-data');
// The program's HOME, kept across its starts; the browser is its http handler.
const home = join(scratch, 'home');

let service;
let program;

before(async () => {
  mkdirSync(home, { recursive: true });
  installBrowser(home, scratch);
  service = await startService({ data });
});
after(async () => {
  await program?.stop();
  if (service) await stopService(service);
  await removeFolder(scratch);
});

const path = async () => new URL(await program.url()).pathname;
const signInShown = async () => (await program.exec('return document.body.textContent')).includes('Sign in in your browser');

async function signIn() {
  await program.waitFor(signInShown, 'the sign-in screen', 20000);
  await program.exec(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign in in your browser').click()`);
  await program.waitFor(async () => (await path()).startsWith('/w/'), 'a workspace route after signing in', 20000);
}

test('after the service forgot the session, signing in again opens the first workspace', async () => {
  program = await Program.start({ name: 'signin-service-restart', home });
  await signIn();
  const [demo] = JSON.parse(readFileSync(join(data, 'devservice.json'), 'utf8')).workspaces;
  assert.equal(await path(), `/w/${demo.id}`);
  await program.stop();

  await stopService(service);
  service = await startService({ data });
  program = await Program.start({ name: 'signin-service-restart-again', home });
  await program.waitFor(async () => (await signInShown()) &&
    (await program.exec('return localStorage.getItem("qv-desktop-session")')) === null, 'the stale session signed out', 20000);
  // Whatever the home page did with the refused workspace list has happened by now.
  await program.settle('new Promise((r) => setTimeout(r, 500))');
  assert.equal(await path(), '/');

  await signIn();
  assert.equal(await path(), `/w/${demo.id}`);
});
