// Scope locks: who of a workspace receives an app's files. The client files
// an app's files under the app's scope id (carried in scoped file ids, or set
// later by relabelling); a locked scope is delivered only to its members.
import { HttpError, type DevService, type Workspace } from '../server.ts';

const SCOPE_ID = /^[0-9a-f]{32}$/;
const SCOPED_FILE_ID = /^s\.([0-9a-f]{32})\.[0-9a-f-]{36}$/;
const MAX_RELABEL = 10_000;

export interface ScopeLock {
  scopeId: string;
  locked: boolean;
  members: string[];
}

interface WorkspaceScopes {
  locks: Map<string, ScopeLock>;
  /** File id -> scope id set by relabelling; wins over the id's own scope. */
  labels: Map<string, string>;
}

export class ScopeStore {
  private byWorkspace = new Map<string, WorkspaceScopes>();

  private of(workspaceId: string): WorkspaceScopes {
    let scopes = this.byWorkspace.get(workspaceId);
    if (!scopes) {
      scopes = { locks: new Map(), labels: new Map() };
      this.byWorkspace.set(workspaceId, scopes);
    }
    return scopes;
  }

  list(workspaceId: string): ScopeLock[] {
    return [...this.of(workspaceId).locks.values()];
  }

  set(workspaceId: string, lock: ScopeLock): void {
    this.of(workspaceId).locks.set(lock.scopeId, lock);
  }

  relabel(workspaceId: string, fileIds: string[], scopeId: string): void {
    const { labels } = this.of(workspaceId);
    for (const fileId of fileIds) labels.set(fileId, scopeId);
  }

  scopeOfFile(workspaceId: string, fileId: string): string | null {
    return this.of(workspaceId).labels.get(fileId) ?? SCOPED_FILE_ID.exec(fileId)?.[1] ?? null;
  }

  /** Whether a member receives a file: always, unless its scope is locked without them. */
  mayReceive(workspaceId: string, userId: string, fileId: string): boolean {
    const scopeId = this.scopeOfFile(workspaceId, fileId);
    const lock = scopeId ? this.of(workspaceId).locks.get(scopeId) : undefined;
    return !lock || !lock.locked || lock.members.includes(userId);
  }
}

export function scopeStoreOf(service: DevService): ScopeStore {
  return service.area('scopes', () => new ScopeStore());
}

function scopeIdOf(value: unknown): string {
  if (typeof value !== 'string' || !SCOPE_ID.test(value)) throw new HttpError(400, 'Invalid scope id');
  return value;
}

function ownedWorkspace(service: DevService, userId: string, workspaceId: string): Workspace {
  const workspace = service.memberWorkspace(userId, workspaceId);
  if (workspace.ownerId !== userId) throw new HttpError(403, 'Only workspace admins can change who can see an app.');
  return workspace;
}

function membersOf(workspace: Workspace, value: unknown): string[] {
  if (!Array.isArray(value)) throw new HttpError(400, 'members must be a list of user ids');
  const members = [...new Set(value)];
  for (const id of members) {
    if (typeof id !== 'string' || !workspace.members.has(id)) throw new HttpError(400, `Not a member of this workspace: ${String(id)}`);
  }
  return members as string[];
}

export function registerScopes(service: DevService): void {
  const store = scopeStoreOf(service);

  service.route('GET', '/api/workspaces/:id/scopes', (ctx) => {
    const workspace = service.memberWorkspace(ctx.user().id, ctx.params.id);
    return { scopes: store.list(workspace.id) };
  });

  service.route('PUT', '/api/workspaces/:id/scopes/:scopeId', (ctx) => {
    const workspace = ownedWorkspace(service, ctx.user().id, ctx.params.id);
    const scopeId = scopeIdOf(ctx.params.scopeId);
    const body = ctx.json() ?? {};
    if (typeof body.locked !== 'boolean') throw new HttpError(400, 'locked must be true or false');
    const lock: ScopeLock = { scopeId, locked: body.locked, members: body.locked ? membersOf(workspace, body.members ?? []) : [] };
    store.set(workspace.id, lock);
    return lock;
  });

  service.route('POST', '/api/workspaces/:id/files/scope', (ctx) => {
    const workspace = ownedWorkspace(service, ctx.user().id, ctx.params.id);
    const body = ctx.json() ?? {};
    const scopeId = scopeIdOf(body.scopeId);
    const { fileIds } = body;
    if (!Array.isArray(fileIds) || fileIds.length > MAX_RELABEL) throw new HttpError(400, `fileIds must be a list of at most ${MAX_RELABEL} file ids`);
    for (const id of fileIds) {
      // The meta document is the file list itself and is never filed under an app.
      if (typeof id !== 'string' || id === '' || id.startsWith('\0')) throw new HttpError(400, 'Invalid file id');
    }
    store.relabel(workspace.id, fileIds, scopeId);
    return { ok: true, relabelled: fileIds.length };
  });
}
