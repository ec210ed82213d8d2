// The encryption gate in the real window against devservice: a new account
// sets up its identity, the same account opens on a second device with the
// passphrase and on a third with the recovery key, and a short auto-lock
// brings the unlock screen back. Each key screen is photographed in a light
// and a dark palette.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { preferencesState } from '../../devservice/src/routes/userMe.ts';
import { startOwnService } from '../lib/other-device.mjs';
import { KEYS, buttonState, clickButton, pageText, photograph, reloadPage, startSignedIn, typeInto, waitScreen, waitText } from '../lib/window-actions.mjs';

const PASSPHRASE = 'correct horse battery';
const NEW_PASSPHRASE = 'staple and battery';

let service;
let base;
let user;
let workspace;
let program;
let recoveryKey;

before(async () => {
  ({ service, base } = await startOwnService());
  user = createAccount(service, { name: 'Ada Quill', email: 'ada@example.test', password: 'a-long-password' });
  workspace = service.addWorkspace(user.id, 'Field notes');
});

after(async () => {
  await program?.stop();
  await service?.close();
});

/** A fresh device in place of the last one. */
async function startDevice(name) {
  await program?.stop();
  program = await startSignedIn(name, { service, base, user });
}

const field = (label) => `input[aria-label="${label}"]`;
async function click(label) {
  assert.ok(await clickButton(program, label), `no button "${label}"`);
}

test('a new account sets up its identity through the gate; the recovery key is shown once', async () => {
  await startDevice('gate-setup');
  await waitText(program, 'Set your encryption passphrase');
  assert.equal(await program.exec('return document.activeElement?.getAttribute("aria-label")'), 'encryption passphrase');
  assert.equal(await buttonState(program, 'Create & continue'), 'disabled');
  await typeInto(program, field('encryption passphrase'), 'short');
  await waitText(program, 'Passphrase must be at least 8 characters.');
  await photograph(program, 'gate-setup-rule');
  await typeInto(program, field('encryption passphrase'), ' enough');
  await typeInto(program, field('confirm passphrase'), 'short');
  await waitText(program, 'Passphrases don’t match.');
  assert.equal(await buttonState(program, 'Create & continue'), 'disabled');
  await typeInto(program, field('confirm passphrase'), ' enough');
  assert.equal(await buttonState(program, 'Create & continue'), 'enabled');
  await photograph(program, 'gate-setup');

  // Start over with the passphrase the other devices will use.
  await reloadPage(program);
  await waitText(program, 'Set your encryption passphrase');
  await typeInto(program, field('encryption passphrase'), PASSPHRASE);
  await typeInto(program, field('confirm passphrase'), `${PASSPHRASE}${KEYS.enter}`);
  await waitText(program, 'Save your recovery key');
  recoveryKey = await program.exec('return document.querySelector("[data-testid=recovery-key]").textContent');
  assert.match(recoveryKey, /^[A-Za-z0-9+/]{43}=$/);
  assert.equal(await buttonState(program, 'Continue'), 'disabled');
  await photograph(program, 'gate-recovery-key');
  await program.exec('document.querySelector(\'input[type="checkbox"]\').click()');
  await program.waitFor(async () => (await buttonState(program, 'Continue')) === 'enabled', 'Continue enabled after the tick');
  await click('Continue');
  await waitScreen(program, 'WorkspaceView');
  assert.match(await pageText(program), new RegExp(workspace.id));

  // Shown once: a reload goes straight to the workspace, and the key is nowhere on the page.
  await reloadPage(program);
  await waitScreen(program, 'WorkspaceView');
  assert.ok(!(await program.exec('return document.documentElement.outerHTML')).includes(recoveryKey));
});

test('the settings pages of the encryption: Security and Encryption access', async () => {
  await program.exec('location.href = "/settings/security"');
  await waitText(program, 'Your verification code');
  await photograph(program, 'settings-security-encryption');
  await program.exec(`location.href = "/settings/ws/${workspace.id}/encryption"`);
  // The admin's visit mints the workspace key and grants it to themself.
  await program.waitFor(async () => /Has access/.test(await pageText(program)), 'the admin holding the key', 30000);
  assert.match(await pageText(program), /Ada Quill · you/);
  await photograph(program, 'settings-encryption-access');
});

test('a second device unlocks with the passphrase', async () => {
  await startDevice('gate-unlock');
  await waitText(program, 'Unlock Quorvane');
  assert.equal(await buttonState(program, 'Unlock'), 'disabled');
  await typeInto(program, field('encryption passphrase'), `not the passphrase${KEYS.enter}`);
  await waitText(program, 'Wrong passphrase.');
  await photograph(program, 'gate-unlock-wrong');
  await reloadPage(program);
  await waitText(program, 'Unlock Quorvane');
  await photograph(program, 'gate-unlock');
  await typeInto(program, field('encryption passphrase'), PASSPHRASE);
  await click('Unlock');
  await waitScreen(program, 'WorkspaceView');
});

test('a third device recovers with the recovery key and a new passphrase', async () => {
  await startDevice('gate-recover');
  await waitText(program, 'Unlock Quorvane');
  await click('Use recovery key');
  await typeInto(program, field('recovery key'), recoveryKey);
  assert.equal(await buttonState(program, 'Recover & set passphrase'), 'disabled');
  await typeInto(program, field('new passphrase'), NEW_PASSPHRASE);
  assert.equal(await buttonState(program, 'Recover & set passphrase'), 'enabled');
  await photograph(program, 'gate-recovery-form');
  await click('Recover & set passphrase');
  await waitScreen(program, 'WorkspaceView');
});

test('after the chosen period without input the unlock screen comes back', async () => {
  // A short test value: 3 seconds.
  preferencesState(service)[user.id] = { ...(preferencesState(service)[user.id] ?? {}), e2eeRelockMinutes: 0.05 };
  await reloadPage(program);
  await waitScreen(program, 'WorkspaceView');
  await waitText(program, 'Locked after inactivity. Enter your passphrase.', 20000);
  assert.match(await pageText(program), /Unlock Quorvane/);
  await photograph(program, 'gate-relocked');
  // The identity left the device: only the new passphrase opens it again.
  preferencesState(service)[user.id].e2eeRelockMinutes = 0;
  await typeInto(program, field('encryption passphrase'), `${NEW_PASSPHRASE}${KEYS.enter}`);
  await waitScreen(program, 'WorkspaceView');
});
