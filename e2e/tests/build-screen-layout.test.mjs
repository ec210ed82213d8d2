// The Build screen in the real window against devservice, at a roomy
// 1600×1000 and at the window's minimum of 800×600: it fills the content pane
// to its bottom, shows the files, a readable editor and the running draft side
// by side where they fit, and a switch between the editor and the running
// draft where they do not; the draft's splash leaves once the draft runs.
// Photographed light and dark at both sizes.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { setUpEncryption } from '../lib/gate.mjs';
import { startOwnService } from '../lib/other-device.mjs';
import {
  KEYS, clickButton, goTo, photograph, setWindowSize, showing, startSignedIn, typeInto, waitPath, waitScreen, waitShowing,
  WINDOW_SIZES, picturedSteps,
} from '../lib/window-actions.mjs';

const [ROOMY, MINIMUM] = WINDOW_SIZES;
const READABLE_EDITOR_PX = 320;

let service;
let workspace;
let program;

before(async () => {
  let base;
  ({ service, base } = await startOwnService());
  const ada = createAccount(service, { name: 'Ada Quill', email: 'ada@example.test', password: 'a-long-password' });
  workspace = service.addWorkspace(ada.id, 'Workbench');
  program = await startSignedIn('build-screen-layout', { service, base, user: ada });
  await setUpEncryption(program, 'build passphrase');
  await waitScreen(program, 'WorkspaceView');
});

after(async () => {
  await program?.stop();
  await service?.close();
});

const step = picturedSteps('build-screen-layout', () => program);

/** Where the Build screen's parts are, in window pixels; a hidden part has no width. */
const layout = () => program.exec(`
  const box = (css) => {
    const el = document.querySelector(css);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  };
  const head = document.querySelector('.qv-build-preview-head');
  return {
    pane: box('main.qv-content'),
    root: box('[data-screen="Build"]'),
    files: box('.qv-build-files'),
    editor: box('.qv-build-editor'),
    preview: box('[data-testid="draft-preview"]'),
    switcher: box('.qv-build-switch'),
    headingFits: head ? head.scrollWidth <= head.clientWidth : false,
  };`);

const splashGone = async () => (await showing(program, 'iframe[data-qv-app-frame]')) && !(await showing(program, '[data-qv-app-splash]'));

step('an app made from the starter opens on the Build screen; the draft’s splash leaves once it runs', async () => {
  await setWindowSize(program, ROOMY);
  await goTo(program, `/w/${workspace.id}/apps?new=1&door=start`);
  await waitShowing(program, 'input[placeholder="What is it called?"]');
  await typeInto(program, 'input[placeholder="What is it called?"]', `Tally${KEYS.enter}`);
  await waitPath(program, `/w/${workspace.id}/apps/tally/build`);
  await waitShowing(program, '.qv-build-code .cm-content');
  await program.waitFor(splashGone, 'the running draft without its splash', 60000);
});

step('at 1600×1000 the three columns reach the bottom of the content pane', async () => {
  const at = await layout();
  assert.ok(Math.abs(at.root.bottom - at.pane.bottom) <= 1, `the Build screen ends at ${at.root.bottom}, the pane at ${at.pane.bottom}`);
  for (const part of ['files', 'editor', 'preview']) {
    assert.ok(at[part].width > 0, `${part} shows`);
    assert.ok(Math.abs(at[part].bottom - at.root.bottom) <= 1, `${part} ends at ${at[part].bottom}, the screen at ${at.root.bottom}`);
  }
  assert.ok(at.files.right <= at.editor.left + 1 && at.editor.right <= at.preview.left + 1, 'side by side');
  assert.ok(at.editor.width >= READABLE_EDITOR_PX, `the editor is ${at.editor.width} px wide`);
  assert.equal(at.switcher.width, 0, 'no switch where everything fits');
  assert.ok(at.headingFits, 'the running draft’s heading fits');
  await photograph(program, 'build-screen-1600x1000');
});

step('at 800×600 a switch shows a readable editor or the running draft, and the screen still fills the pane', async () => {
  await setWindowSize(program, MINIMUM);
  let at = await layout();
  assert.ok(Math.abs(at.root.bottom - at.pane.bottom) <= 1, `the Build screen ends at ${at.root.bottom}, the pane at ${at.pane.bottom}`);
  assert.ok(at.switcher.width > 0, 'the switch shows');
  assert.ok(at.editor.width >= READABLE_EDITOR_PX, `the editor is ${at.editor.width} px wide`);
  assert.ok(Math.abs(at.editor.bottom - at.root.bottom) <= 1, 'the editor reaches the bottom');
  assert.equal(at.preview.width, 0, 'the running draft waits behind the switch');
  await photograph(program, 'build-screen-800x600');

  assert.ok(await clickButton(program, 'The draft, running', '.qv-build-switch'));
  await program.waitFor(async () => (await layout()).preview.width > 0, 'the running draft');
  at = await layout();
  assert.equal(at.editor.width, 0, 'the editor waits behind the switch');
  assert.ok(Math.abs(at.preview.left - at.root.left) <= 1 && Math.abs(at.preview.right - at.root.right) <= 1, 'the draft takes the whole width');
  assert.ok(Math.abs(at.preview.bottom - at.root.bottom) <= 1, 'and the whole height');
  assert.ok(at.headingFits, 'the running draft’s heading fits');
  assert.ok(await splashGone(), 'no splash over the draft');
  await photograph(program, 'build-screen-running-800x600');

  assert.ok(await clickButton(program, 'Code', '.qv-build-switch'));
  await program.waitFor(async () => (await layout()).editor.width >= READABLE_EDITOR_PX, 'the editor again');
  await setWindowSize(program, ROOMY);
});
