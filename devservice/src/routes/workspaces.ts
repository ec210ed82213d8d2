// The workspace list and records of the signed-in user.
import { HttpError, RawReply, type DevService, type Workspace } from '../server.ts';
import { roleOf } from './people.ts';
import { galleryStoreOf } from './gallery.ts';
import { workspaceLogo } from './pictures.ts';

const MAX_NAME = 120;

function workspaceName(value: unknown): string {
  const name = typeof value === 'string' ? value.trim() : '';
  if (name === '') throw new HttpError(400, 'Workspace name is required');
  if (name.length > MAX_NAME) throw new HttpError(400, `Workspace name is longer than ${MAX_NAME} characters`);
  return name;
}

export function workspaceRecord(service: DevService, workspace: Workspace, userId: string) {
  return {
    id: workspace.id,
    name: workspace.name,
    slug: galleryStoreOf(service).handleOf(workspace.id),
    logo: workspaceLogo(service, workspace.id),
    ownerId: workspace.ownerId,
    memberCount: workspace.members.size,
    role: roleOf(service, workspace, userId),
    canSync: workspace.syncEnabled,
    createdAt: workspace.createdAt,
  };
}

export function registerWorkspaces(service: DevService): void {
  service.route('GET', '/api/workspaces', (ctx) => {
    const user = ctx.user();
    return [...service.workspaces.values()]
      .filter((w) => w.members.has(user.id))
      .map((w) => workspaceRecord(service, w, user.id));
  });

  service.route('POST', '/api/workspaces', (ctx) => {
    const user = ctx.user();
    const workspace = service.addWorkspace(user.id, workspaceName((ctx.json() ?? {}).name));
    const text = JSON.stringify(workspaceRecord(service, workspace, user.id));
    return new RawReply(201, text, { 'content-type': 'application/json' });
  });

  service.route('GET', '/api/workspaces/:id', (ctx) => {
    const user = ctx.user();
    return workspaceRecord(service, service.memberWorkspace(user.id, ctx.params.id), user.id);
  });

  service.route('PATCH', '/api/workspaces/:id', (ctx) => {
    const user = ctx.user();
    const workspace = service.memberWorkspace(user.id, ctx.params.id);
    const fields = ctx.json() ?? {};
    if ('name' in fields) workspace.name = workspaceName(fields.name);
    return workspaceRecord(service, workspace, user.id);
  });

  service.route('DELETE', '/api/workspaces/:id', (ctx) => {
    const user = ctx.user();
    const workspace = service.memberWorkspace(user.id, ctx.params.id);
    if (workspace.ownerId !== user.id) throw new HttpError(403, 'Only the owner can delete this workspace');
    service.workspaces.delete(workspace.id);
    return { ok: true };
  });
}
