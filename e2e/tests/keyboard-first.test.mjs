// New things get the keyboard and destructive questions keep it safe, in the
// real window against devservice, driven by key presses only where a user
// would type: Ctrl+K, a name and Enter open a new file whose editor has the
// caret, so what is typed next is in the file (read back by another device of
// the account), also when typed straight on, before the editor appears (from
// the palette, the new-file form and Enter on a file in the tree); the new-file, new-folder and rename forms and the new-app
// doors start in their first field; "Delete file?" and the apps screens'
// "Delete this app?" start on Cancel, so Delete then Enter keeps the file.
// The two delete questions are photographed light and dark at 1600×1000 and
// 800×600.
import 'fake-indexeddb/auto';
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { OtherDevice, startOwnService } from '../lib/other-device.mjs';
import {
  KEYS, clickButton, goTo, pageText, photographAtSizes, pressKey, setWindowSize, showing, startUnlocked, waitPath, waitScreen,
  waitShowing, waitText, WINDOW_SIZES, picturedSteps,
} from '../lib/window-actions.mjs';

const PASSPHRASE = 'keyboard passphrase';
const BACKSPACE = '\uE003';

let service;
let workspace;
let hub;
let program;

before(async () => {
  let base;
  ({ service, base } = await startOwnService());
  const ada = createAccount(service, { name: 'Ada Quill', email: 'ada@example.test', password: 'a-long-password' });
  workspace = service.addWorkspace(ada.id, 'Field notes');
  const device = await OtherDevice.publishIdentity(service, ada, PASSPHRASE);
  hub = await device.openHub(workspace, await device.mintKey(workspace));
  await hub.files.writeFile('notes.md', 'kept through Delete and Enter\n');
  await hub.files.writeFile('letters/reply.md', 'Written on the other device\n');
  await hub.flush();
  program = await startUnlocked('keyboard-first', { service, base, user: ada, passphrase: PASSPHRASE });
  await setWindowSize(program, WINDOW_SIZES[0]);
});

after(async () => {
  await hub?.close();
  await program?.stop();
  await service?.close();
});

const step = picturedSteps('keyboard-first', () => program);

/** Key presses to whatever has the focus, one character after another, as typing does. */
async function typeKeys(text) {
  const actions = [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
  await program.request('POST', program.sessionPath('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await program.request('DELETE', program.sessionPath('/actions'));
}

/** What has the keyboard: its label, placeholder, or text. */
const focused = () => program.exec(`
  const el = document.activeElement;
  if (!el || el === document.body) return 'the page body';
  if (el.tagName === 'INPUT' && el.closest('[role="dialog"][aria-label="Jump to"]')) return 'Jump to';
  if (el.closest('.cm-content')) return 'editor of ' + el.closest('[data-screen="TextFileEditor"]')?.getAttribute('data-path');
  return el.getAttribute('aria-label') || el.getAttribute('placeholder') || el.textContent.trim();`);

const focusTreeRow = (path) => program.exec(`document.querySelector('[role="treeitem"][data-path="${path}"]').focus()`);

const editorOf = (path) => `[data-screen="TextFileEditor"][data-path="${path}"] .cm-content`;

/** The file as the account's other device reads it, once it has arrived there. */
async function waitForTextElsewhere(path, text) {
  await program.waitFor(async () => hub.listPaths().includes(path) && (await hub.files.readFile(path)) === text,
    `${JSON.stringify(text)} in ${path} at the other device`, 30000);
}

step('Ctrl+K, a name and Enter: the new file’s editor has the caret and what is typed next is in the file', async () => {
  await goTo(program, `/w/${workspace.id}`);
  await waitScreen(program, 'WorkspaceView');
  await pressKey(program, 'k', [KEYS.control]);
  await program.waitFor(async () => (await focused()) === 'Jump to', 'the palette’s field');
  await typeKeys(`plan${KEYS.enter}`);
  await waitShowing(program, editorOf('plan.md'));
  assert.equal(await focused(), 'editor of plan.md');
  await typeKeys('Typed right after Enter');
  await waitForTextElsewhere('plan.md', 'Typed right after Enter');
});

step('typing straight on after Enter in the palette: what is typed before the editor appears reaches the file once, in order', async () => {
  await goTo(program, `/w/${workspace.id}`);
  await waitScreen(program, 'WorkspaceView');
  await pressKey(program, 'k', [KEYS.control]);
  await program.waitFor(async () => (await focused()) === 'Jump to', 'the palette’s field');
  await typeKeys(`straight-on${KEYS.enter}No pause${KEYS.enter}after Entre${BACKSPACE}${BACKSPACE}er`);
  await waitForTextElsewhere('straight-on.md', 'No pause\nafter Enter');
  assert.equal(await focused(), 'editor of straight-on.md');
  assert.equal(await program.exec(`return document.querySelector('${editorOf('straight-on.md')}').textContent`), 'No pauseafter Enter');
});

step('typing straight on after Enter in the new-file form', async () => {
  await goTo(program, `/w/${workspace.id}/shared`);
  await waitScreen(program, 'SharedFiles');
  assert.ok(await clickButton(program, 'New file'));
  await typeKeys(`drafts/quick.md${KEYS.enter}quick words`);
  await waitForTextElsewhere('drafts/quick.md', 'quick words');
  assert.equal(await focused(), 'editor of drafts/quick.md');
});

step('typing straight on after Enter on a file in the tree: the keys go where the caret is once its text is there', async () => {
  await goTo(program, `/w/${workspace.id}/shared`);
  await waitShowing(program, '[role="treeitem"][data-path="letters"]');
  await focusTreeRow('letters');
  await pressKey(program, KEYS.enter);
  await waitShowing(program, '[role="treeitem"][data-path="letters/reply.md"]');
  await focusTreeRow('letters/reply.md');
  await typeKeys(`${KEYS.enter}Dear Ada,${KEYS.enter}`);
  await waitForTextElsewhere('letters/reply.md', 'Dear Ada,\nWritten on the other device\n');
  assert.equal(await focused(), 'editor of letters/reply.md');
});

step('the new-file, new-folder and rename forms and every new-app door start in their first field', async () => {
  await goTo(program, `/w/${workspace.id}/shared`);
  await waitScreen(program, 'SharedFiles');
  assert.ok(await clickButton(program, 'New file'));
  assert.equal(await focused(), 'New file name');
  await typeKeys(`drafts/idea.md${KEYS.enter}`);
  await waitShowing(program, editorOf('drafts/idea.md'));
  assert.equal(await focused(), 'editor of drafts/idea.md');
  await typeKeys('an idea');
  await waitForTextElsewhere('drafts/idea.md', 'an idea');

  await goTo(program, `/w/${workspace.id}/shared`);
  await waitScreen(program, 'SharedFiles');
  assert.ok(await clickButton(program, 'New folder'));
  assert.equal(await focused(), 'New folder name');
  await typeKeys(`archive${KEYS.enter}`);
  await waitShowing(program, '[role="treeitem"][data-path="archive"]');

  await focusTreeRow('notes.md');
  await pressKey(program, KEYS.f2);
  await waitShowing(program, '[role="dialog"][aria-label="Rename file"]');
  assert.equal(await focused(), 'New path');
  await pressKey(program, KEYS.escape);
  await program.waitFor(async () => !(await showing(program, '[role="dialog"]')), 'the rename form to close');

  await goTo(program, `/w/${workspace.id}/apps?new=1`);
  await waitShowing(program, '[data-testid="new-app-panel"]');
  assert.equal(await focused(), 'App name (optional)');
  for (const [door, field] of [['Paste a single file', '<!doctype html> …'], ['Fork from a URL', 'https://…'], ['Start it yourself', 'What is it called?']]) {
    assert.ok(await clickButton(program, door, '[data-testid="new-app-panel"]'));
    assert.equal(await focused(), field, door);
  }
  await typeKeys(`Tally${KEYS.enter}`);
  await waitPath(program, `/w/${workspace.id}/apps/tally/build`);
});

step('Delete then Enter keeps the file: "Delete file?" starts on Cancel, and so does "Delete this app?"', async () => {
  await goTo(program, `/w/${workspace.id}/shared`);
  await waitShowing(program, '[role="treeitem"][data-path="notes.md"]');
  await focusTreeRow('notes.md');
  await pressKey(program, KEYS.delete);
  await waitShowing(program, '[role="dialog"][aria-label="Delete file?"]');
  assert.equal(await focused(), 'Cancel');
  await photographAtSizes(program, 'keyboard-delete-file');
  await pressKey(program, KEYS.enter);
  await program.waitFor(async () => !(await showing(program, '[role="dialog"]')), 'the question to close');
  assert.ok(await showing(program, '[role="treeitem"][data-path="notes.md"]'), 'the file is still listed');

  // Escape answers no as well.
  await focusTreeRow('notes.md');
  await pressKey(program, KEYS.delete);
  await waitShowing(program, '[role="dialog"][aria-label="Delete file?"]');
  await pressKey(program, KEYS.escape);
  await program.waitFor(async () => !(await showing(program, '[role="dialog"]')), 'the question to close');

  // A file made after both answers reaches the other device after anything they changed in the file list.
  await pressKey(program, 'k', [KEYS.control]);
  await program.waitFor(async () => (await focused()) === 'Jump to', 'the palette’s field');
  await typeKeys(`after-the-question${KEYS.enter}`);
  await waitShowing(program, editorOf('after-the-question.md'));
  await program.waitFor(() => hub.listPaths().includes('after-the-question.md'), 'the later file at the other device', 30000);
  assert.ok(hub.listPaths().includes('notes.md'), 'the other device still has the file');
  assert.equal(await hub.files.readFile('notes.md'), 'kept through Delete and Enter\n');

  await goTo(program, `/w/${workspace.id}/apps/tally`);
  await waitScreen(program, 'AppPage');
  await program.waitFor(() => clickButton(program, 'Data'), 'the Data tab');
  await program.waitFor(() => clickButton(program, 'Delete Tally…'), 'the app’s delete button');
  await waitShowing(program, '[role="dialog"][aria-label="Delete this app?"]');
  assert.equal(await focused(), 'Cancel');
  await photographAtSizes(program, 'keyboard-delete-app');
  await pressKey(program, KEYS.enter);
  await program.waitFor(async () => !(await showing(program, '[role="dialog"]')), 'the question to close');
  await waitText(program, 'Delete Tally…');
  assert.match(await pageText(program), /Tally/);
  await setWindowSize(program, WINDOW_SIZES[0]);
});
