// The agent tools against a signed-in, unlocked window, with the bridge
// turned on by the user's own switch in Settings → Storage: qv lists the
// account's workspaces, writes and reads through the workspace open in the
// window (the write lands in its disk mirror and reaches another device),
// refuses the platform's files, keeps a file renamed onto itself, answers
// 200 agents calling at once, reaches a workspace that is not open through a
// background pin (and keeps a write through it whole when the window opens
// that workspace right after), and says how to turn the bridge on once the
// switch is off.
import 'fake-indexeddb/auto';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { OtherDevice, startOwnService } from '../lib/other-device.mjs';
import { removeFolder } from '../lib/program.mjs';
import { dotFolder, LOOPBACK_OFF, runQv } from '../lib/qv-cli.mjs';
import { loopbackCall } from '../../client/src/cli/loopback.ts';
import { goTo, photograph, showing, startSignedIn, unlockEncryption, waitShowing } from '../lib/window-actions.mjs';

const PASSPHRASE = 'agent passphrase';
const OPEN = 'Agent notes';
const PINNED = 'Pinned notes';
const SWITCH = '[role=switch][aria-label="Allow local agent access"]';

let service;
/** The account's other device, which made its identity and the workspace keys. */
let device;
const workspaces = {};
const keys = {};
let program;
const syncFolder = mkdtempSync(join(tmpdir(), 'qv-e2e-agent-sync-'));

before(async () => {
  let base;
  ({ service, base } = await startOwnService());
  const user = createAccount(service, { name: 'Ines Varga', email: 'ines@example.test', password: 'a-long-password' });
  for (const name of [OPEN, PINNED]) workspaces[name] = service.addWorkspace(user.id, name);

  // The account's identity and both workspace keys, made by another device first.
  device = await OtherDevice.publishIdentity(service, user, PASSPHRASE);
  for (const name of [OPEN, PINNED]) keys[name] = await device.mintKey(workspaces[name]);

  program = await startSignedIn('agent-tools-signed-in', { service, base, user, storage: { 'qv-sync-folder': syncFolder } });
  await unlockEncryption(program, PASSPHRASE);
});

after(async () => {
  await program?.stop();
  await service?.close();
  await removeFolder(syncFolder);
});

const qv = (args, options) => runQv(program.home, args, options);
const credentialsFile = () => join(dotFolder(program.home), 'agent.prod.json');
const onDisk = (workspace, path) => {
  try {
    return readFileSync(join(syncFolder, workspace, path), 'utf8');
  } catch {
    return null;
  }
};

/** The file as another device of the account reads it from the service. */
async function readElsewhere(name, path) {
  const hub = await device.openHub(workspaces[name], keys[name]);
  try {
    return hub.listPaths().includes(path) ? await hub.files.readFile(path) : null;
  } finally {
    await hub.close();
  }
}

test('the Storage switch turns the bridge on and shows where the tools are', async () => {
  await goTo(program, `/w/${workspaces[OPEN].id}`);
  await program.waitFor(
    () => program.exec(`return document.querySelector('[data-testid=workspace-id]')?.textContent === arguments[0]`, [workspaces[OPEN].id]),
    'the open workspace',
    30000,
  );
  await goTo(program, '/settings/storage');
  await waitShowing(program, SWITCH);
  assert.equal(await program.exec(`return document.querySelector(arguments[0]).getAttribute('aria-checked')`, [SWITCH]), 'false');
  assert.equal(existsSync(credentialsFile()), false);

  await program.exec(`document.querySelector(arguments[0]).click()`, [SWITCH]);
  await waitShowing(program, '[data-testid=agent-endpoint]');
  const { port } = JSON.parse(readFileSync(credentialsFile(), 'utf8'));
  assert.match(await program.exec(`return document.querySelector('[data-testid=agent-endpoint]').textContent`), new RegExp(`127\\.0\\.0\\.1:${port}\\b`));
  assert.equal(await program.exec(`return localStorage.getItem('qv-agent-api-enabled')`), 'true');

  await photograph(program, 'agent-access');
});

test('qv lists the workspaces, writes and reads through the open one, and refuses the platform files', async () => {
  const listed = await qv(['workspaces']);
  assert.equal(listed.status, 0, listed.stderr);
  assert.deepEqual(listed.stdout.split('\n').filter(Boolean).sort(), [
    `  ${PINNED}  (${workspaces[PINNED].id})`,
    `* ${OPEN}  (${workspaces[OPEN].id})`,
  ]);

  const text = 'written by an agent ✓\nsecond line';
  assert.deepEqual(await qv(['-w', OPEN, 'write', 'notes/agent.md'], { stdin: text }), { status: 0, stdout: '', stderr: '' });
  assert.deepEqual(await qv(['cat', 'notes/agent.md', '-w', OPEN.toUpperCase()]), { status: 0, stdout: text, stderr: '' });
  assert.deepEqual(await qv(['-w', workspaces[OPEN].id, 'ls']), { status: 0, stdout: 'notes/agent.md\n', stderr: '' });
  // The window's workspace holds it: in its disk mirror, and on another device through the service.
  await program.waitFor(() => onDisk(OPEN, 'notes/agent.md') === text, 'the file in the disk mirror', 30000);
  assert.equal(await readElsewhere(OPEN, 'notes/agent.md'), text);

  const refused = [
    ['_qv/x', 'reserved path (app code / install record)'],
    ['_qvApps/notes/code/index.html', 'reserved path (app code / install record)'],
    ['./_qv/x', 'invalid path'],
    ['_qvApps/notes//code/index.html', 'invalid path'],
    ['notes/../_qv/x', 'invalid path'],
  ];
  for (const [path, error] of refused) {
    assert.deepEqual(await qv(['-w', OPEN, 'write', path, 'x']), { status: 1, stdout: '', stderr: `qv: ${error}\n` }, path);
  }
  assert.deepEqual(await qv(['-w', OPEN, 'write', 'empty.md'], { stdin: 'devnull' }), {
    status: 1,
    stdout: '',
    stderr: 'qv: no content: pass text or pipe it on stdin\n',
  });
  assert.deepEqual(await qv(['-w', OPEN, 'ls']), { status: 0, stdout: 'notes/agent.md\n', stderr: '' });
});

test('mv onto the same path keeps the file', async () => {
  assert.deepEqual(await qv(['-w', OPEN, 'mv', 'notes/agent.md', 'notes/agent.md']), { status: 0, stdout: '', stderr: '' });
  assert.deepEqual(await qv(['-w', OPEN, 'ls']), { status: 0, stdout: 'notes/agent.md\n', stderr: '' });
  const kept = await qv(['-w', OPEN, 'cat', 'notes/agent.md']);
  assert.equal(kept.stdout, 'written by an agent ✓\nsecond line');
  assert.equal(await readElsewhere(OPEN, 'notes/agent.md'), kept.stdout);
  assert.equal(onDisk(OPEN, 'notes/agent.md'), kept.stdout);
});

test('200 agents calling at once are all answered and every file is written', async () => {
  // One process, 200 connections at once: far past what the bridge lets wait
  // for the page, so the rest are held (or, past that, tried again).
  const restore = process.env.QV_AGENT_FILE;
  process.env.QV_AGENT_FILE = credentialsFile();
  const files = Array.from({ length: 200 }, (_, i) => [`many/agent-${String(i).padStart(3, '0')}.md`, `agent ${i} was here`]);
  let outcomes;
  try {
    outcomes = await Promise.allSettled(files.map(([path, content]) => loopbackCall('write', { workspace: OPEN, path, content })));
  } finally {
    if (restore === undefined) delete process.env.QV_AGENT_FILE;
    else process.env.QV_AGENT_FILE = restore;
  }
  const failures = outcomes.flatMap((outcome, i) => (outcome.status === 'rejected' ? [`${files[i][0]}: ${outcome.reason?.message}`] : []));
  assert.deepEqual(failures, []);
  const listed = await qv(['-w', OPEN, 'ls']);
  assert.deepEqual(listed.stdout.split('\n').filter((line) => line.startsWith('many/')).sort(), files.map(([path]) => path));
  await program.waitFor(() => files.every(([path, content]) => onDisk(OPEN, path) === content), 'all 200 files in the disk mirror', 60000);
  assert.equal(await readElsewhere(OPEN, files[199][0]), files[199][1]);
});

test('a workspace that is not open is answered through a background pin', async () => {
  const written = await qv(['-w', PINNED, 'write', 'from-agent.md', 'pinned', 'and', 'synced']);
  assert.deepEqual(written, { status: 0, stdout: '', stderr: '' });
  assert.deepEqual(await qv(['-w', workspaces[PINNED].id, 'cat', 'from-agent.md']), { status: 0, stdout: 'pinned and synced', stderr: '' });
  assert.equal(await readElsewhere(PINNED, 'from-agent.md'), 'pinned and synced');
  await program.waitFor(() => onDisk(PINNED, 'from-agent.md') === 'pinned and synced', "the pinned workspace's disk mirror", 30000);

  // Both are attached now, and the window stayed where the user left it.
  const listed = await qv(['workspaces']);
  assert.deepEqual(listed.stdout.split('\n').filter(Boolean).sort(), [
    `* ${OPEN}  (${workspaces[OPEN].id})`,
    `* ${PINNED}  (${workspaces[PINNED].id})`,
  ]);
  assert.deepEqual(await qv(['ls']), { status: 1, stdout: '', stderr: 'qv: multiple workspaces attached: specify which (id or name)\n' });
  assert.match(await program.url(), /\/settings\/storage$/);
});

test('opening the pinned workspace right after an agent wrote through the pin keeps the whole write', async () => {
  assert.deepEqual(await qv(['-w', PINNED, 'write', 'from-agent.md', 'NEW TEXT']), { status: 0, stdout: '', stderr: '' });
  // The window takes the workspace over from the pin at once, which releases the pin.
  await goTo(program, `/w/${workspaces[PINNED].id}`);
  await program.waitFor(
    () => program.exec(`return document.querySelector('[data-testid=workspace-id]')?.textContent === arguments[0]`, [workspaces[PINNED].id]),
    'the pinned workspace open in the window',
    30000,
  );
  const elsewhere = { text: null };
  await program.waitFor(async () => (elsewhere.text = await readElsewhere(PINNED, 'from-agent.md')) === 'NEW TEXT', 'the write on the service', 30000)
    .catch(() => assert.fail(`another device reads "${elsewhere.text}"`));
  await program.waitFor(() => onDisk(PINNED, 'from-agent.md') === 'NEW TEXT', 'the write in the disk mirror', 30000);
  assert.deepEqual(await qv(['-w', PINNED, 'cat', 'from-agent.md']), { status: 0, stdout: 'NEW TEXT', stderr: '' });
  await goTo(program, '/settings/storage');
  await waitShowing(program, SWITCH);
});

test('the switch turned off removes the credentials and qv says how to turn it on', async () => {
  await program.exec(`document.querySelector(arguments[0]).click()`, [SWITCH]);
  await program.waitFor(
    async () => (await program.exec(`return document.querySelector(arguments[0]).getAttribute('aria-checked')`, [SWITCH])) === 'false',
    'the switch off',
  );
  assert.equal(await showing(program, '[data-testid=agent-endpoint]'), false);
  assert.equal(existsSync(credentialsFile()), false);
  assert.equal(await program.exec(`return localStorage.getItem('qv-agent-api-enabled')`), 'false');
  assert.deepEqual(await qv(['-w', OPEN, 'ls']), { status: 1, stdout: '', stderr: LOOPBACK_OFF });
  await program.screenshot('agent-access-off.png');
});
