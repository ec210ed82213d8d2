// devservice keeps accounts and workspaces in its data folder but forgets
// its sessions when it restarts. The program then finds its stored session
// rejected at start-up and asks for a sign-in; after it the user must land on
// their first workspace, not on "New workspace".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserHome, signInThroughBrowser, startService, stopService } from '../lib/browser-sign-in.mjs';
import { Program, removeFolder } from '../lib/program.mjs';
import { pageText, pathname } from '../lib/window-actions.mjs';

// The program's HOME is kept across its starts.
const { scratch, home } = browserHome('qv-e2e-service-restart-');
const data = join(scratch, 'devservice-data');

let service;
let program;

before(async () => {
  service = await startService({ data });
});
after(async () => {
  await program?.stop();
  if (service) await stopService(service);
  await removeFolder(scratch);
});

const signInShown = async () => (await pageText(program)).includes('Sign in in your browser');

test('after the service forgot the session, signing in again opens the first workspace', async () => {
  program = await Program.start({ name: 'signin-service-restart', home });
  await signInThroughBrowser(program);
  const [demo] = JSON.parse(readFileSync(join(data, 'devservice.json'), 'utf8')).workspaces;
  assert.equal(await pathname(program), `/w/${demo.id}`);
  await program.stop();

  await stopService(service);
  service = await startService({ data });
  program = await Program.start({ name: 'signin-service-restart-again', home });
  await program.waitFor(async () => (await signInShown()) &&
    (await program.exec('return localStorage.getItem("qv-desktop-session")')) === null, 'the stale session signed out', 20000);
  // Whatever the home page did with the refused workspace list has happened by now.
  await program.settle('new Promise((r) => setTimeout(r, 500))');
  assert.equal(await pathname(program), '/');

  await signInThroughBrowser(program);
  assert.equal(await pathname(program), `/w/${demo.id}`);
});
