// Installed apps in the workspace screen against devservice: another device
// (a headless hub run from the test) installs a small app through the
// planner into two workspaces; the window opens it at /w/<id>/app/<name>,
// where it runs in its frame with the runtime, reads and writes its own data
// (the write reaching the other device), is refused the program's files,
// another app's data and writes to shared files, and each workspace's app
// is its own. The open app is photographed in the light and dark palette.
import 'fake-indexeddb/auto';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { installAppFromAssets } from '../../client/src/shared/apps/install-plan.ts';
import { OtherDevice, startOwnService } from '../lib/other-device.mjs';
import { removeFolder } from '../lib/program.mjs';
import { goTo, photograph, startUnlocked } from '../lib/window-actions.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const FIXTURE = readFileSync(join(here, '..', 'fixtures', 'apps', 'frame-test', 'index.html'));
const PASSPHRASE = 'frames passphrase';
const APP = 'frame-test';
const OWN = `_qvApps/${APP}/data/notes.md`;
const SHELVES = [
  { name: 'Frame shelf', own: 'notes of the frame shelf' },
  { name: 'Second shelf', own: 'notes of the second shelf' },
];
// Files of the first shelf outside the app's own data.
const OTHERS = {
  'Docs/shared.md': 'shared text',
  '_qv/settings.md': 'the program\'s own',
  '_qvApps/other-app/data/secret.md': 'another app\'s data',
};

let service;
let program;
const hubs = [];
const shelves = [];
const syncFolder = mkdtempSync(join(tmpdir(), 'qv-e2e-app-frames-'));

before(async () => {
  let base;
  ({ service, base } = await startOwnService());
  const user = createAccount(service, { name: 'Fran Appel', email: 'fran@example.test', password: 'a-long-password' });
  const device = await OtherDevice.publishIdentity(service, user, PASSPHRASE);
  for (const shelf of SHELVES) {
    const workspace = service.addWorkspace(user.id, shelf.name);
    const hub = await device.openHub(workspace, await device.mintKey(workspace));
    // The same app, installed through the planner as any install does.
    await installAppFromAssets(hub.files, { name: APP, version: '1.0.0', displayName: 'Frame test' }, new Map([['index.html', new Uint8Array(FIXTURE)]]));
    await hub.files.writeFile(OWN, shelf.own);
    hubs.push(hub);
    shelves.push({ ...shelf, id: workspace.id, hub });
  }
  for (const [path, text] of Object.entries(OTHERS)) await hubs[0].files.writeFile(path, text);
  for (const hub of hubs) await hub.flush();

  program = await startUnlocked('workspace-app-frames', { service, base, user, passphrase: PASSPHRASE, storage: { 'qv-sync-folder': syncFolder } });
  // What the app frames say back to the page.
  await program.exec(`
    window.__frameReports = [];
    window.addEventListener('message', (e) => {
      if (e.data && (e.data.frameTestHello || e.data.frameTestReport)) window.__frameReports.push({ data: e.data, origin: e.origin });
    });`);
});

after(async () => {
  for (const hub of hubs) await hub.close();
  await program?.stop();
  await service?.close();
  await removeFolder(syncFolder);
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Opens the app of a shelf and waits for its frame to greet the page; returns the frame's origin. */
async function openApp(shelf) {
  await goTo(program, `/w/${shelf.id}/app/${APP}`);
  await program.waitFor(
    () => program.exec(
      `const frame = document.querySelector('iframe[data-qv-app-frame]');
       return !!frame && window.__frameReports.some((r) => r.data.frameTestHello && r.data.frameTestHello === r.origin && r.origin !== 'null' && frame.src.startsWith(r.origin));`,
    ),
    `the app of ${shelf.name} in its frame`,
    60000,
  );
  return program.exec(`return new URL(document.querySelector('iframe[data-qv-app-frame]').src).origin`);
}

let nextId = 0;
/** Asks the open app to do something and returns its report. */
async function ask(what) {
  const id = ++nextId;
  await program.exec(
    `document.querySelector('iframe[data-qv-app-frame]').contentWindow.postMessage({ frameTestDo: arguments[0] }, '*')`,
    [{ ...what, id }],
  );
  await program.waitFor(
    () => program.exec('return window.__frameReports.some((r) => r.data.frameTestReport && r.data.frameTestReport.id === arguments[0])', [id]),
    `the app's answer to ${what.do}`,
  );
  return program.exec('return window.__frameReports.find((r) => r.data.frameTestReport && r.data.frameTestReport.id === arguments[0]).data.frameTestReport.value', [id]);
}

test('an installed app runs in its frame: its own data read and written, everything else refused', async () => {
  const [shelf] = shelves;
  const origin = await openApp(shelf);
  assert.match(origin, /^qvapp:\/\//);

  await program.waitFor(async () => (await ask({ do: 'snapshot' })).config !== null, 'the configuration');
  const first = await ask({ do: 'snapshot' });
  assert.equal(first.origin, origin);
  assert.equal(first.config.workspaceId, shelf.id);
  assert.equal(first.config.dataPrefix, `_qvApps/${APP}/data/`);
  assert.equal(first.internals, 'undefined', 'no program internals inside the frame');
  assert.equal(await ask({ do: 'storage', value: 'first shelf' }), null);

  for (const path of [OWN, ...Object.keys(OTHERS)]) await ask({ do: 'subscribe', path });
  await program.waitFor(async () => {
    const { texts } = await ask({ do: 'snapshot' });
    return texts[OWN] === shelf.own && texts['Docs/shared.md'] === OTHERS['Docs/shared.md'];
  }, 'its own data and the shared file in the frame');
  await ask({ do: 'write', path: OWN, text: 'FRAME ' });
  await ask({ do: 'write', path: 'Docs/shared.md', text: 'FRAME ' });
  await program.waitFor(async () => (await shelf.hub.files.readFile(OWN)) === `FRAME ${shelf.own}`, 'the write at the other device', 30000);
  // Time for a wrongly applied write to travel as far.
  await sleep(1500);

  const after = await ask({ do: 'snapshot' });
  assert.equal(after.texts['Docs/shared.md'], `FRAME ${OTHERS['Docs/shared.md']}`, 'the refused write stays in the frame');
  assert.equal(await shelf.hub.files.readFile('Docs/shared.md'), OTHERS['Docs/shared.md'], 'shared files are read-only for the app');
  assert.equal(after.texts['_qv/settings.md'], '');
  assert.equal(after.texts['_qvApps/other-app/data/secret.md'], '');
  assert.ok(!after.received.some(([, path]) => path.startsWith('_qv/') || path.startsWith('_qvApps/other-app/')), 'no answer for refused paths');
  assert.ok(after.metaPaths.includes(OWN) && after.metaPaths.includes('Docs/shared.md'), after.metaPaths.join(', '));
  assert.deepEqual(after.metaPaths.filter((p) => p.startsWith('_qv') && !p.startsWith(`_qvApps/${APP}/data/`)), [], 'the file list holds only what the app may read');

  const refused = { ok: false, error: 'out of scope', bytes: null };
  assert.deepEqual(await ask({ do: 'rpc', method: 'deleteFile', path: '_qv/settings.md' }), refused);
  assert.deepEqual(await ask({ do: 'rpc', method: 'deleteFile', path: 'Docs/shared.md' }), refused);
  assert.deepEqual(await ask({ do: 'rpc', method: 'deleteFile', path: `_qvApps/${APP}/installed.json` }), refused);
  assert.deepEqual(await ask({ do: 'rpc', method: 'readBlob', path: '_qvApps/other-app/data/a.png' }), refused);
  assert.ok(shelf.hub.listPaths().includes('_qv/settings.md'));

  await photograph(program, 'workspace-app-frame');

  // The frame fills what the banners leave of the pane: nothing scrolls, with a banner or without.
  const layout = () => program.exec(`
    const pane = document.querySelector('[data-screen="AppView"]').closest('.qv-content');
    const frame = document.querySelector('[data-screen="AppView"] iframe');
    const banner = document.querySelector('.qv-banner');
    return {
      scrolls: pane.scrollHeight > pane.clientHeight,
      gapBelow: Math.round(pane.getBoundingClientRect().bottom - frame.getBoundingClientRect().bottom),
      banner: banner ? banner.textContent : null,
    };`);
  assert.deepEqual(await layout(), { scrolls: false, gapBelow: 0, banner: null });
  await program.exec(`Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => false });
    window.dispatchEvent(new Event('offline'));`);
  await program.waitFor(async () => (await layout()).banner !== null, 'the offline banner');
  assert.deepEqual({ ...(await layout()), banner: true }, { scrolls: false, gapBelow: 0, banner: true });
  await photograph(program, 'workspace-app-frame-offline');
  await program.exec(`Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => true });
    window.dispatchEvent(new Event('online'));`);
});

test('the same app name in another workspace is that workspace\'s own', async () => {
  const [one, two] = shelves;
  const firstOrigin = await program.exec(`return window.__frameReports.find((r) => r.data.frameTestHello).origin`);
  const origin = await openApp(two);
  assert.notEqual(origin, firstOrigin, 'one origin per workspace');
  await program.waitFor(async () => (await ask({ do: 'snapshot' })).config?.workspaceId === two.id, 'the second shelf\'s configuration');
  assert.equal(await ask({ do: 'storage', value: 'second shelf' }), null, 'its own storage');
  await ask({ do: 'subscribe', path: OWN });
  await program.waitFor(async () => (await ask({ do: 'snapshot' })).texts[OWN] === two.own, 'the second shelf\'s notes');
  await program.screenshot('workspace-app-frame-second.png');

  // Back in the first shelf, the app finds what it left there.
  await openApp(one);
  await program.waitFor(async () => (await ask({ do: 'snapshot' })).config?.workspaceId === one.id, 'the first shelf\'s configuration');
  assert.equal(await ask({ do: 'storage', value: 'first shelf' }), 'first shelf');
});
