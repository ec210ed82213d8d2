// Workspaces the local agent bridge needs reachable although no window shows
// them: each pin keeps a background host mounted until ten idle minutes pass
// or a foreground host takes the workspace over. A released pin's host stays
// until the relay has stored what was written through it (within the
// background drain limits), so an agent told a write succeeded is not let down.
import type { SyncClock } from '../sync/engine/clock.ts';
import { systemClock } from '../sync/engine/clock.ts';

export const PIN_IDLE_LIMIT_MS = 10 * 60_000;
export const PIN_CHECK_MS = 30_000;

export interface PinnedWorkspace {
  id: string;
  name: string;
}

export class AgentPins {
  private pins = new Map<string, PinnedWorkspace>();
  /** Released pins whose hosts are still handing their edits to the relay. */
  private releasing = new Map<string, PinnedWorkspace>();
  /** Mounted sets of pin hosts; without one a release has nothing to wait for. */
  private hostSets = 0;
  private lastUse = new Map<string, number>();
  private listeners = new Set<() => void>();
  private clock: SyncClock;

  constructor(clock: SyncClock = systemClock) {
    this.clock = clock;
  }

  pin(workspace: PinnedWorkspace): void {
    this.lastUse.set(workspace.id, this.clock.now());
    if (this.pins.has(workspace.id)) return;
    // Pinned again while releasing: the same host carries on.
    this.releasing.delete(workspace.id);
    this.pins.set(workspace.id, workspace);
    this.notify();
  }

  /** Every agent operation on the workspace counts as use. */
  touch(id: string): void {
    if (this.pins.has(id)) this.lastUse.set(id, this.clock.now());
  }

  unpin(id: string): void {
    const pinned = this.pins.get(id);
    if (!pinned) return;
    this.pins.delete(id);
    this.lastUse.delete(id);
    if (this.hostSets > 0) this.releasing.set(id, pinned);
    this.notify();
  }

  /** The released pins whose hosts still drain. */
  releasingList(): PinnedWorkspace[] {
    return [...this.releasing.values()];
  }

  /** A released pin's host has handed over what it held (or its time ran out). */
  released(id: string): void {
    if (this.releasing.delete(id)) this.notify();
  }

  /** Pin hosts are mounted until the returned function is called. */
  attachHosts(): () => void {
    this.hostSets++;
    return () => {
      this.hostSets--;
      if (this.hostSets > 0 || this.releasing.size === 0) return;
      this.releasing.clear();
      this.notify();
    };
  }

  /**
   * Releases every pin and resolves once their hosts have drained (each
   * within its drain limits): before a sign-out ends the session or the page
   * is left.
   */
  releaseAll(): Promise<void> {
    for (const id of this.ids()) this.unpin(id);
    return new Promise((resolve) => {
      const remove = this.subscribe(() => {
        if (this.releasing.size > 0) return;
        remove();
        resolve();
      });
      if (this.releasing.size === 0) {
        remove();
        resolve();
      }
    });
  }

  idleMs(id: string): number {
    return this.clock.now() - (this.lastUse.get(id) ?? 0);
  }

  ids(): string[] {
    return [...this.pins.keys()];
  }

  list(): PinnedWorkspace[] {
    return [...this.pins.values()];
  }

  /** Releases every pin idle beyond the limit. */
  releaseIdle(): void {
    for (const id of this.ids()) if (this.idleMs(id) > PIN_IDLE_LIMIT_MS) this.unpin(id);
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

export const agentPins = new AgentPins();

export function pinWorkspaceForAgent(workspace: PinnedWorkspace): void {
  agentPins.pin(workspace);
}

export function unpinWorkspaceForAgent(id: string): void {
  agentPins.unpin(id);
}
