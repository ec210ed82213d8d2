// Reassembly of the CHUNK runs one connection sends, far enough to see a
// frame's size. Every broken run is answered once: later pieces of a run that
// already failed are swallowed, so each submission gets exactly one answer.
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

export class RunReassembly {
  private runs = new Map<number, Run>();
  private failed = new Set<number>();
  private buffered = 0;
  private maxFrame: number;
  private maxBuffer: number;

  constructor(maxFrame = MAX_STORED_FRAME_BYTES, maxBuffer = TRANSFER_BUFFER_BYTES) {
    this.maxFrame = maxFrame;
    this.maxBuffer = maxBuffer;
  }

  private fail(xferId: number, result: RunResult): RunResult {
    this.remove(xferId);
    this.failed.add(xferId);
    return result;
  }

  private remove(xferId: number): void {
    const run = this.runs.get(xferId);
    if (run) this.buffered -= run.bytes;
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
    if (total < 1 || index >= total) return this.fail(xferId, { kind: 'broken' });
    let run = this.runs.get(xferId);
    if (!run) {
      if (index !== 0) return this.fail(xferId, { kind: 'broken' });
      run = { wire: piece.wire, frameKind: piece.kind, total, pieces: new Map(), have: 0, bytes: 0 };
      this.runs.set(xferId, run);
    }
    if (run.wire !== piece.wire || run.frameKind !== piece.kind || run.total !== total) {
      return this.fail(xferId, { kind: 'broken' });
    }
    if (run.pieces.has(index)) return { kind: 'pending' };
    if (run.bytes + payload.length > this.maxFrame) return this.fail(xferId, { kind: 'too-large' });
    run.pieces.set(index, payload);
    run.have++;
    run.bytes += payload.length;
    this.buffered += payload.length;
    for (const [other] of this.runs) {
      if (this.buffered <= this.maxBuffer) break;
      if (other !== xferId) {
        this.remove(other);
      }
    }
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

  clear(): void {
    this.runs.clear();
    this.failed.clear();
    this.buffered = 0;
  }
}
