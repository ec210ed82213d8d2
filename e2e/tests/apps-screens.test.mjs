// The apps screens in the real window against devservice, with two accounts
// on two devices. Ada creates an app from the new-app panel's starter, edits
// it on the Build screen while the draft runs beside it, saves a version,
// publishes it under her workspace's handle, lists it (an operator approves
// the listing) and gives it a custom icon from the published-apps tab. Bo
// finds it in the gallery from his own workspace, forks it, groups it in his
// sidebar by dragging, and is shown the upstream panel once Ada publishes a
// newer version. The launcher card stays hidden on Linux. The apps list, an
// app page, the gallery, a gallery detail, the Build screen and the new-app
// panel are photographed in a light and a dark palette.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDevService } from '../../devservice/src/app.ts';
import { RawReply } from '../../devservice/src/server.ts';
import { createAccount, setSuperAdmin } from '../../devservice/src/routes/accounts.ts';
import { galleryStoreOf } from '../../devservice/src/routes/gallery.ts';
import { setUpEncryption } from '../lib/gate.mjs';
import { Program } from '../lib/program.mjs';
import { serviceCall } from '../lib/service-call.mjs';
import { clickButton, pageText, photograph, reloadPage, setMode, showing, signInDevice, typeInto, waitScreen, waitText } from '../lib/window-actions.mjs';

const ELEMENT = 'element-6066-11e4-a52f-4a7e9ba19d40';
const KEY = { control: '\uE009', end: '\uE010', enter: '\uE007', escape: '\uE00C' };
const MARK = '<svg viewBox="0 0 24 24"><path d="M4 20h16M6 16l6-12 6 12" fill="none" stroke="#222" stroke-width="2"/></svg>';

let service;
let base;
let ada;
let bo;
let operatorToken;
let workbench;
let desk;
const devices = {};

before(async () => {
  service = await startDevService({ port: 0 });
  base = service.url.replace('127.0.0.1', 'localhost');
  ada = createAccount(service, { name: 'Ada Quill', email: 'ada@example.test', password: 'a-long-password' });
  bo = createAccount(service, { name: 'Bo Reyes', email: 'bo@example.test', password: 'a-long-password' });
  const operator = createAccount(service, { name: 'Olu Operator', email: 'olu@example.test', password: 'a-long-password' });
  setSuperAdmin(service, operator.email);
  operatorToken = service.createSession(operator.id);
  workbench = service.addWorkspace(ada.id, 'Workbench');
  desk = service.addWorkspace(bo.id, 'Desk');
  await serviceCall(service, service.createSession(ada.id), 'POST', `/api/workspaces/${workbench.id}/slug`, { slug: 'ada' });

  for (const [name, user] of [['ada', ada], ['bo', bo]]) {
    const program = await Program.start({ name: `apps-screens-${name}` });
    devices[name] = program;
    await signInDevice(program, { service, base, user });
    await setUpEncryption(program, `${name} passphrase`);
  }
});

after(async () => {
  for (const program of Object.values(devices)) await program.stop();
  await service?.close();
});

/** Each step's failure leaves a picture of both windows behind. */
function step(name, body) {
  test(name, async () => {
    try {
      await body();
    } catch (e) {
      for (const [who, program] of Object.entries(devices)) await program.screenshot(`apps-screens-failed-${who}.png`).catch(() => {});
      throw e;
    }
  });
}

/** Moves the window's router to a path, as a link inside the program would. */
const go = (program, path) => program.exec(`history.pushState(null, '', arguments[0]); window.dispatchEvent(new PopStateEvent('popstate'));`, [path]);
const pathname = (program) => program.exec('return location.pathname');
const waitPath = (program, path) => program.waitFor(async () => (await pathname(program)) === path, path, 30000);
const waitFor = (program, css, timeoutMs = 30000) => program.waitFor(() => showing(program, css), css, timeoutMs);

async function element(program, css) {
  const found = await program.request('POST', program.sessionPath('/element'), { using: 'css selector', value: css });
  return found[ELEMENT] ?? Object.values(found)[0];
}

async function press(program, label, within) {
  await program.waitFor(() => clickButton(program, label, within), `the button "${label}"`, 30000);
}

/** Real key presses to whatever has the focus; `chord` keys are held down together. */
async function keys(program, ...strokes) {
  const actions = [];
  for (const stroke of strokes) {
    const held = Array.isArray(stroke) ? stroke : null;
    if (held) {
      actions.push(...held.map((value) => ({ type: 'keyDown', value })), ...[...held].reverse().map((value) => ({ type: 'keyUp', value })));
    } else {
      for (const value of stroke) actions.push({ type: 'keyDown', value }, { type: 'keyUp', value });
    }
  }
  await program.request('POST', program.sessionPath('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await program.request('DELETE', program.sessionPath('/actions'));
}

async function clickOn(program, css) {
  const id = await element(program, css);
  await program.request('POST', program.sessionPath(`/element/${id}/click`), {});
}

async function replaceValue(program, css, text) {
  const id = await element(program, css);
  await program.request('POST', program.sessionPath(`/element/${id}/clear`), {});
  await program.request('POST', program.sessionPath(`/element/${id}/value`), { text });
}

/** Runs `run` inside the first frame the selector finds and comes back to the page; `absent` without one. */
async function inFrame(program, css, run, absent) {
  const index = await program.exec(`
    const frame = document.querySelector(arguments[0]);
    return frame ? [...Array(window.frames.length).keys()].find((i) => window.frames[i] === frame.contentWindow) ?? -1 : -1;`, [css]);
  if (index < 0) return absent;
  await program.request('POST', program.sessionPath('/frame'), { id: index });
  try {
    return await run();
  } finally {
    await program.request('POST', program.sessionPath('/frame/parent'), {});
  }
}

/** The text the running app shows, read inside its frame. */
const frameText = (program) =>
  inFrame(program, 'iframe[data-qv-app-frame]', () => program.exec('return document.body ? document.body.innerText : ""'), '');

/** Settles an expression inside the first frame the selector finds. */
const settleInFrame = (program, css, expression) =>
  inFrame(program, css, () => program.settle(expression), { ok: false, error: 'no frame' });

async function waitFrameText(program, part) {
  await program.waitFor(async () => {
    try {
      return (await frameText(program)).includes(part);
    } catch {
      // the frame is reloading
      return false;
    }
  }, `the running app to show ${JSON.stringify(part)}`, 60000);
}

/** A real drag with the mouse: press on one element, move in steps, release over another. */
async function drag(program, fromCss, toCss) {
  const centre = (css) => program.exec(`
    const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`, [css]);
  const [[fx, fy], [tx, ty]] = [await centre(fromCss), await centre(toCss)];
  const at = (x, y, duration) => ({ type: 'pointerMove', duration, origin: 'viewport', x, y });
  await program.request('POST', program.sessionPath('/actions'), {
    actions: [{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [
        at(fx, fy, 0),
        { type: 'pointerDown', button: 0 },
        at(fx, fy - 6, 60),
        at(fx, fy - 20, 60),
        at(tx, ty, 200),
        at(tx, ty + 2, 100),
        { type: 'pointerUp', button: 0 },
      ],
    }],
  });
  await program.request('DELETE', program.sessionPath('/actions'));
}

const galleryApp = () => galleryStoreOf(service).atPath('ada', 'tally');

step('an app is made from the starter, changed beside its running draft and saved as a version', async () => {
  const a = devices.ada;
  await go(a, `/w/${workbench.id}/apps?new=1&door=start`);
  await waitFor(a, 'input[placeholder="What is it called?"]');
  await typeInto(a, 'input[placeholder="What is it called?"]', 'Tally');
  await waitText(a, '_qvApps/tally/');
  await photograph(a, 'apps-new-app-panel');
  await typeInto(a, 'input[placeholder="What is it called?"]', KEY.enter);

  await waitPath(a, `/w/${workbench.id}/apps/tally/build`);
  await waitScreen(a, 'Build');
  await waitFor(a, '.qv-build-code .cm-content');
  await waitFrameText(a, 'Edit this file, hand the prompt to an agent');

  // A line typed at the end of index.html, then Ctrl+S: the draft is pushed and runs again.
  await clickOn(a, '.qv-build-code .cm-content');
  await keys(a, [KEY.control, KEY.end], `${KEY.enter}Counted by the draft`);
  await waitText(a, '/ Build · unsaved');
  await keys(a, [KEY.control, 's']);
  await a.waitFor(async () => !(await pageText(a)).includes('· unsaved'), 'the draft saved');
  await waitFrameText(a, 'Counted by the draft');
  // Once the draft runs, its splash fades and leaves the page.
  await a.waitFor(async () => !(await showing(a, '[data-qv-app-splash]')), 'the draft’s splash to go', 30000);
  await photograph(a, 'apps-build-screen');

  await press(a, 'Save version…');
  await waitText(a, 'Save Tally as a version');
  await a.waitFor(() => a.exec(`
    const b = [...document.querySelectorAll('[role="dialog"] button')].find((b) => /^Save v/.test(b.textContent));
    const ready = !!b && !b.disabled;
    if (ready) b.click();
    return ready;`), 'the save button');
  await waitPath(a, `/w/${workbench.id}/apps/tally`);
  await waitScreen(a, 'AppPage');
  await waitText(a, 'v0.0.1');
  assert.match(await pageText(a), /Versions/);
  assert.match(await pageText(a), /written here/);
});

step('the version is published, listed after review and given a custom icon from the published-apps tab', async () => {
  const a = devices.ada;
  await press(a, 'Publish…');
  await waitFor(a, 'input[aria-label="Display name"]');
  assert.equal(await a.exec('return document.querySelector(\'[data-testid="publish-address"]\').textContent'), '@ada/tally');
  await replaceValue(a, 'input[aria-label="Display name"]', 'Tally counter');
  await press(a, 'Publish v0.0.1');
  await waitText(a, 'In the gallery');
  assert.equal(galleryApp()?.versions.at(-1)?.manifest.displayName, 'Tally counter');
  await photograph(a, 'apps-app-page');

  await go(a, '/settings/published');
  await waitText(a, 'Tally counter');
  await waitText(a, 'Private');
  await press(a, 'List it publicly');
  await press(a, 'Submit for review');
  await waitText(a, 'Pending review');
  await serviceCall(service, operatorToken, 'POST', `/api/gallery/review/${galleryApp().id}`, { decision: 'approve' });
  await reloadPage(a);
  await waitText(a, 'Public', 60000);

  await press(a, 'Edit');
  await waitText(a, 'Manifest');
  await a.waitFor(() => a.exec(`const b = document.querySelector('button[title="Change icon"]'); if (b) b.click(); return !!b;`), 'the icon picker');
  await press(a, 'Paste custom SVG…');
  await typeInto(a, 'textarea', MARK);
  await press(a, 'Use SVG');
  await press(a, 'Publish v0.0.2');
  await waitText(a, 'Published v0.0.2.');
  assert.equal(galleryApp().versions.at(-1)?.manifest.icon?.kind, 'svg');
});

step('another account finds the app in the gallery, forks it and groups its tile in the sidebar', async () => {
  const b = devices.bo;
  await go(b, `/w/${desk.id}/apps/browse`);
  await waitScreen(b, 'Gallery');
  await waitText(b, 'Tally counter', 60000);
  await waitText(b, '@ada/tally');
  await photograph(b, 'apps-gallery');
  // The tag filter opens a list searched from the keyboard.
  await clickOn(b, 'button[aria-label="Filter tags"]');
  await waitFor(b, '[role="listbox"][aria-label="Tags"]');
  await photograph(b, 'apps-gallery-tags');
  await keys(b, KEY.escape);
  await b.waitFor(async () => !(await showing(b, '[role="listbox"][aria-label="Tags"]')), 'the tag list to close');

  await b.waitFor(() => b.exec(`
    const card = [...document.querySelectorAll('.qv-gallery-card')].find((c) => c.textContent.includes('Tally counter'));
    if (card) card.click();
    return !!card;`), 'the card');
  await waitFor(b, '[role="dialog"]');
  await waitText(b, 'Readme');
  await waitText(b, 'Talks to');
  await waitText(b, 'Live demo · a throwaway sandbox, nothing is saved.');
  // The demo runs on a workspace kept in memory, in session mode "demo".
  const demo = 'iframe[title="Tally counter demo"]';
  const session = "qv.ready.then(() => ({ mode: qv.mode, workspaceId: qv.workspaceId, files: qv.files() }))";
  await b.waitFor(async () => (await settleInFrame(b, demo, session)).ok, 'the demo runtime to connect', 30000);
  assert.deepEqual((await settleInFrame(b, demo, session)).value, { mode: 'demo', workspaceId: 'demo', files: [] });
  assert.deepEqual(
    await settleInFrame(b, demo, "qv.writeFile('notes.md', 'tried in the demo').then(() => qv.readFile('notes.md'))"),
    { ok: true, value: 'tried in the demo' },
  );
  await setMode(b, 'dark');
  await b.waitFor(async () => (await settleInFrame(b, demo, 'qv.theme.mode')).value === 'dark', 'the dark theme in the demo');
  await setMode(b, 'light');
  await photograph(b, 'apps-gallery-detail');

  await press(b, 'Fork into this workspace', '[role="dialog"]');
  await waitText(b, 'Fork Tally counter?');
  await press(b, 'Fork', '[role="dialog"][aria-label="Fork Tally counter?"]');
  await waitPath(b, `/w/${desk.id}/apps/ada.tally`);
  await waitText(b, 'Forked from the gallery');

  // The launcher card is offered only where the user agent reports a Mac.
  await go(b, `/w/${desk.id}/apps/ada.tally?tab=access`);
  await waitText(b, 'Hide from my sidebar');
  assert.equal(await showing(b, '[data-testid="launcher-card"]'), false);
  assert.match(await pageText(b), /Who can see Tally counter/);

  // A second app, so the list can be arranged; then a group, and the fork dragged into it.
  await go(b, `/w/${desk.id}/apps?new=1&door=start`);
  await typeInto(b, 'input[placeholder="What is it called?"]', `Diary${KEY.enter}`);
  await waitPath(b, `/w/${desk.id}/apps/diary/build`);
  await go(b, `/w/${desk.id}/apps`);
  await waitFor(b, '[data-app="ada.tally"] .qv-apps-handle');
  await press(b, '+ New group');
  await waitText(b, 'Drag an app here');
  await b.exec(`document.querySelector('button[title="Rename this group"]').click()`);
  await waitFor(b, 'input[aria-label="Group name"]');
  await keys(b, [KEY.control, 'a'], `Daily${KEY.enter}`);
  await waitFor(b, '[data-group="Daily"]');
  await drag(b, '[data-app="ada.tally"] .qv-apps-handle', '.qv-apps-dropnote');
  await b.waitFor(() => showing(b, '[data-group="Daily"] [data-app="ada.tally"]'), 'the fork in the group', 10000);
  await photograph(b, 'apps-list');

  // The sidebar follows: the group with the fork's tile, drawn from its custom mark.
  await b.waitFor(() => b.exec(`
    const heading = [...document.querySelectorAll('.qv-group-heading')].find((h) => h.textContent.includes('Daily'));
    const group = heading?.parentElement;
    return !!group && [...group.querySelectorAll('.qv-app-row')].some((r) => r.textContent.includes('Tally counter') && r.querySelector('[data-glyph="svg"] svg'));`),
  'the fork\'s tile with its custom mark in the sidebar group', 30000);
});

step('a newer version in the gallery shows the upstream panel on the fork', async () => {
  const a = devices.ada;
  const b = devices.bo;
  // Ada revises the listing once more.
  await reloadPage(a);
  await waitText(a, 'Tally counter', 60000);
  await press(a, 'Edit');
  await waitFor(a, 'input[placeholder="One line, shown under the name in the gallery"]');
  await typeInto(a, 'input[placeholder="One line, shown under the name in the gallery"]', 'Counts things.');
  await press(a, 'Publish v0.0.3');
  await waitText(a, 'Published v0.0.3.');
  await photograph(a, 'apps-published-settings');

  await go(b, `/w/${desk.id}/apps/ada.tally?tab=overview`);
  await reloadPage(b);
  await waitText(b, 'Upstream v0.0.3', 60000);
  await waitText(b, 'Upstream moved: v0.0.2 → v0.0.3');
  await waitText(b, 'Your copy is untouched since you took it.');
  await waitText(b, 'Take v0.0.3');
});

step('an app built elsewhere is forked from its address after the same confirmation as a gallery fork', async () => {
  const b = devices.bo;
  // The test service stands in for the place the app is hosted.
  const reply = (body, type) => () => new RawReply(200, body, { 'content-type': type });
  service.route('GET', '/hosted/clock/qv.json', reply(JSON.stringify({ name: 'clock', displayName: 'Desk clock', version: '1.0.0' }), 'application/json'));
  service.route('GET', '/hosted/clock', reply('<!doctype html><h1>Clock</h1>', 'text/html'));
  const address = `${base}/hosted/clock`;
  await go(b, `/w/${desk.id}/apps?new=1&door=url`);
  await typeInto(b, 'input[placeholder="https://…"]', address);
  await press(b, 'Fetch');
  await waitFor(b, '[data-testid="url-fork-confirmation"]');
  assert.match(await pageText(b), /Fork Desk clock\?/);
  assert.match(await b.exec('return document.querySelector(\'[data-testid="url-fork-confirmation"] dd\').textContent'), new RegExp(`^${address}$`));
  await photograph(b, 'apps-url-fork');
  await press(b, 'Fork', '[data-testid="url-fork-confirmation"]');
  await b.waitFor(async () => (await pageText(b)).includes('Desk clock'), 'the forked app', 30000);
});
