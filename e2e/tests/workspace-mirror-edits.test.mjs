// The disk mirror keeps the right bytes and the user's disk edits, in the real
// window against devservice: binary files dropped together are written byte
// for byte, and files edited on disk (two texts and a binary) keep those edits
// across a restart until their workspace copy changes. Another device of the
// same account (a headless hub run from the test) writes the files and the
// sentinels that show the mirror has caught up.
import 'fake-indexeddb/auto';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { OtherDevice, startOwnService } from '../lib/other-device.mjs';
import { Program, removeFolder } from '../lib/program.mjs';
import { goTo, startUnlocked, waitScreen } from '../lib/window-actions.mjs';

const PASSPHRASE = 'mirror edits passphrase';
const WORKSPACE = 'Mirror edits';

let service;
let base;
let user;
let workspace;
let other;
let key;
let program;
let home;
const syncFolder = mkdtempSync(join(tmpdir(), 'qv-e2e-sync-'));

before(async () => {
  ({ service, base } = await startOwnService());
  user = createAccount(service, { name: 'Edda Voss', email: 'edda@example.test', password: 'a-long-password' });
  workspace = service.addWorkspace(user.id, WORKSPACE);
  other = await OtherDevice.publishIdentity(service, user, PASSPHRASE);
  key = await other.mintKey(workspace);
  program = await startUnlocked('workspace-mirror-edits', { service, base, user, passphrase: PASSPHRASE, storage: { 'qv-sync-folder': syncFolder } });
  home = program.home;
});

after(async () => {
  await program?.stop();
  await service?.close();
  if (home) await removeFolder(home);
  await removeFolder(syncFolder);
});

const diskPath = (path) => join(syncFolder, WORKSPACE, path);
const onDisk = (path) => {
  try {
    return readFileSync(diskPath(path));
  } catch {
    return null;
  }
};

/** Binary by the upload's rule: zero bytes early on, and an extension that is not a blob extension. */
const binary = (seed) => Buffer.from(Array.from({ length: 4096 }, (_, i) => (i % 5 === 0 ? 0 : (i * seed + 11) % 256)));

/** The other device writes files, then closes its hub once the relay has them all. */
async function otherWrites(write) {
  const hub = await other.openHub(workspace, key);
  try {
    await write(hub.files);
  } finally {
    await hub.close();
  }
}

/** Whether the page's record of what the mirror wrote into the folder names every one of the paths. */
const recorded = async (paths) => {
  const answer = await program.settle(
    `new Promise((resolve) => {
       const [folder, paths] = [arguments[0], arguments[1]];
       const open = indexedDB.open('qv-disk-mirror');
       open.onerror = () => resolve(false);
       open.onsuccess = () => {
         const db = open.result;
         if (!db.objectStoreNames.contains('written')) { db.close(); return resolve(false); }
         const keys = db.transaction('written').objectStore('written').getAllKeys(IDBKeyRange.bound([folder], [folder, []]));
         keys.onsuccess = () => { db.close(); const have = new Set(keys.result.map((k) => k[1])); resolve(paths.every((p) => have.has(p))); };
         keys.onerror = () => { db.close(); resolve(false); };
       };
     })`,
    [join(syncFolder, WORKSPACE), paths],
  );
  return answer.ok && answer.value === true;
};

async function sentinel(name) {
  await otherWrites((files) => files.writeFile(name, `${name} reached disk\n`));
  await program.waitFor(() => onDisk(name)?.toString('utf8') === `${name} reached disk\n`, `${name} on disk`, 60000);
}

test('four binary files dropped together are written byte for byte and stay so', async () => {
  await goTo(program, `/w/${workspace.id}/shared`);
  await waitScreen(program, 'SharedFiles');
  const files = ['one.dat', 'two.dat', 'three.dat', 'four.dat'].map((name, i) => ({ name, bytes: binary(i + 3) }));
  const dropped = await program.exec(
    `const transfer = new DataTransfer();
     for (const { name, bytes } of arguments[0]) transfer.items.add(new File([new Uint8Array(bytes)], name));
     const target = document.querySelector('[data-screen="SharedFiles"]');
     for (const type of ['dragenter', 'dragover', 'drop']) target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
     return transfer.files.length;`,
    [files.map(({ name, bytes }) => ({ name, bytes: [...bytes] }))],
  );
  assert.equal(dropped, 4);
  for (const { name, bytes } of files) await program.waitFor(() => onDisk(name)?.equals(bytes), `${name} on disk byte for byte`, 60000);
  // A later change has reached disk: nothing written since has emptied them.
  await sentinel('after-the-drop.md');
  for (const { name, bytes } of files) assert.ok(onDisk(name)?.equals(bytes), `${name} is still byte for byte`);
  await program.screenshot('workspace-mirror-dropped-binaries.png');
});

test('files edited on disk keep their edits across a restart until their workspace copy changes', async () => {
  const picture = binary(7);
  await otherWrites(async (files) => {
    await files.writeFile('notes.md', 'notes from the workspace\n');
    await files.writeFile('other.md', 'other from the workspace\n');
    await files.writeBlob('picture.dat', new Uint8Array(picture));
  });
  await program.waitFor(() => onDisk('notes.md')?.toString('utf8') === 'notes from the workspace\n', 'notes.md on disk', 60000);
  await program.waitFor(() => onDisk('other.md')?.toString('utf8') === 'other from the workspace\n', 'other.md on disk', 60000);
  await program.waitFor(() => onDisk('picture.dat')?.equals(picture), 'picture.dat on disk', 60000);
  // What was written is kept before the program is quit.
  await program.waitFor(() => recorded(['notes.md', 'other.md', 'picture.dat']), 'the mirror to note what it wrote', 30000);

  // Edited in other programs; then a plain restart, with no change in the workspace.
  const editedPicture = Buffer.from('a picture edited in another program');
  writeFileSync(diskPath('notes.md'), 'notes edited on disk\n');
  writeFileSync(diskPath('other.md'), 'other edited on disk\n');
  writeFileSync(diskPath('picture.dat'), editedPicture);
  await program.stop({ keepHome: true });
  program = await Program.start({ name: 'workspace-mirror-edits-restarted', home });
  await program.exec('location.href = arguments[0]', [`/w/${workspace.id}/shared`]);
  await waitScreen(program, 'SharedFiles');
  await sentinel('after-the-restart.md');
  assert.equal(onDisk('notes.md')?.toString('utf8'), 'notes edited on disk\n');
  assert.equal(onDisk('other.md')?.toString('utf8'), 'other edited on disk\n');
  assert.ok(onDisk('picture.dat')?.equals(editedPicture), 'the edited picture stays');

  // One file changes in the workspace: that one alone is written.
  await otherWrites((files) => files.writeFile('notes.md', 'notes changed in the workspace\n'));
  await program.waitFor(() => onDisk('notes.md')?.toString('utf8') === 'notes changed in the workspace\n', 'the changed notes.md on disk', 60000);
  await sentinel('after-the-change.md');
  assert.equal(onDisk('other.md')?.toString('utf8'), 'other edited on disk\n');
  assert.ok(onDisk('picture.dat')?.equals(editedPicture), 'the edited picture still stays');
});
