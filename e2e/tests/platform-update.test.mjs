// The updater of a copy of the test program: the update endpoint of the
// service (here a server of this test on the service port) offers a newer
// version; a package signed by the test key is installed over the copy, one
// with a bad signature is refused and changes nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { createHash, createPrivateKey, sign } from 'node:crypto';
import { copyFileSync, chmodSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const key = JSON.parse(readFileSync(join(here, '..', '..', 'desktop', 'tests', 'fixtures', 'update-test-key.json'), 'utf8'));
const built = process.env.QV_BINARY ?? join(here, '..', '..', 'desktop', 'build-test', 'quorvane');
const servicePort = Number(process.env.QV_SERVICE_PORT ?? 18787);

// The copy is the program the harness starts, so the update lands on it.
const folder = mkdtempSync(join(tmpdir(), 'qv-e2e-update-'));
const copy = join(folder, 'quorvane');
copyFileSync(built, copy);
chmodSync(copy, 0o755);
process.env.QV_BINARY = copy;
const { Program } = await import('../lib/program.mjs');

const secretKey = createPrivateKey({
  key: Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), Buffer.from(key.secretSeed, 'hex')]),
  format: 'der',
  type: 'pkcs8',
});

// A minisign signature (prehashed) of `data`, as the base64 of the .minisig file.
function minisign(data) {
  const hash = createHash('blake2b512').update(data).digest();
  const signature = sign(null, hash, secretKey);
  const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:quorvane`;
  const global = sign(null, Buffer.concat([signature, Buffer.from(trusted)]), secretKey);
  const text = [
    'untrusted comment: signature from the test key',
    Buffer.concat([Buffer.from('ED'), Buffer.from(key.keyId, 'hex'), signature]).toString('base64'),
    `trusted comment: ${trusted}`,
    global.toString('base64'),
    '',
  ].join('\n');
  return Buffer.from(text).toString('base64');
}

const packageBytes = Buffer.concat([Buffer.from('#!/bin/sh\necho "quorvane 9.9.9"\n'), Buffer.from([0, 255, 1])]);
let offered = null;
let server;
let program;

before(async () => {
  server = createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    if (url.pathname === '/api/desktop/update') {
      if (!offered || url.searchParams.get('target') !== 'linux') {
        res.writeHead(204);
        res.end();
        return;
      }
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({
        version: '9.9.9',
        notes: 'Signed by the test key.',
        pub_date: '2026-12-17T00:00:00Z',
        url: `http://127.0.0.1:${servicePort}/package`,
        signature: offered,
      }));
    } else if (url.pathname === '/package') {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': packageBytes.length });
      res.end(packageBytes);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  // Both loopback families: "localhost" may resolve to either.
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen({ port: servicePort, host: '::', ipv6Only: false }, resolve);
  });
  program = await Program.start({ name: 'platform-update' });
});

after(async () => {
  await program?.stop();
  server?.close();
  rmSync(folder, { recursive: true, force: true });
});

const checkAndInstall = `(async () => {
  const q = window.__QV_INTERNALS__;
  const events = [];
  const id = q.listen('updater://download', (e) => events.push(e.payload.event));
  try {
    const update = await q.invoke('plugin:updater|check', {});
    if (!update) return { update: null, events };
    try {
      await q.invoke('plugin:updater|download_and_install', { rid: update.rid });
      return { update, installed: true, events };
    } catch (error) {
      return { update, installed: false, error, events };
    }
  } finally {
    q.unlisten(id);
  }
})()`;

test('nothing newer on the endpoint: the check finds nothing', async () => {
  offered = null;
  const got = await program.settle(checkAndInstall);
  assert.deepEqual(got, { ok: true, value: { update: null, events: [] } });
});

test('a package with a bad signature is refused and nothing is installed', async () => {
  offered = minisign(Buffer.from('some other file'));
  const original = readFileSync(copy);
  const got = await program.settle(checkAndInstall);
  assert.equal(got.ok, true, JSON.stringify(got));
  assert.equal(got.value.update.version, '9.9.9');
  assert.equal(got.value.installed, false);
  assert.equal(got.value.error, "the update's signature does not match the downloaded file");
  assert.ok(readFileSync(copy).equals(original), 'the program file is unchanged');
});

test('a package signed by the key finds, verifies and installs over the program', async () => {
  offered = minisign(packageBytes);
  const got = await program.settle(checkAndInstall);
  assert.equal(got.ok, true, JSON.stringify(got));
  assert.equal(got.value.update.version, '9.9.9');
  assert.equal(got.value.update.currentVersion, '1.1.7');
  assert.equal(got.value.update.body, 'Signed by the test key.');
  assert.equal(got.value.installed, true, JSON.stringify(got.value));
  assert.equal(got.value.events[0], 'Started');
  assert.ok(got.value.events.includes('Progress'));
  assert.equal(got.value.events.at(-1), 'Finished');
  assert.ok(readFileSync(copy).equals(packageBytes), 'the program file holds the update');
  assert.equal(statSync(copy).mode & 0o777, 0o755);
});
