// The app runtime as an app author meets it on a development server: a page
// on localhost that loads runtime.js gets a whole workspace in the browser,
// with the development panel. Driven in WebKitGTK's own small browser, since
// the program never runs apps outside their frames.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Program, miniBrowser } from '../lib/program.mjs';
import { clickElement } from '../lib/window-actions.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const runtime = readFileSync(join(here, '..', '..', 'client', 'dist-runtime', 'runtime.js'));

const APP_PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>Notes (local)</title>
<style>body { font: 15px/1.5 sans-serif; margin: 32px; color: #222; } pre { background: #f3f1ec; padding: 12px; border-radius: 6px; }</style>
</head><body>
<h1>Notes</h1>
<p id="files">No files yet</p>
<pre id="notes"></pre>
<script src="/runtime.js"></script>
<script>
  qv.ready.then(() => qv.watchFiles(async (paths) => {
    document.getElementById('files').textContent = paths.join(', ');
    if (paths.includes('notes.md')) document.getElementById('notes').textContent = await qv.readFile('notes.md');
  }));
</script>
</body></html>`;

let server;
let origin;
let browser;

const panelText = () => browser.exec('return document.querySelector("[data-qv-dev-panel]")?.innerText ?? null');
const notesText = () => browser.exec('return document.getElementById("notes").textContent');
const waitPanel = (line) => browser.waitFor(async () => (await panelText())?.includes(line), `the panel to say ${line}`);

before(async () => {
  server = createServer((req, res) => {
    if (req.url === '/runtime.js') {
      res.writeHead(200, { 'content-type': 'text/javascript' });
      res.end(runtime);
    } else {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(APP_PAGE);
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  // The host name "localhost" is what makes the runtime choose local mode.
  origin = `http://localhost:${server.address().port}`;
  browser = await Program.start({ browser: miniBrowser, args: ['--automation'], name: 'runtime-local-mode' });
});

after(async () => {
  await browser?.stop();
  server?.close();
});

test('a page on localhost keeps its files in the browser, across reloads, with the development panel', async () => {
  await browser.navigate(`${origin}/`);
  await browser.waitFor(() => browser.exec('return !!window.qv'), 'the runtime');
  assert.deepEqual(
    await browser.exec('return [qv.sync.isLocal, qv.workspaceId, qv.sync.isBrokered]'),
    [true, 'local', false],
  );
  await waitPanel('0 files');
  assert.match(await panelText(), /Quorvane · local dev/);

  const written = await browser.settle("qv.writeFile('notes.md', 'First line\\nwritten locally\\n').then(() => qv.readFile('notes.md'))");
  assert.deepEqual(written, { ok: true, value: 'First line\nwritten locally\n' });
  await waitPanel('1 file');
  await browser.waitFor(async () => (await notesText()).startsWith('First line'), 'the watched text on the page');

  // The save lands 200 ms after the last edit; the reload must find it.
  await new Promise((resolve) => setTimeout(resolve, 600));
  await browser.navigate(`${origin}/`);
  await browser.waitFor(() => browser.exec('return !!window.qv'), 'the runtime after the reload');
  assert.deepEqual(await browser.settle("qv.readFile('notes.md')"), { ok: true, value: 'First line\nwritten locally\n' });
  assert.deepEqual(await browser.settle('qv.listFiles()'), { ok: true, value: [{ path: 'notes.md', sizeBytes: 27, kind: 'file' }] });
  assert.deepEqual(
    await browser.settle("qv.readFile('missing.md').then(() => 'read', (error) => error.message)"),
    { ok: true, value: 'readFile failed: 404' },
  );
  await waitPanel('1 file');
  await browser.waitFor(async () => (await notesText()).startsWith('First line'), 'the stored text on the page');
  await browser.screenshot('runtime-local-mode.png');
});

test('the panel explains a missing folder picker and resets the workspace after asking', async () => {
  // WebKit has no directory picker: the button says so in an alert.
  // Real clicks: a script's click would wait on the dialog it opens.
  const [mirror, reset] = ['[data-qv-dev-panel] button:first-of-type', '[data-qv-dev-panel] button:last-of-type'];
  assert.deepEqual(await browser.exec('return [...document.querySelectorAll("[data-qv-dev-panel] button")].map((b) => b.textContent)'), ['Mirror folder…', 'Reset']);
  await clickElement(browser, mirror);
  const alert = await browser.waitFor(() => browser.request('GET', browser.sessionPath('/alert/text')), 'the alert');
  assert.equal(alert, 'Folder mirror needs a Chromium browser (File System Access API).');
  await browser.request('POST', browser.sessionPath('/alert/accept'), {});

  await clickElement(browser, reset);
  const question = await browser.waitFor(() => browser.request('GET', browser.sessionPath('/alert/text')), 'the confirmation');
  assert.equal(question, 'Reset local workspace? This deletes all local dev files.');
  await browser.request('POST', browser.sessionPath('/alert/accept'), {});
  await browser.waitFor(async () => (await panelText().catch(() => null))?.includes('0 files'), 'an empty workspace after the reload');
  assert.deepEqual(await browser.settle('qv.listFiles()'), { ok: true, value: [] });
});

test('two tabs of the same local workspace see each other\'s edits', async () => {
  const first = await browser.request('GET', browser.sessionPath('/window'));
  const opened = await browser.request('POST', browser.sessionPath('/window/new'), { type: 'tab' });
  const inTab = async (handle, run) => {
    await browser.request('POST', browser.sessionPath('/window'), { handle });
    return run();
  };
  const live = "qv.ready.then(() => { window.shared = qv.subscribeFile('shared.md'); return qv.whenFileSynced('shared.md'); })";
  await inTab(opened.handle, async () => {
    await browser.navigate(`${origin}/`);
    await browser.waitFor(() => browser.exec('return !!window.qv'), 'the runtime in the second tab');
    assert.equal((await browser.settle(live)).ok, true);
  });
  await inTab(first, async () => {
    assert.equal((await browser.settle(live)).ok, true);
    await browser.exec("window.shared.insert(0, 'typed in the first tab')");
  });
  await inTab(opened.handle, () =>
    browser.waitFor(async () => (await browser.exec('return window.shared.toString()')) === 'typed in the first tab', 'the edit in the second tab'));
  await browser.request('DELETE', browser.sessionPath('/window'));
  await browser.request('POST', browser.sessionPath('/window'), { handle: first });
});
