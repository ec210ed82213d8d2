// The registry of mounted workspace hosts: any screen finds a workspace's
// state here, and listens per workspace, to membership, or to every change.
import { useSyncExternalStore } from 'react';
import type { InstalledApp } from '../../shared/apps/app-record.ts';
import type { ListedEntry } from '../../shared/files/workspace-meta.ts';
import type { WorkspaceFiles } from '../../shared/files/workspace-files.ts';
import type { FileTreeModel } from '../files/fileTreeModel.ts';

export interface LiveWorkspace {
  wsId: string;
  workspace: { id: string; name: string; localPath?: string | null; [field: string]: unknown } | null;
  notFound: boolean;
  files: ListedEntry[];
  /** The tree of the user's files, kept current in place with `files` (absent where nothing keeps one). */
  fileTree?: FileTreeModel;
  apps: InstalledApp[];
  sync: { connected: boolean; [field: string]: unknown };
  fileOps: WorkspaceFiles | null;
  encReady: boolean;
  encGate: { status: string; message?: string | null };
  encValue: { orgKey: Uint8Array; fileId: (path: string) => string | null } | null;
  desktopAuth: { serverUrl: string; token: string } | null;
  refreshWorkspace: () => void;
}

type Listener = () => void;

const entries = new Map<string, LiveWorkspace>();
const byId = new Map<string, Set<Listener>>();
const membership = new Set<Listener>();
const everyChange = new Set<Listener>();

function notify(listeners: Iterable<Listener> | undefined): void {
  for (const listener of [...(listeners ?? [])]) listener();
}

export function publishLiveWorkspace(entry: LiveWorkspace): void {
  const previous = entries.get(entry.wsId);
  if (previous === entry) return;
  entries.set(entry.wsId, entry);
  notify(byId.get(entry.wsId));
  if (!previous) notify(membership);
  notify(everyChange);
}

export function withdrawLiveWorkspace(wsId: string): void {
  if (!entries.delete(wsId)) return;
  notify(byId.get(wsId));
  notify(membership);
  notify(everyChange);
}

export function liveWorkspace(wsId: string): LiveWorkspace | undefined {
  return entries.get(wsId);
}

export function mountedWorkspaceIds(): Set<string> {
  return new Set(entries.keys());
}

/** Each mounted workspace whose encryption is ready, with its app names. */
export function readyWorkspaceApps(): Map<string, Set<string>> {
  const out = new Map<string, Set<string>>();
  for (const [id, entry] of entries) if (entry.encReady) out.set(id, new Set(entry.apps.map((app) => app.name)));
  return out;
}

/** "mounted ids|connected ids", each sorted: a cheap value for hooks to compare. */
export function liveSyncSnapshot(): string {
  const ids = [...entries.keys()].sort();
  const connected = ids.filter((id) => entries.get(id)!.sync.connected);
  return `${ids.join(',')}|${connected.join(',')}`;
}

function addTo(set: Set<Listener>, listener: Listener): () => void {
  set.add(listener);
  return () => {
    set.delete(listener);
  };
}

export function subscribeLiveWorkspace(wsId: string, listener: Listener): () => void {
  let set = byId.get(wsId);
  if (!set) byId.set(wsId, (set = new Set()));
  const remove = addTo(set, listener);
  return () => {
    remove();
    if (set!.size === 0) byId.delete(wsId);
  };
}

export function subscribeLiveMembership(listener: Listener): () => void {
  return addTo(membership, listener);
}

export function subscribeLiveChanges(listener: Listener): () => void {
  return addTo(everyChange, listener);
}

export function useLiveWorkspace(wsId: string | null | undefined): LiveWorkspace | undefined {
  return useSyncExternalStore(
    (listener) => (wsId ? subscribeLiveWorkspace(wsId, listener) : () => {}),
    () => (wsId ? entries.get(wsId) : undefined),
  );
}

export function useLiveSyncSnapshot(): string {
  return useSyncExternalStore(subscribeLiveChanges, liveSyncSnapshot);
}

export type SyncStatus = 'offline' | 'connected' | 'connecting';

export interface SwitcherRow {
  /** The ids that stand for this row (a workspace may be known under more than one). */
  ids: string[];
  canSync: boolean;
}

/** The status dot of each switcher row that can sync; rows that cannot sync get none. */
export function workspaceSyncStatus(rows: SwitcherRow[], online: boolean, snapshot: string): (SyncStatus | null)[] {
  const [mountedPart, connectedPart] = snapshot.split('|');
  const mounted = new Set(mountedPart ? mountedPart.split(',') : []);
  const connected = new Set(connectedPart ? connectedPart.split(',') : []);
  return rows.map((row) => {
    if (!row.canSync) return null;
    if (!online) return 'offline';
    if (row.ids.some((id) => connected.has(id))) return 'connected';
    if (row.ids.some((id) => mounted.has(id))) return 'connecting';
    return 'connected';
  });
}

/** For tests: an empty registry. */
export function resetLiveWorkspaces(): void {
  entries.clear();
  byId.clear();
  membership.clear();
  everyChange.clear();
}
