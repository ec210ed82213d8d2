// Decrypted blobs kept on this device for offline reads. Each value is sealed
// under the device key, so the cache is no weaker than the device key store;
// a record that does not open is a miss.
import { deviceKey } from '../crypto/device-store.ts';
import { sha256Hex } from '../crypto/digest.ts';
import { downloadBlob } from './blob-transfer.ts';
import { deleteDatabase, inKeyValueStore, type KeyValueDb } from '../key-value-db.ts';

export const BLOB_CACHE_DB = 'qv-web-blob-cache';
const DB_VERSION = 1;
const STORE = 'blobs';

const cacheKey = (workspaceId: string, fileId: string) => `${workspaceId} ${fileId}`;

const CACHE_DB: KeyValueDb = { name: BLOB_CACHE_DB, version: DB_VERSION, store: STORE, label: 'blob cache' };

/**
 * AES-GCM under the device key, kept as byte arrays: the key store's plain
 * number arrays would cost about nine bytes per byte of a 100 MiB blob.
 */
interface SealedBlob {
  iv: Uint8Array;
  ct: Uint8Array;
}

function isSealed(value: unknown): value is SealedBlob {
  return typeof value === 'object' && value !== null && ArrayBuffer.isView((value as SealedBlob).iv) && ArrayBuffer.isView((value as SealedBlob).ct);
}

async function sealBlob(bytes: Uint8Array): Promise<SealedBlob> {
  const key = await deviceKey();
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const ct = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, bytes as BufferSource));
  return { iv, ct };
}

async function openBlob(sealed: SealedBlob): Promise<Uint8Array> {
  const key = await deviceKey();
  const asBytes = (v: ArrayBufferView) => new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  return new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv: asBytes(sealed.iv) as BufferSource }, key, asBytes(sealed.ct) as BufferSource));
}

/** Writes a decrypted blob; failures are swallowed (the cache is only a help). */
export async function cacheBlob(workspaceId: string, fileId: string, bytes: Uint8Array): Promise<void> {
  try {
    const sealed = await sealBlob(bytes);
    await inKeyValueStore(CACHE_DB, 'readwrite', (store) => store.put(sealed, cacheKey(workspaceId, fileId)));
  } catch {
    // skipped
  }
}

/**
 * The cached bytes, or null when absent, unreadable or sealed under another
 * device key. Given the entry's plainHash, bytes of any other version are a
 * miss too: the file id stays while new uploads replace its contents.
 */
export async function cachedBlob(workspaceId: string, fileId: string, plainHash?: string | null): Promise<Uint8Array | null> {
  try {
    const value = await inKeyValueStore<unknown>(CACHE_DB, 'readonly', (store) => store.get(cacheKey(workspaceId, fileId)));
    if (!isSealed(value)) return null;
    const bytes = await openBlob(value);
    if (plainHash && (await sha256Hex(bytes)) !== plainHash.toLowerCase()) return null;
    return bytes;
  } catch {
    return null;
  }
}

/** Deletes the whole cache (sign-out). */
export function clearBlobCache(): Promise<void> {
  return deleteDatabase(BLOB_CACHE_DB);
}

const isOnline = () => typeof navigator === 'undefined' || navigator.onLine !== false;

/** The hashes a file's meta entry records for its current blob. */
export interface BlobVersion {
  blobHash?: string | null;
  plainHash?: string | null;
}

/**
 * Online: the service first, the cache when the service has nothing usable.
 * Offline: the cache first. Either way the cache answers only with the version
 * the entry names (when it names one). A rejected download-url request passes
 * to the caller.
 */
export async function readBlobCached(
  workspaceId: string, fileId: string, key: Uint8Array, version: BlobVersion = {},
): Promise<Uint8Array | null> {
  const { blobHash, plainHash } = version;
  if (isOnline()) {
    const fresh = await downloadBlob(workspaceId, fileId, key, blobHash);
    if (fresh) {
      void cacheBlob(workspaceId, fileId, fresh);
      return fresh;
    }
    return cachedBlob(workspaceId, fileId, plainHash);
  }
  const cached = await cachedBlob(workspaceId, fileId, plainHash);
  if (cached) return cached;
  const fetched = await downloadBlob(workspaceId, fileId, key, blobHash);
  if (fetched) void cacheBlob(workspaceId, fileId, fetched);
  return fetched;
}
