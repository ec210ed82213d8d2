// The web client in the real program reaches the service through the native
// HTTP service: devservice runs here on the port the test build was made for.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startDevService } from '../../devservice/src/app.ts';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { Program } from '../lib/program.mjs';
import { loadPageModule } from '../lib/page-module.mjs';

const port = Number(process.env.QV_SERVICE_PORT ?? 18787);
const base = `http://localhost:${port}`;

// Every byte value, twice: any text decoding on the way would show.
const blobBytes = Buffer.from(Array.from({ length: 512 }, (_, i) => i & 0xff));

let service;
let program;
let user;
let workspace;
let token;

async function direct(path, init = {}) {
  const res = await fetch(`${base}${path}`, {
    ...init,
    headers: { authorization: `Bearer ${token}`, ...(init.headers ?? {}) },
  });
  assert.ok(res.ok, `${path}: ${res.status}`);
  return res.json();
}

before(async () => {
  service = await startDevService({ port });
  user = createAccount(service, { name: 'Ines Vale', email: 'ines@example.test', password: 'a-long-passphrase' });
  workspace = service.addWorkspace(user.id, 'Field notes');
  token = service.createSession(user.id);
  // A blob on the service, put there without the program.
  const { uploadUrl } = await direct(`/api/workspaces/${workspace.id}/upload-url?path=f-blob&contentType=application/octet-stream`, { method: 'POST' });
  const put = await fetch(uploadUrl, {
    method: 'PUT',
    headers: { 'x-qv-sha256': createHash('sha256').update(blobBytes).digest('hex') },
    body: blobBytes,
  });
  assert.equal(put.status, 200);
  await direct(`/api/workspaces/${workspace.id}/blobs/record`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ path: 'f-blob', hash: createHash('sha256').update(blobBytes).digest('hex'), sizeBytes: blobBytes.length }),
  });
  program = await Program.start({ name: 'service-fetch' });
});

after(async () => {
  await program?.stop();
  await service?.close();
});

test('the program boots the web client from its embedded files', async () => {
  assert.match(await program.url(), /^quorvane:\/\/localhost\/$/);
  const entry = await program.exec('return document.querySelector("script[type=module]").src');
  assert.match(entry, /^quorvane:\/\/localhost\/assets\/index-[\w-]+\.js$/);
  const served = await program.settle('fetch(arguments[0]).then(async (r) => [r.status, r.headers.get("content-type"), (await r.text()).length])', [entry]);
  assert.equal(served.ok, true, JSON.stringify(served));
  const [status, type, length] = served.value;
  assert.equal(status, 200);
  assert.match(type, /javascript/);
  assert.ok(length > 1000, `${length} bytes`);
  // Nobody is signed in: the sign-in screen.
  await program.waitFor(async () => (await program.exec('return document.body.innerText')).includes('Sign in in your browser'), 'the sign-in screen');
  await program.screenshot('service-fetch-signin.png');
});

test("the page's own service fetch signs in from a stored session and lists the user's workspaces", async () => {
  await program.exec(
    `localStorage.setItem('qv-desktop-session', JSON.stringify(arguments[0]));
     location.href = '/';`,
    [{ serverUrl: base, token, userName: user.name, userEmail: user.email, userId: user.id }],
  );
  // Only the service knows the workspace's id, so landing there proves both requests went through.
  await program.waitFor(async () => (await program.url()).endsWith(`/w/${workspace.id}`), 'the first workspace');
  const cached = JSON.parse(await program.exec("return localStorage.getItem('qv:last-user')"));
  assert.equal(cached.id, user.id);
  assert.equal(cached.email, 'ines@example.test');
  await program.screenshot('service-fetch-workspace.png');
});

test('serviceFetch carries status, headers and binary bodies both ways', async () => {
  await loadPageModule(program, 'web/shell/nativeBridge.ts', 'qvNativeBridge');
  const result = await program.settle(
    `(async () => {
      const [base, id, token] = arguments;
      const fetch = window.qvNativeBridge.nativeFetch;
      const auth = { Authorization: 'Bearer ' + token };
      const out = {};

      const ticket = await fetch(base + '/api/workspaces/' + id + '/download-url?path=f-blob', { method: 'POST', headers: auth });
      out.ticket = [ticket.status, ticket.headers.get('content-type')];
      const download = await fetch((await ticket.json()).downloadUrl);
      out.download = [download.status, download.headers.get('content-type'), download.headers.get('content-length')];
      out.bytes = Array.from(new Uint8Array(await download.arrayBuffer()));

      const refused = await fetch(base + '/api/user/me');
      out.refused = [refused.status, refused.ok, await refused.json()];

      // Bytes the page uploads arrive unchanged.
      const upload = new Uint8Array(300).map((_, i) => 255 - (i & 0xff));
      const hash = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', upload)), (b) => b.toString(16).padStart(2, '0')).join('');
      const slot = await fetch(base + '/api/workspaces/' + id + '/upload-url?path=f-up&contentType=application/octet-stream', { method: 'POST', headers: auth });
      const put = await fetch((await slot.json()).uploadUrl, { method: 'PUT', headers: { 'x-qv-sha256': hash }, body: upload });
      out.put = [put.status, await put.text()];
      const record = await fetch(base + '/api/workspaces/' + id + '/blobs/record', {
        method: 'POST',
        headers: { ...auth, 'Content-Type': 'application/json' },
        body: JSON.stringify({ path: 'f-up', hash, sizeBytes: upload.length }),
      });
      out.record = record.status;
      return out;
    })()`,
    [base, workspace.id, token],
  );
  assert.equal(result.ok, true, JSON.stringify(result));
  const out = result.value;
  assert.deepEqual(out.ticket, [200, 'application/json']);
  assert.deepEqual(out.download, [200, 'application/octet-stream', '512']);
  assert.deepEqual(out.bytes, [...blobBytes]);
  assert.equal(out.refused[0], 401);
  assert.equal(out.refused[1], false);
  assert.equal(typeof out.refused[2].error, 'string');
  assert.deepEqual(out.put, [200, '{"ok":true}']);
  assert.equal(out.record, 200);

  const { downloadUrl } = await direct(`/api/workspaces/${workspace.id}/download-url?path=f-up`, { method: 'POST' });
  const stored = Buffer.from(await (await fetch(downloadUrl)).arrayBuffer());
  assert.deepEqual([...stored], Array.from({ length: 300 }, (_, i) => 255 - (i & 0xff)));
});

test('a request outside the allowed service is refused as a network error', async () => {
  await loadPageModule(program, 'web/shell/nativeBridge.ts', 'qvNativeBridge');
  const result = await program.settle(
    "window.qvNativeBridge.nativeFetch('https://elsewhere.example/api/health').then(() => 'fetched', (e) => e.name + ': ' + e.message)",
  );
  assert.equal(result.ok, true);
  assert.match(result.value, /^TypeError: /);
});
