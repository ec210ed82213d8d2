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

/**
 * What an open run costs the buffer budget at the least: bookkeeping is not
 * free, so runs without payload still count and are evicted like others.
 */
export const MIN_RUN_COST_BYTES = 1024;

const runCost = (bytes: number) => Math.max(bytes, MIN_RUN_COST_BYTES);

export class ChunkAssembler {
  readonly maxFrameBytes: number;
  readonly maxBufferBytes: number;
  private pending = new Map<string, Transfer>();
  /**
   * Eviction order, oldest first, from `orderHead` on. A Map's own iteration
   * walks over the holes its deletions leave, which made eviction cost grow
   * with every run ever dropped; entries of runs that are gone are skipped
   * here and swept once they outnumber the live ones.
   */
  private order: { key: string; transfer: Transfer }[] = [];
  private orderHead = 0;
  /** Payload bytes held. */
  bufferedBytes = 0;
  /** What the held runs cost the budget: payload, but at least MIN_RUN_COST_BYTES each. */
  private heldCost = 0;
  private openRunsByWire = new Map<string, number>();

  constructor(maxFrameBytes: number, maxBufferBytes: number = MAX_E2EE_TRANSFER_BUFFER_BYTES) {
    this.maxFrameBytes = maxFrameBytes;
    this.maxBufferBytes = maxBufferBytes;
  }

  get inFlight(): number {
    return this.pending.size;
  }

  accept(chunk: E2eeChunk, scope = ''): ChunkAcceptResult {
    const { fileId, xferId, kind, seq, index, total, payload } = chunk;
    if (!Number.isSafeInteger(index) || !Number.isSafeInteger(total) || total < 1 || index < 0 || index >= total) {
      return { status: 'lost', fileId, reason: LOST_MALFORMED, fatal: true };
    }
    const key = `${scope} ${xferId}`;
    let transfer = this.pending.get(key);
    if (!transfer) {
      if (index !== 0) return { status: 'lost', fileId, reason: LOST_NO_TRANSFER, fatal: false };
      if (total === 1) return { status: 'complete', fileId, kind, seq, ciphertext: payload };
      transfer = { fileId, kind, seq, total, slices: new Map(), have: 0, bytes: 0 };
      this.pending.set(key, transfer);
      this.remember(key, transfer);
      this.heldCost += runCost(0);
      this.openRunsByWire.set(fileId, (this.openRunsByWire.get(fileId) ?? 0) + 1);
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
    this.heldCost += runCost(transfer.bytes + payload.length) - runCost(transfer.bytes);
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

  /** True while a run of this wire id is open: a frame that has not arrived whole. */
  holdsRunFor(fileId: string): boolean {
    return this.openRunsByWire.has(fileId);
  }

  clear(): void {
    this.pending.clear();
    this.order = [];
    this.orderHead = 0;
    this.bufferedBytes = 0;
    this.heldCost = 0;
    this.openRunsByWire.clear();
  }

  dropScope(scope: string): void {
    const prefix = `${scope} `;
    for (const key of this.pending.keys()) if (key.startsWith(prefix)) this.drop(key);
  }

  drop(key: string): void {
    const transfer = this.pending.get(key);
    if (!transfer) return;
    this.pending.delete(key);
    this.bufferedBytes -= transfer.bytes;
    this.heldCost -= runCost(transfer.bytes);
    const open = this.openRunsByWire.get(transfer.fileId)! - 1;
    if (open === 0) this.openRunsByWire.delete(transfer.fileId);
    else this.openRunsByWire.set(transfer.fileId, open);
  }

  /** Oldest first, never keepKey; every step retires one entry, so accept stays constant-time on average. */
  evictIfOverBudget(keepKey: string): void {
    let kept: { key: string; transfer: Transfer } | null = null;
    while (this.heldCost > this.maxBufferBytes && this.orderHead < this.order.length) {
      const oldest = this.order[this.orderHead++];
      if (this.pending.get(oldest.key) !== oldest.transfer) continue;
      if (oldest.key === keepKey) kept = oldest;
      else this.drop(oldest.key);
    }
    if (kept) this.order[--this.orderHead] = kept;
  }

  private remember(key: string, transfer: Transfer): void {
    this.order.push({ key, transfer });
    const queued = this.order.length - this.orderHead;
    if (queued > 2 * this.pending.size + 64) {
      this.order = this.order.slice(this.orderHead).filter((e) => this.pending.get(e.key) === e.transfer);
      this.orderHead = 0;
    }
  }
}
