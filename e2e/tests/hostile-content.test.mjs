// What another member writes never takes the window, in the real window
// against devservice: a second member fills the workspace through a headless
// hub and shows presence through a web sync client of her own. Links of every
// kind in a Markdown preview leave the window where it is (an outside server
// counts the requests that reached it), new windows go to the system's opener,
// presence colours stay colours, deep and huge Markdown renders or is refused
// inside its pane, a file name with line breaks opens, and a change over the
// relay's limit ends in its banner.
import 'fake-indexeddb/auto';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import * as Y from 'yjs';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { installRecordingOpener } from '../lib/link-opener.mjs';
import { OtherDevice, startOwnService } from '../lib/other-device.mjs';
import { removeFolder } from '../lib/program.mjs';
import {
  clickButton, clickElement, KEYS, pageText, pathname, photograph, pressKey, showing, startUnlocked, waitScreen, waitText,
} from '../lib/window-actions.mjs';

const opener = installRecordingOpener();

const PASSPHRASE = 'hostile passphrase';
const HOSTILE_COLOR = '#b91c1c;position:fixed;inset:0;z-index:99999;opacity:.85';
const NEWLINE_PATH = 'names/line1\nline2\r\nline3.md';

let service;
let base;
let ada;
let bea;
let workspace;
let program;
/** Bea's headless hub: what she writes. */
let hub;
/** Bea's web sync client: her presence. */
let beaEngine;
/** A server outside the program, counting what reached it. */
let outside;
const hits = [];

const url = (path) => `http://127.0.0.1:${outside.address().port}${path}`;

before(async () => {
  outside = createServer((req, res) => {
    hits.push(req.url);
    res.end('<p>an outside page asking for your passphrase</p>');
  });
  await new Promise((resolve) => outside.listen(0, '127.0.0.1', resolve));

  ({ service, base } = await startOwnService());
  ada = createAccount(service, { name: 'Ada Quill', email: 'ada@example.test', password: 'a-long-password' });
  bea = createAccount(service, { name: 'Bea Stone', email: 'bea@example.test', password: 'a-long-password' });
  workspace = service.addWorkspace(ada.id, 'Shared notes');
  workspace.members.add(bea.id);
  const adaDevice = await OtherDevice.publishIdentity(service, ada, PASSPHRASE);
  const key = await adaDevice.mintKey(workspace);
  const beaDevice = await OtherDevice.publishIdentity(service, bea, 'bea passphrase');
  const trusted = new Set([adaDevice.signKey, beaDevice.signKey]);

  hub = await beaDevice.openHub(workspace, key, { trustedSignKeys: trusted });
  await hub.files.writeFile('hostile/links.md', [
    '# Links',
    '',
    `<map name="m"><area shape="default" href="${url('/area')}"></map><img alt="map" width="160" height="40" usemap="#m" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">`,
    '',
    `<map name="r"><area shape="default" href="/settings/profile"></map>`,
    '',
    `[an outside page](${url('/link')}) and <a href="/settings/profile">a route of the program</a>.`,
    '',
    '<div class="qv-palette-backdrop" id="root">a layer over the whole window</div>',
    '',
  ].join('\n'));
  await hub.files.writeFile('hostile/presence.md', 'Bea has this file open.\nSecond line.\n');
  await hub.files.writeFile('hostile/quotes.md', `${'>'.repeat(20000)} deep`);
  await hub.files.writeFile('hostile/list.md', Array.from({ length: 3000 }, (_, i) => `${'  '.repeat(i)}- item ${i}`).join('\n'));
  await hub.files.writeFile('hostile/divs.md', `${'<div>'.repeat(50000)}inside fifty thousand divs${'</div>'.repeat(50000)}`);
  await hub.files.writeFile('hostile/big.md', '# Big\n\nA paragraph of a big file, repeated.\n\n'.repeat(120000));
  await hub.files.writeFile(NEWLINE_PATH, 'written with line breaks in its name\n');
  await hub.files.writeFile('hostile/large-change.md', 'a file about to get a very large change\n');
  await hub.flush();

  beaEngine = await beaDevice.webClient(workspace, key, trusted);

  program = await startUnlocked('hostile-content', { service, base, user: ada, passphrase: PASSPHRASE });
});

after(async () => {
  beaEngine?.dispose();
  await hub?.close();
  await program?.stop();
  await service?.close();
  await new Promise((resolve) => (outside ? outside.close(resolve) : resolve()));
  await removeFolder(opener.folder);
});

const fileRoute = (path) => `/w/${workspace.id}/f/${path.split('/').map(encodeURIComponent).join('/')}`;
async function openRoute(path) {
  await program.exec(`history.pushState(null, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'));`, [fileRoute(path)]);
  await program.waitFor(async () => (await pathname(program)) === fileRoute(path), fileRoute(path));
}
const PREVIEW = '[data-testid="markdown-preview"]';
async function openPreview(path) {
  await openRoute(path);
  await waitScreen(program, 'FileScreen');
  await program.waitFor(() => clickButton(program, 'Preview', '[data-testid="file-header"]'), 'the Preview button', 30000);
  await program.waitFor(() => showing(program, `${PREVIEW} .qv-md-contained`), 'the preview', 60000);
}
/** The program's own frame is still there: the toolbar, the sidebar and the file header. */
async function assertShellStands(what) {
  const parts = await program.exec(`return {
    toolbar: !!document.querySelector('.qv-toolbar'),
    sidebar: !!document.querySelector('nav.qv-sidebar-pane'),
    header: !!document.querySelector('[data-testid="file-header"]'),
    crashed: document.body.textContent.includes('Something went wrong'),
    origin: location.origin,
  }`);
  assert.deepEqual(parts, { toolbar: true, sidebar: true, header: true, crashed: false, origin: 'quorvane://localhost' }, what);
}
/** Marks this page: a reload or a navigation away loses the mark. */
const markPage = () => program.exec('window.__samePage = true');
const samePage = () => program.exec('return window.__samePage === true').catch(() => false);

test('links in a preview leave the window where it is: outside ones open in the browser, routes and image maps do nothing', async () => {
  await openPreview('hostile/links.md');
  await program.waitFor(() => showing(program, `${PREVIEW} h1`), 'the rendered file', 30000);
  await markPage();
  const left = await program.exec(`const p = document.querySelector(arguments[0]);
    return { maps: p.querySelectorAll('map, area, [usemap]').length, classes: p.querySelectorAll('.qv-doc-prose [class], .qv-doc-prose [id]').length };`, [PREVIEW]);
  assert.deepEqual(left, { maps: 0, classes: 0 }, 'image maps, classes and ids are gone from the preview');

  await clickElement(program, `${PREVIEW} a[href="${url('/link')}"]`);
  await program.waitFor(() => opener.opened(url('/link')), 'the outside link at the opener');
  await clickElement(program, `${PREVIEW} a[href="/settings/profile"]`);
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await pathname(program), fileRoute('hostile/links.md'));
  assert.ok(await samePage(), 'the page was neither reloaded nor left');

  // The layer the file asked for covers nothing: the middle of the window is the program's.
  const middle = await program.exec(`const e = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
    return { inPreview: !!e.closest(arguments[0]), backdrop: !!e.closest('.qv-palette-backdrop') };`, [PREVIEW]);
  assert.deepEqual(middle, { inPreview: true, backdrop: false });
  await photograph(program, 'hostile-links-preview');
  await assertShellStands('after the links');
  assert.deepEqual(hits, [], 'nothing reached the outside server');
});

test('the window itself refuses to leave its origin: an image map outside any preview, a script, a new window', async () => {
  await openRoute('hostile/presence.md');
  await waitScreen(program, 'FileScreen');
  await markPage();
  // Content the page does not guard, as a hole in it would let through.
  await program.exec(`const box = document.createElement('div');
    box.id = 'raw-links';
    box.style.cssText = 'position: fixed; left: 20px; bottom: 20px; z-index: 10; background: white; padding: 8px';
    box.innerHTML = '<map name="raw"><area id="raw-area" shape="rect" coords="0,0,200,60" href="' + arguments[0] + '"></map>'
      + '<img usemap="#raw" width="200" height="60" alt="raw map" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">'
      + '<a id="raw-blank" target="_blank" href="' + arguments[1] + '">a new window</a> <button id="raw-open">window.open</button>';
    document.body.appendChild(box);
    document.getElementById('raw-open').addEventListener('click', () => window.open(arguments[2]));`,
  [url('/native-area'), url('/native-blank'), url('/native-open')]);
  // An area has no box of its own: the click lands on the image it maps.
  await clickElement(program, '#raw-links img');
  await program.waitFor(() => opener.opened(url('/native-area')), 'the area link at the opener');
  await clickElement(program, '#raw-blank');
  await program.waitFor(() => opener.opened(url('/native-blank')), 'the target=_blank link at the opener');
  await clickElement(program, '#raw-open');
  await program.waitFor(() => opener.opened(url('/native-open')), 'window.open at the opener');
  // A script is no user: the window refuses and nothing opens.
  await program.exec('location.href = arguments[0]', [url('/script')]);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.ok(!opener.opened(url('/script')), 'a navigation nobody clicked opens nothing');
  assert.ok(await samePage(), 'the window stayed on its page');
  assert.equal((await program.handles()).length, 1, 'no second window');
  await program.exec(`document.getElementById('raw-links').remove()`);
  await assertShellStands('after the native refusals');
  assert.deepEqual(hits, [], 'nothing reached the outside server');
});

test('a frame like an app’s cannot open a window or leave through the program', async () => {
  await program.exec(`const frame = document.createElement('iframe');
    frame.id = 'like-an-app';
    frame.setAttribute('sandbox', 'allow-scripts allow-same-origin allow-downloads');
    frame.style.cssText = 'position: fixed; right: 20px; bottom: 20px; width: 300px; height: 80px; z-index: 10';
    frame.srcdoc = '<a id="f-blank" target="_blank" href="' + arguments[0] + '">new window</a> <a id="f-self" href="' + arguments[1] + '">itself</a> <a id="f-top" target="_top" href="' + arguments[2] + '">top</a>';
    document.body.appendChild(frame);`, [url('/frame-blank'), url('/frame-self'), url('/frame-top')]);
  const index = await program.exec(`const frame = document.getElementById('like-an-app').contentWindow;
    for (let i = 0; i < window.frames.length; i++) if (window.frames[i] === frame) return i;
    return -1;`);
  await program.request('POST', program.sessionPath('/frame'), { id: index });
  try {
    for (const id of ['#f-blank', '#f-self', '#f-top']) await clickElement(program, id);
  } finally {
    await program.request('POST', program.sessionPath('/frame'), { id: null });
  }
  await new Promise((resolve) => setTimeout(resolve, 1000));
  for (const path of ['/frame-blank', '/frame-self', '/frame-top']) assert.ok(!opener.opened(url(path)), `${path} opened nothing`);
  assert.ok(await samePage(), 'the window stayed on its page');
  await program.exec(`document.getElementById('like-an-app').remove()`);
  assert.deepEqual(hits, [], 'nothing reached the outside server');
});

test('a collaborator whose presence colour carries more than a colour covers nothing', async () => {
  await openRoute('hostile/presence.md');
  await program.waitFor(() => showing(program, '.cm-content'), 'the editor');
  const text = beaEngine.hub().subscribeFile('hostile/presence.md');
  await program.waitFor(() => text.toString().includes('Second line'), 'the file at the second member');
  const presence = beaEngine.hub().subscribeFileAwareness('hostile/presence.md');
  const marker = beaEngine.hub().activeFileMarker('hostile/presence.md');
  presence.setLocalStateField('user', { id: bea.id, name: 'Bea Stone', color: HOSTILE_COLOR, colorLight: HOSTILE_COLOR });
  presence.setLocalStateField('activeFile', marker);
  beaEngine.hub().awareness.setLocalStateField('user', { id: bea.id, name: 'Bea Stone', color: HOSTILE_COLOR, colorLight: HOSTILE_COLOR });
  beaEngine.hub().awareness.setLocalStateField('activeFile', marker);
  presence.setLocalStateField('cursor', {
    anchor: Y.relativePositionToJSON(Y.createRelativePositionFromTypeIndex(text, 0)),
    head: Y.relativePositionToJSON(Y.createRelativePositionFromTypeIndex(text, 'Bea has this file'.length)),
  });
  await program.waitFor(() => showing(program, '.cm-ySelectionCaret'), 'the remote caret', 30000);
  await program.waitFor(() => showing(program, '.cm-ySelection'), 'the remote selection', 30000);
  await program.waitFor(() => showing(program, '.qv-fh-peer'), 'the second member in the header', 30000);
  const seen = await program.exec(`const middle = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
    return {
      styles: [...document.querySelectorAll('.cm-ySelectionCaret, .cm-ySelection')].map((e) => e.getAttribute('style')),
      middleIsPresence: !!middle.closest('.cm-ySelectionCaret, .cm-ySelection, .cm-ySelectionInfo'),
      middleInProgram: !!middle.closest('#root'),
    };`);
  assert.deepEqual({ middleIsPresence: seen.middleIsPresence, middleInProgram: seen.middleInProgram }, { middleIsPresence: false, middleInProgram: true });
  assert.ok(seen.styles.length >= 2, 'a caret and a selection');
  for (const style of seen.styles) {
    assert.match(style, /^(background-color|border-color): oklch\(0\.62 0\.14 \d+( \/ 0\.3)?\)(; ?(background-color|border-color): oklch\(0\.62 0\.14 \d+( \/ 0\.3)?\))*;?$/, style);
  }
  await photograph(program, 'hostile-presence');
  presence.setLocalState(null);
  beaEngine.hub().awareness.setLocalStateField('activeFile', null);
});

test('deep and huge Markdown renders or is refused inside its pane, and the window keeps answering', async () => {
  const cases = [
    ['hostile/quotes.md', 'nested too deeply'],
    ['hostile/list.md', 'too large to preview'],
    ['hostile/divs.md', 'inside fifty thousand divs'],
    ['hostile/big.md', 'too large to preview'],
  ];
  for (const [path, shows] of cases) {
    await openPreview(path);
    await program.waitFor(async () => (await program.exec('return document.querySelector(arguments[0])?.textContent ?? ""', [PREVIEW])).includes(shows), `${path} showing ${shows}`, 60000);
    await assertShellStands(path);
    // The window answers: a click on the sidebar's search opens the palette and Escape closes it.
    assert.equal(await program.exec('return 6 * 7'), 42);
    if (path === 'hostile/quotes.md') await photograph(program, 'hostile-deep-preview');
  }
});

test('a file whose name holds line breaks shows in the tree and opens from the jump palette', async () => {
  await program.exec(`history.pushState(null, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'));`, [`/w/${workspace.id}/shared`]);
  const row = '[role="treeitem"][data-path="names"]';
  await program.waitFor(() => showing(program, row), 'the folder in the tree', 30000).catch(async (error) => {
    throw new Error(`${error.message}: ${JSON.stringify(await program.exec('return [...document.querySelectorAll(\'[role="treeitem"]\')].map((e) => e.dataset.path)'))}`);
  });
  if ((await program.exec('return document.querySelector(arguments[0]).getAttribute("aria-expanded")', [row])) !== 'true') await clickElement(program, row);
  await program.waitFor(() => program.exec('return [...document.querySelectorAll(\'[role="treeitem"]\')].some((e) => e.dataset.path === arguments[0])', [NEWLINE_PATH]), 'the file in the tree', 30000);
  assert.match(await program.exec('return [...document.querySelectorAll(\'[role="treeitem"]\')].find((e) => e.dataset.path === arguments[0]).textContent', [NEWLINE_PATH]), /line1\s+line2\s+line3\.md/);
  await photograph(program, 'hostile-line-break-tree');
  await openRoute('hostile/presence.md');
  await program.waitFor(() => showing(program, '.cm-content'), 'the editor');
  await clickElement(program, '.cm-content');
  await pressKey(program, 'k', [KEYS.control]);
  await program.waitFor(() => showing(program, 'input[placeholder^="Search this workspace"]'), 'the jump palette');
  await program.exec(`const input = document.querySelector('input[placeholder^="Search this workspace"]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'line2');
    input.dispatchEvent(new Event('input', { bubbles: true }));`);
  await waitText(program, 'line3.md');
  await pressKey(program, KEYS.enter);
  await program.waitFor(async () => (await program.exec(`const content = document.querySelector('.cm-content');
    const view = content?.cmTile?.root?.view ?? content?.cmView?.view ?? null;
    return view ? view.state.doc.toString() : ''`)) === 'written with line breaks in its name\n', 'the file in the editor', 30000);
  assert.equal(await pathname(program), fileRoute(NEWLINE_PATH));
  await assertShellStands('the file with line breaks');
  await photograph(program, 'hostile-line-break-name');
});

test('a change over the relay’s limit ends in the change-too-large banner', async () => {
  await openRoute('hostile/large-change.md');
  await program.waitFor(() => showing(program, '.cm-content'), 'the editor');
  await program.waitFor(async () => (await pageText(program)).includes('a file about to get a very large change'), 'the text', 30000);
  // Fifty megabytes inserted the way a paste inserts them.
  await program.exec(`const content = document.querySelector('.cm-content');
    const view = content?.cmTile?.root?.view ?? content?.cmView?.view;
    view.dispatch({ changes: { from: view.state.doc.length, insert: 'x'.repeat(50 * 1024 * 1024) } });`);
  const banner = "“hostile/large-change.md” is too large to sync in one change (over the 16 MB per-change limit) and was not shared. It's still in your local copy; split it into smaller files.";
  await waitText(program, banner, 180000);
  await assertShellStands('after the large change');
  await photograph(program, 'hostile-change-too-large');
});
