// Workspaces whose files the local agent bridge may reach: registered by a
// foreground host or an agent-pinned background host once its key is ready.
import type { WorkspaceFiles } from '../../shared/files/workspace-files.ts';

export interface AttachedWorkspace {
  workspaceId: string;
  name: string;
  files: WorkspaceFiles;
  listPaths: () => string[];
}

const attached = new Map<string, AttachedWorkspace>();
const listeners = new Set<() => void>();

/** Registers the workspace; the returned function removes this registration (not a later one). */
export function registerAttachedWorkspace(entry: AttachedWorkspace): () => void {
  attached.set(entry.workspaceId, entry);
  for (const listener of [...listeners]) listener();
  return () => {
    if (attached.get(entry.workspaceId) !== entry) return;
    attached.delete(entry.workspaceId);
    for (const listener of [...listeners]) listener();
  };
}

export function attachedWorkspaces(): Map<string, AttachedWorkspace> {
  return new Map(attached);
}

export function onAttachedChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
