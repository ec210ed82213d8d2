import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { relayOf } from '../src/relay/relay.ts';
import { bytesOf, connect, submit, world, type World } from './relay-helpers.ts';

const sha = (b: Uint8Array) => createHash('sha256').update(b).digest('hex');

describe('blob, file and history endpoints', () => {
  let w: World;
  let api: (path: string, init?: RequestInit) => Promise<Response>;
  before(async () => {
    w = await world();
    api = (path, init = {}) => fetch(`${w.svc.url}/api/workspaces/${w.workspaceId}${path}`, {
      ...init, headers: { authorization: `Bearer ${w.token}`, ...(init.headers ?? {}) },
    });
  });
  after(() => w.close());

  async function upload(fileId: string, body: Uint8Array, hash = sha(body)): Promise<Response> {
    const { uploadUrl } = await (await api(`/upload-url?path=${encodeURIComponent(fileId)}&contentType=application%2Foctet-stream`, { method: 'POST' })).json();
    return fetch(uploadUrl, { method: 'PUT', body: Buffer.from(body), headers: { 'content-type': 'application/octet-stream', 'x-qv-sha256': hash } });
  }

  test('upload, record, download: the storage URLs need no bearer and the hash header is checked', async () => {
    const body = bytesOf(100, 3);
    assert.equal((await fetch(`${w.svc.url}/api/workspaces/${w.workspaceId}/upload-url?path=f1`, { method: 'POST' })).status, 401);
    const bad = await upload('f1', body, sha(bytesOf(1)));
    assert.equal(bad.status, 400);
    assert.deepEqual(await bad.json(), { error: 'x-qv-sha256 does not match the body' });
    assert.equal((await upload('f1', body, 'XYZ')).status, 400);
    assert.equal((await upload('f1', body)).status, 200);
    assert.equal((await fetch(`${w.svc.url}/storage/upload/forged`, { method: 'PUT', body: Buffer.from(body) })).status, 403);

    assert.equal((await api('/download-url?path=f1', { method: 'POST' })).status, 404);
    const record = (b: object) => api('/blobs/record', { method: 'POST', body: JSON.stringify(b), headers: { 'content-type': 'application/json' } });
    assert.equal((await record({ path: 'f1', hash: sha(body), sizeBytes: 99 })).status, 400);
    assert.equal((await record({ path: 'f1', hash: sha(bytesOf(2)), sizeBytes: 2 })).status, 404);
    assert.equal((await record({ path: 'f1', hash: sha(body), sizeBytes: 100 })).status, 200);

    const { downloadUrl } = await (await api('/download-url?path=f1', { method: 'POST' })).json();
    const got = await fetch(downloadUrl);
    assert.equal(got.status, 200);
    assert.equal(got.headers.get('content-type'), 'application/octet-stream');
    assert.ok(Buffer.from(await got.arrayBuffer()).equals(body));
    assert.equal((await fetch(`${w.svc.url}/storage/download/forged`)).status, 403);
  });

  test('a non-member gets 404 for every blob call', async () => {
    const other = w.svc.addUser({ email: 'eve@example.test' });
    const token = w.svc.createSession(other.id);
    const res = await fetch(`${w.svc.url}/api/workspaces/${w.workspaceId}/download-url?path=f1`, {
      method: 'POST', headers: { authorization: `Bearer ${token}` },
    });
    assert.equal(res.status, 404);
  });

  test('history lists stored frames in base64 with paging; deleting the file removes frames and blob', async () => {
    const peer = await connect(w.url());
    for (let i = 1; i <= 3; i++) peer.send(submit('hist', i === 1 ? 3 : 2, bytesOf(2, i)));
    await peer.take(3);
    peer.ws.close();
    const all = await (await api('/history/hist')).json();
    assert.deepEqual(all.frames.map((f: any) => [f.seq, f.kind, f.blob]), [[1, 3, 'AQE='], [2, 2, 'AgI='], [3, 2, 'AwM=']]);
    assert.ok(all.frames.every((f: any) => !Number.isNaN(Date.parse(f.at))));
    const page = await (await api('/history/hist?fromSeq=2&limit=1')).json();
    assert.deepEqual(page.frames.map((f: any) => f.seq), [2]);
    assert.equal((await api('/history/hist?limit=-1')).status, 400);

    const body = bytesOf(5);
    await upload('hist', body);
    await api('/blobs/record', { method: 'POST', body: JSON.stringify({ path: 'hist', hash: sha(body), sizeBytes: 5 }) });
    const del = await api('/files/hist', { method: 'DELETE' });
    assert.equal(del.status, 200);
    assert.deepEqual((await (await api('/history/hist')).json()).frames, []);
    assert.equal(relayOf(w.svc).store.head(w.workspaceId, 'hist'), 0);
    assert.equal((await api('/download-url?path=hist', { method: 'POST' })).status, 404);
    assert.equal((await api(`/files/${encodeURIComponent(`\0meta:${w.workspaceId}`)}`, { method: 'DELETE' })).status, 400);
  });

  test('history leaves out frames older than the retention window', async () => {
    const store = relayOf(w.svc).store;
    const realNow = store.now;
    try {
      store.now = () => new Date(Date.now() - 15 * 86_400_000);
      store.append(w.workspaceId, 'old', 2, bytesOf(1));
      store.now = realNow;
      store.append(w.workspaceId, 'old', 2, bytesOf(1));
      const { frames } = await (await api('/history/old')).json();
      assert.deepEqual(frames.map((f: any) => f.seq), [2]);
    } finally {
      store.now = realNow;
    }
  });
});
