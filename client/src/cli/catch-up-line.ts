// When a hub's catch-ups time out. A catch-up's time measures how long the
// relay has been silent about its file. The relay answers subscriptions in the
// order they were sent, so with many files read at once a file's frames can
// come long after its SUB: the time runs once the catch-up is first in line
// (every one before it settled) or the relay has sent something of its file,
// and starts again whenever a frame or SYNCED of that file arrives. It stands
// still while any frame that arrived waits to be opened: a busy hub, not a
// silent relay, is what keeps the next message from being read then.
import type { SyncClock, TimerHandle } from '../web/sync/engine/clock.ts';

interface Waiting {
  /** Time left while the relay stays silent. */
  remainingMs: number;
  timer: TimerHandle | null;
  /** When the running timer started. */
  since: number;
  /** Something of this file arrived. */
  heard: boolean;
}

export class CatchUpLine {
  private clock: SyncClock;
  private timeoutMs: number;
  private onTimeout: (wireId: string) => void;
  private waiting = new Map<string, Waiting>();
  /** Catch-ups whose time may run: the first in line and those the relay has answered. */
  private active = new Set<string>();
  private order: string[] = [];
  private head = 0;
  /** Frames and SYNCEDs that arrived and are not yet handled, of any file. */
  private busy = 0;

  constructor(clock: SyncClock, timeoutMs: number, onTimeout: (wireId: string) => void) {
    this.clock = clock;
    this.timeoutMs = timeoutMs;
    this.onTimeout = onTimeout;
  }

  enter(wireId: string): void {
    this.leave(wireId);
    this.waiting.set(wireId, { remainingMs: this.timeoutMs, timer: null, since: 0, heard: false });
    this.order.push(wireId);
    this.advanceHead();
  }

  /**
   * A message of this file arrived: its time starts again. A queued one (a
   * frame to open, a SYNCED) keeps every time still until `handled`.
   */
  arrived(wireId: string, queued: boolean): void {
    const entry = this.waiting.get(wireId);
    if (entry) {
      this.stop(entry);
      entry.remainingMs = this.timeoutMs;
      entry.heard = true;
      this.active.add(wireId);
    }
    if (queued) {
      this.busy += 1;
      if (this.busy === 1) for (const id of this.active) this.stop(this.waiting.get(id)!);
    } else if (entry) {
      this.run(wireId, entry);
    }
  }

  /** One queued message is done with. */
  handled(): void {
    if (this.busy === 0) return;
    this.busy -= 1;
    if (this.busy === 0) for (const id of this.active) this.run(id, this.waiting.get(id)!);
  }

  leave(wireId: string): void {
    const entry = this.waiting.get(wireId);
    if (!entry) return;
    this.stop(entry);
    this.waiting.delete(wireId);
    this.active.delete(wireId);
    this.advanceHead();
  }

  clear(): void {
    for (const entry of this.waiting.values()) this.stop(entry);
    this.waiting.clear();
    this.active.clear();
    this.order = [];
    this.head = 0;
    this.busy = 0;
  }

  private run(wireId: string, entry: Waiting): void {
    if (this.busy > 0 || entry.timer !== null) return;
    entry.since = this.clock.now();
    entry.timer = this.clock.setTimeout(() => {
      entry.timer = null;
      this.leave(wireId);
      this.onTimeout(wireId);
    }, entry.remainingMs);
  }

  private stop(entry: Waiting): void {
    if (entry.timer === null) return;
    this.clock.clearTimeout(entry.timer);
    entry.timer = null;
    entry.remainingMs = Math.max(0, entry.remainingMs - (this.clock.now() - entry.since));
  }

  private advanceHead(): void {
    while (this.head < this.order.length && !this.waiting.has(this.order[this.head])) this.head++;
    if (this.head > 1024 && this.head * 2 > this.order.length) {
      this.order = this.order.slice(this.head);
      this.head = 0;
    }
    const first = this.order[this.head];
    if (first === undefined || this.active.has(first)) return;
    this.active.add(first);
    this.run(first, this.waiting.get(first)!);
  }
}
