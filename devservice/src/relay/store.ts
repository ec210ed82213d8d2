// Append-only frame storage per workspace and wire id, numbered from 1. With
// a journal, a frame counts as stored (replayed, reported as the head) only
// once the journal has it on disk.
import { HISTORY_RETENTION_DAYS } from './limits.ts';
import type { Journal } from './journal.ts';

export interface StoredFrame {
  seq: number;
  kind: number;
  ciphertext: Uint8Array;
  at: string;
}

interface Stream {
  frames: StoredFrame[];
  /** Frames up to this seq are on disk (all of them without a journal). */
  durable: number;
  /** Update bytes stored since the last snapshot. */
  deltaBytes: number;
  snapshotRequested: boolean;
}

export interface StreamRecord {
  workspaceId: string;
  wire: string;
  frames: StoredFrame[];
}

/** One line of the journal: a frame appended, or a stream deleted. */
export type JournalRecord =
  | { workspaceId: string; wire: string; seq: number; kind: number; at: string; ciphertext: string }
  | { workspaceId: string; wire: string; deleted: true };

export class FrameStore {
  private streams = new Map<string, Stream>();
  now: () => Date = () => new Date();
  /** Grows with every change, so a saver can tell when there is something to write. */
  version = 0;
  journal: Journal | null = null;

  private key(workspaceId: string, wire: string): string {
    return `${workspaceId}\n${wire}`;
  }

  stream(workspaceId: string, wire: string): Stream {
    const key = this.key(workspaceId, wire);
    let stream = this.streams.get(key);
    if (!stream) {
      stream = { frames: [], durable: 0, deltaBytes: 0, snapshotRequested: false };
      this.streams.set(key, stream);
    }
    return stream;
  }

  existing(workspaceId: string, wire: string): Stream | undefined {
    return this.streams.get(this.key(workspaceId, wire));
  }

  /** Takes a frame; `onStored` runs once it is on disk (at once without a journal). */
  append(workspaceId: string, wire: string, kind: number, ciphertext: Uint8Array, onStored?: (frame: StoredFrame) => void): StoredFrame {
    const stream = this.stream(workspaceId, wire);
    const seq = (stream.frames.at(-1)?.seq ?? 0) + 1;
    const frame = { seq, kind, ciphertext: new Uint8Array(ciphertext), at: this.now().toISOString() };
    stream.frames.push(frame);
    this.version++;
    const stored = () => {
      stream.durable = Math.max(stream.durable, seq);
      onStored?.(frame);
    };
    if (!this.journal) stored();
    else this.journal.write(frameRecord(workspaceId, wire, frame), stored);
    return frame;
  }

  head(workspaceId: string, wire: string): number {
    return this.streams.get(this.key(workspaceId, wire))?.durable ?? 0;
  }

  since(workspaceId: string, wire: string, sinceSeq: number): StoredFrame[] {
    const stream = this.streams.get(this.key(workspaceId, wire));
    if (!stream) return [];
    return stream.frames.filter((f) => f.seq > sinceSeq && f.seq <= stream.durable);
  }

  /** Frames within the retention window, from fromSeq on, at most limit of them. */
  history(workspaceId: string, wire: string, fromSeq = 0, limit = Infinity): StoredFrame[] {
    const cutoff = this.now().getTime() - HISTORY_RETENTION_DAYS * 86_400_000;
    const frames = this.streams.get(this.key(workspaceId, wire))?.frames ?? [];
    return frames.filter((f) => f.seq >= fromSeq && Date.parse(f.at) >= cutoff).slice(0, limit);
  }

  delete(workspaceId: string, wire: string): boolean {
    const had = this.streams.delete(this.key(workspaceId, wire));
    if (had) {
      this.version++;
      this.journal?.write({ workspaceId, wire, deleted: true } satisfies JournalRecord);
    }
    return had;
  }

  records(): StreamRecord[] {
    return [...this.streams].map(([key, stream]) => {
      const cut = key.indexOf('\n');
      return { workspaceId: key.slice(0, cut), wire: key.slice(cut + 1), frames: stream.frames };
    });
  }

  restore(record: StreamRecord): void {
    const stream = this.stream(record.workspaceId, record.wire);
    stream.frames = [...record.frames].sort((a, b) => a.seq - b.seq);
    stream.durable = stream.frames.at(-1)?.seq ?? 0;
  }

  /** Replays one journal line over what a snapshot restored; lines it already holds change nothing. */
  replay(record: JournalRecord): void {
    if ('deleted' in record) {
      this.streams.delete(this.key(record.workspaceId, record.wire));
      return;
    }
    const stream = this.stream(record.workspaceId, record.wire);
    if (record.seq !== (stream.frames.at(-1)?.seq ?? 0) + 1) return;
    stream.frames.push({ seq: record.seq, kind: record.kind, at: record.at, ciphertext: new Uint8Array(Buffer.from(record.ciphertext, 'base64')) });
    stream.durable = record.seq;
  }
}

function frameRecord(workspaceId: string, wire: string, frame: StoredFrame): JournalRecord {
  return { workspaceId, wire, seq: frame.seq, kind: frame.kind, at: frame.at, ciphertext: Buffer.from(frame.ciphertext).toString('base64') };
}
