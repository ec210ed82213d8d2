// A marker written to the local database at most once per quiet period.
import type { SyncClock, TimerHandle } from './clock.ts';

export class DebouncedMarker<T> {
  private timer: TimerHandle | null = null;
  private value: T | undefined;
  private clock: SyncClock;
  private delayMs: number;
  private write: (value: T) => void;

  constructor(clock: SyncClock, delayMs: number, write: (value: T) => void) {
    this.clock = clock;
    this.delayMs = delayMs;
    this.write = write;
  }

  set(value: T): void {
    this.value = value;
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = this.clock.setTimeout(() => this.flush(), this.delayMs);
  }

  flush(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
    if (this.value === undefined) return;
    const value = this.value;
    this.value = undefined;
    this.write(value);
  }

  cancel(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
    this.value = undefined;
  }
}
