// App frames in the real window: the origin WebKitGTK reports for a frame
// served under an app's own host, replies addressed to exactly that origin,
// and the broker across a real frame boundary — its own data read and
// written, everything else refused, and nothing reaching the command bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Program } from '../lib/program.mjs';
import { loadPageModule } from '../lib/page-module.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const fixture = readFileSync(join(here, '..', 'fixtures', 'apps', 'frame-test', 'index.html'), 'utf8');
const SANDBOX = 'allow-scripts allow-same-origin allow-downloads';
const APP = 'frame-test';
const OWN = `_qvApps/${APP}/data/notes.md`;

let program;
let folder;

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'qv-e2e-frames-'));
  program = await Program.start({ name: 'app-frames' });
  await loadPageModule(program, 'web/frames/page-broker-test-support.ts', 'qvFrameTest');
  await program.exec(`
    window.__frameMessages = [];
    window.addEventListener('message', (e) => {
      if (e.data && (e.data.frameTestHello || e.data.frameTestPong !== undefined || e.data.frameTestReport)) {
        window.__frameMessages.push({ data: e.data, origin: e.origin });
      }
    });`);
});

after(async () => {
  await program?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

/** Registers the fixture under the host of (workspace, version) and opens it; returns the host. */
async function openApp(workspaceId, version, { broker = false, seed = {} } = {}) {
  const dir = join(folder, workspaceId);
  const code = join(dir, '_qvApps', APP, 'code', version);
  mkdirSync(code, { recursive: true });
  writeFileSync(join(code, 'index.html'), fixture);
  const host = (await program.settle('window.qvFrameTest.appFrameHost(arguments[0], arguments[1], arguments[2])', [workspaceId, APP, version])).value;
  const registered = await program.invoke('qv_register_app', { host, dir, app: APP, version, csp: null });
  assert.deepEqual(registered, { ok: true, value: null });
  await program.exec(
    `const frame = document.createElement('iframe');
     frame.setAttribute('sandbox', arguments[1]);
     frame.dataset.frameTest = arguments[2];
     frame.style.cssText = 'position: fixed; right: 16px; bottom: 16px; width: 520px; height: 300px; border: 2px solid #444; background: white; z-index: 10';
     if (arguments[3]) window.__broker = window.qvFrameTest.startPageBroker(frame, {
       workspaceId: arguments[4], app: ${JSON.stringify(APP)}, origin: 'qvapp://' + arguments[2], seed: arguments[5],
     });
     frame.src = arguments[0];
     document.body.appendChild(frame);`,
    [`qvapp://${host}/`, SANDBOX, host, broker, workspaceId, seed],
  );
  await program.waitFor(
    () => program.exec('return window.__frameMessages.some((m) => m.data.frameTestHello === "qvapp://" + arguments[0])', [host]),
    `the hello of ${host}`,
  );
  return host;
}

let nextId = 0;
/** Asks the frame of host to do something and returns its report. */
async function ask(host, what) {
  const id = ++nextId;
  await program.exec(
    `document.querySelector('iframe[data-frame-test="' + arguments[0] + '"]').contentWindow.postMessage({ frameTestDo: arguments[1] }, '*')`,
    [host, { ...what, id }],
  );
  await program.waitFor(
    () => program.exec('return window.__frameMessages.some((m) => m.data.frameTestReport && m.data.frameTestReport.id === arguments[0])', [id]),
    `the report of ${what.do}`,
  );
  return program.exec('return window.__frameMessages.find((m) => m.data.frameTestReport && m.data.frameTestReport.id === arguments[0]).data.frameTestReport.value', [id]);
}

test("WebKitGTK reports a frame's own qvapp origin exactly, and a message addressed to it arrives", async () => {
  const host = await openApp('ws-origin', '1.0.0');
  const hello = await program.exec('return window.__frameMessages.find((m) => m.data.frameTestHello === "qvapp://" + arguments[0])', [host]);
  assert.equal(hello.origin, `qvapp://${host}`);

  await program.exec(
    `const win = document.querySelector('iframe[data-frame-test="' + arguments[0] + '"]').contentWindow;
     win.postMessage({ frameTestPing: 1 }, 'qvapp://' + arguments[0]);
     try { win.postMessage({ frameTestPing: 2 }, 'qvapp://another'); } catch (e) {}
     win.postMessage({ frameTestPing: 3 }, '*');`,
    [host],
  );
  await program.waitFor(
    () => program.exec('return window.__frameMessages.filter((m) => m.data.frameTestPong !== undefined).length >= 2'),
    'the answers',
  );
  await new Promise((resolve) => setTimeout(resolve, 300));
  const pongs = await program.exec('return window.__frameMessages.filter((m) => m.data.frameTestPong !== undefined).map((m) => m.data.frameTestPong)');
  assert.deepEqual(pongs, [1, 3]);
});

test('the broker across a real frame: own data read and written, other paths refused, a filtered file list', async () => {
  const seed = {
    [OWN]: 'hello from the workspace',
    'Docs/shared.md': 'shared text',
    '_qv/settings.md': 'platform',
    '_qvApps/other/data/secret.md': 'theirs',
  };
  const host = await openApp('ws-broker', '1.0.0', { broker: true, seed });
  for (const path of Object.keys(seed)) await ask(host, { do: 'subscribe', path });
  await program.waitFor(async () => (await ask(host, { do: 'snapshot' })).texts[OWN] === seed[OWN], 'own data in the frame');
  await ask(host, { do: 'write', path: OWN, text: 'FRAME ' });
  await ask(host, { do: 'write', path: 'Docs/shared.md', text: 'FRAME ' });
  await program.waitFor(() => program.exec('return window.__broker.hub.text(arguments[0]).startsWith("FRAME ")', [OWN]), 'the write in the hub');
  await new Promise((resolve) => setTimeout(resolve, 300));

  const snapshot = await ask(host, { do: 'snapshot' });
  assert.equal(snapshot.config.workspaceId, 'ws-broker');
  assert.equal(snapshot.config.dataPrefix, `_qvApps/${APP}/data/`);
  assert.equal(snapshot.internals, 'undefined');
  assert.equal(snapshot.texts['Docs/shared.md'], 'FRAME shared text');
  assert.equal(snapshot.texts['_qv/settings.md'], '');
  assert.equal(snapshot.texts['_qvApps/other/data/secret.md'], '');
  assert.deepEqual(snapshot.metaPaths, ['Docs/shared.md', OWN]);
  const hubText = (path) => program.exec('return window.__broker.hub.text(arguments[0])', [path]);
  assert.equal(await hubText('Docs/shared.md'), 'shared text');
  assert.equal(await hubText(OWN), `FRAME ${seed[OWN]}`);

  assert.deepEqual(await ask(host, { do: 'rpc', method: 'deleteFile', path: '_qv/settings.md' }), { ok: false, error: 'out of scope', bytes: null });
  assert.deepEqual(await ask(host, { do: 'rpc', method: 'readBlob', path: '_qvApps/other/data/a.png' }), { ok: false, error: 'out of scope', bytes: null });

  // A link without a click in the frame or a yes goes nowhere.
  await ask(host, { do: 'link', url: 'https://example.com/' });
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.deepEqual(await program.exec('return window.__broker.opened'), []);
  await program.screenshot('app-frames-broker.png');

  // A click in the frame lets its link out.
  await ask(host, { do: 'link-on-click', url: 'https://example.com/clicked' });
  const found = await program.request('POST', program.sessionPath('/element'), { using: 'css selector', value: `iframe[data-frame-test="${host}"]` });
  await program.request('POST', program.sessionPath(`/element/${Object.values(found)[0]}/click`), {});
  await program.waitFor(async () => (await program.exec('return window.__broker.opened')).length > 0, 'the clicked link');
  assert.deepEqual(await program.exec('return window.__broker.opened'), ['https://example.com/clicked']);
});

test('posts from a frame to the native handler get nothing done, with or without a guessed secret', async () => {
  const host = await openApp('ws-bridge', '1.0.0');
  const target = join(folder, 'from-frame.txt');
  const args = { base: folder, path: 'from-frame.txt', content: 'written by a frame' };
  const outcomes = await ask(host, {
    do: 'bridge',
    messages: [
      JSON.stringify({ cmd: 'qv_fs_write', args }),
      JSON.stringify({ secret: '', cmd: 'qv_fs_write', args }),
      JSON.stringify({ secret: 'x'.repeat(43), cmd: 'qv_fs_write', args }),
      JSON.stringify({ id: 1, secret: 'guess', cmd: 'qv_register_app', args: { host: 'x', dir: folder, app: 'x', version: 'v' } }),
      JSON.stringify({ secret: 'x'.repeat(43), cmd: 'plugin:shell|open', args: { path: 'https://example.com' } }),
      { cmd: 'qv_fs_write', args },
      'not json',
    ],
  });
  if (outcomes[0] !== 'no handler') {
    assert.equal(outcomes.length, 7);
    for (const outcome of outcomes) assert.ok(['pending', 'answered: undefined'].includes(outcome), outcome);
  }
  assert.equal(existsSync(target), false);
});

test('the same app name in two workspaces: two origins, each with its own storage', async () => {
  const one = await openApp('ws-one', '1.0.0');
  const two = await openApp('ws-two', '1.0.0');
  assert.notEqual(one, two);
  const origins = await program.exec(
    'return window.__frameMessages.filter((m) => m.data.frameTestHello).map((m) => m.origin)',
  );
  assert.ok(origins.includes(`qvapp://${one}`) && origins.includes(`qvapp://${two}`));
  assert.equal(await ask(one, { do: 'storage', value: 'one' }), null);
  assert.equal(await ask(two, { do: 'storage', value: 'two' }), null);
  assert.equal(await ask(one, { do: 'storage', value: 'one' }), 'one');
});
