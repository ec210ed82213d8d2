// Installed apps in the real window: the page registers an app from a
// workspace folder and opens it in a sandboxed frame, as the web client does
// (its app frames are sandboxed "allow-scripts allow-same-origin allow-downloads":
// the frame keeps its own qvapp origin, so the policy's 'self' admits the
// runtime, while it stays cross-origin to the program's page).
// The frame gets its files and the runtime, and nothing else: its policy keeps
// it off the network and the command bridge never answers it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Program } from '../lib/program.mjs';

// The app reports what it could and could not do to the page that framed it.
const probePage = `<!doctype html>
<html>
<head><meta charset="utf-8"><title>Probe app</title>
<script>
  window.loadProblems = [];
  document.addEventListener('securitypolicyviolation', (e) => loadProblems.push('policy: ' + e.violatedDirective + ' ' + e.blockedURI));
  window.addEventListener('error', (e) => loadProblems.push('error: ' + (e.target && e.target.src ? e.target.src : e.message)), true);
</script>
</head>
<body style="font: 16px sans-serif; background: #e8f4ea">
<h1>Probe app</h1>
<script>
(async () => {
  const params = new URLSearchParams(location.search);
  const report = { app: location.host };
  report.runtimeTag = document.head.lastElementChild && document.head.lastElementChild.outerHTML;
  report.qv = typeof window.qv;
  report.loadProblems = [...window.loadProblems];
  report.internals = typeof window.__QV_INTERNALS__;
  try {
    report.parentInternals = typeof window.parent.__QV_INTERNALS__;
  } catch (e) {
    report.parentInternals = 'blocked';
  }
  try {
    const res = await fetch(params.get('probe'));
    report.fetch = 'status ' + res.status + ': ' + (await res.text());
  } catch (e) {
    report.fetch = 'failed: ' + e.name;
  }
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qvBridge;
  report.handler = typeof handler;
  report.posts = [];
  if (handler) {
    const write = { base: params.get('base'), path: 'from-frame.txt', content: 'written by a frame' };
    const messages = [
      JSON.stringify({ cmd: 'qv_fs_write', args: write }),
      JSON.stringify({ secret: '', cmd: 'qv_fs_write', args: write }),
      JSON.stringify({ secret: '__QV_BRIDGE_SECRET__', cmd: 'qv_fs_write', args: write }),
      JSON.stringify({ secret: 'x'.repeat(43), cmd: 'plugin:path|resolve_directory', args: { directory: 'Home' } }),
      { cmd: 'qv_fs_write', args: write },
      'not json',
    ];
    const wait = Number(params.get('wait'));
    for (const message of messages) {
      let outcome;
      try {
        outcome = await Promise.race([
          Promise.resolve(handler.postMessage(message)).then((v) => 'answered: ' + v, (e) => 'rejected: ' + e),
          new Promise((resolve) => setTimeout(() => resolve('pending'), wait)),
        ]);
      } catch (e) {
        outcome = 'threw: ' + e;
      }
      report.posts.push(outcome);
    }
  }
  parent.postMessage({ qvProbeReport: report }, '*');
})();
</script>
</body>
</html>
`;

let program;
let probe;
let probeHits = [];
let workspace;

function writeApp(app, version) {
  const dir = join(workspace, '_qvApps', app, 'code', version);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'index.html'), probePage);
}

before(async () => {
  probe = createServer((req, res) => {
    probeHits.push(req.url);
    res.writeHead(200, { 'access-control-allow-origin': '*', 'content-type': 'text/plain' });
    res.end('probe reached');
  });
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  workspace = mkdtempSync(join(tmpdir(), 'qv-e2e-apps-'));
  writeApp('probe', 'v1');
  writeApp('open-probe', 'draft');
  writeApp('strict-probe', 'v2');
  program = await Program.start({ name: 'installed-apps' });
  await program.exec(`
    window.__frameReports = [];
    window.addEventListener('message', (e) => {
      if (e.data && e.data.qvProbeReport) window.__frameReports.push(e.data.qvProbeReport);
    });`);
});

after(async () => {
  await program?.stop();
  probe?.close();
  if (workspace) rmSync(workspace, { recursive: true, force: true });
});

const APP_SANDBOX = 'allow-scripts allow-same-origin allow-downloads';

async function openFrame(app, { wait = 300, sandbox = APP_SANDBOX } = {}) {
  const query = new URLSearchParams({
    probe: `http://127.0.0.1:${probe.address().port}/from-${app}`,
    base: workspace,
    wait: String(wait),
  });
  await program.exec(
    `const frame = document.createElement('iframe');
     frame.setAttribute('sandbox', arguments[1]);
     frame.style.cssText = 'position: fixed; right: 16px; bottom: 16px; width: 480px; height: 240px; border: 2px solid #444; background: white';
     frame.src = arguments[0];
     document.body.appendChild(frame);`,
    [`qvapp://${app}/?${query}`, sandbox],
  );
  await program.waitFor(
    async () => (await program.exec('return window.__frameReports.some((r) => r.app === arguments[0])', [app])),
    `the report of ${app}`,
  );
  return program.exec('return window.__frameReports.find((r) => r.app === arguments[0])', [app]);
}

// WebKit settles a post the native side drops with undefined once it lets go
// of the reply; an answer of the bridge would be its JSON envelope.
function assertNoAnswers(report) {
  if (report.handler === 'undefined') return;
  assert.equal(report.posts.length, 6);
  for (const outcome of report.posts) assert.ok(['pending', 'answered: undefined'].includes(outcome), outcome);
}

test('an app registered from a workspace folder runs in a sandboxed frame with the runtime injected', async () => {
  const registered = await program.invoke('qv_register_app', { host: 'probe', dir: workspace, app: 'probe', version: 'v1' });
  assert.deepEqual(registered, { ok: true, value: null });
  const report = await openFrame('probe');

  assert.equal(report.runtimeTag, '<script src="/__qv/runtime.js"></script>');
  assert.deepEqual([report.qv, report.loadProblems], ['object', []]);
  await program.screenshot('installed-apps-frame.png');
});

test('the default policy keeps the frame off a loopback server', async () => {
  const report = await program.exec('return window.__frameReports.find((r) => r.app === "probe")');
  assert.equal(report.fetch, 'failed: TypeError');
  assert.deepEqual(probeHits.filter((url) => url === '/from-probe'), []);
});

test('the frame cannot get a command answered: no page object, and posts to the handler get no answer and run nothing', async () => {
  const report = await program.exec('return window.__frameReports.find((r) => r.app === "probe")');
  assert.equal(report.internals, 'undefined');
  assert.equal(report.parentInternals, 'blocked');
  assertNoAnswers(report);
  assert.equal(existsSync(join(workspace, 'from-frame.txt')), false);
  // The page itself is still served by the bridge.
  const listed = await program.invoke('qv_fs_list', { base: workspace });
  assert.equal(listed.ok, true);
  assert.ok(!listed.value.some((f) => f.path === 'from-frame.txt'));
});

test("an app's own policy is what its frame gets: a registered host makes the probe reachable", async () => {
  const port = probe.address().port;
  const csp = `default-src 'self'; script-src 'self' 'unsafe-inline'; connect-src 'self' http://127.0.0.1:${port}`;
  const registered = await program.invoke('qv_register_app', { host: 'open-probe', dir: workspace, app: 'open-probe', version: 'draft', csp });
  assert.deepEqual(registered, { ok: true, value: null });
  const report = await openFrame('open-probe', { wait: 100 });
  assert.equal(report.fetch, 'status 200: probe reached');
  assert.deepEqual(probeHits.filter((url) => url === '/from-open-probe'), ['/from-open-probe']);
  // The wider network policy opens nothing towards the bridge.
  assert.equal(report.internals, 'undefined');
  assertNoAnswers(report);
  assert.equal(existsSync(join(workspace, 'from-frame.txt')), false);
});

test('a frame sandboxed to an opaque origin gets no command answered either', async () => {
  const registered = await program.invoke('qv_register_app', { host: 'strict-probe', dir: workspace, app: 'strict-probe', version: 'v2' });
  assert.deepEqual(registered, { ok: true, value: null });
  const report = await openFrame('strict-probe', { sandbox: 'allow-scripts' });
  assert.equal(report.internals, 'undefined');
  assert.equal(report.parentInternals, 'blocked');
  assert.equal(report.fetch, 'failed: TypeError');
  assertNoAnswers(report);
  assert.equal(existsSync(join(workspace, 'from-frame.txt')), false);
  assert.deepEqual(probeHits.filter((url) => url === '/from-strict-probe'), []);
});
