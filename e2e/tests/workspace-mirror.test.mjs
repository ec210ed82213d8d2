// The disk mirror in the real window against devservice: another device of
// the same account (a headless hub run from the test) writes files and a
// blob, and they appear in the workspace's folder under the sync folder with
// the right bytes; quitting and starting again with the service gone leaves
// every mirrored file as it was.
import 'fake-indexeddb/auto';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { OtherDevice, startOwnService } from '../lib/other-device.mjs';
import { Program, removeFolder } from '../lib/program.mjs';
import { startUnlocked, waitScreen } from '../lib/window-actions.mjs';

const PASSPHRASE = 'mirror passphrase';
const WORKSPACE = 'Mirror notes';
const TEXTS = { 'notes/today.md': '# Today\n\nwritten on the other device\n', 'readme.md': 'read me ✓' };
const BLOB_PATH = 'pictures/pattern.bin';
const BLOB = Buffer.from(Array.from({ length: 70_000 }, (_, i) => (i * 31 + 7) % 256));

let service;
let base;
let user;
let workspace;
let program;
let home;
const syncFolder = mkdtempSync(join(tmpdir(), 'qv-e2e-sync-'));

before(async () => {
  ({ service, base } = await startOwnService());
  user = createAccount(service, { name: 'Mira Lund', email: 'mira@example.test', password: 'a-long-password' });
  workspace = service.addWorkspace(user.id, WORKSPACE);
});

after(async () => {
  await program?.stop();
  await service?.close();
  if (home) await removeFolder(home);
  await removeFolder(syncFolder);
});

const onDisk = (path) => {
  try {
    return readFileSync(join(syncFolder, WORKSPACE, path));
  } catch {
    return null;
  }
};

test('files and a blob written by another device appear on disk; an offline restart empties none of them', async () => {
  // The account's identity and the workspace key, made by the other device first.
  const other = await OtherDevice.publishIdentity(service, user, PASSPHRASE);
  const key = await other.mintKey(workspace);

  program = await startUnlocked('workspace-mirror', { service, base, user, passphrase: PASSPHRASE, storage: { 'qv-sync-folder': syncFolder } });
  home = program.home;

  const hub = await other.openHub(workspace, key);
  try {
    for (const [path, text] of Object.entries(TEXTS)) await hub.files.writeFile(path, text);
    await hub.files.writeBlob(BLOB_PATH, new Uint8Array(BLOB));
  } finally {
    await hub.close();
  }

  for (const [path, text] of Object.entries(TEXTS)) {
    await program.waitFor(() => onDisk(path)?.toString('utf8') === text, `${path} on disk`, 30000);
  }
  await program.waitFor(() => onDisk(BLOB_PATH)?.equals(BLOB), 'the blob on disk', 30000);
  await program.screenshot('workspace-mirror-online.png');

  // Quit, take the service away, start again on the same HOME.
  await program.stop({ keepHome: true });
  await service.close();
  service = null;
  program = await Program.start({ name: 'workspace-mirror-offline', home });
  // Without the service the home page finds no workspace to open: go to this one directly.
  await program.exec('location.href = arguments[0]', [`/w/${workspace.id}`]);
  await waitScreen(program, 'WorkspaceView');
  // Long enough for the mirror's first writes (350 ms) and a few reconnect attempts.
  await new Promise((resolve) => setTimeout(resolve, 5000));
  for (const [path, text] of Object.entries(TEXTS)) assert.equal(onDisk(path)?.toString('utf8'), text, path);
  assert.ok(onDisk(BLOB_PATH)?.equals(BLOB), 'the blob is unchanged');
});
