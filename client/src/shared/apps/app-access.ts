// Who can see an app, and moving a shared file into one. Locking relabels the
// app's files that still carry unscoped ids first, so the service can hold
// them back from everyone outside the lock.
import { scopeOfFileId } from '../files/file-id.ts';
import { scopeIdForApp } from '../files/scope-id.ts';
import type { WorkspaceFiles } from '../files/workspace-files.ts';
import { fileMetaMap, readFileId } from '../files/workspace-meta.ts';
import { appFolderPath, isValidAppName } from './app-names.ts';
import { appDataPrefix } from './app-scope.ts';
import { metaPathsUnder, type MetaHub } from './installed-apps.ts';
import { badFolderText } from './install-plan.ts';
import { refreshScopes, type ScopeLock, type ScopesApi } from './scope-cache.ts';

export type AppAccess = ScopeLock;

export interface AccessWorkspace {
  id: string;
  key: Uint8Array | null;
  api: ScopesApi;
}

/** An app's access as the service lists it; a scope it does not list is open to everyone. */
export function accessOf(scopeId: string, locks: readonly ScopeLock[] | null): AppAccess {
  const lock = locks?.find((l) => l.scopeId === scopeId);
  return lock ? { scopeId, locked: lock.locked, members: lock.members } : { scopeId, locked: false, members: [] };
}

/** Whether a user receives an app's files: always, unless it is locked without them. */
export function canSeeApp(access: AppAccess | undefined, userId: string): boolean {
  return !access || !access.locked || access.members.includes(userId);
}

/** The file ids under an app's folder the service cannot yet tell belong to it. */
export function unscopedFileIds(hub: MetaHub, app: string): string[] {
  const ids: string[] = [];
  for (const path of metaPathsUnder(hub, appFolderPath(app))) {
    const id = readFileId(hub.doc, path);
    if (id && scopeOfFileId(id) === null) ids.push(id);
  }
  return ids;
}

export async function saveAppAccess(
  workspace: AccessWorkspace, hub: MetaHub, app: string, access: AppAccess, locked: boolean, members: string[],
): Promise<void> {
  if (locked && !access.locked) {
    const ids = unscopedFileIds(hub, app);
    if (ids.length > 0) await workspace.api.relabelFiles(workspace.id, ids, access.scopeId);
  }
  await workspace.api.setScope(workspace.id, access.scopeId, locked ? { locked, members } : { locked });
  await refreshScopes(workspace.id);
}

function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

export function moveTargetPath(sharedFile: string, app: string): string {
  return `${appDataPrefix(app)}${fileName(sharedFile)}`;
}

/** Moves a shared file into an app's data folder; `label` names the app in the refusal. */
export async function moveIntoApp(
  workspace: AccessWorkspace & { hub: MetaHub }, files: WorkspaceFiles, sharedFile: string, app: string, label = app,
): Promise<string> {
  if (!isValidAppName(app)) throw new Error(badFolderText(app));
  const target = moveTargetPath(sharedFile, app);
  const meta = fileMetaMap(workspace.hub.doc);
  if (meta.has(target)) throw new Error(`${label} already has a file named ${fileName(sharedFile)}. Rename one first.`);
  const entry = meta.get(sharedFile) as { get?: (k: string) => unknown } | undefined;
  const isBlob = entry?.get?.('kind') === 'blob' || Boolean(entry?.get?.('blobHash'));
  await files.renameFile(sharedFile, target);
  // A renamed blob keeps its id, so the service still files it outside the app.
  if (isBlob && workspace.key) {
    const id = readFileId(workspace.hub.doc, target);
    if (id && scopeOfFileId(id) === null) await workspace.api.relabelFiles(workspace.id, [id], scopeIdForApp(workspace.key, app));
  }
  return target;
}
