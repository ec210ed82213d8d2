// When a hub's catch-ups may time out. The relay answers subscriptions in the
// order they were sent, so with many files read at once a file's frames can
// come long after its SUB. A catch-up's time therefore runs once its frames
// start being processed, or once it is first in line (every catch-up before it
// settled); a relay that answers nothing still fails the first in line.
import type { SyncClock, TimerHandle } from '../web/sync/engine/clock.ts';

export class CatchUpLine {
  private clock: SyncClock;
  private timeoutMs: number;
  private onTimeout: (wireId: string) => void;
  /** Waiting catch-ups and their timers, null while the timer is not running. */
  private timers = new Map<string, TimerHandle | null>();
  private order: string[] = [];
  private head = 0;

  constructor(clock: SyncClock, timeoutMs: number, onTimeout: (wireId: string) => void) {
    this.clock = clock;
    this.timeoutMs = timeoutMs;
    this.onTimeout = onTimeout;
  }

  enter(wireId: string): void {
    this.leave(wireId);
    this.timers.set(wireId, null);
    this.order.push(wireId);
    this.armHead();
  }

  /** Its frames are being processed: its own time starts now. */
  started(wireId: string): void {
    if (!this.timers.has(wireId)) return;
    this.stopTimer(wireId);
    this.arm(wireId);
  }

  leave(wireId: string): void {
    if (!this.timers.has(wireId)) return;
    this.stopTimer(wireId);
    this.timers.delete(wireId);
    this.armHead();
  }

  clear(): void {
    for (const wireId of this.timers.keys()) this.stopTimer(wireId);
    this.timers.clear();
    this.order = [];
    this.head = 0;
  }

  private stopTimer(wireId: string): void {
    const timer = this.timers.get(wireId);
    if (timer !== null && timer !== undefined) this.clock.clearTimeout(timer);
    this.timers.set(wireId, null);
  }

  private arm(wireId: string): void {
    this.timers.set(wireId, this.clock.setTimeout(() => {
      this.timers.set(wireId, null);
      this.leave(wireId);
      this.onTimeout(wireId);
    }, this.timeoutMs));
  }

  private armHead(): void {
    while (this.head < this.order.length && !this.timers.has(this.order[this.head])) this.head++;
    if (this.head > 1024 && this.head * 2 > this.order.length) {
      this.order = this.order.slice(this.head);
      this.head = 0;
    }
    const first = this.order[this.head];
    if (first !== undefined && this.timers.get(first) === null) this.arm(first);
  }
}
