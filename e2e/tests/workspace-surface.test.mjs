// The workspace surface in the real window against devservice, on a
// workspace that another device (a headless hub run from the test) filled:
// the switcher and the workspace keys, every file operation of the Shared
// Files page, uploads through the input and by a drop, the jump palette,
// refused names, and the changes arriving at the other device. The surface,
// the switcher, the rename dialog and the palette are photographed in a
// light and a dark palette.
import 'fake-indexeddb/auto';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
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
import { Program, removeFolder } from '../lib/program.mjs';

const PASSPHRASE = 'surface passphrase';
const ELEMENT = 'element-6066-11e4-a52f-4a7e9ba19d40';
const KEYS = { control: '\uE009', enter: '\uE007', f2: '\uE032', delete: '\uE017', escape: '\uE00C' };
const FILLED = {
  'readme.md': '# Field notes\n',
  'notes/today.md': 'written on the other device\n',
  'notes/.gitkeep': '',
  '50% off #1.md': 'half price, first of them\n',
  'docs/plan.md': 'the plan\n',
};

let service;
let base;
let user;
let first;
let second;
let program;
let hub;
const scratch = mkdtempSync(join(tmpdir(), 'qv-e2e-surface-'));

before(async () => {
  service = await startDevService({ port: 0 });
  base = service.url.replace('127.0.0.1', 'localhost');
  user = createAccount(service, { name: 'Ada Quill', email: 'ada@example.test', password: 'a-long-password' });
  first = service.addWorkspace(user.id, 'Field notes');
  second = service.addWorkspace(user.id, 'Second shelf');

  // The account's identity and both workspace keys, made by the other device first.
  await initCrypto();
  const token = service.createSession(user.id);
  const keys = httpKeyService({ base: service.url, token });
  setKeyServiceApi(keys);
  const { identity } = await createIdentity(user.id, PASSPHRASE, null);
  const key = randomKey();
  for (const ws of [first, second]) {
    const wsKey = ws === first ? key : randomKey();
    await keys.putWorkspaceKeyGrants(ws.id, [{ userId: user.id, wrappedKey: selfGrant(ws.id, wsKey, identity) }], { mint: true });
  }
  setKeyServiceApi(null);
  hub = await HeadlessHub.open({
    http: bearerHttp(service.url, token), workspaceId: first.id, socketToken: token, key, author: identity,
    trustedSignKeys: new Set([toBase64(identity.sign.publicKey)]), connect: wsSocket, timeoutMs: 10000,
  });
  for (const [path, text] of Object.entries(FILLED)) await hub.files.writeFile(path, text);
  await hub.flush();

  program = await Program.start({ name: 'workspace-surface' });
  await program.exec(
    `localStorage.setItem('qv-server-url', arguments[0].serverUrl);
     localStorage.setItem('qv-desktop-session', JSON.stringify(arguments[0]));
     location.href = '/';`,
    [{ serverUrl: base, token: service.createSession(user.id), userName: user.name, userEmail: user.email, userId: user.id }],
  );
  await waitText('Unlock Quorvane');
  await type('input[aria-label="encryption passphrase"]', PASSPHRASE + KEYS.enter);
  await waitScreen('WorkspaceView');
});

after(async () => {
  await hub?.close();
  await program?.stop();
  await service?.close();
  await removeFolder(scratch);
});

const text = () => program.exec('return document.body.textContent');
const waitText = (part, timeoutMs = 30000) => program.waitFor(async () => (await text()).includes(part), JSON.stringify(part), timeoutMs);
const shown = (css) => program.exec('return !!document.querySelector(arguments[0])', [css]);
const waitFor = (css, timeoutMs = 30000) => program.waitFor(() => shown(css), css, timeoutMs);
const waitScreen = (screen) => waitFor(`[data-screen="${screen}"]`);
const pathname = () => program.exec('return location.pathname');
const waitPath = (path) => program.waitFor(async () => (await pathname()) === path, path);
const hubHas = (path) => program.waitFor(() => hub.listPaths().includes(path), `${path} at the other device`);
const hubLacks = (path) => program.waitFor(() => !hub.listPaths().includes(path), `${path} gone at the other device`);

async function find(css) {
  const found = await program.request('POST', program.sessionPath('/element'), { using: 'css selector', value: css });
  return found[ELEMENT] ?? Object.values(found)[0];
}
async function type(css, keys) {
  const id = await find(css);
  await program.request('POST', program.sessionPath(`/element/${id}/value`), { text: keys });
}
async function clickElement(css) {
  const id = await find(css);
  await program.request('POST', program.sessionPath(`/element/${id}/click`), {});
}
/** Real key presses: the modifiers held while the key goes down and up. */
async function press(key, modifiers = []) {
  const down = [...modifiers, key].map((value) => ({ type: 'keyDown', value }));
  const up = [key, ...modifiers.reverse()].map((value) => ({ type: 'keyUp', value }));
  await program.request('POST', program.sessionPath('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }] });
  await program.request('DELETE', program.sessionPath('/actions'));
}
async function clickButton(label) {
  const clicked = await program.exec(
    `const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
     if (b) b.click();
     return !!b;`,
    [label],
  );
  assert.ok(clicked, `no button "${label}"`);
}
const row = (path) => `[role="treeitem"][data-path="${CSS.escape(path)}"]`;
const CSS = { escape: (s) => s.replace(/["\\]/g, '\\$&') };

async function setMode(mode) {
  await program.exec(
    `localStorage.setItem('qv-mode', arguments[0]);
     window.dispatchEvent(new StorageEvent('storage', { key: 'qv-mode' }));`,
    [mode],
  );
  await program.waitFor(async () => (await program.exec('return document.documentElement.classList.contains("dark")')) === (mode === 'dark'), `${mode} mode`);
}
async function photograph(name) {
  await program.screenshot(`${name}-light.png`);
  await setMode('dark');
  await program.screenshot(`${name}-dark.png`);
  await setMode('light');
}

test('the Shared Files page shows the files the other device wrote, in a tree', async () => {
  await program.exec('history.pushState(null, "", arguments[0]); dispatchEvent(new PopStateEvent("popstate"))', [`/w/${first.id}/shared`]);
  await waitScreen('SharedFiles');
  await waitFor(row('readme.md'));
  const rows = await program.exec('return [...document.querySelectorAll(\'[role="treeitem"]\')].map((r) => r.dataset.path)');
  assert.deepEqual(rows, ['docs', 'notes', '50% off #1.md', 'readme.md']);
  // The count beside Shared Files leaves the folder marker out.
  assert.match(await program.exec('return [...document.querySelectorAll("a")].find((a) => a.textContent.startsWith("Shared Files")).textContent'), /^Shared Files4$/);
  await clickElement(row('notes'));
  await waitFor(row('notes/today.md'));
  await photograph('surface-shared-files');
});

test('the switcher lists both workspaces with their status; Control+2 and Control+1 open them', async () => {
  await clickElement('[data-switcher-toggle]');
  await waitFor('[data-testid="workspace-switcher"]');
  const items = await program.exec(
    `return [...document.querySelectorAll('[data-testid="workspace-switcher"] [data-ws]')].map((b) => ({
       text: b.textContent, sync: b.querySelector('[data-sync]')?.dataset.sync ?? null }))`,
  );
  // The detail line shows each workspace's folder on this device (HOME is a temporary folder here, so no "~").
  const folder = (name) => `${program.home}/Quorvane/${name}`;
  assert.deepEqual(items.map((i) => i.text), [`FField notes${folder('Field notes')} · 1 person⌘1`, `SSecond shelf${folder('Second shelf')} · 1 person⌘2`]);
  assert.equal(items[0].sync, 'connected');
  assert.ok(['connected', 'connecting'].includes(items[1].sync), items[1].sync);
  await photograph('surface-switcher');
  await press(KEYS.escape);
  assert.equal(await shown('[data-testid="workspace-switcher"]'), false);

  await press('2', [KEYS.control]);
  await waitPath(`/w/${second.id}`);
  await program.waitFor(async () => (await program.exec('return document.querySelector("[data-switcher-toggle]").textContent')) === 'SSecond shelf', 'the header names the second workspace');
  await press('1', [KEYS.control]);
  await waitPath(`/w/${first.id}`);
});

test('create a folder and a file, rename the file into the folder, delete it after the question', async () => {
  await program.exec('history.pushState(null, "", arguments[0]); dispatchEvent(new PopStateEvent("popstate"))', [`/w/${first.id}/shared`]);
  await waitFor(row('readme.md'));
  await clickButton('New folder');
  await type('input[aria-label="New folder name"]', 'drafts' + KEYS.enter);
  await hubHas('drafts/.gitkeep');
  await waitFor(row('drafts'));

  await clickButton('New file');
  await type('input[aria-label="New file name"]', 'idea.md' + KEYS.enter);
  await waitPath(`/w/${first.id}/f/idea.md`);
  await hubHas('idea.md');

  await program.exec('history.back()');
  await waitFor(row('idea.md'));
  await clickElement(row('idea.md'));
  // Opening it moved the route; come back to the page and rename from the keyboard.
  await program.exec('history.back()');
  await waitFor(row('idea.md'));
  await program.exec('document.querySelector(arguments[0]).focus()', [row('idea.md')]);
  await press(KEYS.f2);
  await waitFor('[role="dialog"][aria-label="Rename file"]');
  await program.exec(
    `const input = document.querySelector('input[aria-label="New path"]');
     input.setSelectionRange(0, input.value.length);`,
  );
  await type('input[aria-label="New path"]', 'drafts/idea.md');
  await photograph('surface-rename-dialog');
  await type('input[aria-label="New path"]', KEYS.enter);
  await hubHas('drafts/idea.md');
  await hubLacks('idea.md');
  // The dialog closes once the facade has finished the move, which may be after the other device saw it.
  await program.waitFor(async () => !(await shown('[role="dialog"]')), 'the rename dialog closed');

  await waitFor(row('drafts/idea.md'));
  await program.exec('document.querySelector(arguments[0]).focus()', [row('drafts/idea.md')]);
  await press(KEYS.delete);
  await waitFor('[role="dialog"][aria-label="Delete file?"]');
  assert.match(await program.exec('return document.querySelector(\'[role="dialog"]\').textContent'), /Delete drafts\/idea\.md\? This can't be undone\./);
  await clickButton('Delete');
  await hubLacks('drafts/idea.md');
});

test('a file or folder with a name that exists, or a reserved name, is refused and nothing is written', async () => {
  const before = hub.listPaths().sort();
  await clickButton('New file');
  await type('input[aria-label="New file name"]', 'readme.md' + KEYS.enter);
  await waitFor('[role="alert"]');
  assert.equal(await program.exec('return document.querySelector(\'[role="alert"]\').textContent'), 'readme.md already exists.');
  await program.exec(
    `const input = document.querySelector('input[aria-label="New file name"]');
     input.setSelectionRange(0, input.value.length);`,
  );
  await type('input[aria-label="New file name"]', '_qvnotes.md' + KEYS.enter);
  await program.waitFor(async () => /reserved/.test(await program.exec('return document.querySelector(\'[role="alert"]\')?.textContent ?? ""')), 'the reserved-name refusal');
  await clickButton('Cancel');
  await clickButton('New folder');
  await type('input[aria-label="New folder name"]', 'readme.md' + KEYS.enter);
  await waitFor('[role="alert"]');
  assert.equal(await program.exec('return document.querySelector(\'[role="alert"]\').textContent'), 'readme.md already exists.');
  await clickButton('Cancel');
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.deepEqual(hub.listPaths().sort(), before);
  assert.equal(await hub.files.readFile('readme.md'), FILLED['readme.md']);
});

test('a file uploaded through the input, and one dropped onto the window, reach the other device', async () => {
  const picked = join(scratch, 'picked notes.txt');
  writeFileSync(picked, 'picked from the file chooser\n');
  await type('[data-testid="upload-input"]', picked);
  await hubHas('picked notes.txt');
  await program.waitFor(async () => (await hub.files.readFile('picked notes.txt')) === 'picked from the file chooser\n', 'the uploaded text');

  // A synthetic drag of one file: entering shows the overlay, the drop's default is prevented.
  const fire = (type) => program.exec(
    `window.qvTransfer ??= new DataTransfer();
     if (window.qvTransfer.items.length === 0) window.qvTransfer.items.add(new File(['dropped on the window\\n'], 'dropped.md', { type: 'text/markdown' }));
     const event = new DragEvent(arguments[0], { bubbles: true, cancelable: true, dataTransfer: window.qvTransfer });
     document.querySelector('[data-screen="SharedFiles"]').dispatchEvent(event);
     return event.defaultPrevented;`,
    [type],
  );
  assert.equal(await fire('dragenter'), true);
  await waitFor('[data-testid="drop-overlay"]');
  assert.equal(await fire('dragover'), true);
  assert.equal(await fire('drop'), true);
  await program.waitFor(async () => !(await shown('[data-testid="drop-overlay"]')), 'the overlay gone after the drop');
  await hubHas('dropped.md');
  await program.waitFor(async () => (await hub.files.readFile('dropped.md')) === 'dropped on the window\n', 'the dropped text');

  // Where no screen takes files (a settings page), the document refuses the drop, so the window never leaves the program.
  await program.exec('history.pushState(null, "", "/settings/appearance"); dispatchEvent(new PopStateEvent("popstate"))');
  await waitText('Appearance');
  const elsewhere = await program.exec(
    `const transfer = new DataTransfer();
     transfer.items.add(new File(['x'], 'stray.md'));
     const event = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer });
     document.querySelector('main').dispatchEvent(event);
     return event.defaultPrevented;`,
  );
  assert.equal(elsewhere, true);
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await pathname(), '/settings/appearance');
  assert.equal(hub.listPaths().includes('stray.md'), false);
  await program.exec('history.back()');
  await waitFor(row('readme.md'));
});

test('the palette finds a file by a prefix and by a substring and opens "50% off #1.md"', async () => {
  await press('k', [KEYS.control]);
  await waitFor('input[aria-label="Jump to"]');
  assert.equal(await program.exec('return document.activeElement?.getAttribute("aria-label")'), 'Jump to');
  await type('input[aria-label="Jump to"]', '50%');
  const firstOption = () => program.exec('return document.querySelector(\'[role="option"]\')?.textContent ?? ""');
  await program.waitFor(async () => (await firstOption()).startsWith('50% off #1.md'), 'the prefix match first');
  await photograph('surface-palette');
  await program.exec(
    `const input = document.querySelector('input[aria-label="Jump to"]');
     input.setSelectionRange(0, input.value.length);`,
  );
  await type('input[aria-label="Jump to"]', 'off #');
  await program.waitFor(async () => (await firstOption()).startsWith('50% off #1.md'), 'the substring match first');
  await type('input[aria-label="Jump to"]', KEYS.enter);
  await waitPath(`/w/${first.id}/f/50%25%20off%20%231.md`);
  await waitFor('[data-screen="OpenFile"]');
  assert.equal(await program.exec('return document.querySelector(\'[data-screen="OpenFile"]\').dataset.path'), '50% off #1.md');
  await waitText('half price, first of them');
  await program.screenshot('surface-open-file-light.png');
});
