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
import { startDevService } from '../../devservice/src/app.ts';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { bearerHttp, wsSocket } from '../../client/src/cli/hub-test-support.ts';
import { HeadlessHub } from '../../client/src/cli/headless-hub.ts';
import { httpKeyService } from '../../client/src/shared/crypto/http-key-service.ts';
import { createIdentity } from '../../client/src/shared/crypto/identity-envelope.ts';
import { selfGrant } from '../../client/src/shared/crypto/grants.ts';
import { randomKey, toBase64 } from '../../client/src/shared/crypto/primitives.ts';
import { setKeyServiceApi } from '../../client/src/shared/crypto/service.ts';
import { initCrypto } from '../../client/src/shared/crypto/sodium.ts';
import { unlockWithPassphrase } from '../lib/gate.mjs';
import { Program, removeFolder } from '../lib/program.mjs';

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
  service = await startDevService({ port: 0 });
  base = service.url.replace('127.0.0.1', 'localhost');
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
const screenShown = (screen) => program.exec('return !!document.querySelector(arguments[0])', [`[data-screen="${screen}"]`]);

test('files and a blob written by another device appear on disk; an offline restart empties none of them', async () => {
  // The account's identity and the workspace key, made by the other device first.
  await initCrypto();
  const token = service.createSession(user.id);
  setKeyServiceApi(httpKeyService({ base: service.url, token }));
  const { identity } = await createIdentity(user.id, PASSPHRASE, null);
  const key = randomKey();
  await httpKeyService({ base: service.url, token }).putWorkspaceKeyGrants(
    workspace.id, [{ userId: user.id, wrappedKey: selfGrant(workspace.id, key, identity) }], { mint: true },
  );
  setKeyServiceApi(null);

  program = await Program.start({ name: 'workspace-mirror' });
  home = program.home;
  await program.exec(
    `localStorage.setItem('qv-server-url', arguments[0].serverUrl);
     localStorage.setItem('qv-sync-folder', arguments[1]);
     localStorage.setItem('qv-desktop-session', JSON.stringify(arguments[0]));
     location.href = '/';`,
    [{ serverUrl: base, token: service.createSession(user.id), userName: user.name, userEmail: user.email, userId: user.id }, syncFolder],
  );
  await unlockWithPassphrase(program, PASSPHRASE);
  await program.waitFor(() => screenShown('WorkspaceView'), 'the workspace, unlocked', 30000);

  const other = await HeadlessHub.open({
    http: bearerHttp(service.url, token), workspaceId: workspace.id, socketToken: token, key, author: identity,
    trustedSignKeys: new Set([toBase64(identity.sign.publicKey)]), connect: wsSocket, timeoutMs: 10000,
  });
  try {
    for (const [path, text] of Object.entries(TEXTS)) await other.files.writeFile(path, text);
    await other.files.writeBlob(BLOB_PATH, new Uint8Array(BLOB));
  } finally {
    await other.close();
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
  await program.waitFor(() => screenShown('WorkspaceView'), 'the workspace from its local copies', 30000);
  // Long enough for the mirror's first writes (350 ms) and a few reconnect attempts.
  await new Promise((resolve) => setTimeout(resolve, 5000));
  for (const [path, text] of Object.entries(TEXTS)) assert.equal(onDisk(path)?.toString('utf8'), text, path);
  assert.ok(onDisk(BLOB_PATH)?.equals(BLOB), 'the blob is unchanged');
});
