// Append-only frame storage per workspace and wire id, numbered from 1.
import { HISTORY_RETENTION_DAYS } from './limits.ts';

export interface StoredFrame {
  seq: number;
  kind: number;
  ciphertext: Uint8Array;
  at: string;
}

interface Stream {
  frames: StoredFrame[];
  /** Update bytes stored since the last snapshot. */
  deltaBytes: number;
  snapshotRequested: boolean;
}

export interface StreamRecord {
  workspaceId: string;
  wire: string;
  frames: StoredFrame[];
}

export class FrameStore {
  private streams = new Map<string, Stream>();
  now: () => Date = () => new Date();
  /** Grows with every change, so a saver can tell when there is something to write. */
  version = 0;

  private key(workspaceId: string, wire: string): string {
    return `${workspaceId}\n${wire}`;
  }

  stream(workspaceId: string, wire: string): Stream {
    const key = this.key(workspaceId, wire);
    let stream = this.streams.get(key);
    if (!stream) {
      stream = { frames: [], deltaBytes: 0, snapshotRequested: false };
      this.streams.set(key, stream);
    }
    return stream;
  }

  append(workspaceId: string, wire: string, kind: number, ciphertext: Uint8Array): StoredFrame {
    const stream = this.stream(workspaceId, wire);
    const seq = (stream.frames.at(-1)?.seq ?? 0) + 1;
    const frame = { seq, kind, ciphertext: new Uint8Array(ciphertext), at: this.now().toISOString() };
    stream.frames.push(frame);
    this.version++;
    return frame;
  }

  head(workspaceId: string, wire: string): number {
    return this.streams.get(this.key(workspaceId, wire))?.frames.at(-1)?.seq ?? 0;
  }

  since(workspaceId: string, wire: string, sinceSeq: number): StoredFrame[] {
    const frames = this.streams.get(this.key(workspaceId, wire))?.frames ?? [];
    return frames.filter((f) => f.seq > sinceSeq);
  }

  /** Frames within the retention window, from fromSeq on, at most limit of them. */
  history(workspaceId: string, wire: string, fromSeq = 0, limit = Infinity): StoredFrame[] {
    const cutoff = this.now().getTime() - HISTORY_RETENTION_DAYS * 86_400_000;
    const frames = this.streams.get(this.key(workspaceId, wire))?.frames ?? [];
    return frames.filter((f) => f.seq >= fromSeq && Date.parse(f.at) >= cutoff).slice(0, limit);
  }

  delete(workspaceId: string, wire: string): boolean {
    const had = this.streams.delete(this.key(workspaceId, wire));
    if (had) this.version++;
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
  }
}
