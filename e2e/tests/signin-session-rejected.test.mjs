// A service restarted from its data folder forgets its sessions. The window,
// open on a file, notices at the relay's first refused reconnect: the sign-in
// screen takes the place of the workspace without a reload, and what was
// typed before and while the service was away reaches it once the user
// signs in again. The sign-in screen as it shows then is photographed in both
// palettes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { setAutoSignIn } from '../../devservice/src/routes/desktopAuth.ts';
import { browserHome } from '../lib/browser-sign-in.mjs';
import { OtherDevice, startOwnService, startOwnServiceFrom, stopOwnService } from '../lib/other-device.mjs';
import { Program, removeFolder } from '../lib/program.mjs';
import {
  clickButton, clickElement, goTo, photograph, showing, signInDevice, unlockEncryption, waitScreen,
} from '../lib/window-actions.mjs';

const EMAIL = 'ada@example.test';
const PASSPHRASE = 'rejected session passphrase';

const { scratch, home } = browserHome('qv-e2e-session-rejected-');
const data = join(scratch, 'devservice-data');

let service;
let base;
let user;
let workspace;
let key;
let other;
let program;

before(async () => {
  ({ service, base } = await startOwnService());
  user = createAccount(service, { name: 'Ada Quill', email: EMAIL, password: 'a-long-password' });
  // The browser's sign-in page signs this account in without a form.
  setAutoSignIn(service, EMAIL);
  workspace = service.addWorkspace(user.id, 'Field notes');
  other = await OtherDevice.publishIdentity(service, user, PASSPHRASE);
  key = await other.mintKey(workspace);
  const hub = await other.openHub(workspace, key);
  try {
    await hub.files.writeFile('notes.md', 'first line\n');
  } finally {
    await hub.close();
  }
});

after(async () => {
  await program?.stop();
  await service?.close();
  await removeFolder(scratch);
});

const VIEW = `const content = document.querySelector('.cm-content');
  const view = content?.cmTile?.root?.view ?? content?.cmView?.view ?? null;`;
const editorText = () => program.exec(`${VIEW} return view ? view.state.doc.toString() : '';`);
const waitEditor = (part) => program.waitFor(async () => (await editorText()).includes(part), `${JSON.stringify(part)} in the editor`, 30000);

/** Real key presses at the end of the editor's text. */
async function typeAtEnd(text) {
  await clickElement(program, '.cm-content');
  assert.ok(await program.exec(`${VIEW} if (view) view.dispatch({ selection: { anchor: view.state.doc.length } }); return !!view;`), 'the editor view');
  const actions = [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
  await program.request('POST', program.sessionPath('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await program.request('DELETE', program.sessionPath('/actions'));
}

/** Waits until the account's other device reads `text` in the file from the service. */
async function serviceHas(text) {
  let last = '';
  await program.waitFor(async () => {
    const hub = await other.openHub(workspace, key);
    try {
      last = await hub.files.readFile('notes.md');
    } finally {
      await hub.close();
    }
    return last.includes(text);
  }, `${JSON.stringify(text)} at the service`, 30000).catch((error) => {
    throw new Error(`${error.message}; it holds ${JSON.stringify(last)}`);
  });
}

test('a session the restarted service no longer knows: the sign-in screen shows, and what was typed reaches the service after signing in', async () => {
  program = await Program.start({ name: 'signin-session-rejected', home });
  await signInDevice(program, { service, base, user });
  await unlockEncryption(program, PASSPHRASE);
  await waitScreen(program, 'WorkspaceView');
  await goTo(program, `/w/${workspace.id}/f/notes.md`);
  await waitEditor('first line');
  await typeAtEnd('typed before. ');
  await serviceHas('typed before. ');

  // The same page throughout: a reload would lose this mark.
  await program.exec('window.__samePage = true');
  const port = service.port;
  await stopOwnService(service, data);
  service = null;
  await typeAtEnd('typed meanwhile.');
  service = await startOwnServiceFrom(port, data);
  setAutoSignIn(service, EMAIL);
  other = other.signInAgain(service);

  await waitScreen(program, 'DesktopSignIn', 60000);
  assert.equal(await program.exec('return window.__samePage === true'), true, 'the sign-in screen came without a reload');
  assert.equal(await program.exec('return localStorage.getItem("qv-desktop-session")'), null);
  assert.ok(!(await showing(program, '.cm-content')), 'the workspace is gone with the session');
  await photograph(program, 'session-rejected');

  // Signing in again brings the file back, and the words typed meanwhile reach the service.
  assert.ok(await clickButton(program, 'Sign in in your browser'), 'the sign-in button');
  await waitEditor('typed meanwhile.');
  await serviceHas('first line\ntyped before. typed meanwhile.');
  assert.equal(await program.exec('return window.__samePage === true'), true);
});
