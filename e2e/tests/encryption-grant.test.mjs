// A second member of an encrypted workspace in the real window against
// devservice: with manual approval on, the member's device waits for a grant
// on the encrypted-workspace screen, the admin grants it from the
// workspace's Encryption access page, and the member's workspace opens by
// itself. A device whose stored key fingerprint does not match shows the
// error with "Reset this device", which wipes the device. Each state of the
// screen is photographed in a light and a dark palette.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { setUpEncryption } from '../lib/gate.mjs';
import { startOwnService } from '../lib/other-device.mjs';
import { clickButton, pageText, photograph, reloadPage, showing, startSignedIn, unlockEncryption, waitScreen, waitText } from '../lib/window-actions.mjs';

const MEMBER_PASSPHRASE = 'member passphrase';
const WAITING =
  "You're set up. An admin of this workspace needs to approve your access, and we've let them know; they just need to open the workspace. This screen unlocks on its own once they do, so you can close it and come back.";
const PIN_CHANGED =
  "This workspace's encryption key changed unexpectedly on this device. If you weren't told to expect this, contact the workspace owner before continuing.";

let service;
let base;
let admin;
let member;
let workspace;
const programs = [];

before(async () => {
  ({ service, base } = await startOwnService());
  admin = createAccount(service, { name: 'Ines Admin', email: 'ines@example.test', password: 'a-long-password' });
  member = createAccount(service, { name: 'Milo Member', email: 'milo@example.test', password: 'a-long-password' });
  workspace = service.addWorkspace(admin.id, 'Shared plans');
  workspace.members.add(member.id);
});

after(async () => {
  for (const program of programs) await program.stop();
  await service?.close();
});

async function startDevice(name, user, storage) {
  const program = await startSignedIn(name, { service, base, user, storage });
  programs.push(program);
  return program;
}

const memberRow = (program, userId) =>
  program.exec('return document.querySelector(arguments[0])?.textContent ?? ""', [`[data-member="${userId}"]`]);

test('a member waits for a grant and the admin grants it from the Encryption access page', async () => {
  const adminDevice = await startDevice('grant-admin', admin);
  await setUpEncryption(adminDevice);
  await adminDevice.exec('location.href = arguments[0]', [`/settings/ws/${workspace.id}/encryption`]);
  // The admin's visit mints the workspace key; manual approval keeps the member waiting for a hand grant.
  await adminDevice.waitFor(async () => /Has access/.test(await memberRow(adminDevice, admin.id)), 'the admin holding the key', 30000);
  assert.match(await memberRow(adminDevice, member.id), /No identity yet/);
  await adminDevice.exec(`document.querySelector('[data-screen="EncryptionAccess"] input[type="checkbox"]').click()`);
  await adminDevice.waitFor(
    () => adminDevice.exec(`return document.querySelector('[data-screen="EncryptionAccess"] input[type="checkbox"]').checked`),
    'manual approval on',
  );

  const memberDevice = await startDevice('grant-member', member);
  await setUpEncryption(memberDevice, MEMBER_PASSPHRASE);
  await memberDevice.exec('location.href = arguments[0]', [`/w/${workspace.id}`]);
  await waitScreen(memberDevice, 'EncryptedWorkspace');
  await waitText(memberDevice, WAITING);
  assert.match(await pageText(memberDevice), /Shared plans/);
  assert.ok(!(await showing(memberDevice, '[data-screen="WorkspaceView"]')), 'the workspace stays hidden while waiting');
  await photograph(memberDevice, 'encrypted-workspace-waiting');

  // The admin opens the page again and finds the member waiting.
  await reloadPage(adminDevice);
  await adminDevice.waitFor(async () => /No access/.test(await memberRow(adminDevice, member.id)), 'the member waiting', 30000);
  assert.match(await memberRow(adminDevice, member.id), /Grant/);
  assert.doesNotMatch(await memberRow(adminDevice, admin.id), /Revoke/);
  await photograph(adminDevice, 'encryption-access-member-waiting');
  assert.ok(await clickButton(adminDevice, 'Grant', `[data-member="${member.id}"]`), 'a Grant button on the member row');
  await adminDevice.waitFor(async () => /Has access/.test(await memberRow(adminDevice, member.id)), 'the member granted', 30000);
  assert.match(await memberRow(adminDevice, member.id), /Revoke/);

  // The member's screen polls for the grant and opens the workspace on its own.
  await waitScreen(memberDevice, 'WorkspaceView', 60000);
  assert.ok(!(await showing(memberDevice, '[data-screen="EncryptedWorkspace"]')));
  await photograph(memberDevice, 'encrypted-workspace-granted');
});

test('a key that does not match the one this device saw before shows the error, and "Reset this device" wipes the device', async () => {
  // Another device of the member that once saw a different key for this workspace.
  const pin = `qv:e2ee:wspin:${workspace.id}`;
  const device = await startDevice('grant-member-pin', member, { [pin]: 'AAAAAAAAAAAAAAAAAAAAAA==' });
  await unlockEncryption(device, MEMBER_PASSPHRASE);
  await device.exec('location.href = arguments[0]', [`/w/${workspace.id}`]);
  await waitScreen(device, 'EncryptedWorkspace');
  await waitText(device, PIN_CHANGED);
  for (const label of ['Reload', 'Sign out', 'Reset this device']) {
    assert.ok(await device.exec(`return [...document.querySelectorAll('button')].some((b) => b.textContent === arguments[0])`, [label]), label);
  }
  await photograph(device, 'encrypted-workspace-error');

  assert.ok(await clickButton(device, 'Reset this device'));
  await waitText(device, 'all Quorvane data on this device');
  assert.match(await pageText(device), /Reset clears all Quorvane data on this device \(the session and every cached file\) and starts fresh\./);
  await photograph(device, 'encrypted-workspace-reset');
  assert.ok(await clickButton(device, 'Cancel'));
  await device.waitFor(async () => !(await pageText(device)).includes('all Quorvane data on this device'), 'the reset text to close');
  assert.ok(await clickButton(device, 'Reset this device'));
  // Now the confirming button, the only one of that name.
  assert.ok(await clickButton(device, 'Reset this device'));
  // The full sign-out leaves no key of the program in local storage, the session and the pin included.
  await device.waitFor(
    () => device.exec(`return !Object.keys(localStorage).some((k) => k.startsWith('qv:') || k.startsWith('qv-desktop-session'))`),
    'the device wiped',
    30000,
  );
  assert.ok(!(await showing(device, '[data-screen="EncryptedWorkspace"]')));
});
