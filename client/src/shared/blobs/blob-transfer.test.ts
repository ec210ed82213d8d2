import 'fake-indexeddb/auto';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { startDevService } from '../../../../devservice/src/app.ts';
import { blobStoreOf } from '../../../../devservice/src/routes/blobs.ts';
import type { DevService } from '../../../../devservice/src/server.ts';
import { setApiBase, setApiToken, setServiceFetch, type FetchLike } from '../api/request.ts';
import { trackBodies } from '../api/testBodies.ts';
import { initCrypto } from '../crypto/sodium.ts';
import { randomKey } from '../crypto/primitives.ts';
import { sha256Hex } from '../crypto/digest.ts';
import { wipeDeviceStore } from '../crypto/test-helpers.ts';
import { FILE_META_KEY, readFileId } from '../files/workspace-meta.ts';
import { scopeIdForApp } from '../files/scope-id.ts';
import { scopeOfFileId } from '../files/file-id.ts';
import { downloadBlob, storeBlob, uploadEncryptedBlob } from './blob-transfer.ts';
import { BLOB_CACHE_DB, cacheBlob, cachedBlob, clearBlobCache, readBlobCached } from './blob-cache.ts';
import { MAX_BLOB_CIPHER_BYTES, MAX_FILE_BYTES } from './blob-limits.ts';

let svc: DevService;
let workspaceId: string;
let token: string;
let key: Uint8Array;

interface Seen { method: string; url: string; headers: Record<string, string> }
let seen: Seen[] = [];
type Override = (url: string, init: RequestInit) => Response | null;
let override: Override | null = null;

beforeAll(async () => {
  await initCrypto();
  key = randomKey();
  svc = await startDevService();
  const user = svc.addUser({ email: 'blob@example.test' });
  token = svc.createSession(user.id);
  workspaceId = svc.addWorkspace(user.id, 'Blobs').id;
});
afterAll(() => svc.close());

// Records each request and answers it through `override` when that has an answer.
const recordingFetch: FetchLike = async (input, init = {}) => {
  const url = String(input);
  const headers = Object.fromEntries(new Headers(init.headers).entries());
  seen.push({ method: init.method ?? 'GET', url, headers });
  return override?.(url, init) ?? fetch(input, init);
};

beforeEach(() => {
  seen = [];
  override = null;
  setApiBase(svc.url);
  setApiToken(token);
  setServiceFetch(recordingFetch);
});
afterEach(() => {
  setServiceFetch(null);
  setApiToken(null);
});

const pattern = (n: number, salt = 0) => new Uint8Array(n).map((_, i) => (i * 13 + salt) & 0xff);
const entry = (meta: Y.Doc, path: string) => (meta.getMap(FILE_META_KEY).get(path) as Y.Map<unknown> | undefined)?.toJSON();

describe('storeBlob and downloadBlob against devservice', () => {
  it('uploads with the hash header and no bearer, records, patches the entry and reads it back', async () => {
    const meta = new Y.Doc();
    const plain = pattern(3000);
    const { hash, plainHash } = await storeBlob(meta, workspaceId, 'pics/a.png', plain, key);
    const fileId = readFileId(meta, 'pics/a.png')!;
    expect(plainHash).toBe(await sha256Hex(plain));
    expect(entry(meta, 'pics/a.png')).toEqual({ fileId, kind: 'blob', blobHash: hash, plainHash, sizeBytes: 3000, version: 1 });

    const put = seen.find((r) => r.method === 'PUT')!;
    expect(put.url).toContain('/storage/upload/');
    expect(put.headers['x-qv-sha256']).toBe(hash);
    expect(put.headers['content-type']).toBe('application/octet-stream');
    expect(put.headers.authorization).toBeUndefined();
    const urlCall = seen.find((r) => r.url.includes('/upload-url'))!;
    expect(urlCall.url).toBe(`${svc.url}/api/workspaces/${workspaceId}/upload-url?path=${fileId}&contentType=application/octet-stream`);
    expect(urlCall.headers.authorization).toBe(`Bearer ${token}`);

    seen = [];
    const back = await downloadBlob(workspaceId, fileId, key, hash);
    expect(Buffer.from(back!).equals(plain)).toBe(true);
    const get = seen.find((r) => r.url.includes('/storage/download/'))!;
    expect(get.headers.authorization).toBeUndefined();
  });

  it('gives app files a scoped id and keeps the id on a second write', async () => {
    const meta = new Y.Doc();
    await storeBlob(meta, workspaceId, '_qvApps/notes/code/1/app.js', pattern(10), key);
    const fileId = readFileId(meta, '_qvApps/notes/code/1/app.js')!;
    expect(scopeOfFileId(fileId)).toBe(scopeIdForApp(key, 'notes'));
    await storeBlob(meta, workspaceId, '_qvApps/notes/code/1/app.js', pattern(20), key);
    expect(readFileId(meta, '_qvApps/notes/code/1/app.js')).toBe(fileId);
    expect((entry(meta, '_qvApps/notes/code/1/app.js') as { sizeBytes: number }).sizeBytes).toBe(20);
  });

  it('treats a download whose ciphertext is not the recorded version as missing', async () => {
    const meta = new Y.Doc();
    const first = await storeBlob(meta, workspaceId, 'v.pdf', pattern(50, 1), key);
    await storeBlob(meta, workspaceId, 'v.pdf', pattern(50, 2), key);
    const fileId = readFileId(meta, 'v.pdf')!;
    expect(await downloadBlob(workspaceId, fileId, key, first.hash)).toBeNull();
    const current = entry(meta, 'v.pdf') as { blobHash: string };
    expect(Buffer.from((await downloadBlob(workspaceId, fileId, key, current.blobHash))!).equals(pattern(50, 2))).toBe(true);
  });

  it('answers null for a refused download, an undecryptable blob, and a body beyond the size cap', async () => {
    const meta = new Y.Doc();
    await storeBlob(meta, workspaceId, 'n.zip', pattern(40), key);
    const fileId = readFileId(meta, 'n.zip')!;
    expect(await downloadBlob(workspaceId, fileId, randomKey())).toBeNull();
    override = (url) => (url.includes('/storage/download/') ? new Response('gone', { status: 410 }) : null);
    expect(await downloadBlob(workspaceId, fileId, key)).toBeNull();
    override = (url) => (url.includes('/storage/download/')
      ? new Response(new Uint8Array(1), { headers: { 'content-length': String(MAX_BLOB_CIPHER_BYTES + 1) } }) : null);
    expect(await downloadBlob(workspaceId, fileId, key)).toBeNull();
    let sent = 0;
    const piece = new Uint8Array(8 * 1024 * 1024);
    override = (url) => (url.includes('/storage/download/')
      ? new Response(new ReadableStream({
        pull(c) { if (sent > MAX_BLOB_CIPHER_BYTES) c.close(); else { sent += piece.length; c.enqueue(piece); } },
      })) : null);
    expect(await downloadBlob(workspaceId, fileId, key)).toBeNull();
    expect(sent).toBeLessThan(MAX_BLOB_CIPHER_BYTES + 3 * piece.length);
  });

  it('lets go of every reply body: an upload, a refused download, a refused upload', async () => {
    const tracker = trackBodies(recordingFetch);
    setServiceFetch(tracker.fetch);
    const meta = new Y.Doc();
    await storeBlob(meta, workspaceId, 'held.png', pattern(30), key);
    expect(tracker.held()).toBe(0);
    const fileId = readFileId(meta, 'held.png')!;
    override = (url) => (url.includes('/storage/download/') ? new Response('gone '.repeat(1000), { status: 410 }) : null);
    expect(await downloadBlob(workspaceId, fileId, key)).toBeNull();
    expect(tracker.held()).toBe(0);
    override = (url) => (url.includes('/storage/upload/') ? new Response('full', { status: 507 }) : null);
    await expect(storeBlob(meta, workspaceId, 'held.png', pattern(31), key)).rejects.toThrow('encrypted blob upload failed (507)');
    expect(tracker.held()).toBe(0);
  });

  it('rejects when the download URL cannot be had', async () => {
    await expect(downloadBlob(workspaceId, 'never-uploaded', key)).rejects.toThrow(/404/);
  });

  it('refuses more than 100 MiB before any request and leaves no entry behind', async () => {
    const meta = new Y.Doc();
    const big = new Uint8Array(MAX_FILE_BYTES + 1);
    await expect(storeBlob(meta, workspaceId, 'big.mp4', big, key)).rejects.toThrow('This file is over the 100MB limit for synced files.');
    await expect(uploadEncryptedBlob(workspaceId, 'f', big, key)).rejects.toThrow('This file is over the 100MB limit for synced files.');
    expect(seen).toEqual([]);
    expect(entry(meta, 'big.mp4')).toBeUndefined();
  });

  it('uploads exactly 100 MiB', async () => {
    override = (url) => (url.includes('/storage/upload/') ? new Response(null, { status: 200 }) : null);
    const result = await uploadEncryptedBlob(workspaceId, 'exact', new Uint8Array(MAX_FILE_BYTES), key);
    expect(result.plainBytes).toBe(MAX_FILE_BYTES);
    expect(result.cipherBytes).toBe(MAX_BLOB_CIPHER_BYTES);
  });

  it('a refused PUT throws, records nothing and leaves the entry without blob fields', async () => {
    const meta = new Y.Doc();
    override = (url) => (url.includes('/storage/upload/') ? new Response('no', { status: 507 }) : null);
    await expect(storeBlob(meta, workspaceId, 'fail.png', pattern(5), key)).rejects.toThrow('encrypted blob upload failed (507)');
    const fileId = readFileId(meta, 'fail.png')!;
    expect(entry(meta, 'fail.png')).toEqual({ fileId });
    expect(seen.some((r) => r.url.includes('/blobs/record'))).toBe(false);
    expect(blobStoreOf(svc).current(workspaceId, fileId)).toBeNull();
  });
});

describe('decrypted blob cache', () => {
  const setOnline = (online: boolean) =>
    Object.defineProperty(globalThis, 'navigator', { value: { onLine: online }, configurable: true, writable: true });

  beforeEach(async () => {
    await wipeDeviceStore();
    await clearBlobCache();
    setOnline(true);
  });
  afterAll(() => setOnline(true));

  it('serves offline a blob read once online; a blob never read is null', async () => {
    const meta = new Y.Doc();
    await storeBlob(meta, workspaceId, 'c.png', pattern(99), key);
    const fileId = readFileId(meta, 'c.png')!;
    expect(Buffer.from((await readBlobCached(workspaceId, fileId, key))!).equals(pattern(99))).toBe(true);
    // The cache write is not awaited and seals on the crypto thread pool: wait for it, not for a fixed time.
    const end = Date.now() + 5_000;
    while ((await cachedBlob(workspaceId, fileId)) === null) {
      if (Date.now() > end) throw new Error('timed out waiting for the cache write');
      await new Promise((r) => setTimeout(r, 2));
    }
    setOnline(false);
    override = () => { throw new TypeError('network down'); };
    expect(Buffer.from((await readBlobCached(workspaceId, fileId, key))!).equals(pattern(99))).toBe(true);
    await expect(readBlobCached(workspaceId, 'never-read', key)).rejects.toThrow('network down');
    override = null;
    expect(await cachedBlob(workspaceId, 'never-read')).toBeNull();
  });

  it('online, falls back to the cache when the service has nothing usable', async () => {
    await cacheBlob(workspaceId, 'cached-only', pattern(7));
    override = (url) => (url.includes('/download-url') ? null : new Response(null, { status: 404 }));
    blobStoreOf(svc).put(workspaceId, 'cached-only', Buffer.from('x'), 'h');
    blobStoreOf(svc).record(workspaceId, 'cached-only', 'h');
    expect(Buffer.from((await readBlobCached(workspaceId, 'cached-only', key))!).equals(pattern(7))).toBe(true);
  });

  describe('answers only with the version the entry names', () => {
    const older = pattern(64, 3);
    const current = pattern(64, 4);

    it.each([
      ['online, the service refusing', true],
      ['offline', false],
    ])('%s: an older cached version is not served as current', async (_name, online) => {
      await cacheBlob(workspaceId, 'moved-on', older);
      const version = { plainHash: await sha256Hex(current) };
      setOnline(online);
      override = (url) => (url.includes('/download-url') ? null : new Response(null, { status: 404 }));
      blobStoreOf(svc).put(workspaceId, 'moved-on', Buffer.from('x'), 'h');
      blobStoreOf(svc).record(workspaceId, 'moved-on', 'h');
      expect(await readBlobCached(workspaceId, 'moved-on', key, version)).toBeNull();
      expect(await cachedBlob(workspaceId, 'moved-on', version.plainHash)).toBeNull();
    });

    it('offline, a stale cache falls through to the service for the current version', async () => {
      const meta = new Y.Doc();
      await storeBlob(meta, workspaceId, 'moved.png', older, key);
      const fileId = readFileId(meta, 'moved.png')!;
      await cacheBlob(workspaceId, fileId, older);
      await storeBlob(meta, workspaceId, 'moved.png', current, key);
      const { blobHash, plainHash } = entry(meta, 'moved.png') as { blobHash: string; plainHash: string };
      setOnline(false);
      expect(Buffer.from((await readBlobCached(workspaceId, fileId, key, { blobHash, plainHash }))!).equals(current)).toBe(true);
    });

    it('serves the cached bytes when they are the named version, in either letter case', async () => {
      await cacheBlob(workspaceId, 'same', current);
      setOnline(false);
      override = () => { throw new TypeError('network down'); };
      const plainHash = await sha256Hex(current);
      for (const hash of [plainHash, plainHash.toUpperCase(), null, undefined]) {
        expect(Buffer.from((await readBlobCached(workspaceId, 'same', key, { plainHash: hash }))!).equals(current)).toBe(true);
      }
      expect(Buffer.from((await readBlobCached(workspaceId, 'same', key))!).equals(current)).toBe(true);
    });
  });

  it('keeps values sealed with the device key: raw bytes and another device key read as misses', async () => {
    await cacheBlob(workspaceId, 'f1', pattern(12));
    const raw = await rawValue(`${workspaceId} f1`);
    expect(raw).not.toBeInstanceOf(Uint8Array);
    expect(JSON.stringify(raw)).not.toContain(JSON.stringify(Array.from(pattern(12))).slice(1, -1));
    expect(Buffer.from((await cachedBlob(workspaceId, 'f1'))!).equals(pattern(12))).toBe(true);

    await putRaw(`${workspaceId} f2`, pattern(3));
    expect(await cachedBlob(workspaceId, 'f2')).toBeNull();

    await wipeDeviceStore();
    expect(await cachedBlob(workspaceId, 'f1')).toBeNull();
  });

  it('stores a sealed blob as byte arrays of about its own size, not as arrays of numbers', async () => {
    await cacheBlob(workspaceId, 'big', pattern(300_000));
    const raw = (await rawValue(`${workspaceId} big`)) as { iv: unknown; ct: unknown };
    expect([ArrayBuffer.isView(raw.iv), ArrayBuffer.isView(raw.ct)]).toEqual([true, true]);
    expect([(raw.iv as Uint8Array).byteLength, (raw.ct as Uint8Array).byteLength]).toEqual([12, 300_000 + 16]);
    expect(Buffer.from((await cachedBlob(workspaceId, 'big'))!).equals(pattern(300_000))).toBe(true);
  });

  it('is emptied by clearBlobCache', async () => {
    await cacheBlob(workspaceId, 'gone', pattern(4));
    await clearBlobCache();
    expect(await cachedBlob(workspaceId, 'gone')).toBeNull();
  });
});

function withCache<T>(run: (store: IDBObjectStore) => IDBRequest): Promise<T> {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open(BLOB_CACHE_DB, 1);
    open.onupgradeneeded = () => open.result.createObjectStore('blobs');
    open.onsuccess = () => {
      const tx = open.result.transaction('blobs', 'readwrite');
      const req = run(tx.objectStore('blobs'));
      tx.oncomplete = () => { open.result.close(); resolve(req.result as T); };
      tx.onerror = () => reject(tx.error);
    };
  });
}
const rawValue = (k: string) => withCache<unknown>((s) => s.get(k));
const putRaw = (k: string, v: unknown) => withCache((s) => s.put(v, k));
