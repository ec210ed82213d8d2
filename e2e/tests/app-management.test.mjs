// Managing apps in the real window against devservice, with an owner and a
// member on two devices. The owner's other device installs the apps: Tally
// with two saved versions published from this workspace, an app made and
// never written into, a vault, and a fork of a gallery app. In the window the
// sidebar's rows list each app's versions (reached from the keyboard), the
// vault carries its lock once locked and leaves the member's sidebar though
// the member's copy still holds its record, the empty app opens on its own
// page, a shared file moves into an app from its menu, a rename onto a taken
// name is the toast, unlisting asks first, the gallery badges and a gallery
// app's source repository go to the system's opener while its tags stay in
// the client, and deleting the fork tells the gallery and leaves no way Back
// to its page. The sidebar, the empty app, the move and the unlisting
// question are photographed in a light and a dark palette.
import 'fake-indexeddb/auto';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { galleryStoreOf } from '../../devservice/src/routes/gallery.ts';
import { createApp } from '../../client/src/shared/apps/draft-assets.ts';
import { installAppFromAssets } from '../../client/src/shared/apps/install-plan.ts';
import { workspaceGrant } from '../../client/src/shared/crypto/grants.ts';
import { publicIdentity } from '../../client/src/shared/crypto/identity.ts';
import { scopeIdForApp } from '../../client/src/shared/files/scope-id.ts';
import { installRecordingOpener } from '../lib/link-opener.mjs';
import { OtherDevice, startOwnService } from '../lib/other-device.mjs';
import { removeFolder } from '../lib/program.mjs';
import { serviceCall } from '../lib/service-call.mjs';
import {
  KEYS, clickButton, clickElement, goTo, pageText, pathname, photograph, pressKey, reloadPage, showing, startUnlocked, waitPath,
  waitScreen, waitShowing, waitText,
} from '../lib/window-actions.mjs';

const ADA_PASS = 'ada management passphrase';
const MILO_PASS = 'milo management passphrase';
const bytes = (text) => new TextEncoder().encode(text);

let service;
let base;
let ada;
let milo;
let workspace;
let hub;
let key;
let opener;
let metronome;
let published;
const windows = {};

async function install(name, version, displayName, installName = name) {
  const assets = new Map([['index.html', bytes(`<h1>${displayName} ${version}</h1>`)]]);
  await installAppFromAssets(hub.files, { name, version, displayName }, assets, { installName });
}

async function patchRecord(name, fields) {
  const path = `_qvApps/${name}/installed.json`;
  await hub.files.writeFile(path, JSON.stringify({ ...JSON.parse(await hub.files.readFile(path)), ...fields }, null, 2));
}

before(async () => {
  opener = installRecordingOpener('qv-e2e-app-management-');
  ({ service, base } = await startOwnService());
  ada = createAccount(service, { name: 'Ada Quill', email: 'ada@example.test', password: 'a-long-password' });
  milo = createAccount(service, { name: 'Milo Member', email: 'milo@example.test', password: 'a-long-password' });
  const bo = createAccount(service, { name: 'Bo Reyes', email: 'bo@example.test', password: 'a-long-password' });
  workspace = service.addWorkspace(ada.id, 'Workbench');
  workspace.members.add(milo.id);
  const adaToken = service.createSession(ada.id);
  await serviceCall(service, adaToken, 'POST', `/api/workspaces/${workspace.id}/slug`, { slug: 'ada' });

  // In the gallery: Tally as this workspace published it, and Bo's Metronome that was forked here.
  const store = galleryStoreOf(service);
  const bundle = (text) => new Map([['index.html', Buffer.from(text)]]);
  for (const version of ['1.0.0', '1.1.0', '1.2.0']) {
    published = store.publish(workspace.id, 'ada', { name: 'tally', version, displayName: 'Tally' }, bundle(`<h1>Tally ${version}</h1>`), null);
  }
  const desk = service.addWorkspace(bo.id, 'Desk');
  metronome = store.publish(desk.id, 'bo', {
    name: 'metronome', version: '1.0.0', displayName: 'Metronome', blurb: 'Keeps time.', tags: ['music'], repository: 'https://git.example.test/bo/metronome',
  }, bundle('<h1>Metronome</h1>'), null);
  metronome.visibility = 'public';
  store.recordFork(metronome, workspace.id, true);

  const adaDevice = await OtherDevice.publishIdentity(service, ada, ADA_PASS);
  key = await adaDevice.mintKey(workspace);
  const miloDevice = await OtherDevice.publishIdentity(service, milo, MILO_PASS);
  await adaDevice.keys.putWorkspaceKeyGrants(workspace.id, [
    { userId: milo.id, wrappedKey: workspaceGrant(key, publicIdentity(miloDevice.identity), workspace.id, adaDevice.identity) },
  ]);
  // The member's window may write too; the hub reads what either signed.
  hub = await adaDevice.openHub(workspace, key, { trustedSignKeys: new Set([adaDevice.signKey, miloDevice.signKey]) });
  await install('tally', '1.0.0', 'Tally');
  await install('tally', '1.1.0', 'Tally');
  await patchRecord('tally', { publishedAs: { id: published.id, handle: 'ada', slug: 'tally', versions: ['1.1.0', '1.0.0'] } });
  await createApp(hub.files, { name: 'blank', displayName: 'Blank slate' });
  await install('vault', '1.0.0', 'Vault');
  await install('metronome', '1.0.0', 'Metronome', 'bo.metronome');
  await patchRecord('bo.metronome', { galleryId: metronome.id });
  await hub.files.writeFile('inbox.md', 'to file away');
  await hub.files.writeFile('cat.md', 'meow');
  await hub.files.writeFile('_qvApps/tally/data/cat.md', 'an older cat');
  await hub.files.writeFile('notes/a.md', 'A');
  await hub.files.writeFile('notes/b.md', 'B');
  await hub.flush();

  windows.ada = await startUnlocked('app-management-ada', { service, base, user: ada, passphrase: ADA_PASS });
  windows.milo = await startUnlocked('app-management-milo', { service, base, user: milo, passphrase: MILO_PASS });
});

after(async () => {
  for (const program of Object.values(windows)) await program?.stop();
  await hub?.close();
  await service?.close();
  if (opener) await removeFolder(opener.folder);
});

/** Each step's failure leaves a picture of both windows behind. */
function step(name, body) {
  test(name, async () => {
    try {
      await body();
    } catch (e) {
      for (const [who, program] of Object.entries(windows)) await program?.screenshot(`app-management-failed-${who}.png`).catch(() => {});
      throw e;
    }
  });
}

const sidebarApps = (program) => program.exec(`return [...document.querySelectorAll('.qv-app-row')].map((r) => r.dataset.app)`);
const appRow = (app) => `.qv-app-row[data-app="${app}"]`;
const versionRows = (program) => program.exec(
  `return [...document.querySelectorAll('.qv-side-subrow')].map((a) => [a.textContent, a.getAttribute('href'), a.getAttribute('aria-current')])`,
);

const SHIFT = '\uE008';
const F10 = '\uE03A';
const ARROW_DOWN = '\uE015';

/** The row's menu from the keyboard: the row focused, then Shift+F10. */
async function openRowMenu(program, path) {
  await program.exec('document.querySelector(arguments[0]).focus()', [`[role="treeitem"][data-path="${path}"]`]);
  await pressKey(program, F10, [SHIFT]);
  await waitShowing(program, '[role="menu"]');
}

const clickMenuItem = (program, label) => program.waitFor(() => program.exec(
  `const item = [...document.querySelectorAll('[role="menuitem"]')].find((m) => m.textContent === arguments[0]);
   if (item) item.click();
   return !!item;`, [label]), `the menu entry ${label}`);

const dialogText = (program) => program.exec('return document.querySelector(\'[role="dialog"]\')?.textContent ?? ""');

step('the sidebar lists each app\'s versions, reached from the keyboard; the newest links plainly', async () => {
  const a = windows.ada;
  await goTo(a, `/w/${workspace.id}`);
  await a.waitFor(async () => (await sidebarApps(a)).length === 4, 'the four apps in the sidebar', 60000);
  // The row's link, then Tab to its versions button and Enter.
  await a.exec(`document.querySelector(arguments[0] + ' a').focus()`, [appRow('tally')]);
  await pressKey(a, '\uE004');
  assert.equal(await a.exec('return document.activeElement.title'), 'Show versions (opens v1.1.0)');
  await pressKey(a, KEYS.enter);
  const app = `/w/${workspace.id}/app/tally`;
  await a.waitFor(async () => (await versionRows(a)).length === 2, 'the versions of Tally');
  assert.deepEqual(await versionRows(a), [['v1.1.0', app, null], ['v1.0.0', `${app}?v=1.0.0`, null]]);
  assert.equal(await a.exec('return document.activeElement.title'), 'Hide versions');

  await clickElement(a, `.qv-side-subrow[data-version="1.0.0"]`);
  await a.waitFor(async () => (await a.exec('return location.pathname + location.search')) === `${app}?v=1.0.0`, 'the older version open');
  await a.waitFor(async () => (await versionRows(a))[1][2] === 'page', 'the open version marked');
  // The files list takes the versions list's place.
  await a.exec(`document.querySelector(arguments[0] + ' button[title="Show files"]').click()`, [appRow('tally')]);
  await waitShowing(a, '[role="tree"][aria-label="Files of tally"]');
  assert.deepEqual(await versionRows(a), []);
  await a.exec(`document.querySelector(arguments[0] + ' button[title="Show versions (opens v1.1.0)"]').click()`, [appRow('tally')]);
  await a.waitFor(async () => (await versionRows(a)).length === 2, 'the versions again');
  await a.exec(`document.querySelector(arguments[0] + ' a').focus()`, [appRow('tally')]);
  await photograph(a, 'app-management-sidebar');
});

step('a locked app carries its lock for the owner and leaves the sidebar of a member outside it', async () => {
  const a = windows.ada;
  const m = windows.milo;
  await goTo(m, `/w/${workspace.id}`);
  // The member's copy holds the vault's record before the lock is set.
  await m.waitFor(async () => (await sidebarApps(m)).includes('vault'), 'the vault in the member\'s sidebar', 60000);
  await serviceCall(service, service.createSession(ada.id), 'PUT', `/api/workspaces/${workspace.id}/scopes/${scopeIdForApp(key, 'vault')}`, { locked: true, members: [ada.id] });

  await reloadPage(m);
  await m.waitFor(async () => (await sidebarApps(m)).includes('tally'), 'the member\'s sidebar after the reload', 60000);
  await m.waitFor(async () => !(await sidebarApps(m)).includes('vault'), 'the vault out of the member\'s sidebar', 30000);

  await reloadPage(a);
  await waitShowing(a, `${appRow('vault')} [aria-label="Locked"]`, 60000);
  assert.equal(await showing(a, `${appRow('tally')} [aria-label="Locked"]`), false);
  await photograph(a, 'app-management-sidebar-locked');
});

step('an app made and never written into opens on its own page, with Build and an agent prompt', async () => {
  const a = windows.ada;
  await goTo(a, `/w/${workspace.id}/app/blank`);
  await waitScreen(a, 'EmptyAppPage', 60000);
  await waitText(a, 'Nothing has been written into Blank slate yet, so there is nothing to run. It is a real app with a real folder that just needs its first version.');
  assert.equal(await showing(a, 'iframe[data-qv-app-frame]'), false);
  assert.ok(!(await pageText(a)).includes('Not found'));
  assert.equal(await a.exec(`return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Copy a prompt for an agent')`), true);
  await photograph(a, 'app-management-empty-app');
  await a.exec(`[...document.querySelectorAll('a')].find((l) => l.textContent === 'Open Build').click()`);
  await waitPath(a, `/w/${workspace.id}/apps/blank/build`);
});

step('a shared file moves into an app from its menu; a name the app already has is refused', async () => {
  const a = windows.ada;
  await goTo(a, `/w/${workspace.id}/shared`);
  await waitShowing(a, '[role="treeitem"][data-path="inbox.md"]', 60000);
  // From the keyboard: the menu, down to the move, into the list of apps, down to Tally.
  await openRowMenu(a, 'inbox.md');
  await pressKey(a, ARROW_DOWN);
  assert.equal(await a.exec('return document.activeElement.textContent'), 'Move into an app…');
  await pressKey(a, KEYS.enter);
  await waitShowing(a, '[role="menu"][aria-label="Move into an app"]');
  assert.deepEqual(await a.exec(`return [...document.querySelectorAll('[role="menuitem"]')].map((m) => m.textContent)`), ['Blank slate', 'Metronome', 'Tally', 'Vault']);
  await photograph(a, 'app-management-move-menu');
  await pressKey(a, ARROW_DOWN);
  await pressKey(a, ARROW_DOWN);
  assert.equal(await a.exec('return document.activeElement.textContent'), 'Tally');
  await pressKey(a, KEYS.enter);
  await waitShowing(a, '[role="dialog"][aria-label="Move into Tally?"]');
  assert.match(await dialogText(a), /inbox\.md leaves Shared Files and becomes one of Tally’s files\. Only the people who can see that app will see it from now on; every other app stops reading it\./);
  await photograph(a, 'app-management-move-question');
  await clickButton(a, 'Move', '[role="dialog"]');
  await a.waitFor(() => hub.listPaths().includes('_qvApps/tally/data/inbox.md') && !hub.listPaths().includes('inbox.md'), 'the file in the app at the other device', 30000);
  assert.equal(await hub.files.readFile('_qvApps/tally/data/inbox.md'), 'to file away');
  await a.waitFor(async () => !(await showing(a, '[role="dialog"]')), 'the question to close');

  await openRowMenu(a, 'cat.md');
  await clickMenuItem(a, 'Move into an app…');
  await clickMenuItem(a, 'Tally');
  await clickButton(a, 'Move', '[role="dialog"]');
  await waitText(a, 'Tally already has a file named cat.md. Rename one first.');
  await photograph(a, 'app-management-move-refused');
  await clickButton(a, 'Cancel', '[role="dialog"]');
  assert.ok(hub.listPaths().includes('cat.md'));
});

step('renaming onto a taken name is the toast, and the dialog keeps what was typed', async () => {
  const a = windows.ada;
  await clickElement(a, '[role="treeitem"][data-path="notes"]');
  await waitShowing(a, '[role="treeitem"][data-path="notes/a.md"]');
  await a.exec(`document.querySelector('[role="treeitem"][data-path="notes/a.md"]').focus()`);
  await pressKey(a, KEYS.f2);
  await waitShowing(a, 'input[aria-label="New path"]');
  await a.exec(`document.querySelector('input[aria-label="New path"]').select()`);
  await a.request('POST', a.sessionPath('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions: [...'notes/b.md'].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]) }] });
  await a.request('DELETE', a.sessionPath('/actions'));
  await pressKey(a, KEYS.enter);
  await a.waitFor(async () => (await a.exec('return document.querySelector(\'[data-testid="toast"]\')?.textContent')) === '"b.md" already exists.', 'the toast');
  assert.equal(await a.exec('return document.querySelector(\'input[aria-label="New path"]\').value'), 'notes/b.md');
  assert.equal(await showing(a, '[role="dialog"] [role="alert"]'), false);
  await pressKey(a, KEYS.escape);
  assert.equal(await hub.files.readFile('notes/a.md'), 'A');
});

step('the gallery badges open the listing in the system\'s browser; unlisting asks first and says when it fails', async () => {
  const a = windows.ada;
  await goTo(a, `/w/${workspace.id}/apps/tally`);
  await waitScreen(a, 'AppPage', 60000);
  // The rename's toast has had its time.
  await a.waitFor(async () => !(await showing(a, '[data-testid="toast"]')), 'the toast to go', 10000);
  await waitText(a, 'In the gallery');
  await a.exec(`[...document.querySelectorAll('a')].find((l) => l.textContent === 'In the gallery').click()`);
  await a.waitFor(() => opener.opened(`${base}/gallery/ada/tally`), 'the listing at the opener', 30000);
  assert.equal(await pathname(a), `/w/${workspace.id}/apps/tally`);

  // The gallery dropped v1.0.0 behind this window's back: unlisting it fails.
  galleryStoreOf(service).unlist(published, '1.0.0');
  const unlistOf = (version) => a.exec(`document.querySelector('[data-version="${version}"]').querySelector('button[title="Take this version out of the gallery"]').click()`);
  await unlistOf('1.0.0');
  await waitShowing(a, '[role="dialog"][aria-label="Take v1.0.0 out of the gallery?"]');
  assert.match(await dialogText(a), /Nobody can fork v1\.0\.0 from the gallery any more\. Its bytes are freed there unless another published version uses them\. Forks people already made keep their copy, and nothing changes about what Tally opens here\./);
  await photograph(a, 'app-management-unlist-question');
  await clickButton(a, 'Unlist', '[role="dialog"]');
  await waitText(a, 'Could not unlist that version.');
  await photograph(a, 'app-management-unlist-failed');
  await clickButton(a, 'Cancel', '[role="dialog"]');

  await unlistOf('1.1.0');
  await clickButton(a, 'Unlist', '[role="dialog"]');
  await a.waitFor(async () => !(await showing(a, '[role="dialog"]')), 'the question to close', 30000);
  assert.deepEqual(galleryStoreOf(service).app(published.id).versions.map((v) => v.version), ['1.2.0']);
  await a.waitFor(async () => JSON.parse(await hub.files.readFile('_qvApps/tally/installed.json')).publishedAs?.versions.join() === '1.0.0', 'the record without v1.1.0', 30000);
  assert.equal(await showing(a, '[data-version="1.1.0"] .qv-apps-badge'), false);
});

step('a gallery app\'s source repository opens in the browser and its tag filters the gallery in the client', async () => {
  const a = windows.ada;
  await goTo(a, `/w/${workspace.id}/apps/browse`);
  await waitScreen(a, 'Gallery');
  await a.waitFor(() => a.exec(`
    const card = [...document.querySelectorAll('.qv-gallery-card')].find((c) => c.textContent.includes('Metronome'));
    if (card) card.click();
    return !!card;`), 'the Metronome card', 30000);
  await waitText(a, 'Source repository ↗');
  await a.exec(`[...document.querySelectorAll('a')].find((l) => l.textContent === 'Source repository ↗').click()`);
  await a.waitFor(() => opener.opened('https://git.example.test/bo/metronome'), 'the repository at the opener', 30000);
  assert.equal(await pathname(a), `/w/${workspace.id}/apps/browse`);
  await a.exec('window.__samePage = true');
  await a.exec(`[...document.querySelectorAll('[role="dialog"] a')].find((l) => l.textContent === 'music').click()`);
  await a.waitFor(async () => (await a.exec('return location.pathname + location.search')) === `/w/${workspace.id}/apps/browse?tag=music`, 'the tag route');
  await a.waitFor(async () => !(await showing(a, '[role="dialog"]')), 'the detail to close');
  assert.equal(await a.exec('return window.__samePage === true'), true, 'the client was not loaded again');
});

step('deleting a fork tells the gallery it is gone, and Back does not lead to its page', async () => {
  const a = windows.ada;
  assert.equal(galleryStoreOf(service).app(metronome.id).forks.length, 1);
  await goTo(a, `/w/${workspace.id}/apps/bo.metronome?tab=data`);
  await waitText(a, 'Delete Metronome…', 60000);
  await clickButton(a, 'Delete Metronome…');
  await clickButton(a, 'Delete', '[role="dialog"]');
  await waitPath(a, `/w/${workspace.id}/apps`, 30000);
  await a.waitFor(() => galleryStoreOf(service).app(metronome.id).forks.length === 0, 'the fork count back to none', 30000);
  await a.exec('history.back()');
  await waitPath(a, `/w/${workspace.id}/apps/browse`);
});
