// The encryption gate in the real window against devservice: a new account
// sets up its identity, the same account opens on a second device with the
// passphrase and on a third with the recovery key, and a short auto-lock
// brings the unlock screen back. Each key screen is photographed in a light
// and a dark palette.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDevService } from '../../devservice/src/app.ts';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { preferencesState } from '../../devservice/src/routes/userMe.ts';
import { Program } from '../lib/program.mjs';

const PASSPHRASE = 'correct horse battery';
const NEW_PASSPHRASE = 'staple and battery';
const ELEMENT = 'element-6066-11e4-a52f-4a7e9ba19d40';

let service;
let base;
let user;
let workspace;
let program;
let recoveryKey;

before(async () => {
  // A port of its own, named by the device's service-URL setting: other suites
  // start and stop services on the build's default port.
  service = await startDevService({ port: 0 });
  base = service.url.replace('127.0.0.1', 'localhost');
  user = createAccount(service, { name: 'Ada Quill', email: 'ada@example.test', password: 'a-long-password' });
  workspace = service.addWorkspace(user.id, 'Field notes');
});

after(async () => {
  await program?.stop();
  await service?.close();
});

/** A fresh device (its own HOME) signed in as the account, showing what the routes show. */
async function startDevice(name) {
  await program?.stop();
  program = await Program.start({ name });
  await program.exec(
    `localStorage.setItem('qv-server-url', arguments[0].serverUrl);
     localStorage.setItem('qv-desktop-session', JSON.stringify(arguments[0]));
     location.href = '/';`,
    [{ serverUrl: base, token: service.createSession(user.id), userName: user.name, userEmail: user.email, userId: user.id }],
  );
}

const text = () => program.exec('return document.body.textContent');
const waitText = (part, timeoutMs = 30000) => program.waitFor(async () => (await text()).includes(part), JSON.stringify(part), timeoutMs);
const waitScreen = (screen, timeoutMs = 30000) =>
  program.waitFor(() => program.exec('return !!document.querySelector(arguments[0])', [`[data-screen="${screen}"]`]), screen, timeoutMs);

async function find(css) {
  const found = await program.request('POST', program.sessionPath('/element'), { using: 'css selector', value: css });
  return found[ELEMENT] ?? Object.values(found)[0];
}
async function type(css, keys) {
  const id = await find(css);
  await program.request('POST', program.sessionPath(`/element/${id}/value`), { text: keys });
}
const field = (label) => `input[aria-label="${label}"]`;
const buttonState = (label) =>
  program.exec(
    `const b = [...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0]);
     return b ? (b.disabled ? 'disabled' : 'enabled') : 'absent';`,
    [label],
  );
async function click(label) {
  const clicked = await program.exec(
    `const b = [...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0]);
     if (b) b.click();
     return !!b;`,
    [label],
  );
  assert.ok(clicked, `no button "${label}"`);
}

/** Switches the palette the way another window of the program would: through the device's mode setting. */
async function setMode(mode) {
  await program.exec(
    `localStorage.setItem('qv-mode', arguments[0]);
     window.dispatchEvent(new StorageEvent('storage', { key: 'qv-mode' }));`,
    [mode],
  );
  await program.waitFor(
    async () => (await program.exec('return document.documentElement.classList.contains("dark")')) === (mode === 'dark'),
    `${mode} mode`,
  );
}
async function photograph(name) {
  await program.screenshot(`${name}-light.png`);
  await setMode('dark');
  await program.screenshot(`${name}-dark.png`);
  await setMode('light');
}

test('a new account sets up its identity through the gate; the recovery key is shown once', async () => {
  await startDevice('gate-setup');
  await waitText('Set your encryption passphrase');
  assert.equal(await program.exec('return document.activeElement?.getAttribute("aria-label")'), 'encryption passphrase');
  assert.equal(await buttonState('Create & continue'), 'disabled');
  await type(field('encryption passphrase'), 'short');
  await waitText('Passphrase must be at least 8 characters.');
  await photograph('gate-setup-rule');
  await type(field('encryption passphrase'), ' enough');
  await type(field('confirm passphrase'), 'short');
  await waitText('Passphrases don’t match.');
  assert.equal(await buttonState('Create & continue'), 'disabled');
  await type(field('confirm passphrase'), ' enough');
  assert.equal(await buttonState('Create & continue'), 'enabled');
  await photograph('gate-setup');

  // Start over with the passphrase the other devices will use.
  await program.exec('location.reload()');
  await waitText('Set your encryption passphrase');
  await type(field('encryption passphrase'), PASSPHRASE);
  await type(field('confirm passphrase'), `${PASSPHRASE}\uE007`);
  await waitText('Save your recovery key');
  recoveryKey = await program.exec('return document.querySelector("[data-testid=recovery-key]").textContent');
  assert.match(recoveryKey, /^[A-Za-z0-9+/]{43}=$/);
  assert.equal(await buttonState('Continue'), 'disabled');
  await photograph('gate-recovery-key');
  await program.exec('document.querySelector(\'input[type="checkbox"]\').click()');
  await program.waitFor(async () => (await buttonState('Continue')) === 'enabled', 'Continue enabled after the tick');
  await click('Continue');
  await waitScreen('WorkspaceView');
  assert.match(await text(), new RegExp(workspace.id));

  // Shown once: a reload goes straight to the workspace, and the key is nowhere on the page.
  await program.exec('location.reload()');
  await waitScreen('WorkspaceView');
  assert.ok(!(await program.exec('return document.documentElement.outerHTML')).includes(recoveryKey));
});

test('the settings pages of the encryption: Security and Encryption access', async () => {
  await program.exec('location.href = "/settings/security"');
  await waitText('Your verification code');
  await photograph('settings-security-encryption');
  await program.exec(`location.href = "/settings/ws/${workspace.id}/encryption"`);
  // The admin's visit mints the workspace key and grants it to themself.
  await program.waitFor(async () => /Has access/.test(await text()), 'the admin holding the key', 30000);
  assert.match(await text(), /Ada Quill · you/);
  await photograph('settings-encryption-access');
});

test('a second device unlocks with the passphrase', async () => {
  await startDevice('gate-unlock');
  await waitText('Unlock Quorvane');
  assert.equal(await buttonState('Unlock'), 'disabled');
  await type(field('encryption passphrase'), 'not the passphrase\uE007');
  await waitText('Wrong passphrase.');
  await photograph('gate-unlock-wrong');
  await program.exec('location.reload()');
  await waitText('Unlock Quorvane');
  await photograph('gate-unlock');
  await type(field('encryption passphrase'), PASSPHRASE);
  await click('Unlock');
  await waitScreen('WorkspaceView');
});

test('a third device recovers with the recovery key and a new passphrase', async () => {
  await startDevice('gate-recover');
  await waitText('Unlock Quorvane');
  await click('Use recovery key');
  await type(field('recovery key'), recoveryKey);
  assert.equal(await buttonState('Recover & set passphrase'), 'disabled');
  await type(field('new passphrase'), NEW_PASSPHRASE);
  assert.equal(await buttonState('Recover & set passphrase'), 'enabled');
  await photograph('gate-recovery-form');
  await click('Recover & set passphrase');
  await waitScreen('WorkspaceView');
});

test('after the chosen period without input the unlock screen comes back', async () => {
  // A short test value: 3 seconds.
  preferencesState(service)[user.id] = { ...(preferencesState(service)[user.id] ?? {}), e2eeRelockMinutes: 0.05 };
  await program.exec('location.reload()');
  await waitScreen('WorkspaceView');
  await waitText('Locked after inactivity. Enter your passphrase.', 20000);
  assert.match(await text(), /Unlock Quorvane/);
  await photograph('gate-relocked');
  // The identity left the device: only the new passphrase opens it again.
  preferencesState(service)[user.id].e2eeRelockMinutes = 0;
  await type(field('encryption passphrase'), `${NEW_PASSPHRASE}\uE007`);
  await waitScreen('WorkspaceView');
});
