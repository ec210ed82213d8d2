// The sidebar's rows of the user's workspaces, and the current one.
import type { WorkspaceListItem } from '../shell/order/useWorkspaceList.ts';
import type { SyncStatus } from '../workspace/liveWorkspaces.ts';

export interface WorkspaceRow {
  id: string;
  name: string;
  canSync: boolean;
  handle: string | null;
  imageUrl: string | null;
  memberCount: number;
  syncStatus: SyncStatus | null;
}

export function rowOf(item: WorkspaceListItem, syncStatus: SyncStatus | null): WorkspaceRow {
  return {
    id: item.id, name: item.name, canSync: item.canSync, handle: item.slug, imageUrl: item.logo,
    memberCount: item.memberCount ?? 0, syncStatus,
  };
}

/** The id of `/settings/ws/<id>/…`, else null. */
export function settingsWorkspaceId(pathname: string): string | null {
  const match = /^\/settings\/ws\/([^/]+)/.exec(pathname);
  if (!match) return null;
  try {
    return decodeURIComponent(match[1]);
  } catch {
    return match[1];
  }
}

/** The routed id, else the settings id, else the remembered one while listed, else the first row. */
export function currentWorkspaceId(rows: readonly { id: string }[], routed: string | null, settings: string | null, remembered: string | null): string | null {
  if (routed) return routed;
  if (settings) return settings;
  if (remembered && rows.some((r) => r.id === remembered)) return remembered;
  return rows[0]?.id ?? null;
}

/** The folder label: the home prefix shown as ~. */
export function folderLabel(path: string | null): string | null {
  if (!path) return null;
  return path.replace(/^\/(home|Users)\/[^/]+/, '~');
}

export function detailLine(row: WorkspaceRow, folder: string | null): string {
  const parts: string[] = [];
  if (folder) parts.push(folder);
  else if (row.handle) parts.push(`@${row.handle}`);
  if (row.memberCount > 0) parts.push(`${row.memberCount} ${row.memberCount === 1 ? 'person' : 'people'}`);
  if (row.syncStatus === 'offline') parts.push('offline');
  return parts.join(' · ');
}
