// Moving encrypted blobs to and from the service: storage URLs from the REST
// API, the bytes through the service fetch without our bearer.
import type * as Y from 'yjs';
import { serviceApi } from '../api/serviceApi.ts';
import { discardBody, serviceFetch } from '../api/request.ts';
import { sha256Hex } from '../crypto/digest.ts';
import { ensureFileId, patchFileMeta, readFileId } from '../files/workspace-meta.ts';
import { scopeIdForPath } from '../files/scope-id.ts';
import { initCrypto } from '../crypto/sodium.ts';
import { decryptBlobAuto, encryptBlobChunked } from './blob-format.ts';
import { MAX_BLOB_CIPHER_BYTES, MAX_FILE_BYTES } from './blob-limits.ts';

const OCTET_STREAM = 'application/octet-stream';

export function overLimitMessage(): string {
  return `This file is over the ${Math.floor(MAX_FILE_BYTES / 1_048_576)}MB limit for synced files.`;
}

function assertWithinLimit(plaintext: Uint8Array): void {
  if (plaintext.length > MAX_FILE_BYTES) throw new Error(overLimitMessage());
}

export interface UploadedBlob {
  hash: string;
  cipherBytes: number;
  plainBytes: number;
}

export async function uploadEncryptedBlob(
  workspaceId: string, fileId: string, plaintext: Uint8Array, key: Uint8Array,
): Promise<UploadedBlob> {
  assertWithinLimit(plaintext);
  const cipher = await encryptBlobChunked(key, plaintext, fileId);
  const hash = await sha256Hex(cipher);
  const { uploadUrl } = await serviceApi.getFileUploadUrl(workspaceId, fileId, OCTET_STREAM);
  const put = await serviceFetch(uploadUrl, {
    method: 'PUT',
    headers: { 'content-type': OCTET_STREAM, 'x-qv-sha256': hash },
    body: cipher as BodyInit,
  });
  await discardBody(put);
  if (put.status < 200 || put.status > 299) throw new Error(`encrypted blob upload failed (${put.status})`);
  return { hash, cipherBytes: cipher.length, plainBytes: plaintext.length };
}

/** Uploads, records, then points the path's entry at the blob; a failed upload leaves the entry as it was. */
export async function storeBlob(
  meta: Y.Doc, workspaceId: string, path: string, plaintext: Uint8Array, key: Uint8Array,
): Promise<{ hash: string; plainHash: string }> {
  assertWithinLimit(plaintext);
  let fileId = readFileId(meta, path);
  if (!fileId) {
    await initCrypto();
    fileId = ensureFileId(meta, path, scopeIdForPath(key, path));
  }
  const [uploaded, plainHash] = await Promise.all([uploadEncryptedBlob(workspaceId, fileId, plaintext, key), sha256Hex(plaintext)]);
  await serviceApi.recordBlob(workspaceId, { path: fileId, hash: uploaded.hash, sizeBytes: uploaded.cipherBytes });
  patchFileMeta(meta, path, { kind: 'blob', blobHash: uploaded.hash, plainHash, sizeBytes: plaintext.length });
  return { hash: uploaded.hash, plainHash };
}

/** The body, or null when it is larger than any valid blob. */
async function readCapped(res: Response, cap: number): Promise<Uint8Array | null> {
  const declared = Number(res.headers.get('content-length'));
  if (Number.isFinite(declared) && declared > cap) {
    await res.body?.cancel().catch(() => {});
    return null;
  }
  if (!res.body) {
    const whole = new Uint8Array(await res.arrayBuffer());
    return whole.length > cap ? null : whole;
  }
  const reader = res.body.getReader();
  const parts: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > cap) {
      await reader.cancel().catch(() => {});
      return null;
    }
    parts.push(value);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/**
 * The decrypted blob, or null when it is refused, too large, undecryptable or
 * (given the entry's recorded blobHash) not the version the entry names.
 * A failure of the download-url request itself rejects.
 */
export async function downloadBlob(
  workspaceId: string, fileId: string, key: Uint8Array, expectedHash?: string | null,
): Promise<Uint8Array | null> {
  const { downloadUrl } = await serviceApi.getFileDownloadUrl(workspaceId, fileId);
  const res = await serviceFetch(downloadUrl, { method: 'GET' });
  if (res.status < 200 || res.status > 299) {
    // An error page of unknown size: let go of it unread.
    await res.body?.cancel().catch(() => {});
    return null;
  }
  const cipher = await readCapped(res, MAX_BLOB_CIPHER_BYTES);
  if (!cipher) return null;
  if (expectedHash && (await sha256Hex(cipher)) !== expectedHash.toLowerCase()) return null;
  try {
    return await decryptBlobAuto(key, cipher, fileId);
  } catch {
    return null;
  }
}
