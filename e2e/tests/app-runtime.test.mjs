// window.qv in the real window: an app written against the runtime only,
// in a frame served under its own host, with the shell's broker over a hub
// of this page that syncs a devservice workspace through the relay, and a
// second hub of another member run from the test process. Files, a live
// document edited from both ends, presence, the theme, outside links, the
// version check and console forwarding.
import 'fake-indexeddb/auto';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { eventually, memberEngine, startWorkspace } from '../../client/src/cli/hub-test-support.ts';
import { toBase64 } from '../../client/src/shared/crypto/primitives.ts';
import { initCrypto } from '../../client/src/shared/crypto/sodium.ts';
import { Program } from '../lib/program.mjs';
import { loadPageModule } from '../lib/page-module.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const fixture = readFileSync(join(here, '..', 'fixtures', 'apps', 'runtime-test', 'index.html'), 'utf8');
const SANDBOX = 'allow-scripts allow-same-origin allow-downloads';
const APP = 'runtime-test';
const DATA = `_qvApps/${APP}/data/`;
const NOTES = '# Notes\nwritten by the app\n';
const DARK = { mode: 'dark', vars: { '--app-bg': '#1e1f22', '--app-fg': '#e8e6e1', '--app-card': '#2a2b2f', '--app-line': '#3b3d42' } };

let workspace;
let program;
let folder;
let other;
let host;

/** The test process's hub: another member's device, with presence. */
async function otherDevice() {
  const made = memberEngine(workspace, workspace.members[1], `runtime-e2e-${Date.now()}`, () => {});
  made.engine.update(made.inputs);
  await eventually(() => made.engine.hub().connected, 'the other device connected', 15000);
  return made.engine;
}

const pair = (p) => ({ publicKey: toBase64(p.publicKey), privateKey: toBase64(p.privateKey) });

let nextId = 0;
/** Asks the app to do something and returns its report. */
async function ask(what, timeoutMs) {
  const id = ++nextId;
  await program.exec('window.__rt.frame.contentWindow.postMessage({ runtimeTestDo: arguments[0] }, "*")', [{ ...what, id }]);
  await program.waitFor(() => program.exec('return window.__rt.reports.has(arguments[0])', [id]), `the report of ${what.do}`, timeoutMs);
  return program.exec('return window.__rt.reports.get(arguments[0])', [id]);
}

before(async () => {
  await initCrypto();
  workspace = await startWorkspace(2);
  folder = mkdtempSync(join(tmpdir(), 'qv-e2e-runtime-'));
  program = await Program.start({ name: 'app-runtime' });
  await loadPageModule(program, 'runtime/runtime-page-test-support.ts', 'qvRuntimeTest');

  host = (await program.settle('window.qvRuntimeTest.appFrameHost(arguments[0], arguments[1], "1.0.0")', [workspace.workspaceId, APP])).value;
  const code = join(folder, '_qvApps', APP, 'code', '1.0.0');
  mkdirSync(code, { recursive: true });
  writeFileSync(join(code, 'index.html'), fixture);
  assert.deepEqual(await program.invoke('qv_register_app', { host, dir: folder, app: APP, version: '1.0.0', csp: null }), { ok: true, value: null });

  const [first] = workspace.members;
  const handOver = {
    // The page may reach the service under "localhost" only.
    serviceUrl: workspace.svc.url.replace('127.0.0.1', 'localhost'),
    workspaceId: workspace.workspaceId,
    token: first.token,
    userId: first.userId,
    key: toBase64(workspace.key),
    identity: { box: pair(first.identity.box), sign: pair(first.identity.sign) },
    trustedSignKeys: [...workspace.trusted],
  };
  // The shell's side is up before the frame exists, as in the program: the
  // time to the ready signal is the frame's own.
  const started = await program.settle(
    `(async () => {
       const rt = window.__rt = { reports: new Map(), logs: [], created: 0, readyAt: 0 };
       const frame = rt.frame = document.createElement('iframe');
       frame.setAttribute('sandbox', arguments[1]);
       frame.style.cssText = 'position: fixed; left: 40px; top: 40px; width: 760px; height: 620px; border: 1px solid #888; z-index: 10';
       window.addEventListener('message', (event) => {
         if (event.source !== frame.contentWindow || !event.data) return;
         if (event.data.runtimeTestReport) rt.reports.set(event.data.runtimeTestReport.id, event.data.runtimeTestReport.value);
         if (event.data.type === 'qv-app-log') rt.logs.push(event.data.text);
         if (event.data.type === 'qv-app-ready' && !rt.readyAt) rt.readyAt = performance.now();
       });
       rt.shell = await window.qvRuntimeTest.startRuntimeShell(frame, arguments[2], arguments[3], 'qvapp://' + arguments[4]);
       rt.created = performance.now();
       frame.src = 'qvapp://' + arguments[4] + '/';
       document.body.appendChild(frame);
     })()`,
    [null, SANDBOX, handOver, APP, host],
  );
  assert.equal(started.ok, true, JSON.stringify(started.error));
  await program.waitFor(async () => (await ask({ do: 'snapshot' })).ready, 'the app to open its live document', 30000);
  other = await otherDevice();
});

after(async () => {
  if (other) {
    const presence = other.hub().subscribeFileAwareness(`${DATA}live.md`);
    other.stop();
    // A stopped engine leaves its presence timers running, which would keep this process alive.
    presence.destroy();
    other.core.awareness.destroy();
  }
  await program?.exec('window.__rt && window.__rt.shell && window.__rt.shell.dispose()').catch(() => {});
  await program?.stop();
  await workspace?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

test('the ready signal arrives once the frame has painted', async () => {
  await program.waitFor(() => program.exec('return window.__rt.readyAt > 0'), 'the ready signal', 10000);
  const { created, readyAt } = await program.exec('return { created: window.__rt.created, readyAt: window.__rt.readyAt }');
  assert.ok(readyAt > created, 'a ready signal after the frame was made');
  console.log(`# frame creation to ready signal: ${(readyAt - created).toFixed(0)} ms`);
});

test('files written, read and listed by the app reach the other device through the relay', async () => {
  let snapshot = await ask({ do: 'snapshot' });
  assert.equal(snapshot.error, null);
  assert.equal(snapshot.read, NOTES);
  assert.ok(snapshot.files.some((f) => f.path === 'notes.md'), 'the new file listed at once');
  // The shell records a file's size in the workspace's file list once the
  // write reached it; the app's next listing has it.
  await program.waitFor(async () => {
    await ask({ do: 'list' });
    snapshot = await ask({ do: 'snapshot' });
    return snapshot.files.find((f) => f.path === 'notes.md')?.sizeBytes > 0;
  }, 'the recorded size', 10000);
  assert.deepEqual(snapshot.files.find((f) => f.path === 'notes.md'), { path: 'notes.md', sizeBytes: Buffer.byteLength(NOTES), kind: 'file' });
  assert.ok(snapshot.files.every((f) => !f.path.startsWith('_qvApps/')), 'paths relative to the data folder');

  const hub = other.hub();
  const text = hub.subscribeFile(`${DATA}notes.md`);
  await eventually(() => text.toString() === NOTES, 'the notes on the other device', 15000);
});

test('a live document edited at the same time from the frame and the other device converges', async () => {
  const text = other.hub().subscribeFile(`${DATA}live.md`);
  await other.hub().whenFileLoaded(`${DATA}live.md`);
  await Promise.all([
    ask({ do: 'type', text: 'typed in the frame. ' }),
    Promise.resolve().then(() => text.insert(0, 'From the other device. ')),
  ]);
  await ask({ do: 'type', text: 'And once more.' });
  let frameText = '';
  await program.waitFor(async () => {
    frameText = (await ask({ do: 'snapshot' })).live;
    return frameText === text.toString() && frameText.includes('From the other device.') && frameText.includes('And once more.');
  }, 'both ends on the same text', 15000);
  assert.ok(frameText.includes('typed in the frame. '));
  const shellText = await program.exec('return window.__rt.shell.text(arguments[0])', [`${DATA}live.md`]);
  assert.equal(shellText, frameText);
});

test('a page of the app that loads anew gets the file list again, and the files written after it', async () => {
  const before = await ask({ do: 'snapshot' });
  assert.equal(await ask({ do: 'reload' }), true);
  // An ask that reaches the page while it reloads is lost; the next one is answered.
  await program.waitFor(async () => {
    const now = await ask({ do: 'snapshot' }, 1000).catch(() => null);
    return now !== null && now.load !== before.load && now.ready;
  }, 'the reloaded page ready', 30000);
  const reloaded = await ask({ do: 'snapshot' });
  assert.equal(reloaded.error, null);
  assert.ok(reloaded.files.some((f) => f.path === 'notes.md'), 'listFiles answered after the reload');
  assert.ok((await ask({ do: 'files' })).includes('notes.md'), 'files() lists what is there');
  assert.ok(reloaded.watched.includes('notes.md'), reloaded.watched.join(', '));

  other.hub().subscribeFile(`${DATA}after-reload.md`).insert(0, 'written elsewhere');
  await program.waitFor(async () => (await ask({ do: 'files' })).includes('after-reload.md'), 'the new file in the reloaded page', 15000);
  assert.ok((await ask({ do: 'snapshot' })).watched.includes('after-reload.md'));
});

test('presence goes both ways between the frame and the other device', async () => {
  const awareness = other.hub().subscribeFileAwareness(`${DATA}live.md`);
  let since = Date.now();
  awareness.setLocalStateField('user', { name: 'Other device' });
  await program.waitFor(async () => (await ask({ do: 'snapshot' })).others.includes('Other device'), 'the other device in the frame', 15000);
  console.log(`# presence, other device to frame: ${Date.now() - since} ms`);
  since = Date.now();
  assert.equal(await ask({ do: 'point', at: 7 }), true);
  await eventually(
    () => [...awareness.getStates().values()].some((state) => state.user?.name === 'Runtime test app' && state.cursor === 7),
    'the frame on the other device', 15000,
  );
  console.log(`# presence, frame to other device: ${Date.now() - since} ms`);
  await program.screenshot('app-runtime-light.png');
});

test('a theme change reaches the app: the dark class, the custom properties and the event', async () => {
  const before = await ask({ do: 'snapshot' });
  assert.equal(before.theme, 'light');
  assert.equal(before.darkClass, false);
  await program.exec('window.__rt.shell.setTheme(arguments[0])', [DARK]);
  await program.waitFor(async () => (await ask({ do: 'snapshot' })).theme === 'dark', 'the dark theme in the app');
  const after = await ask({ do: 'snapshot' });
  assert.equal(after.darkClass, true);
  assert.equal(after.background, 'rgb(30, 31, 34)');
  assert.ok(after.themeEvents.includes('dark'));
  await program.screenshot('app-runtime-dark.png');
});

test('outside links go through openExternal to the opener; what may not be opened is refused', async () => {
  assert.equal(await ask({ do: 'open', url: 'https://example.com/from the app' }), true);
  assert.equal(await ask({ do: 'open', url: 'javascript:alert(1)' }), false);
  await program.waitFor(async () => (await program.exec('return window.__rt.shell.opened')).length > 0, 'the link at the opener');
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.deepEqual(await program.exec('return window.__rt.shell.opened'), ['https://example.com/from%20the%20app']);
});

test('requiring a newer contract shows its text, and console lines are forwarded to the shell', async () => {
  const snapshot = await ask({ do: 'snapshot' });
  assert.equal(snapshot.requireText, '[qv] this app needs runtime ≥ 1.4, but the host provides 1.3.0. Update Quorvane.');
  await ask({ do: 'log', text: 'runtime-test: a line for the shell' });
  await program.waitFor(
    async () => (await program.exec('return window.__rt.logs')).includes('runtime-test: a line for the shell'),
    'the forwarded line',
  );
  const logs = await program.exec('return window.__rt.logs');
  assert.equal(logs[0], '[qv] runtime v1.3.0');
  assert.ok(logs.includes('runtime-test: started'));
});
