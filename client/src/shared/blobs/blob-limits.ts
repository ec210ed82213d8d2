// Sizes of the encrypted blob format.

/** Largest plaintext blob (100 MiB). */
export const MAX_FILE_BYTES = 104_857_600;
/** Plaintext bytes per secret-stream chunk. */
export const BLOB_CHUNK_BYTES = 1_048_576;
/** Bytes the secret stream adds to each chunk: a tag byte and a 16-byte MAC. */
export const BLOB_CHUNK_OVERHEAD = 17;
/** Magic (4) plus stream header (24). */
export const BLOB_STREAM_PREFIX = 28;
/** The largest ciphertext a valid blob can have; downloads stop reading beyond it. */
export const MAX_BLOB_CIPHER_BYTES =
  BLOB_STREAM_PREFIX + MAX_FILE_BYTES + BLOB_CHUNK_OVERHEAD * Math.ceil(MAX_FILE_BYTES / BLOB_CHUNK_BYTES);

export function blobChunkCount(plainLength: number): number {
  return Math.max(1, Math.ceil(plainLength / BLOB_CHUNK_BYTES));
}

/** 28 + L + 17 × chunks. */
export function chunkedBlobSize(plainLength: number): number {
  return BLOB_STREAM_PREFIX + plainLength + BLOB_CHUNK_OVERHEAD * blobChunkCount(plainLength);
}
