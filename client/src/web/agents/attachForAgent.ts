// Which workspace an agent operation acts on: one already attached, or one
// pinned for agents and waited for until its background host registers it.
import type { AgentWorkspaceSource, AttachedWorkspace, ListedWorkspace } from './agentWorkspaces.ts';

/** Attaching gives up before the native bridge stops waiting (30 s), so the caller hears why. */
export const ATTACH_LIMIT_MS = 25_000;
export const ATTACH_POLL_MS = 300;

export interface AttachTiming {
  now(): number;
  sleep(ms: number): Promise<void>;
  /** The moment attaching gives up. */
  deadline: number;
}

const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

function ambiguous(ws: string): Error {
  return new Error(`several workspaces are named "${ws}": specify which by its id`);
}

function findAttached(attached: Map<string, AttachedWorkspace>, ws: string): AttachedWorkspace | undefined {
  const byId = attached.get(ws);
  if (byId) return byId;
  const named = [...attached.values()].filter((entry) => sameName(entry.name, ws));
  if (named.length > 1) throw ambiguous(ws);
  return named[0];
}

function findListed(list: ListedWorkspace[], ws: string): ListedWorkspace | undefined {
  const byId = list.find((row) => row.id === ws);
  if (byId) return byId;
  const named = list.filter((row) => sameName(row.name ?? '', ws));
  if (named.length > 1) throw ambiguous(ws);
  return named[0];
}

export async function attachWorkspaceForAgent(
  source: AgentWorkspaceSource,
  ws: string | undefined,
  timing: AttachTiming,
): Promise<AttachedWorkspace> {
  const attached = source.attached();
  if (!ws) {
    if (attached.size === 1) return [...attached.values()][0];
    if (attached.size === 0) throw new Error('specify a workspace (id or name); none is attached');
    throw new Error('multiple workspaces attached: specify which (id or name)');
  }
  const found = findAttached(attached, ws);
  if (found) return found;

  let list: ListedWorkspace[];
  try {
    list = await source.listWorkspaces();
  } catch {
    throw new Error('could not reach the server to resolve the workspace');
  }
  const row = findListed(list, ws);
  if (!row) throw new Error(`no workspace matching "${ws}"`);
  const name = row.name ? row.name : 'Workspace';
  const now = source.attached().get(row.id);
  if (now) return now;

  source.pin({ id: row.id, name });
  for (;;) {
    const entry = source.attached().get(row.id);
    if (entry) return entry;
    if (timing.now() >= timing.deadline) throw new Error(`could not attach to "${name}" (still connecting, try again shortly)`);
    await timing.sleep(Math.min(ATTACH_POLL_MS, Math.max(0, timing.deadline - timing.now())));
  }
}
