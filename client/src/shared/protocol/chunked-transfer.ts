// Splitting one sealed frame into relay messages, and reassembling incoming
// CHUNK runs with bounded memory.
import { E2EE_CHUNK_PAYLOAD_BYTES, MAX_E2EE_TRANSFER_BUFFER_BYTES } from './relay-limits.ts';
import { encodeE2eeChunk, encodeE2eeSubmit, type E2eeChunk } from './relay-messages.ts';

export function chunkCountFor(byteLength: number): number {
  return Math.max(1, Math.ceil(byteLength / E2EE_CHUNK_PAYLOAD_BYTES));
}

export function encodeE2eeChunks(
  wireId: string, xferId: number, kind: number, seq: number, ciphertext: Uint8Array,
): Uint8Array[] {
  const total = chunkCountFor(ciphertext.length);
  const messages: Uint8Array[] = [];
  for (let i = 0; i < total; i++) {
    const piece = ciphertext.subarray(i * E2EE_CHUNK_PAYLOAD_BYTES, Math.min((i + 1) * E2EE_CHUNK_PAYLOAD_BYTES, ciphertext.length));
    messages.push(encodeE2eeChunk(wireId, xferId, kind, seq, i, total, piece));
  }
  return messages;
}

/** One SUBMIT when the frame fits one message, else a CHUNK run with seq 0. */
export function e2eeSubmitMessages(wireId: string, kind: number, ciphertext: Uint8Array, xferId: number): Uint8Array[] {
  if (ciphertext.length <= E2EE_CHUNK_PAYLOAD_BYTES) return [encodeE2eeSubmit(wireId, kind, ciphertext)];
  return encodeE2eeChunks(wireId, xferId, kind, 0, ciphertext);
}

export const LOST_MALFORMED = 'malformed chunk indices';
export const LOST_NO_TRANSFER = 'no in-flight transfer for this chunk';
export const LOST_DISAGREES = 'chunk disagrees with its transfer';
export const LOST_TOO_LARGE = 'frame exceeds the size ceiling';

export type ChunkLostReason = typeof LOST_MALFORMED | typeof LOST_NO_TRANSFER | typeof LOST_DISAGREES | typeof LOST_TOO_LARGE;

export type ChunkAcceptResult =
  | { status: 'complete'; fileId: string; kind: number; seq: number; ciphertext: Uint8Array }
  | { status: 'incomplete' }
  | { status: 'lost'; fileId: string; reason: ChunkLostReason; fatal: boolean };

interface Transfer {
  fileId: string;
  kind: number;
  seq: number;
  total: number;
  /** By index; a map, since total comes off the wire and may be absurd. */
  slices: Map<number, Uint8Array>;
  have: number;
  bytes: number;
}

export class ChunkAssembler {
  readonly maxFrameBytes: number;
  readonly maxBufferBytes: number;
  /** Insertion-ordered: eviction drops the oldest first. */
  private pending = new Map<string, Transfer>();
  bufferedBytes = 0;

  constructor(maxFrameBytes: number, maxBufferBytes: number = MAX_E2EE_TRANSFER_BUFFER_BYTES) {
    this.maxFrameBytes = maxFrameBytes;
    this.maxBufferBytes = maxBufferBytes;
  }

  get inFlight(): number {
    return this.pending.size;
  }

  accept(chunk: E2eeChunk, scope = ''): ChunkAcceptResult {
    const { fileId, xferId, kind, seq, index, total, payload } = chunk;
    if (total < 1 || index >= total) return { status: 'lost', fileId, reason: LOST_MALFORMED, fatal: true };
    const key = `${scope} ${xferId}`;
    let transfer = this.pending.get(key);
    if (!transfer) {
      if (index !== 0) return { status: 'lost', fileId, reason: LOST_NO_TRANSFER, fatal: false };
      if (total === 1) return { status: 'complete', fileId, kind, seq, ciphertext: payload };
      transfer = { fileId, kind, seq, total, slices: new Map(), have: 0, bytes: 0 };
      this.pending.set(key, transfer);
    }
    if (transfer.fileId !== fileId || transfer.kind !== kind || transfer.total !== total) {
      this.drop(key);
      return { status: 'lost', fileId, reason: LOST_DISAGREES, fatal: false };
    }
    if (transfer.slices.has(index)) return { status: 'incomplete' };
    if (transfer.bytes + payload.length > this.maxFrameBytes) {
      this.drop(key);
      return { status: 'lost', fileId, reason: LOST_TOO_LARGE, fatal: true };
    }
    transfer.slices.set(index, payload);
    transfer.have += 1;
    transfer.bytes += payload.length;
    this.bufferedBytes += payload.length;
    this.evictIfOverBudget(key);
    if (transfer.have < transfer.total) return { status: 'incomplete' };
    const ciphertext = new Uint8Array(transfer.bytes);
    let at = 0;
    for (let i = 0; i < transfer.total; i++) {
      const slice = transfer.slices.get(i)!;
      ciphertext.set(slice, at);
      at += slice.length;
    }
    this.drop(key);
    return { status: 'complete', fileId: transfer.fileId, kind: transfer.kind, seq: transfer.seq, ciphertext };
  }

  clear(): void {
    this.pending.clear();
    this.bufferedBytes = 0;
  }

  dropScope(scope: string): void {
    const prefix = `${scope} `;
    for (const key of [...this.pending.keys()]) if (key.startsWith(prefix)) this.drop(key);
  }

  drop(key: string): void {
    const transfer = this.pending.get(key);
    if (!transfer) return;
    this.pending.delete(key);
    this.bufferedBytes -= transfer.bytes;
  }

  evictIfOverBudget(keepKey: string): void {
    for (const key of [...this.pending.keys()]) {
      if (this.bufferedBytes <= this.maxBufferBytes) return;
      if (key !== keepKey) this.drop(key);
    }
  }
}
