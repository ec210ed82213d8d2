// Files whose relay stream stays subscribed while their document is closed.
// A reader that must hear of every remote change (the disk mirror) would
// otherwise keep every document, and its database, open for the whole run;
// instead a closed file is parked here with the point its local copy reached,
// and the run opens it again when a frame for it arrives.

export interface ParkedWire {
  path: string;
  /** Every frame up to this one is in the local copy: the SUB's sinceSeq. */
  seq: number;
  maxSeq: number;
  /** A frame of this wire was lost on the current socket: its SYNCED must not move seq. */
  failedOnSocket: boolean;
  /** Its copy holds local edits the relay has not acknowledged: a catch-up opens it to send them. */
  unacked: boolean;
}

export class FollowedWires {
  /** Paths someone follows, with how many follow each. */
  private followers = new Map<string, number>();
  private parked = new Map<string, ParkedWire>();
  private parkedByPath = new Map<string, string>();

  follow(path: string): void {
    this.followers.set(path, (this.followers.get(path) ?? 0) + 1);
  }

  /** One follower lets go; answers the wire id of a parked stream to unsubscribe when it was the last. */
  unfollow(path: string): string | null {
    const count = (this.followers.get(path) ?? 0) - 1;
    if (count > 0) {
      this.followers.set(path, count);
      return null;
    }
    this.followers.delete(path);
    const wireId = this.parkedByPath.get(path);
    if (wireId === undefined) return null;
    this.drop(wireId);
    return wireId;
  }

  isFollowed(path: string): boolean {
    return this.followers.has(path);
  }

  /** Parks a closed file's stream; answers the wire id it displaced at the same path, if any. */
  park(wireId: string, wire: ParkedWire): string | null {
    const previous = this.parkedByPath.get(wire.path);
    if (previous !== undefined && previous !== wireId) this.parked.delete(previous);
    this.parked.set(wireId, wire);
    this.parkedByPath.set(wire.path, wireId);
    return previous !== undefined && previous !== wireId ? previous : null;
  }

  get(wireId: string): ParkedWire | undefined {
    return this.parked.get(wireId);
  }

  /** Removes a parked stream (its file is being opened again, or the stream is given up). */
  drop(wireId: string): ParkedWire | undefined {
    const wire = this.parked.get(wireId);
    if (!wire) return undefined;
    this.parked.delete(wireId);
    if (this.parkedByPath.get(wire.path) === wireId) this.parkedByPath.delete(wire.path);
    return wire;
  }

  entries(): IterableIterator<[string, ParkedWire]> {
    return this.parked.entries();
  }

  get parkedCount(): number {
    return this.parked.size;
  }

  clear(): void {
    this.followers.clear();
    this.parked.clear();
    this.parkedByPath.clear();
  }
}
