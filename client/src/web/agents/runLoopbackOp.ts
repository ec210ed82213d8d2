// One operation of the local agent bridge, carried out on the user's
// workspaces through the same file facade the editor uses.
import { assertSafePath, isReservedPath } from '../../shared/agents/agent-paths.ts';
import { ATTACH_LIMIT_MS, attachWorkspaceForAgent, type AttachTiming } from './attachForAgent.ts';
import type { AgentWorkspaceSource } from './agentWorkspaces.ts';

/** The largest text one change can carry to the relay, less room for its envelope. */
export const MAX_AGENT_WRITE_BYTES = 16 * 1024 * 1024 - 4096;
/**
 * After this long the native bridge has (nearly) answered the caller with a
 * timeout: a change that starts later would happen behind the caller's back,
 * and a retry would make it twice.
 */
export const ACT_LIMIT_MS = 28_000;
export const TOO_LATE = 'timed out before the operation could start';

export interface OpClock {
  now(): number;
  sleep(ms: number): Promise<void>;
}

export const realClock: OpClock = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

type Args = Record<string, unknown>;

async function listAll(source: AgentWorkspaceSource): Promise<{ workspaces: { id: string; name: string; attached: boolean }[] }> {
  const attachedAtStart = source.attached();
  const names = new Map<string, string>();
  try {
    for (const row of await source.listWorkspaces()) if (!names.has(row.id)) names.set(row.id, row.name ? row.name : 'Workspace');
  } catch {
    // offline: the attached workspaces are all there is to list
  }
  for (const entry of attachedAtStart.values()) if (!names.has(entry.workspaceId)) names.set(entry.workspaceId, entry.name);
  return { workspaces: [...names].map(([id, name]) => ({ id, name, attached: attachedAtStart.has(id) })) };
}

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

/**
 * Runs one operation; every failure is an Error whose message is the text the
 * agent sees. `startedAt` is when the bridge received the request.
 */
export async function runLoopbackOp(
  source: AgentWorkspaceSource,
  op: string,
  rawArgs: unknown,
  clock: OpClock = realClock,
  startedAt: number = clock.now(),
): Promise<unknown> {
  const args: Args = rawArgs && typeof rawArgs === 'object' ? (rawArgs as Args) : {};
  if (op === 'workspaces') return listAll(source);

  const ws = typeof args.workspace === 'string' && args.workspace !== '' ? args.workspace : undefined;
  const timing: AttachTiming = { now: clock.now, sleep: clock.sleep, deadline: startedAt + ATTACH_LIMIT_MS };
  const target = await attachWorkspaceForAgent(source, ws, timing);
  source.touch(target.workspaceId);
  const files = target.files;
  // Checked right before a change starts: nothing changes once the caller was answered.
  const stillInTime = () => {
    if (clock.now() - startedAt >= ACT_LIMIT_MS) throw new Error(TOO_LATE);
  };

  switch (op) {
    case 'status': {
      return { workspaceId: target.workspaceId, name: target.name, fileCount: target.listPaths().length };
    }
    case 'list':
      return { workspace: target.name, paths: target.listPaths() };
    case 'read': {
      const path = assertSafePath(args.path);
      return { path, content: await files.readFile(path) };
    }
    case 'write': {
      const path = assertSafePath(args.path);
      if (isReservedPath(path)) throw new Error('reserved path (app code / install record)');
      if (typeof args.content !== 'string') throw new Error('content (string) required');
      const size = utf8Length(args.content);
      if (size >= MAX_AGENT_WRITE_BYTES) {
        throw new Error(`too large to sync in one change (${Math.round(size / 1024)} KB), so split it into smaller files`);
      }
      stillInTime();
      await files.writeFile(path, args.content);
      return { path };
    }
    case 'rm': {
      const path = assertSafePath(args.path);
      if (isReservedPath(path)) throw new Error('reserved path');
      stillInTime();
      await files.deleteFile(path);
      return { path };
    }
    case 'mv': {
      const from = assertSafePath(args.from);
      const to = assertSafePath(args.to);
      if (isReservedPath(from) || isReservedPath(to)) throw new Error('reserved path');
      // A rename onto itself would read, write and then delete the one file.
      if (from === to) return { from, to };
      stillInTime();
      await files.renameFile(from, to);
      return { from, to };
    }
    default:
      throw new Error(`unknown op: ${op}`);
  }
}
