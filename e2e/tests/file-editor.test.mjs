// Open files in the real window against devservice, on a workspace that a
// headless hub (another device of the same account) filled and a second
// member edits through a web sync client of her own: typing reaches the
// other device, her edits and cursor show in the editor, Ctrl+Z (from the X
// server) undoes only this window's edits and Ctrl+[ goes back, the Markdown
// preview renders and sends links outside, images, audio and PDFs show as
// they should, a route to a deleted file creates nothing, and history lists,
// blames and restores. The editor with a remote cursor, the preview, the
// history with blame and an image are photographed in both palettes.
import 'fake-indexeddb/auto';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { deflateSync } from 'node:zlib';
import * as Y from 'yjs';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { FAST_SYNC, wsSocket } from '../../client/src/cli/hub-test-support.ts';
import { relaySocketUrl } from '../../client/src/shared/protocol/relay-messages.ts';
import { indexedDbStore } from '../../client/src/web/sync/engine/persistence.ts';
import { SyncEngine } from '../../client/src/web/sync/engine/sync-engine.ts';
import { installRecordingOpener } from '../lib/link-opener.mjs';
import { OtherDevice, startOwnService } from '../lib/other-device.mjs';
import { removeFolder } from '../lib/program.mjs';
import { clickElement, pageText, pathname as pathnameOf, photograph, showing, startUnlocked, waitScreen, waitText } from '../lib/window-actions.mjs';

const run = promisify(execFile);

const opener = installRecordingOpener();

const PASSPHRASE = 'editor passphrase';
const OUTSIDE = 'https://example.test/outside?from=preview';
const FIELD = [
  '# Field notes',
  '',
  'Counted on the ridge walk.',
  '',
  '| Bird | Count |',
  '| --- | --- |',
  '| Wren | 3 |',
  '| Kestrel | 1 |',
  '',
  '```js',
  'const total = 3 + 1;',
  '```',
  '',
  `See the [survey map](${OUTSIDE}).`,
  '',
].join('\n');
const STORY = ['alpha: the first line', ''].join('\n');
const BEA_LINE = 'beta: added by Bea\n';
const LATER_LINE = 'gamma: added later\n';

/** A width × height PNG of two colour bands. */
function png(width, height) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) row.set(y < height / 2 ? [46, 125, 196] : [240, 190, 70], 1 + x * 3);
    rows.push(row);
  }
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** Half a second of a 440 Hz tone as 8 kHz 16-bit mono WAV. */
function wav() {
  const rate = 8000;
  const samples = rate / 2;
  const out = Buffer.alloc(44 + samples * 2);
  out.write('RIFF', 0);
  out.writeUInt32LE(36 + samples * 2, 4);
  out.write('WAVEfmt ', 8);
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(1, 22);
  out.writeUInt32LE(rate, 24);
  out.writeUInt32LE(rate * 2, 28);
  out.writeUInt16LE(2, 32);
  out.writeUInt16LE(16, 34);
  out.write('data', 36);
  out.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) out.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  return out;
}

const PDF = Buffer.from('%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n');

let service;
let base;
let ada;
let bea;
let workspace;
let key;
let program;
/** Ada's other device. */
let hub;
/** Bea's web sync client. */
let beaEngine;

before(async () => {
  ({ service, base } = await startOwnService());
  ada = createAccount(service, { name: 'Ada Quill', email: 'ada@example.test', password: 'a-long-password' });
  bea = createAccount(service, { name: 'Bea Stone', email: 'bea@example.test', password: 'a-long-password' });
  workspace = service.addWorkspace(ada.id, 'Field notes');
  workspace.members.add(bea.id);

  // Both identities, and the workspace key Ada's other device minted.
  const adaDevice = await OtherDevice.publishIdentity(service, ada, PASSPHRASE);
  key = await adaDevice.mintKey(workspace);
  const beaDevice = await OtherDevice.publishIdentity(service, bea, 'bea passphrase');
  const trusted = new Set([adaDevice.signKey, beaDevice.signKey]);

  hub = await adaDevice.openHub(workspace, key, { trustedSignKeys: trusted });
  await hub.files.writeFile('notes/field.md', FIELD);
  await hub.files.writeFile('notes/other.md', 'another page\n');
  await hub.files.writeFile('story.md', STORY);
  await hub.files.writeBlob('pictures/bands.png', png(320, 200));
  await hub.files.writeBlob('sounds/tone.wav', wav());
  await hub.files.writeBlob('docs/manual.pdf', PDF);
  await hub.files.writeFile('gone.md', 'soon deleted\n');
  await hub.files.deleteFile('gone.md');
  await hub.flush();

  beaEngine = new SyncEngine({ socketFactory: wsSocket, store: indexedDbStore, timing: FAST_SYNC, logError: () => {} });
  beaEngine.update({
    workspaceId: workspace.id, dbPrefix: `bea-${Date.now()}`, user: { id: bea.id, name: bea.name },
    wsUrl: relaySocketUrl(service.url, workspace.id, beaDevice.token),
    encryption: { key, author: beaDevice.identity, trustedSignKeys: trusted },
  });
  await waitUntil(() => beaEngine.hub().connected && beaEngine.hub().workspaceLoaded, 'the second member connected');

  // A second author in the story's history, then Ada again.
  const story = await beaText('story.md', STORY);
  story.insert(story.length, BEA_LINE);
  await waitUntil(async () => (await hub.files.readFile('story.md')).includes(BEA_LINE), 'the second member’s line at the hub');
  await hub.files.writeFile('story.md', STORY + BEA_LINE + LATER_LINE);
  await hub.flush();

  program = await startUnlocked('file-editor', { service, base, user: ada, passphrase: PASSPHRASE });
});

after(async () => {
  beaEngine?.dispose();
  await hub?.close();
  await program?.stop();
  await service?.close();
  await removeFolder(opener.folder);
});

async function waitUntil(check, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** The file's shared text at Bea's client, once it holds `expected`. */
async function beaText(path, expected) {
  const text = beaEngine.hub().subscribeFile(path);
  await waitUntil(() => text.toString().includes(expected), `${path} at the second member`);
  return text;
}

const fileRoute = (path) => `/w/${workspace.id}/f/${path.split('/').map(encodeURIComponent).join('/')}`;
const pathname = () => pathnameOf(program);
/** Moves the window's router the way a link inside the page does. */
async function openRoute(path) {
  await program.exec(`history.pushState(null, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'));`, [fileRoute(path)]);
  await program.waitFor(async () => (await pathname()) === fileRoute(path), fileRoute(path));
}
/** The page's editor view, from its content element. */
const VIEW = `const content = document.querySelector('.cm-content');
  const view = content?.cmTile?.root?.view ?? content?.cmView?.view ?? null;`;
const editorText = () => program.exec(`${VIEW} return view ? view.state.doc.toString() : '';`);
const waitEditor = (part, what = JSON.stringify(part)) =>
  program.waitFor(async () => (await editorText()).includes(part), `${what} in the editor`, 20000).catch(async (error) => {
    throw new Error(`${error.message}; it has ${JSON.stringify(await editorText())} at ${await pathname()}`);
  });
const waitFor = (css, timeoutMs = 20000) => program.waitFor(() => showing(program, css), css, timeoutMs);

const click = (css) => clickElement(program, css);
async function clickButton(label, within = 'body') {
  const clicked = await program.exec(
    `const b = [...document.querySelector(arguments[1]).querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
     if (b) b.click();
     return !!b;`,
    [label, within],
  );
  assert.ok(clicked, `no button "${label}"`);
}
/** Keys as the X server sends them to the program's window (menu accelerators included). */
async function xKeys(...keys) {
  const [main] = await program.waitFor(async () => {
    const found = await program.xWindows('Quorvane');
    return found.length ? found : null;
  }, 'the main window');
  await run('xdotool', ['windowfocus', '--sync', main.id]);
  await run('xdotool', ['key', '--delay', '60', ...keys]);
}
/** Puts the caret at the end of the text and focuses the editor. */
async function caretToEnd() {
  await click('.cm-content');
  assert.ok(await program.exec(`${VIEW} if (view) view.dispatch({ selection: { anchor: view.state.doc.length } }); return !!view;`), 'the editor view');
}
/** Real key presses into whatever has the focus. */
async function typeKeys(text) {
  const actions = [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
  await program.request('POST', program.sessionPath('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await program.request('DELETE', program.sessionPath('/actions'));
}
const hubText = (path) => hub.files.readFile(path);
async function waitHub(path, check, what) {
  let last = '';
  await waitUntil(async () => check((last = await hubText(path))), `${what} at the other device`).catch((error) => {
    throw new Error(`${error.message}; it has ${JSON.stringify(last)}`);
  });
}

test('a Markdown file another device wrote opens in the editor, and what is typed reaches that device', async () => {
  await openRoute('notes/field.md');
  await waitScreen(program, 'FileScreen');
  await waitEditor('Counted on the ridge walk.');
  assert.match(await pageText(program), /field\.md/);
  await caretToEnd();
  await typeKeys('Typed in the window.');
  await waitEditor('Typed in the window.');
  await waitHub('notes/field.md', (t) => t === `${FIELD}Typed in the window.`, 'the typed text');
  await program.waitFor(async () => (await pageText(program)).includes('Saved'), 'the save status');
});

test('an edit and a cursor of the second member show in the editor; Ctrl+Z undoes only this window’s edits', async () => {
  const text = await beaText('notes/field.md', 'Typed in the window.');
  const presence = beaEngine.hub().subscribeFileAwareness('notes/field.md');
  presence.setLocalStateField('user', { id: bea.id, name: 'Bea Stone', color: '#c2410c', colorLight: '#c2410c33' });
  presence.setLocalStateField('activeFile', beaEngine.hub().activeFileMarker('notes/field.md'));
  // As her workspace screen does: the workspace's presence names the open file too.
  beaEngine.hub().awareness.setLocalStateField('activeFile', beaEngine.hub().activeFileMarker('notes/field.md'));
  const at = FIELD.indexOf('Counted');
  text.insert(at, 'Bea: ');
  const cursorAt = at + 'Bea: Counted on the ridge'.length;
  presence.setLocalStateField('cursor', {
    anchor: Y.relativePositionToJSON(Y.createRelativePositionFromTypeIndex(text, at + 'Bea: '.length)),
    head: Y.relativePositionToJSON(Y.createRelativePositionFromTypeIndex(text, cursorAt)),
  });
  await waitEditor('Bea: Counted on the ridge walk.');
  await waitFor('.cm-ySelectionCaret');
  await waitFor('.cm-ySelection');
  assert.match(await program.exec(`return document.querySelector('.cm-ySelectionInfo')?.textContent ?? ''`), /Bea Stone/);
  await program.waitFor(() => showing(program, '.qv-fh-peer'), 'the second member in the header');
  await photograph(program, 'file-editor-remote-cursor');

  await caretToEnd();
  // Every press goes to the window's own undo: the second member's edit stays however often it is pressed.
  await xKeys('ctrl+z', 'ctrl+z', 'ctrl+z', 'ctrl+z');
  await program.waitFor(async () => !(await editorText()).includes('Typed in the window.'), 'the typed text undone', 20000);
  const expected = FIELD.replace('Counted', 'Bea: Counted');
  assert.equal(await editorText(), expected);
  await waitHub('notes/field.md', (t) => t === expected, 'the undo');
  await waitUntil(() => text.toString() === expected, 'the undo at the second member');
});

test('Ctrl+[ goes back in History from the editor and does not indent', async () => {
  await openRoute('notes/other.md');
  await waitEditor('another page');
  await caretToEnd();
  await xKeys('ctrl+bracketleft');
  await program.waitFor(async () => (await pathname()) === fileRoute('notes/field.md'), 'back to field.md');
  await waitEditor('Bea: Counted');
  assert.equal(await hubText('notes/other.md'), 'another page\n');
  await xKeys('ctrl+bracketright');
  await program.waitFor(async () => (await pathname()) === fileRoute('notes/other.md'), 'forward to other.md');
  await waitEditor('another page');
  assert.equal(await editorText(), 'another page\n');
});

test('the preview renders a table and a code block, and a link opens outside without leaving the page', async () => {
  await openRoute('notes/field.md');
  await waitEditor('Bea: Counted');
  await clickButton('Preview', '[data-testid="file-header"]');
  await waitFor('[data-testid="markdown-preview"] table');
  const shape = await program.exec(`const p = document.querySelector('[data-testid="markdown-preview"]');
    return { cells: [...p.querySelectorAll('td')].map((c) => c.textContent), code: p.querySelector('pre code')?.textContent ?? '', scripts: p.querySelectorAll('script').length };`);
  assert.deepEqual(shape.cells, ['Wren', '3', 'Kestrel', '1']);
  assert.match(shape.code, /const total = 3 \+ 1;/);
  await photograph(program, 'file-editor-preview');

  const before = await pathname();
  await click(`[data-testid="markdown-preview"] a[href="${OUTSIDE}"]`);
  await program.waitFor(() => opener.opened(OUTSIDE), 'the link at the opener', 20000);
  assert.equal(await pathname(), before);
  assert.ok(await showing(program, '[data-testid="markdown-preview"]'), 'the preview stays');
  await clickButton('Edit', '[data-testid="file-header"]');
});

test('an image and an audio file preview; a PDF shows as a card with its action, never framed', async () => {
  await openRoute('pictures/bands.png');
  await program.waitFor(
    () => program.exec(`const img = document.querySelector('[data-testid="file-preview"] img'); return !!img && img.complete && img.naturalWidth === 320;`),
    'the decoded image', 20000,
  );
  await photograph(program, 'file-editor-image');

  await openRoute('sounds/tone.wav');
  await program.waitFor(
    () => program.exec(`const a = document.querySelector('[data-testid="file-preview"] audio'); return !!a && a.src.startsWith('blob:') && a.readyState >= 1 && a.duration > 0.4;`),
    'the audio loaded from its blob URL', 20000,
  );

  await openRoute('docs/manual.pdf');
  await waitFor('[data-testid="file-card"]');
  const card = await program.exec(`const c = document.querySelector('[data-testid="file-card"]');
    return { text: c.textContent, framed: document.querySelectorAll('iframe, embed, object').length };`);
  assert.match(card.text, /manual\.pdf/);
  assert.match(card.text, /Show in folder|Download/);
  assert.equal(card.framed, 0);
});

test('a route to a deleted file shows "not found" and creates nothing', async () => {
  await openRoute('gone.md');
  await waitScreen(program, 'FileNotFound').catch(async (error) => {
    throw new Error(`${error.message}; the pane shows ${JSON.stringify(await program.exec('return document.querySelector("main")?.innerHTML.slice(0, 3000)'))}`);
  });
  await waitText(program, 'not found');
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.equal(hub.listPaths().includes('gone.md'), false);
  assert.ok(!(await showing(program, '.cm-content')), 'no editor opened');
});

test('history lists the versions, blames two authors in two colours, and restores an older text the other device sees', async () => {
  await openRoute('story.md');
  await waitEditor('gamma: added later');
  await clickButton('History', '[data-testid="file-header"]');
  await waitFor('[data-screen="FileHistory"] .qv-hist-row');
  const rows = await program.exec(`return [...document.querySelectorAll('.qv-hist-row .qv-hist-who')].map((r) => r.textContent)`);
  assert.ok(rows.length >= 3, `versions: ${rows.join(', ')}`);
  assert.ok(rows.some((r) => r.includes('Ada Quill')), `Ada among ${rows.join(', ')}`);
  assert.ok(rows.some((r) => r.includes('Bea Stone')), `Bea among ${rows.join(', ')}`);

  await clickButton('Blame', '.qv-hist-bar');
  await waitFor('[data-testid="blame"]');
  const blame = await program.exec(`return [...document.querySelectorAll('.qv-hist-blame-row')].map((r) => {
      const who = r.querySelector('.qv-hist-blame-author');
      return { who: who.textContent, color: getComputedStyle(who).color, text: r.querySelector('.qv-hist-blame-text').textContent };
    })`);
  const line = (start) => blame.find((b) => b.text.startsWith(start));
  assert.equal(line('alpha').who, 'Ada Quill');
  assert.equal(line('beta').who, 'Bea Stone');
  assert.equal(line('gamma').who, 'Ada Quill');
  assert.notEqual(line('alpha').color, line('beta').color);
  assert.equal(line('alpha').color, line('gamma').color);
  await photograph(program, 'file-editor-history-blame');

  // The oldest version, which has only the first line.
  await program.exec(`const rows = document.querySelectorAll('.qv-hist-row'); rows[rows.length - 1].click();`);
  await waitText(program, 'Viewing an older version (read-only)');
  await clickButton('Blame', '.qv-hist-bar');
  await waitFor('.qv-hist-text');
  assert.equal(await program.exec(`return document.querySelector('.qv-hist-text').textContent`), STORY);
  await clickButton('Restore this version', '.qv-hist-bar');
  await program.waitFor(async () => (await editorText()) === STORY, 'the restored text in the editor', 20000);
  await waitHub('story.md', (t) => t === STORY, 'the restored text');
});
