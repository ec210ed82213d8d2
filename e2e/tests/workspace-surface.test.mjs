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
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { OtherDevice, startOwnService } from '../lib/other-device.mjs';
import { removeFolder } from '../lib/program.mjs';
import {
  clickButton, clickElement, goTo, KEYS, pathname, photograph, pressKey, showing, startUnlocked, typeInto, waitPath, waitScreen,
  waitShowing, waitText,
} from '../lib/window-actions.mjs';

const PASSPHRASE = 'surface passphrase';
const FILLED = {
  'readme.md': '# Field notes\n',
  'notes/today.md': 'written on the other device\n',
  'notes/.gitkeep': '',
  '50% off #1.md': 'half price, first of them\n',
  'docs/plan.md': 'the plan\n',
};

let service;
let first;
let second;
let program;
let hub;
const scratch = mkdtempSync(join(tmpdir(), 'qv-e2e-surface-'));

before(async () => {
  let base;
  ({ service, base } = await startOwnService());
  const user = createAccount(service, { name: 'Ada Quill', email: 'ada@example.test', password: 'a-long-password' });
  first = service.addWorkspace(user.id, 'Field notes');
  second = service.addWorkspace(user.id, 'Second shelf');

  // The account's identity and both workspace keys, made by the other device first.
  const device = await OtherDevice.publishIdentity(service, user, PASSPHRASE);
  const key = await device.mintKey(first);
  await device.mintKey(second);
  hub = await device.openHub(first, key);
  for (const [path, text] of Object.entries(FILLED)) await hub.files.writeFile(path, text);
  await hub.flush();

  program = await startUnlocked('workspace-surface', { service, base, user, passphrase: PASSPHRASE });
});

after(async () => {
  await hub?.close();
  await program?.stop();
  await service?.close();
  await removeFolder(scratch);
});

const hubHas = (path) => program.waitFor(() => hub.listPaths().includes(path), `${path} at the other device`);
const hubLacks = (path) => program.waitFor(() => !hub.listPaths().includes(path), `${path} gone at the other device`);
async function click(label) {
  assert.ok(await clickButton(program, label), `no button "${label}"`);
}
const row = (path) => `[role="treeitem"][data-path="${CSS.escape(path)}"]`;
const CSS = { escape: (s) => s.replace(/["\\]/g, '\\$&') };

test('the Shared Files page shows the files the other device wrote, in a tree', async () => {
  await goTo(program, `/w/${first.id}/shared`);
  await waitScreen(program, 'SharedFiles');
  // Rows come in as the file list catches up; folders first, then names in order.
  const rows = () => program.exec('return [...document.querySelectorAll(\'[role="treeitem"]\')].map((r) => r.dataset.path).join(" | ")');
  const wanted = ['docs', 'notes', '50% off #1.md', 'readme.md'].join(' | ');
  await program.waitFor(async () => (await rows()) === wanted, 'the four rows in order', 10000)
    .catch(async (error) => assert.fail(`${error.message}: the rows are ${await rows()}`));
  // The count beside Shared Files leaves the folder marker out.
  const sharedLink = () => program.exec('return [...document.querySelectorAll("a")].find((a) => a.textContent.startsWith("Shared Files")).textContent');
  await program.waitFor(async () => (await sharedLink()) === 'Shared Files4', 'the count of four files beside Shared Files', 10000)
    .catch(async (error) => assert.fail(`${error.message}: it reads "${await sharedLink()}"`));
  await clickElement(program, row('notes'));
  await waitShowing(program, row('notes/today.md'));
  await photograph(program, 'surface-shared-files');
});

test('the switcher lists both workspaces with their status; Control+2 and Control+1 open them', async () => {
  await clickElement(program, '[data-switcher-toggle]');
  await waitShowing(program, '[data-testid="workspace-switcher"]');
  const items = await program.exec(
    `return [...document.querySelectorAll('[data-testid="workspace-switcher"] [data-ws]')].map((b) => ({
       text: b.textContent, sync: b.querySelector('[data-sync]')?.dataset.sync ?? null }))`,
  );
  // The detail line shows each workspace's folder on this device (HOME is a temporary folder here, so no "~").
  const folder = (name) => `${program.home}/Quorvane/${name}`;
  assert.deepEqual(items.map((i) => i.text), [`FField notes${folder('Field notes')} · 1 person⌘1`, `SSecond shelf${folder('Second shelf')} · 1 person⌘2`]);
  assert.equal(items[0].sync, 'connected');
  assert.ok(['connected', 'connecting'].includes(items[1].sync), items[1].sync);
  await photograph(program, 'surface-switcher');
  await pressKey(program, KEYS.escape);
  assert.equal(await showing(program, '[data-testid="workspace-switcher"]'), false);

  await pressKey(program, '2', [KEYS.control]);
  await waitPath(program, `/w/${second.id}`);
  await program.waitFor(async () => (await program.exec('return document.querySelector("[data-switcher-toggle]").textContent')) === 'SSecond shelf', 'the header names the second workspace');
  await pressKey(program, '1', [KEYS.control]);
  await waitPath(program, `/w/${first.id}`);
});

test('create a folder and a file, rename the file into the folder, delete it after the question', async () => {
  await goTo(program, `/w/${first.id}/shared`);
  await waitShowing(program, row('readme.md'));
  await click('New folder');
  await typeInto(program, 'input[aria-label="New folder name"]', 'drafts' + KEYS.enter);
  await hubHas('drafts/.gitkeep');
  await waitShowing(program, row('drafts'));

  await click('New file');
  await typeInto(program, 'input[aria-label="New file name"]', 'idea.md' + KEYS.enter);
  await waitPath(program, `/w/${first.id}/f/idea.md`);
  await hubHas('idea.md');

  await program.exec('history.back()');
  await waitShowing(program, row('idea.md'));
  await clickElement(program, row('idea.md'));
  // Opening it moved the route; come back to the page and rename from the keyboard.
  await program.exec('history.back()');
  await waitShowing(program, row('idea.md'));
  await program.exec('document.querySelector(arguments[0]).focus()', [row('idea.md')]);
  await pressKey(program, KEYS.f2);
  await waitShowing(program, '[role="dialog"][aria-label="Rename file"]');
  await program.exec(
    `const input = document.querySelector('input[aria-label="New path"]');
     input.setSelectionRange(0, input.value.length);`,
  );
  await typeInto(program, 'input[aria-label="New path"]', 'drafts/idea.md');
  await photograph(program, 'surface-rename-dialog');
  await typeInto(program, 'input[aria-label="New path"]', KEYS.enter);
  await hubHas('drafts/idea.md');
  await hubLacks('idea.md');
  // The dialog closes once the facade has finished the move, which may be after the other device saw it.
  await program.waitFor(async () => !(await showing(program, '[role="dialog"]')), 'the rename dialog closed');

  await waitShowing(program, row('drafts/idea.md'));
  await program.exec('document.querySelector(arguments[0]).focus()', [row('drafts/idea.md')]);
  await pressKey(program, KEYS.delete);
  await waitShowing(program, '[role="dialog"][aria-label="Delete file?"]');
  assert.match(await program.exec('return document.querySelector(\'[role="dialog"]\').textContent'), /Delete drafts\/idea\.md\? This can't be undone\./);
  await click('Delete');
  await hubLacks('drafts/idea.md');
});

test('a file or folder with a name that exists, or a reserved name, is refused and nothing is written', async () => {
  const before = hub.listPaths().sort();
  await click('New file');
  await typeInto(program, 'input[aria-label="New file name"]', 'readme.md' + KEYS.enter);
  await waitShowing(program, '[role="alert"]');
  assert.equal(await program.exec('return document.querySelector(\'[role="alert"]\').textContent'), 'readme.md already exists.');
  await program.exec(
    `const input = document.querySelector('input[aria-label="New file name"]');
     input.setSelectionRange(0, input.value.length);`,
  );
  await typeInto(program, 'input[aria-label="New file name"]', '_qvnotes.md' + KEYS.enter);
  await program.waitFor(async () => /reserved/.test(await program.exec('return document.querySelector(\'[role="alert"]\')?.textContent ?? ""')), 'the reserved-name refusal');
  await click('Cancel');
  await click('New folder');
  await typeInto(program, 'input[aria-label="New folder name"]', 'readme.md' + KEYS.enter);
  await waitShowing(program, '[role="alert"]');
  assert.equal(await program.exec('return document.querySelector(\'[role="alert"]\').textContent'), 'readme.md already exists.');
  await click('Cancel');
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.deepEqual(hub.listPaths().sort(), before);
  assert.equal(await hub.files.readFile('readme.md'), FILLED['readme.md']);
});

test('a file uploaded through the input, and one dropped onto the window, reach the other device', async () => {
  const picked = join(scratch, 'picked notes.txt');
  writeFileSync(picked, 'picked from the file chooser\n');
  await typeInto(program, '[data-testid="upload-input"]', picked);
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
  await waitShowing(program, '[data-testid="drop-overlay"]');
  assert.equal(await fire('dragover'), true);
  assert.equal(await fire('drop'), true);
  await program.waitFor(async () => !(await showing(program, '[data-testid="drop-overlay"]')), 'the overlay gone after the drop');
  await hubHas('dropped.md');
  await program.waitFor(async () => (await hub.files.readFile('dropped.md')) === 'dropped on the window\n', 'the dropped text');

  // Where no screen takes files (a settings page), the document refuses the drop, so the window never leaves the program.
  await goTo(program, '/settings/appearance');
  await waitText(program, 'Appearance');
  const elsewhere = await program.exec(
    `const transfer = new DataTransfer();
     transfer.items.add(new File(['x'], 'stray.md'));
     const event = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer });
     document.querySelector('main').dispatchEvent(event);
     return event.defaultPrevented;`,
  );
  assert.equal(elsewhere, true);
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await pathname(program), '/settings/appearance');
  assert.equal(hub.listPaths().includes('stray.md'), false);
  await program.exec('history.back()');
  await waitShowing(program, row('readme.md'));
});

test('the palette finds a file by a prefix and by a substring and opens "50% off #1.md"', async () => {
  await pressKey(program, 'k', [KEYS.control]);
  await waitShowing(program, 'input[aria-label="Jump to"]');
  assert.equal(await program.exec('return document.activeElement?.getAttribute("aria-label")'), 'Jump to');
  await typeInto(program, 'input[aria-label="Jump to"]', '50%');
  const firstOption = () => program.exec('return document.querySelector(\'[role="option"]\')?.textContent ?? ""');
  await program.waitFor(async () => (await firstOption()).startsWith('50% off #1.md'), 'the prefix match first');
  await photograph(program, 'surface-palette');
  await program.exec(
    `const input = document.querySelector('input[aria-label="Jump to"]');
     input.setSelectionRange(0, input.value.length);`,
  );
  await typeInto(program, 'input[aria-label="Jump to"]', 'off #');
  await program.waitFor(async () => (await firstOption()).startsWith('50% off #1.md'), 'the substring match first');
  await typeInto(program, 'input[aria-label="Jump to"]', KEYS.enter);
  await waitPath(program, `/w/${first.id}/f/50%25%20off%20%231.md`);
  await waitShowing(program, '[data-screen="FileScreen"]');
  assert.equal(await program.exec('return document.querySelector(\'[data-screen="FileScreen"]\').dataset.path'), '50% off #1.md');
  await waitText(program, 'half price, first of them');
  await program.screenshot('surface-open-file-light.png');
});
