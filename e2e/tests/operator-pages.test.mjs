// The operator pages in the real window against devservice, for a user the
// service marks as operator: the encryption self-test on a healthy workspace
// (twice, leaving no throwaway streams) and with the relay damaging every
// delivery; the harness sealing and opening a typed line; sync diagnostics
// following a file to disk, warning when the mirror cannot write it, and
// leaving a blob alone. Without the mark every page is refused. Each page is
// photographed in the light and dark palette.
import 'fake-indexeddb/auto';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createAccount, setSuperAdmin } from '../../devservice/src/routes/accounts.ts';
import { relayOf } from '../../devservice/src/relay/relay.ts';
import { OtherDevice, startOwnService } from '../lib/other-device.mjs';
import { removeFolder } from '../lib/program.mjs';
import { clickButton, clickElement, goTo, pageText, pathname, photograph, reloadPage, showing, startUnlocked, typeInto, waitScreen, waitShowing, waitText } from '../lib/window-actions.mjs';

const PASSPHRASE = 'operator passphrase';
const WORKSPACE = 'Operator desk';
const EMAIL = 'olga@example.test';
const TEXT_FILE = 'notes/diag.md';
const BLOCKED_FILE = 'blocked.md';
const BLOB_FILE = 'pictures/pixel.png';
const BLOB = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 1, 2, 3, 4]);
const TYPED_LINE = 'sealed line for the relay';

let service;
let workspace;
let program;
let hub;
const syncFolder = mkdtempSync(join(tmpdir(), 'qv-e2e-operator-'));
const onDisk = (path) => {
  try {
    return readFileSync(join(syncFolder, WORKSPACE, path), 'utf8');
  } catch {
    return null;
  }
};

before(async () => {
  let base;
  ({ service, base } = await startOwnService());
  const user = createAccount(service, { name: 'Olga Operator', email: EMAIL, password: 'a-long-password' });
  setSuperAdmin(service, EMAIL, true);
  workspace = service.addWorkspace(user.id, WORKSPACE);
  const device = await OtherDevice.publishIdentity(service, user, PASSPHRASE);
  hub = await device.openHub(workspace, await device.mintKey(workspace));
  // A folder stands where the mirror would write this file: it can never land on disk.
  mkdirSync(join(syncFolder, WORKSPACE, BLOCKED_FILE), { recursive: true });
  await hub.files.writeFile(TEXT_FILE, 'a line written on the other device\n');
  await hub.files.writeFile(BLOCKED_FILE, 'this one cannot reach the disk\n');
  await hub.files.writeBlob(BLOB_FILE, BLOB);
  await hub.flush();

  program = await startUnlocked('operator-pages', { service, base, user, passphrase: PASSPHRASE, storage: { 'qv-sync-folder': syncFolder } });
  await program.waitFor(() => onDisk(TEXT_FILE) !== null, 'the text file on disk', 30000);
});

after(async () => {
  await hub?.close();
  await program?.stop();
  await service?.close();
  await removeFolder(syncFolder);
});

const page = (name) => `/w/${workspace.id}/${name}`;
const logText = () => program.exec(`return document.querySelector('[data-testid="operator-log"]')?.textContent ?? ''`);
const rowStatuses = () => program.exec(`return Object.fromEntries([...document.querySelectorAll('[data-check]')].map((r) => [r.dataset.check, r.dataset.status]))`);
const verifyStreams = () => relayOf(service).store.records().filter((r) => r.workspaceId === workspace.id && r.wire.startsWith('_qv/_verify/'));

async function runAllChecks() {
  assert.ok(await clickButton(program, 'Run all'));
  await program.waitFor(async () => (await logText()).includes('=== Done:'), 'the self-test to finish', 120000);
  return rowStatuses();
}

test('the toolbar shows the operator pages to an operator', async () => {
  await waitShowing(program, '[data-testid="operator-icons"]');
  const titles = await program.exec(`return [...document.querySelectorAll('[data-testid="operator-icons"] a')].map((a) => a.title)`);
  assert.deepEqual(titles, ['E2EE verification', 'E2EE test', 'Sync diagnostics']);
  await clickElement(program, 'a[title="Sync diagnostics"]');
  await waitScreen(program, 'SyncDiagnostics');
  assert.equal(await pathname(program), page('diagnostics'));
});

test('the self-test passes every check on a healthy workspace, twice, and leaves no throwaway streams', async () => {
  await goTo(program, page('e2ee-verify'));
  await waitScreen(program, 'E2eeVerification');
  for (let run = 1; run <= 2; run++) {
    const statuses = await runAllChecks();
    const failing = Object.entries(statuses).filter(([, s]) => s !== 'pass');
    assert.deepEqual(failing, [], `run ${run}: ${await logText()}`);
    assert.equal(Object.keys(statuses).length, 24);
    assert.match(await logText(), /=== Done: 24 passed, 0 failed, 0 skipped ===/);
    assert.deepEqual(verifyStreams().map((r) => r.wire), [], `run ${run} left throwaway streams`);
  }
  await photograph(program, 'operator-self-test');
});

test('with the relay damaging every delivery, convergence and signed authorship fail', async () => {
  relayOf(service).faultEveryConnection(workspace.id, { corruptDelivers: true });
  try {
    const statuses = await runAllChecks();
    assert.equal(statuses['two-client-convergence'], 'fail');
    assert.equal(statuses['signed-authorship-trusted'], 'fail');
    assert.equal(statuses['aead-roundtrip'], 'pass', 'the crypto checks need no relay');
  } finally {
    relayOf(service).faultEveryConnection(workspace.id, null);
  }
  assert.deepEqual(verifyStreams().map((r) => r.wire), [], 'clean-up ran in every outcome');
});

test('the harness seals a typed line on the way out and opens it on the way back', async () => {
  await goTo(program, page('e2ee-test'));
  await waitScreen(program, 'E2eeTest');
  await program.waitFor(async () => (await program.exec(`return document.querySelector('[data-testid="harness-status"]').textContent`)).includes('Connected'), 'the harness connected', 30000);
  await waitShowing(program, 'textarea[aria-label="scratch document"]');
  await typeInto(program, 'textarea[aria-label="scratch document"]', TYPED_LINE);
  await program.waitFor(() => program.exec(`return document.querySelectorAll('[data-frame="send"]').length > 0`), 'sealed frames sent');
  const sent = await program.exec(`return [...document.querySelectorAll('[data-frame="send"]')].map((r) => r.textContent)`);
  assert.ok(sent.every((row) => row.includes('no plaintext') && !row.includes('PLAINTEXT LEAK')), sent.join('\n'));
  await photograph(program, 'operator-harness');

  // A fresh harness gets the line back from the relay and opens every frame.
  await goTo(program, `/w/${workspace.id}`);
  await waitScreen(program, 'WorkspaceView');
  await goTo(program, page('e2ee-test'));
  await program.waitFor(
    () => program.exec(`return document.querySelector('textarea[aria-label="scratch document"]')?.value === arguments[0]`, [TYPED_LINE]),
    'the line opened from the relay', 30000,
  );
  const received = await program.exec(`return [...document.querySelectorAll('[data-frame="recv"]')].map((r) => r.textContent)`);
  assert.ok(received.length > 0, 'frames received');
  assert.ok(received.every((row) => !row.includes('undecryptable')), received.join('\n'));
});

/** Chooses a path in the diagnostics page's path field and runs the full test. */
async function fullTest(path) {
  await program.exec(
    `const input = document.querySelector('input[aria-label="file path"]');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[0]);
     input.dispatchEvent(new Event('input', { bubbles: true }));`,
    [path],
  );
  assert.ok(await clickButton(program, 'Run full test'));
  await program.waitFor(async () => /=== Test complete( \(blob\))? ===/.test(await logText()), `the full test of ${path}`, 30000);
  return logText();
}

test('diagnostics follows a file to disk, warns when the mirror cannot write, and leaves a blob alone', async () => {
  await goTo(program, page('diagnostics'));
  await waitScreen(program, 'SyncDiagnostics');
  await program.waitFor(async () => (await pageText(program)).includes('ws: open'), 'the hub connected');

  const followed = await fullTest(TEXT_FILE);
  assert.match(followed, /Disk matches doc \(\d+ chars\)/);
  assert.match(followed, /Edit propagated to disk/);
  assert.match(onDisk(TEXT_FILE), /\[diag-test-\d+\]/);
  await program.waitFor(async () => /\[diag-test-\d+\]/.test(await hub.files.readFile(TEXT_FILE)), 'the marker at the other device', 30000);
  await photograph(program, 'operator-diagnostics');

  const blocked = await fullTest(BLOCKED_FILE);
  assert.match(blocked, /WARN {2}Disk file not found/);
  assert.match(blocked, /WARN {2}Edit NOT yet on disk after 2s/);

  const blob = await fullTest(BLOB_FILE);
  assert.match(blob, /This is a content-addressed BLOB/);
  assert.doesNotMatch(blob, /Subscrib|diag-/);
  assert.equal(await program.exec(`return [...document.querySelectorAll('span')].some((s) => s.textContent.startsWith('subscribed:'))`), false, 'the blob is never subscribed');
  assert.deepEqual([...(await hub.files.readBlob(BLOB_FILE))], [...BLOB]);

  // A typed path that names no file is never made into one.
  await fullTest('notes/typed-by-hand.md');
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.ok(!hub.listPaths().includes('notes/typed-by-hand.md'));
});

test('without the operator mark every page is refused', async () => {
  setSuperAdmin(service, EMAIL, false);
  await reloadPage(program);
  await waitScreen(program, 'WorkspaceView', 60000);
  for (const name of ['e2ee-verify', 'e2ee-test', 'diagnostics']) {
    await goTo(program, page(name));
    await program.waitFor(() => program.exec(`return !!document.querySelector('[data-screen="NotAvailable"]')`), `${name} refused`, 30000);
    await waitText(program, 'Not available.');
    const shown = await program.exec(`return ['E2eeVerification', 'E2eeTest', 'SyncDiagnostics'].filter((s) => document.querySelector('[data-screen="' + s + '"]'))`);
    assert.deepEqual(shown, []);
  }
  assert.equal(await showing(program, '[data-testid="operator-icons"]'), false);
  await photograph(program, 'operator-not-available');
});
