// One entry per frame sent on a wire: the state vector the relay will have
// stored once that frame is acknowledged, or an empty marker.
export class AckQueue {
  private entries: (Uint8Array | null)[] = [];
  /**
   * Set by a refusal. Frames sent after a refused one already carry the
   * refused edit's successors, so their ACK must not skip past it; only a new
   * catch-up (or the resend that replaces one) lifts this.
   */
  frozen = false;

  get length(): number {
    return this.entries.length;
  }

  push(stateVector: Uint8Array | null): void {
    this.entries.push(this.frozen ? null : stateVector);
  }

  /** The head's state vector on an ACK, null for an empty marker or an empty queue. */
  take(): Uint8Array | null {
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
