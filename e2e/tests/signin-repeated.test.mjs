// Signing in and out again and again, with service answers nobody reads in
// between: no response body holds one of the few connections to the service,
// so the next sign-in still reaches it instead of hanging at "Waiting for
// your browser…".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Program, removeFolder } from '../lib/program.mjs';
import { DEMO_EMAIL, installBrowser, servicePort, startService, stopService } from '../lib/browser-sign-in.mjs';

const scratch = mkdtempSync(join(tmpdir(), 'qv-e2e-signin-repeated-'));
const home = join(scratch, 'home');

let service;
let program;

before(async () => {
  mkdirSync(home, { recursive: true });
  installBrowser(home, scratch);
  service = await startService();
  program = await Program.start({ name: 'signin-repeated', home });
});
after(async () => {
  await program?.stop();
  if (service) await stopService(service);
  await removeFolder(scratch);
});

const text = () => program.exec('return document.body.textContent');
const path = async () => new URL(await program.url()).pathname;
const click = (label) =>
  program.exec(`[...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0]).click()`, [label]);

async function signIn(round) {
  await program.waitFor(async () => (await text()).includes('Sign in in your browser'), `the sign-in screen (${round})`, 20000);
  await click('Sign in in your browser');
  await program.waitFor(async () => (await path()).startsWith('/w/'), `a workspace route after sign-in ${round}`, 20000);
  const session = JSON.parse(await program.exec('return localStorage.getItem("qv-desktop-session")'));
  assert.equal(session.userEmail, DEMO_EMAIL);
}

// Opens Settings › Security through the router, as a click in the app would.
async function signOut(round) {
  await program.exec(`history.pushState(null, '', '/settings/security'); dispatchEvent(new PopStateEvent('popstate'))`);
  await program.waitFor(async () => (await text()).includes('Sign out'), `the Sign out button (${round})`, 20000);
  await click('Sign out');
  await program.waitFor(async () => (await path()) === '/', `the reload of "/" after sign-out ${round}`, 20000);
}

// Service requests whose answers are never read, as a careless caller makes
// them, straight through the HTTP service.
async function ignoreAnswers(count) {
  for (let i = 0; i < count; i++) {
    const url = `http://localhost:${servicePort}/api/user/me`;
    const rid = await program.invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url, headers: [], data: null } });
    assert.equal(rid.ok, true, JSON.stringify(rid));
    const head = await program.invoke('plugin:http|fetch_send', { rid: rid.value });
    assert.equal(head.ok, true, JSON.stringify(head));
  }
}

test('signing in and out three times, then once more, always reaches the workspace', async () => {
  for (const round of [1, 2, 3]) {
    await signIn(round);
    await ignoreAnswers(10);
    await signOut(round);
  }
  await signIn(4);
});
