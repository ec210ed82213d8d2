// An installed app that loops for ever shares the page's web process, so it
// freezes the whole window. The window notices once the user tries to use
// it, asks whether to wait or reload (naming the app), and the reload lands
// on the workspace, not on the app, with what was typed before still there.
// A web process that dies is replaced at once, with a short notice.
// The dialog is GTK's, out of WebDriver's reach, and WebKit ends a WebDriver
// session with the web process it drove: from the freeze on, the test reads
// and answers the window through the test build's actions on the program's
// session bus, and asks the page itself through the agent tools.
import 'fake-indexeddb/auto';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { installAppFromAssets } from '../../client/src/shared/apps/install-plan.ts';
import { OtherDevice, startOwnService } from '../lib/other-device.mjs';
import { artifacts } from '../lib/program.mjs';
import { runQv } from '../lib/qv-cli.mjs';
import { clickElement, goTo, startUnlocked, waitScreen } from '../lib/window-actions.mjs';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const LOOPER = readFileSync(join(here, '..', 'fixtures', 'apps', 'looper', 'index.html'));
const PASSPHRASE = 'looper passphrase';
const NOTE = 'notes/before.md';
const TYPED = ' Typed before the app froze.';

let service;
let hub;
let workspace;
let program;
let uiProcess;

function children(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

function named(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

before(async () => {
  let base;
  ({ service, base } = await startOwnService());
  const user = createAccount(service, { name: 'Lou Hang', email: 'lou@example.test', password: 'a-long-password' });
  const device = await OtherDevice.publishIdentity(service, user, PASSPHRASE);
  workspace = service.addWorkspace(user.id, 'Looping shelf');
  hub = await device.openHub(workspace, await device.mintKey(workspace));
  await installAppFromAssets(hub.files, { name: 'looper', version: '1.0.0', displayName: 'Looper' }, new Map([['index.html', new Uint8Array(LOOPER)]]));
  await hub.files.writeFile(NOTE, 'Written first.');
  await hub.flush();
  // The agent bridge on, as the user left it: the page answers agents again after each reload.
  program = await startUnlocked('stopped-window', { service, base, user, passphrase: PASSPHRASE, storage: { 'qv-agent-api-enabled': 'true' } });
  uiProcess = children(program.driver.pid).find((pid) => named(pid) === 'quorvane');
});

after(async () => {
  await hub?.close();
  await program?.stop();
  // Its WebDriver session gone, the driver may leave the program behind.
  if (uiProcess && named(uiProcess) === 'quorvane') process.kill(uiProcess, 'SIGTERM');
  await service?.close();
});

// The test build's actions on the application's object on the session bus.
const bus = ['--session', '--dest', 'org.quorvane.app', '--object-path', '/org/quorvane/app'];
async function actionState(name) {
  const { stdout } = await run('gdbus', ['call', ...bus, '--method', 'org.gtk.Actions.Describe', name], { env: program.env });
  const found = stdout.match(/\[<(['"])(.*)\1>\]/s);
  return found ? found[2] : null;
}
const answer = (value) =>
  run('gdbus', ['call', ...bus, '--method', 'org.gtk.Actions.Activate', 'stopped-window-question', `[<'${value}'>]`, '{}'], { env: program.env });

// Waits on the bus or the agent tools, never on WebDriver (see above).
const waitUntil = (check, what, timeoutMs = 60000) => program.waitFor(check, what, timeoutMs);

/** A key pressed in the window, as the X server sends it: what makes WebKit check that the page still answers. */
async function pressShift() {
  const [main] = await program.xWindows('Quorvane');
  if (!main) return;
  await run('xdotool', ['windowfocus', '--sync', main.id]).catch(() => {});
  await run('xdotool', ['key', 'shift']).catch(() => {});
}

/** The note as the page reads it for an agent: the page answers again, and has it. */
async function waitNoteThroughAgent(expected, what) {
  await waitUntil(async () => {
    const read = await runQv(program.home, ['-w', workspace.id, 'cat', NOTE]);
    return read.status === 0 && read.stdout === expected;
  }, what, 90000);
}

const workspaceAddress = () => `quorvane://localhost/w/${workspace.id}`;

const VIEW = `const content = document.querySelector('.cm-content');
  const view = content?.cmTile?.root?.view ?? content?.cmView?.view ?? null;`;
const editorText = () => program.exec(`${VIEW} return view ? view.state.doc.toString() : '';`);

test('an app that loops for ever: the window asks, names the app, and the reload lands on the workspace with the typed text kept', async () => {
  await goTo(program, `/w/${workspace.id}/f/${NOTE}`);
  await waitScreen(program, 'FileScreen');
  await program.waitFor(async () => (await editorText()).includes('Written first.'), 'the note in the editor', 30000);
  await clickElement(program, '.cm-content');
  await program.exec(`${VIEW} view.dispatch({ selection: { anchor: view.state.doc.length } });`);
  const keys = [...TYPED].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
  await program.request('POST', program.sessionPath('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions: keys }] });
  await program.request('DELETE', program.sessionPath('/actions'));
  await program.waitFor(async () => (await editorText()).endsWith(TYPED), 'the typed text in the editor');

  await program.exec(`window.__looper = false;
    addEventListener('message', (e) => { if (e.data && e.data.looperOpened) window.__looper = true; });`);
  await goTo(program, `/w/${workspace.id}/app/looper`);
  await program.waitFor(() => program.exec('return window.__looper'), 'the looping app to open', 60000);
  // From here on the page answers nothing: only the window and the bus do.

  let question = '';
  await waitUntil(async () => {
    question = await actionState('stopped-window-question');
    if (question) return true;
    await pressShift();
    return false;
  }, 'the window to ask', 90000);
  assert.equal(question, 'The app “looper” may be stuck. Reload to go back to the workspace without it.');
  await answer(`photograph:${join(artifacts, 'stopped-window-question.png')}`);

  await answer('reload');
  await waitUntil(async () => (await actionState('stopped-window-address')) === workspaceAddress(), 'the workspace, not the app');
  assert.equal(await actionState('stopped-window-question'), '');
  await waitNoteThroughAgent(`Written first.${TYPED}`, 'the page to answer with the typed text');
  await answer(`photograph:${join(artifacts, 'stopped-window-after-reload.png')}`);
});

test('a web process that is killed is replaced: the client comes back with a short notice', async () => {
  const [web] = children(uiProcess).filter((pid) => named(pid).startsWith('WebKitWebProc'));
  assert.ok(web, "the window's web process");
  process.kill(web, 'SIGKILL');

  await waitUntil(async () => (await actionState('stopped-window-notice')) !== '', 'the notice', 30000);
  assert.equal(await actionState('stopped-window-notice'), 'The window stopped unexpectedly and was reloaded.');
  await answer(`photograph:${join(artifacts, 'stopped-window-notice.png')}`);
  await waitNoteThroughAgent(`Written first.${TYPED}`, 'the client to come back');
  assert.equal(await actionState('stopped-window-address'), workspaceAddress());
  assert.ok(!children(uiProcess).includes(web), 'the killed process is gone');
});
