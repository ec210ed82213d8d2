// One entry per frame sent on a wire: the state vector the relay will have
// stored once that frame is acknowledged (with the count of local edits made
// by then), or an empty marker.
export interface AckEntry {
  stateVector: Uint8Array;
  localEdits: number;
}

export class AckQueue {
  private entries: (AckEntry | null)[] = [];
  /**
   * Set by a refusal. Frames sent after a refused one already carry the
   * refused edit's successors, so their ACK must not skip past it; only a new
   * catch-up (or the resend that replaces one) lifts this.
   */
  frozen = false;

  get length(): number {
    return this.entries.length;
  }

  push(entry: AckEntry | null): void {
    this.entries.push(this.frozen ? null : entry);
  }

  /** The head's entry on an ACK, null for an empty marker or an empty queue. */
  take(): AckEntry | null {
    return this.entries.shift() ?? null;
  }

  /** A NACK: the head is gone and no pending entry may move the synced state. */
  refuse(): void {
    this.entries.shift();
    this.entries = this.entries.map(() => null);
    this.frozen = true;
  }

  reset(): void {
    this.entries = [];
    this.frozen = false;
  }
}
