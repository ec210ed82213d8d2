// Workspaces the local agent bridge needs reachable although no window shows
// them: each pin keeps a background host mounted until ten idle minutes pass
// or a foreground host takes the workspace over.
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
  private lastUse = new Map<string, number>();
  private listeners = new Set<() => void>();
  private clock: SyncClock;

  constructor(clock: SyncClock = systemClock) {
    this.clock = clock;
  }

  pin(workspace: PinnedWorkspace): void {
    this.lastUse.set(workspace.id, this.clock.now());
    if (this.pins.has(workspace.id)) return;
    this.pins.set(workspace.id, workspace);
    this.notify();
  }

  /** Every agent operation on the workspace counts as use. */
  touch(id: string): void {
    if (this.pins.has(id)) this.lastUse.set(id, this.clock.now());
  }

  unpin(id: string): void {
    if (!this.pins.delete(id)) return;
    this.lastUse.delete(id);
    this.notify();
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
