// A stand-in for the web client's workspace registries in the agent tests:
// attached workspaces over in-memory files, a service list, and pins that
// a test can turn into registrations.
import { MemoryWorkspace } from '../../shared/apps/memory-workspace-test-support.ts';
import { fileMetaMap } from '../../shared/files/workspace-meta.ts';
import type { AgentWorkspaceSource, AttachedWorkspace, ListedWorkspace } from './agentWorkspaces.ts';
import type { OpClock } from './runLoopbackOp.ts';

export class FakeAgentWorkspaces implements AgentWorkspaceSource {
  readonly entries = new Map<string, AttachedWorkspace>();
  readonly files = new Map<string, MemoryWorkspace>();
  readonly pins: { id: string; name: string }[] = [];
  readonly touched: string[] = [];
  list: ListedWorkspace[] | Error = [];
  /** Called on each pin: a test may attach the workspace there, at once or later. */
  onPin: (workspace: { id: string; name: string }) => void = () => {};

  attachWorkspace(workspaceId: string, name: string): MemoryWorkspace {
    const files = new MemoryWorkspace();
    this.files.set(workspaceId, files);
    this.entries.set(workspaceId, { workspaceId, name, files, listPaths: () => [...fileMetaMap(files.doc).keys()] });
    return files;
  }

  attached(): Map<string, AttachedWorkspace> {
    return new Map(this.entries);
  }

  async listWorkspaces(): Promise<ListedWorkspace[]> {
    if (this.list instanceof Error) throw this.list;
    return this.list;
  }

  pin(workspace: { id: string; name: string }): void {
    this.pins.push(workspace);
    this.onPin(workspace);
  }

  touch(id: string): void {
    this.touched.push(id);
  }
}

/** Time that moves only when the code sleeps, so a 25-second wait runs at once. */
export class SteppedClock implements OpClock {
  time = 1_000_000;
  now = () => this.time;
  sleep = async (ms: number) => {
    this.time += ms;
  };
}
