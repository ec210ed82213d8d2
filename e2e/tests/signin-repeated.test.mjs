// Signing in and out again and again, with service answers nobody reads in
// between: no response body holds one of the few connections to the service,
// so the next sign-in still reaches it instead of hanging at "Waiting for
// your browser…".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Program, removeFolder } from '../lib/program.mjs';
import { browserHome, DEMO_EMAIL, servicePort, signInThroughBrowser, startService, stopService } from '../lib/browser-sign-in.mjs';
import { clickButton, goTo, pathname, waitText } from '../lib/window-actions.mjs';

const { scratch, home } = browserHome('qv-e2e-signin-repeated-');

let service;
let program;

before(async () => {
  service = await startService();
  program = await Program.start({ name: 'signin-repeated', home });
});
after(async () => {
  await program?.stop();
  if (service) await stopService(service);
  await removeFolder(scratch);
});

async function signIn(round) {
  await signInThroughBrowser(program, `sign-in ${round}`);
  const session = JSON.parse(await program.exec('return localStorage.getItem("qv-desktop-session")'));
  assert.equal(session.userEmail, DEMO_EMAIL);
}

// Opens Settings › Security through the router, as a click in the app would.
async function signOut(round) {
  await goTo(program, '/settings/security');
  await waitText(program, 'Sign out', 20000);
  assert.ok(await clickButton(program, 'Sign out'));
  await program.waitFor(async () => (await pathname(program)) === '/', `the reload of "/" after sign-out ${round}`, 20000);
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
