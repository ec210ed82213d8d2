// The QVB1 blob: "QVB1", a secret-stream header, then one stream chunk per
// MiB of plaintext, each bound to the file id. The older single AEAD box is
// still read.
import { sodiumReady } from '../crypto/sodium.ts';
import { decryptBlob } from '../crypto/primitives.ts';
import { BLOB_CHUNK_BYTES, BLOB_CHUNK_OVERHEAD, BLOB_STREAM_PREFIX, blobChunkCount, chunkedBlobSize } from './blob-limits.ts';

export const MAGIC = new Uint8Array([0x51, 0x56, 0x42, 0x31]);

export const NOT_CHUNKED = 'not a chunked blob';
export const DATA_AFTER_FINAL = 'encrypted blob has data after the final chunk';
export const CHUNK_TRUNCATED = 'encrypted blob chunk truncated';
export const CHUNK_FAILED = 'encrypted blob failed to decrypt';
export const NO_FINAL_CHUNK = 'encrypted blob is truncated (no final chunk)';

const CHUNKS_PER_YIELD = 4;
const utf8 = new TextEncoder();

/** Lets the page breathe between groups of chunks of a large blob. */
const yieldToEventLoop = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export function isChunkedBlob(bytes: Uint8Array): boolean {
  return bytes.length >= 4 && MAGIC.every((b, i) => bytes[i] === b);
}

export async function encryptBlobChunked(key: Uint8Array, plaintext: Uint8Array, fileId: string): Promise<Uint8Array> {
  const sodium = await sodiumReady();
  const ad = utf8.encode(fileId);
  const { state, header } = sodium.crypto_secretstream_xchacha20poly1305_init_push(key);
  const out = new Uint8Array(chunkedBlobSize(plaintext.length));
  out.set(MAGIC, 0);
  out.set(header, 4);
  let at = BLOB_STREAM_PREFIX;
  const chunks = blobChunkCount(plaintext.length);
  for (let i = 0; i < chunks; i++) {
    const last = i === chunks - 1;
    const tag = last
      ? sodium.crypto_secretstream_xchacha20poly1305_TAG_FINAL
      : sodium.crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
    const piece = plaintext.subarray(i * BLOB_CHUNK_BYTES, Math.min((i + 1) * BLOB_CHUNK_BYTES, plaintext.length));
    const sealed = sodium.crypto_secretstream_xchacha20poly1305_push(state, piece, ad, tag);
    out.set(sealed, at);
    at += sealed.length;
    if (i % CHUNKS_PER_YIELD === CHUNKS_PER_YIELD - 1 && !last) await yieldToEventLoop();
  }
  return out;
}

export async function decryptBlobChunked(key: Uint8Array, blob: Uint8Array, fileId: string): Promise<Uint8Array> {
  if (!isChunkedBlob(blob)) throw new Error(NOT_CHUNKED);
  const sodium = await sodiumReady();
  const ad = utf8.encode(fileId);
  if (blob.length < BLOB_STREAM_PREFIX) throw new Error(NO_FINAL_CHUNK);
  let state;
  try {
    state = sodium.crypto_secretstream_xchacha20poly1305_init_pull(blob.subarray(4, BLOB_STREAM_PREFIX), key);
  } catch {
    throw new Error(CHUNK_FAILED);
  }
  const body = blob.subarray(BLOB_STREAM_PREFIX);
  const pieces: Uint8Array[] = [];
  let plainLength = 0;
  let at = 0;
  let sawFinal = false;
  let count = 0;
  while (at < body.length) {
    if (sawFinal) throw new Error(DATA_AFTER_FINAL);
    const take = Math.min(BLOB_CHUNK_BYTES + BLOB_CHUNK_OVERHEAD, body.length - at);
    if (take < BLOB_CHUNK_OVERHEAD) throw new Error(CHUNK_TRUNCATED);
    let opened: { message: Uint8Array; tag: number } | false;
    try {
      opened = sodium.crypto_secretstream_xchacha20poly1305_pull(state, body.subarray(at, at + take), ad) as typeof opened;
    } catch {
      opened = false;
    }
    if (!opened) throw new Error(CHUNK_FAILED);
    pieces.push(opened.message);
    plainLength += opened.message.length;
    sawFinal = opened.tag === sodium.crypto_secretstream_xchacha20poly1305_TAG_FINAL;
    at += take;
    count++;
    if (count % CHUNKS_PER_YIELD === 0 && at < body.length) await yieldToEventLoop();
  }
  if (!sawFinal) throw new Error(NO_FINAL_CHUNK);
  const out = new Uint8Array(plainLength);
  let pos = 0;
  for (const p of pieces) {
    out.set(p, pos);
    pos += p.length;
  }
  return out;
}

/** Chunked when the magic is there and it opens; otherwise the legacy box, whose error surfaces. */
export async function decryptBlobAuto(key: Uint8Array, blob: Uint8Array, fileId: string): Promise<Uint8Array> {
  if (isChunkedBlob(blob)) {
    try {
      return await decryptBlobChunked(key, blob, fileId);
    } catch {
      // fall through: a legacy box may begin with the same four bytes by chance
    }
  }
  await sodiumReady();
  return decryptBlob(key, blob, utf8.encode(fileId));
}
