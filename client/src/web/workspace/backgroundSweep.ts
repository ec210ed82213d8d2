// The schedule of background passes over the workspaces not open in the
// window: when to sweep, which workspaces to pass over, and when a pass is
// over. The components only render what this decides.
import type { SyncClock, TimerHandle } from '../sync/engine/clock.ts';

export const SWEEP_TIMING = {
  firstSweepMs: 25_000,
  periodMs: 5 * 60_000,
  recentEntryHoldMs: 20_000,
  holdRecheckMs: 10_000,
  readinessRecheckMs: 5_000,
  concurrentPasses: 2,
  releaseConnectedMs: 15_000,
  releaseDisconnectedMs: 30_000,
  releaseLatestMs: 45_000,
};

export interface SweepWorkspace {
  id: string;
  name: string;
  canSync?: boolean | null;
}

export interface SweepInputs {
  clock: SyncClock;
  /** The device holds the user's identity and a sync folder is set. */
  isReady: () => Promise<boolean>;
  listWorkspaces: () => Promise<SweepWorkspace[]>;
  currentWorkspace: () => string | null;
  /** When the current workspace route was entered, or null. */
  enteredAt: () => number | null;
  pinnedIds: () => string[];
  mountedIds: () => Set<string>;
  onChange: () => void;
}

export class BackgroundSweep {
  private list: SweepWorkspace[] = [];
  private timer: TimerHandle | null = null;
  private stopped = false;
  private sweeping = false;
  private inputs: SweepInputs;

  constructor(inputs: SweepInputs) {
    this.inputs = inputs;
  }

  start(): void {
    void this.checkReady();
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.inputs.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(ms: number, run: () => void): void {
    if (this.stopped) return;
    if (this.timer !== null) this.inputs.clock.clearTimeout(this.timer);
    this.timer = this.inputs.clock.setTimeout(() => {
      this.timer = null;
      run();
    }, ms);
  }

  private async checkReady(): Promise<void> {
    const ready = await this.inputs.isReady().catch(() => false);
    if (this.stopped) return;
    if (ready) this.schedule(SWEEP_TIMING.firstSweepMs, () => this.tick());
    else this.schedule(SWEEP_TIMING.readinessRecheckMs, () => void this.checkReady());
  }

  private tick(): void {
    const entered = this.inputs.enteredAt();
    const now = this.inputs.clock.now();
    if (this.inputs.currentWorkspace() !== null && entered !== null && now - entered < SWEEP_TIMING.recentEntryHoldMs) {
      this.schedule(SWEEP_TIMING.holdRecheckMs, () => this.tick());
      return;
    }
    void this.sweep();
    this.schedule(SWEEP_TIMING.periodMs, () => this.tick());
  }

  /** Also run on the window's "online" event. */
  async sweep(): Promise<void> {
    if (this.stopped || this.sweeping) return;
    const current = this.inputs.currentWorkspace();
    if (this.list.some((w) => w.id !== current)) return;
    this.sweeping = true;
    try {
      const all = await this.inputs.listWorkspaces();
      if (this.stopped) return;
      const pinned = new Set(this.inputs.pinnedIds());
      const mounted = this.inputs.mountedIds();
      this.list = all.filter((w) => w.id !== current && !pinned.has(w.id) && !mounted.has(w.id) && w.canSync !== false)
        .map((w) => ({ id: w.id, name: w.name || 'Workspace' }));
      this.inputs.onChange();
    } catch {
      // A failed listing skips this sweep.
    } finally {
      this.sweeping = false;
    }
  }

  /**
   * The passes to mount now. A workspace the user has since opened, pinned
   * or mounted in the foreground leaves the list for good, so it cannot hold
   * up later sweeps while it stays open.
   */
  passes(): SweepWorkspace[] {
    const current = this.inputs.currentWorkspace();
    const pinned = new Set(this.inputs.pinnedIds());
    const mounted = this.inputs.mountedIds();
    const before = this.list.length;
    this.list = this.list.filter((w) => w.id !== current && !pinned.has(w.id) && !mounted.has(w.id));
    if (this.list.length !== before) queueMicrotask(() => this.inputs.onChange());
    return this.list.slice(0, SWEEP_TIMING.concurrentPasses);
  }

  drained(id: string): void {
    const before = this.list.length;
    this.list = this.list.filter((w) => w.id !== id);
    if (this.list.length !== before) this.inputs.onChange();
  }

  get pending(): SweepWorkspace[] {
    return [...this.list];
  }
}

/**
 * When a draining pass is over: at once when sync is disabled; 15 s after the
 * hub last connected, 30 s after mount or the last loss of connection; 45 s
 * after mount at the latest. Calls onDrained once. While the disk mirror
 * still has files to pass, the pass is not over: the connected and
 * disconnected releases wait for it, and the latest release moves to 45 s
 * after the mirror last got a file further.
 */
export class DrainTimer {
  private timer: TimerHandle | null = null;
  private latest: TimerHandle;
  private done = false;
  private clock: SyncClock;
  private onDrained: () => void;
  private mirrorPending = 0;
  private mirrorPassed = 0;
  /** A release came due while the mirror still had files to pass. */
  private due = false;

  constructor(clock: SyncClock, onDrained: () => void) {
    this.clock = clock;
    this.onDrained = onDrained;
    this.latest = clock.setTimeout(() => this.finish(), SWEEP_TIMING.releaseLatestMs);
    this.connected(false);
  }

  connected(isConnected: boolean): void {
    if (this.done) return;
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.due = false;
    this.timer = this.clock.setTimeout(() => this.release(), isConnected ? SWEEP_TIMING.releaseConnectedMs : SWEEP_TIMING.releaseDisconnectedMs);
  }

  /** The disk mirror's pass: files passed so far and files left. */
  mirrorProgress(progress: { passed: number; pending: number }): void {
    if (this.done) return;
    this.mirrorPending = progress.pending;
    if (progress.passed > this.mirrorPassed) {
      this.mirrorPassed = progress.passed;
      this.clock.clearTimeout(this.latest);
      this.latest = this.clock.setTimeout(() => this.finish(), SWEEP_TIMING.releaseLatestMs);
    }
    if (this.due && this.mirrorPending === 0) this.finish();
  }

  private release(): void {
    this.timer = null;
    if (this.mirrorPending > 0) this.due = true;
    else this.finish();
  }

  disabled(): void {
    this.finish();
  }

  finish(): void {
    if (this.done) return;
    this.done = true;
    this.stop();
    this.onDrained();
  }

  stop(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.clock.clearTimeout(this.latest);
    this.timer = null;
  }
}
