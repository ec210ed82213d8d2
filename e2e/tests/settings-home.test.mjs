// Settings, the workspace home, the new-workspace page, usage and the
// documentation in the real window against devservice, on a workspace that
// another device (a headless hub run from the test) filled. Every settings
// tab, the home, usage and docs are photographed in a light and a dark palette.
import 'fake-indexeddb/auto';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { installRecordingOpener } from '../lib/link-opener.mjs';
import { OtherDevice, startOwnService } from '../lib/other-device.mjs';
import { removeFolder } from '../lib/program.mjs';
import { clickButton, goTo, pageText, pathname as pathnameOf, photograph, showing, startUnlocked, typeInto, waitScreen, waitText } from '../lib/window-actions.mjs';

const opener = installRecordingOpener('qv-e2e-settings-opener-');

const PASSPHRASE = 'settings passphrase';
const FILLED = { 'readme.md': '# Field notes\n', 'notes/today.md': 'written on the other device\n', 'notes/.gitkeep': '' };
const BULK_FILES = 10_000;

let service;
let user;
let first;
let program;
let hub;

before(async () => {
  let base;
  ({ service, base } = await startOwnService());
  user = createAccount(service, { name: 'Ada Quill', email: 'ada@example.test', password: 'a-long-password' });
  first = service.addWorkspace(user.id, 'Field notes');
  const device = await OtherDevice.publishIdentity(service, user, PASSPHRASE);
  hub = await device.openHub(first, await device.mintKey(first));
  for (const [path, text] of Object.entries(FILLED)) await hub.files.writeFile(path, text);
  await hub.flush();

  program = await startUnlocked('settings-home', { service, base, user, passphrase: PASSPHRASE });
});

after(async () => {
  await hub?.close();
  await program?.stop();
  await service?.close();
  await removeFolder(opener.folder);
});

const go = (path) => goTo(program, path);
const pathname = () => pathnameOf(program);
const waitFor = (check, what, ms = 30000) => program.waitFor(check, what, ms);
const valueOf = (css) => program.exec('return document.querySelector(arguments[0])?.value ?? null', [css]);
// React listens for input events; set the value the way typing would.
const setValue = (css, value) => program.exec(
  `const el = document.querySelector(arguments[0]);
   Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, arguments[1]);
   el.dispatchEvent(new Event('input', { bubbles: true }));
   return true;`, [css, value]);
const homeFolder = () => program.home;
const run = promisify(execFile);
const readSetting = (key) => program.exec('return localStorage.getItem(arguments[0])', [key]);
const folderShown = () => program.exec('return document.querySelector("[data-folder-value]")?.textContent ?? null');

// Answers the system's folder dialog the way a person would: the location
// entry (Ctrl+L), the folder's path, Return. The trailing slash makes GTK
// take the typed folder itself rather than complete a name inside it.
async function chooseInFolderDialog(folder) {
  await clickButton(program, 'Change', '[data-folder-picker]');
  const [dialog] = await waitFor(async () => {
    const found = await program.xWindows('Choose a folder');
    return found.length ? found : null;
  }, 'the folder dialog', 15000);
  await run('xdotool', ['windowfocus', '--sync', dialog.id]);
  await run('xdotool', ['key', 'ctrl+l']);
  await run('xdotool', ['type', '--delay', '10', `${folder}/`]);
  await run('xdotool', ['key', 'Return']);
  await waitFor(async () => (await program.xWindows('Choose a folder')).length === 0, 'the folder dialog to close', 15000);
  await waitFor(async () => (await program.exec('return document.querySelector("[data-folder-choice]")?.textContent ?? null')) === folder, `${folder} as the choice`, 10000);
}

test('the home lists the files and offers the palette', async () => {
  await go(`/w/${first.id}`);
  // The list fills in as the workspace's file list catches up.
  await waitFor(() => showing(program, '[data-home="full"] [data-home-file="readme.md"]'), 'readme.md on the home');
  await waitFor(() => showing(program, '[data-home-file="notes/today.md"]'), 'notes/today.md on the home');
  await waitFor(async () => /2 files · 0 apps/.test(await pageText(program)), 'the count of both files');
  await photograph(program, 'settings-home-home');
});

test('renaming the workspace shows in the switcher; the handle keeps only what a handle may hold', async () => {
  await go(`/settings/ws/${first.id}/details`);
  await waitFor(() => showing(program, 'input[aria-label="Workspace name"]'), 'the name field');
  await photograph(program, 'settings-home-details');
  await setValue('input[aria-label="Workspace name"]', 'Ridge notes');
  await clickButton(program, 'Save', '[data-page="details"] form');
  await waitFor(async () => (await program.exec('return document.querySelector("[data-switcher-toggle]").textContent')).includes('Ridge notes'), 'the new name in the switcher');
  assert.equal(service.workspaces.get(first.id).name, 'Ridge notes');

  await typeInto(program, 'input[aria-label="Publisher handle"]', 'My Team!');
  assert.equal(await valueOf('input[aria-label="Publisher handle"]'), 'myteam');
  await program.exec(`document.querySelectorAll('[data-page="details"] form')[1].requestSubmit(); return true`);
  await waitFor(async () => (await pageText(program)).includes('@myteam/app'), 'the saved handle');
});

test('the folder page shows where the workspace is mirrored', async () => {
  await go(`/settings/ws/${first.id}/folder`);
  await waitFor(() => showing(program, '[data-folder-picker]'), 'the folder picker');
  const shown = await program.exec('return document.querySelector("[data-folder-value]").textContent');
  assert.equal(shown, join(homeFolder(), 'Quorvane', service.workspaces.get(first.id).name));
  await photograph(program, 'settings-home-folder');
});

test('the Storage tab measures a large folder with progress and switches the agent bridge', async () => {
  const syncFolder = join(homeFolder(), 'Quorvane');
  const bulk = join(syncFolder, 'bulk');
  mkdirSync(bulk, { recursive: true });
  for (let i = 0; i < BULK_FILES; i++) writeFileSync(join(bulk, `f${i}.txt`), 'x'.repeat(10));
  // The walk can be over between two looks at the page, so the page itself notes that its progress showed.
  await program.exec(`window.__sawDiskProgress = false;
    new MutationObserver((records) => {
      const shown = (node) => node.nodeType === 1 && (node.matches('[data-disk-progress]') || node.querySelector('[data-disk-progress]'));
      if (records.some((r) => [...r.addedNodes].some(shown)) || document.querySelector('[data-disk-progress]')) window.__sawDiskProgress = true;
    }).observe(document.documentElement, { subtree: true, childList: true, attributes: true });`);
  await go('/settings/storage');
  const total = await waitFor(async () => {
    const shown = await program.exec('return document.querySelector("[data-disk-usage]").dataset.diskUsage');
    return /^\d+$/.test(shown) ? Number(shown) : null;
  }, 'the measured size', 60000);
  assert.ok(total >= BULK_FILES * 10, `measured ${total}`);
  assert.equal(await program.exec('return window.__sawDiskProgress'), true, 'the progress of the walk was shown');
  await photograph(program, 'settings-home-storage');

  const dot = join(homeFolder(), '.quorvane');
  const credentials = () => (existsSync(dot) ? readdirSync(dot).filter((n) => /^agent\..*\.json$/.test(n)) : []);
  await program.exec('document.querySelector(\'[role="switch"][aria-label="Allow local agent access"]\').click(); return true');
  await waitFor(() => credentials().length === 1, 'the credentials file');
  // The file is written before the switch settles; a click on a busy switch is ignored.
  await waitFor(
    () => program.exec('const s = document.querySelector(\'[role="switch"][aria-label="Allow local agent access"]\'); return s.getAttribute("aria-checked") === "true" && !s.disabled'),
    'the switch on and settled',
  );
  await program.exec('document.querySelector(\'[role="switch"][aria-label="Allow local agent access"]\').click(); return true');
  await waitFor(() => credentials().length === 0, 'the credentials file removed');
});

test('the folder dialog sets a new storage location under HOME, refuses HOME itself, and existing workspaces stay put', async () => {
  await go('/settings/storage');
  await waitFor(() => showing(program, '[data-folder-picker]'), 'the storage folder picker');
  const before = join(homeFolder(), 'Quorvane', service.workspaces.get(first.id).name);

  await chooseInFolderDialog(homeFolder());
  await clickButton(program, 'Save', '[data-folder-picker]');
  await waitText(program, 'That folder is too broad');
  assert.equal(await readSetting('qv-sync-folder'), join(homeFolder(), 'Quorvane'));
  await clickButton(program, 'Cancel', '[data-folder-picker]');

  const shelves = join(homeFolder(), 'Shelves');
  mkdirSync(shelves);
  await chooseInFolderDialog(shelves);
  await clickButton(program, 'Save', '[data-folder-picker]');
  await waitFor(async () => (await folderShown()) === shelves, 'the new storage location');
  assert.equal(await readSetting('qv-sync-folder'), shelves);
  assert.equal(JSON.parse(await readSetting('qv-workspace-folders'))[first.id], before);
});

test('the folder dialog moves a workspace mirror to a new folder under HOME, and its files appear there', async () => {
  await go(`/settings/ws/${first.id}/folder`);
  await waitFor(() => showing(program, '[data-folder-picker]'), 'the folder picker');
  const elsewhere = join(homeFolder(), 'Elsewhere');
  mkdirSync(elsewhere);
  await chooseInFolderDialog(elsewhere);
  await clickButton(program, 'Save', '[data-folder-picker]');
  await waitFor(async () => (await folderShown()) === elsewhere, 'the new folder shown');
  for (const [path, text] of Object.entries(FILLED)) {
    await waitFor(() => existsSync(join(elsewhere, path)) && readFileSync(join(elsewhere, path), 'utf8') === text, `${path} mirrored into the new folder`);
  }
});

test('every other settings tab draws, About shows the version', async () => {
  for (const [tab, screen] of [['profile', 'Settings › Profile'], ['security', 'Settings › Security'], ['workspaces', 'Settings › Workspaces'], ['published', 'Settings › Published apps'], ['appearance', null], ['about', 'About']]) {
    await go(`/settings/${tab}`);
    if (screen) await waitScreen(program, screen);
    else await waitText(program, 'Appearance');
    await photograph(program, `settings-home-${tab}`);
  }
  await waitText(program, '1.1.7');
  for (const page of ['people', 'encryption']) {
    await go(`/settings/ws/${first.id}/${page}`);
    await waitFor(async () => (await pathname()) === `/settings/ws/${first.id}/${page}`, page);
    await new Promise((r) => setTimeout(r, 800));
    await photograph(program, `settings-home-ws-${page}`);
  }
});

test('usage shows the service figures', async () => {
  await go(`/w/${first.id}/usage`);
  await waitScreen(program, 'Usage');
  await waitFor(() => showing(program, '[data-usage-group="Workspace files"]'), 'the workspace files group');
  // The open workspace follows the rename made in settings.
  await waitFor(async () => (await program.exec('return document.querySelector(\'[data-screen="Usage"] h1\').textContent')).includes(service.workspaces.get(first.id).name), 'the current name in the heading', 10000);
  const rows = service.areas.get('relay').store.records().filter((r) => r.workspaceId === first.id);
  const writes = rows.reduce((sum, r) => sum + r.frames.length, 0);
  await waitFor(async () => Number((await program.exec('return document.querySelector("[data-usage-writes]").textContent')).replace(/\D/g, '')) >= writes, 'the sync writes');
  await program.exec('document.querySelector(\'[data-usage-group="Workspace files"]\').click(); return true');
  await waitFor(() => showing(program, '[data-usage-file="readme.md"]'), 'readme.md named on this device');
  await photograph(program, 'settings-home-usage');
});

test('the docs move between pages inside the viewer and send web links outside', async () => {
  await go('/help?doc=introduction');
  await waitScreen(program, 'Docs');
  await program.exec(`[...document.querySelectorAll('article a')].find((a) => a.textContent === 'Getting Started').click(); return true`);
  await waitFor(() => showing(program, '[data-doc-page="getting-started"]'), 'the second page');
  assert.equal(await pathname(), '/help');
  await photograph(program, 'settings-home-docs');
  await program.exec(`document.querySelector('[data-doc="files"]').click(); return true`);
  await waitFor(() => showing(program, '[data-doc-page="files"]'), 'the files page');
  await program.exec(`[...document.querySelectorAll('article a')].find((a) => a.textContent === 'markdownguide.org').click(); return true`);
  await waitFor(() => opener.opened('https://www.markdownguide.org/basic-syntax/'), 'the link at the opener', 20000);
  assert.equal(await pathname(), '/help');
});

test('a workspace made on the new-workspace page opens at once', async () => {
  await go('/new/workspace');
  await waitScreen(program, 'New workspace');
  await photograph(program, 'settings-home-new-workspace');
  await typeInto(program, '#new-workspace-name', 'Second shelf');
  await clickButton(program, 'Create workspace');
  const created = await waitFor(() => [...service.workspaces.values()].find((w) => w.name === 'Second shelf') ?? null, 'the new workspace');
  await waitFor(async () => (await pathname()) === `/w/${created.id}`, 'the new workspace open');
  await waitFor(() => showing(program, '[data-home="empty"]'), 'the first-app choices of an empty workspace');
  await photograph(program, 'settings-home-home-empty');
});
