// One entry per frame sent on a wire: the frame's id, and the state vector
// the relay will have stored once that frame is acknowledged (with the count
// of local edits made by then), or none when the frame alone does not
// complete such a state.
export interface AckEntry {
  stateVector: Uint8Array | null;
  localEdits: number;
  /** Tells this frame apart from any other the relay may store at its seq. */
  frameId: string;
}

export class AckQueue {
  private entries: AckEntry[] = [];
  /**
   * Set by a refusal. Frames sent after a refused one already carry the
   * refused edit's successors, so their ACK must not skip past it; only a new
   * catch-up (or the resend that replaces one) lifts this.
   */
  frozen = false;

  get length(): number {
    return this.entries.length;
  }

  push(entry: AckEntry): void {
    this.entries.push(this.frozen ? { ...entry, stateVector: null } : entry);
  }

  /** The head's entry on an ACK, null for an empty queue. */
  take(): AckEntry | null {
    return this.entries.shift() ?? null;
  }

  /** A NACK: the head is gone and no pending entry may move the synced state. */
  refuse(): void {
    this.entries.shift();
    this.entries = this.entries.map((entry) => ({ ...entry, stateVector: null }));
    this.frozen = true;
  }

  reset(): void {
    this.entries = [];
    this.frozen = false;
  }
}
