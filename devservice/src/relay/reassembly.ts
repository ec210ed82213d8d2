// Reassembly of the CHUNK runs one connection sends, far enough to see a
// frame's size. Every broken run is answered once: later pieces of a run that
// already failed are swallowed, so each submission gets exactly one answer.
// Both sets a client can grow are bounded: open runs by the transfer budget
// (a run without payload still counts), failed runs by a count.
import { MAX_STORED_FRAME_BYTES, TRANSFER_BUFFER_BYTES } from './limits.ts';

export type RunResult =
  | { kind: 'complete'; frameKind: number; ciphertext: Uint8Array }
  | { kind: 'pending' }
  | { kind: 'too-large' }
  | { kind: 'broken' }
  | { kind: 'ignored' };

interface Run {
  wire: string;
  frameKind: number;
  total: number;
  /** By index; a map, since total comes from the client and may be absurd. */
  pieces: Map<number, Uint8Array>;
  have: number;
  bytes: number;
}

export interface Piece {
  wire: string; xferId: number; kind: number; index: number; total: number; payload: Uint8Array;
}

/** What an open run costs the budget at the least. */
export const MIN_RUN_COST_BYTES = 1024;
/** Failed transfer ids remembered to swallow their later pieces. */
export const MAX_REMEMBERED_FAILURES = 4096;

const runCost = (bytes: number) => Math.max(bytes, MIN_RUN_COST_BYTES);

/**
 * Insertion order with constant-time removal of the oldest: a Map's own
 * iteration walks over the holes its deletions leave. Entries whose value
 * changed or went away are skipped, and swept once they outnumber the live ones.
 */
class AgeOrder<K, V> {
  private entries: { key: K; value: V }[] = [];
  private head = 0;

  push(key: K, value: V, live: number): void {
    this.entries.push({ key, value });
    if (this.entries.length - this.head > 2 * live + 64) {
      this.entries = this.entries.slice(this.head);
      this.head = 0;
    }
  }

  /** The oldest entry still current by `isCurrent`, taken out of the order. */
  shift(isCurrent: (key: K, value: V) => boolean): { key: K; value: V } | null {
    while (this.head < this.entries.length) {
      const entry = this.entries[this.head++];
      if (isCurrent(entry.key, entry.value)) return entry;
    }
    return null;
  }

  /** Puts back the entry `shift` just gave out. */
  unshift(entry: { key: K; value: V }): void {
    this.entries[--this.head] = entry;
  }

  clear(): void {
    this.entries = [];
    this.head = 0;
  }
}

export class RunReassembly {
  private runs = new Map<number, Run>();
  private runOrder = new AgeOrder<number, Run>();
  private failed = new Set<number>();
  private failedOrder = new AgeOrder<number, true>();
  private heldCost = 0;
  private maxFrame: number;
  private maxBuffer: number;

  constructor(maxFrame = MAX_STORED_FRAME_BYTES, maxBuffer = TRANSFER_BUFFER_BYTES) {
    this.maxFrame = maxFrame;
    this.maxBuffer = maxBuffer;
  }

  get openRuns(): number {
    return this.runs.size;
  }

  get failedRuns(): number {
    return this.failed.size;
  }

  private fail(xferId: number, result: RunResult): RunResult {
    this.remove(xferId);
    if (!this.failed.has(xferId)) {
      this.failed.add(xferId);
      this.failedOrder.push(xferId, true, this.failed.size);
      if (this.failed.size > MAX_REMEMBERED_FAILURES) {
        const oldest = this.failedOrder.shift((id) => this.failed.has(id));
        if (oldest) this.failed.delete(oldest.key);
      }
    }
    return result;
  }

  private remove(xferId: number): void {
    const run = this.runs.get(xferId);
    if (!run) return;
    this.heldCost -= runCost(run.bytes);
    this.runs.delete(xferId);
  }

  add(piece: Piece): RunResult {
    const { xferId, index, total, payload } = piece;
    // A fresh index 0 is a new attempt (a resend reuses its xferId).
    if (index === 0) {
      this.failed.delete(xferId);
      this.remove(xferId);
    } else if (this.failed.has(xferId)) {
      return { kind: 'ignored' };
    }
    if (!Number.isSafeInteger(index) || !Number.isSafeInteger(total) || total < 1 || index < 0 || index >= total) {
      return this.fail(xferId, { kind: 'broken' });
    }
    let run = this.runs.get(xferId);
    if (!run) {
      if (index !== 0) return this.fail(xferId, { kind: 'broken' });
      run = { wire: piece.wire, frameKind: piece.kind, total, pieces: new Map(), have: 0, bytes: 0 };
      this.runs.set(xferId, run);
      this.runOrder.push(xferId, run, this.runs.size);
      this.heldCost += runCost(0);
    }
    if (run.wire !== piece.wire || run.frameKind !== piece.kind || run.total !== total) {
      return this.fail(xferId, { kind: 'broken' });
    }
    if (run.pieces.has(index)) return { kind: 'pending' };
    if (run.bytes + payload.length > this.maxFrame) return this.fail(xferId, { kind: 'too-large' });
    run.pieces.set(index, payload);
    run.have++;
    this.heldCost += runCost(run.bytes + payload.length) - runCost(run.bytes);
    run.bytes += payload.length;
    this.evictOthers(xferId);
    if (run.have < run.total) return { kind: 'pending' };
    const ciphertext = new Uint8Array(run.bytes);
    let at = 0;
    for (let i = 0; i < run.total; i++) {
      const p = run.pieces.get(i)!;
      ciphertext.set(p, at);
      at += p.length;
    }
    this.remove(xferId);
    return { kind: 'complete', frameKind: run.frameKind, ciphertext };
  }

  /** Oldest first while over budget; the run being appended to stays. */
  private evictOthers(keep: number): void {
    let kept: { key: number; value: Run } | null = null;
    while (this.heldCost > this.maxBuffer) {
      const oldest = this.runOrder.shift((id, run) => this.runs.get(id) === run);
      if (!oldest) break;
      if (oldest.key === keep) kept = oldest;
      else this.remove(oldest.key);
    }
    if (kept) this.runOrder.unshift(kept);
  }

  clear(): void {
    this.runs.clear();
    this.runOrder.clear();
    this.failed.clear();
    this.failedOrder.clear();
    this.heldCost = 0;
  }
}
