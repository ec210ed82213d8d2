import { beforeAll, describe, expect, it } from 'vitest';
import { initCrypto } from '../crypto/sodium.ts';
import { encryptBlob, randomKey } from '../crypto/primitives.ts';
import {
  CHUNK_FAILED, CHUNK_TRUNCATED, DATA_AFTER_FINAL, NO_FINAL_CHUNK, NOT_CHUNKED,
  decryptBlobAuto, decryptBlobChunked, encryptBlobChunked, isChunkedBlob,
} from './blob-format.ts';
import { BLOB_CHUNK_BYTES, MAX_BLOB_CIPHER_BYTES, chunkedBlobSize } from './blob-limits.ts';

const MiB = BLOB_CHUNK_BYTES;
let key: Uint8Array;
const FILE = '0b6c2f1e-0000-4000-8000-000000000001';

beforeAll(async () => {
  await initCrypto();
  key = randomKey();
});

const pattern = (n: number) => new Uint8Array(n).map((_, i) => (i * 31 + 7) & 0xff);
const same = (a: Uint8Array, b: Uint8Array) => Buffer.from(a).equals(Buffer.from(b));

describe('QVB1 sizes', () => {
  it.each([
    ['empty', 0, 45],
    ['1 MiB', MiB, 1_048_621],
    ['1 MiB + 1', MiB + 1, 28 + MiB + 1 + 34],
    ['4 MiB + 1', 4 * MiB + 1, 28 + 4 * MiB + 1 + 5 * 17],
  ])('%s encrypts to %i bytes and decrypts back', async (_, len, size) => {
    const plain = pattern(len);
    const blob = await encryptBlobChunked(key, plain, FILE);
    expect(blob.length).toBe(size);
    expect(chunkedBlobSize(len)).toBe(size);
    expect([...blob.subarray(0, 4)]).toEqual([0x51, 0x56, 0x42, 0x31]);
    expect(isChunkedBlob(blob)).toBe(true);
    expect(same(await decryptBlobChunked(key, blob, FILE), plain)).toBe(true);
  });

  it('caps a valid blob at 100 MiB of plaintext plus the format overhead', () => {
    expect(MAX_BLOB_CIPHER_BYTES).toBe(28 + 104_857_600 + 17 * 100);
    expect(MAX_BLOB_CIPHER_BYTES).toBe(chunkedBlobSize(104_857_600));
  });
});

describe('QVB1 tampering', () => {
  let twoChunks: Uint8Array;
  beforeAll(async () => {
    twoChunks = await encryptBlobChunked(key, pattern(MiB + 100), FILE);
  });
  const firstEnd = 28 + MiB + 17;

  it.each([
    ['no magic', () => twoChunks.slice(4), NOT_CHUNKED],
    ['whole last chunk removed', () => twoChunks.slice(0, firstEnd), NO_FINAL_CHUNK],
    ['empty body', () => twoChunks.slice(0, 28), NO_FINAL_CHUNK],
    ['last piece of 1 byte', () => twoChunks.slice(0, firstEnd + 1), CHUNK_TRUNCATED],
    ['last piece of 16 bytes', () => twoChunks.slice(0, firstEnd + 16), CHUNK_TRUNCATED],
    ['last piece of 17 bytes', () => twoChunks.slice(0, firstEnd + 17), CHUNK_FAILED],
    ['a flipped byte', () => { const b = twoChunks.slice(); b[40] ^= 1; return b; }, CHUNK_FAILED],
  ])('%s: "%s"', async (_, make, text) => {
    await expect(decryptBlobChunked(key, make(), FILE)).rejects.toThrow(text);
  });

  it('names bytes after a full final chunk, and fails a short final chunk that grew', async () => {
    const full = await encryptBlobChunked(key, pattern(MiB), FILE);
    const grown = new Uint8Array(full.length + 3);
    grown.set(full);
    await expect(decryptBlobChunked(key, grown, FILE)).rejects.toThrow(DATA_AFTER_FINAL);
    const shortGrown = new Uint8Array(twoChunks.length + 3);
    shortGrown.set(twoChunks);
    await expect(decryptBlobChunked(key, shortGrown, FILE)).rejects.toThrow(CHUNK_FAILED);
  });

  it('refuses another file id and another key', async () => {
    await expect(decryptBlobChunked(key, twoChunks, 'other-file')).rejects.toThrow(CHUNK_FAILED);
    await expect(decryptBlobChunked(randomKey(), twoChunks, FILE)).rejects.toThrow(CHUNK_FAILED);
  });
});

describe('decryptBlobAuto', () => {
  it('opens a legacy single box and a chunked blob alike', async () => {
    const plain = pattern(1000);
    const legacy = encryptBlob(key, plain, new TextEncoder().encode(FILE));
    expect(isChunkedBlob(legacy) && legacy[0] === 0x51).toBe(false);
    expect(same(await decryptBlobAuto(key, legacy, FILE), plain)).toBe(true);
    expect(same(await decryptBlobAuto(key, await encryptBlobChunked(key, plain, FILE), FILE), plain)).toBe(true);
  });

  it('surfaces the legacy error when neither form opens', async () => {
    const blob = await encryptBlobChunked(key, pattern(10), FILE);
    await expect(decryptBlobAuto(key, blob, 'wrong')).rejects.toThrow();
    await expect(decryptBlobAuto(key, blob, 'wrong')).rejects.not.toThrow(CHUNK_FAILED);
  });
});
