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
import { openDraft, pushDraft, saveDraftAsVersion } from '../../client/src/shared/apps/draft-assets.ts';
import { serviceGalleryApi } from '../../client/src/shared/apps/gallery-api.ts';
import { forkFromGallery } from '../../client/src/shared/apps/gallery-fork.ts';
import { publishVersion } from '../../client/src/shared/apps/gallery-publish.ts';
import { loadAppRecord } from '../../client/src/shared/apps/installed-apps.ts';
import { setApiBase, setApiToken } from '../../client/src/shared/api/request.ts';
import { galleryStoreOf } from '../../devservice/src/routes/gallery.ts';
import { OtherDevice, startOwnService } from '../lib/other-device.mjs';
import { removeFolder } from '../lib/program.mjs';
import { clickButton, goTo, photograph, startUnlocked, waitShowing, waitText } from '../lib/window-actions.mjs';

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
let owner;
let program;
const hubs = [];
const shelves = [];
const syncFolder = mkdtempSync(join(tmpdir(), 'qv-e2e-app-frames-'));

before(async () => {
  let base;
  ({ service, base } = await startOwnService());
  const user = owner = createAccount(service, { name: 'Fran Appel', email: 'fran@example.test', password: 'a-long-password' });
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

/** Opens an app of a shelf and waits for its frame to greet the page; returns the frame's origin. */
async function openApp(shelf, app = APP) {
  // Versions of one app share an origin: only a greeting from the page opened now counts.
  await program.exec('window.__frameReports = window.__frameReports.filter((r) => !r.data.frameTestHello)');
  const path = `/w/${shelf.id}/app/${app}`;
  // Already there, the frame would not load again.
  if ((await program.exec('return location.pathname')) === path) await goTo(program, `/w/${shelf.id}/apps`);
  await goTo(program, path);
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

test('what an app keeps in its browser storage survives a new saved version and an upstream take', async () => {
  const [one, two] = shelves;
  const versionOf = (version) => new Uint8Array(Buffer.from(FIXTURE.toString('utf8').replace('<title>Frame test</title>', `<title>Frame test ${version}</title>`)));
  const runs = (title) => program.waitFor(async () => (await ask({ do: 'snapshot' })).title === title, `the app running as "${title}"`, 60000);

  // A new version saved from the draft, as Build's save does it.
  await openApp(one);
  await runs('Frame test');
  await ask({ do: 'storage', value: 'kept across versions' });
  await openDraft(one.hub.files, { name: APP, files: [], copyData: false });
  await pushDraft(one.hub.files, { name: APP, assets: new Map([['index.html', versionOf('1.1.0')]]) });
  await saveDraftAsVersion(one.hub.files, { name: APP, version: '1.1.0', files: [] });
  await one.hub.flush();
  await goTo(program, `/w/${one.id}/apps`);
  await openApp(one);
  await runs('Frame test 1.1.0');
  assert.equal(await ask({ do: 'storage', value: 'still here' }), 'kept across versions');

  // The second shelf publishes the app; the first forks it, and later takes the newer version it publishes.
  setApiBase(service.url);
  setApiToken(service.createSession(owner.id));
  try {
    galleryStoreOf(service).setHandle(two.id, 'fran');
    const target = { workspaceId: two.id, handle: 'fran' };
    const published = await publishVersion(two.hub.files, serviceGalleryApi, target, await loadAppRecord(two.hub.files, APP), '1.0.0');
    const fork = await forkFromGallery(one.hub.files, serviceGalleryApi, published.id, undefined, { workspaceId: one.id });
    await one.hub.flush();
    await openApp(one, fork.name);
    await runs('Frame test');
    assert.equal(await ask({ do: 'storage', value: 'the fork\'s setting' }), null, 'a folder of its own, an origin of its own');

    await openDraft(two.hub.files, { name: APP, files: [], copyData: false });
    await pushDraft(two.hub.files, { name: APP, assets: new Map([['index.html', versionOf('2.0.0')]]) });
    await saveDraftAsVersion(two.hub.files, { name: APP, version: '2.0.0', files: [] });
    await publishVersion(two.hub.files, serviceGalleryApi, target, await loadAppRecord(two.hub.files, APP), '2.0.0');

    await goTo(program, `/w/${one.id}/apps/${fork.name}?tab=overview`);
    await waitText(program, 'Your copy is untouched since you took it.', 60000);
    await program.waitFor(() => clickButton(program, 'Take v2.0.0'), 'the Take button');
    await program.waitFor(async () => (await loadAppRecord(one.hub.files, fork.name))?.version === '2.0.0', 'the take on the other device', 60000);
    await openApp(one, fork.name);
    await runs('Frame test 2.0.0');
    assert.equal(await ask({ do: 'storage', value: 'after the take' }), 'the fork\'s setting');
  } finally {
    setApiToken(null);
  }
});

test('an app whose install record cannot be read is listed with Delete', async () => {
  const [one] = shelves;
  await installAppFromAssets(one.hub.files, { name: 'broken', version: '1.0.0', displayName: 'Broken' }, new Map([['index.html', new Uint8Array(FIXTURE)]]));
  const text = await one.hub.files.readFile('_qvApps/broken/installed.json');
  await one.hub.files.replaceFile('_qvApps/broken/installed.json', text.replace(/"([0-9a-f]{64})"/, '"$1a"'));
  await one.hub.flush();
  await goTo(program, `/w/${one.id}/apps`);
  await waitShowing(program, '[data-app="broken"][data-unreadable]', 60000);
  await photograph(program, 'apps-unreadable-record');
});
