// The sidebar's grouped app list: folding groups, and each app's versions
// or files. Locked apps show a lock; a member is not shown the locked apps
// they are not in (admins and owners see every app).
import { useMemo, useState } from 'react';
import { Link, useLocation } from 'react-router';
import { ChevronDown, ChevronRight, FolderTree, History, Lock } from 'lucide-react';
import { AppTile } from '../apps/icons/AppTile.tsx';
import { useAppRecord } from '../apps/useAppRecord.ts';
import { useAppVisibility } from '../apps/useAppVisibility.ts';
import { versionLabel } from '../../shared/apps/app-names.ts';
import { draftEntry, newestVersion, savedVersions, type InstalledApp } from '../../shared/apps/app-record.ts';
import type { RecordHub } from '../../shared/apps/installed-apps.ts';
import type { ListedEntry } from '../../shared/files/workspace-meta.ts';
import { useAuth } from '../signin/AuthProvider.tsx';
import { groupApps, setAppGroupCollapsed, sortAppsByOrder, type AppLike } from '../shell/order/appOrder.ts';
import { useAppArrangement } from '../apps/useAppArrangement.ts';
import { requestedVersion } from '../frames/RoutedAppFrame.tsx';
import { buildFileTree } from '../files/buildFileTree.ts';
import { FileTreeRow } from '../files/FileTreeRow.tsx';
import { appRoute } from '../files/fileRoute.ts';

type SidebarApp = AppLike & Partial<Pick<InstalledApp, 'icon' | 'galleryId' | 'color' | 'version'>>;
type OpenList = 'versions' | 'files' | null;

/** The installed apps the sidebar lists carry their tile's fields. */
function tileOf(app: SidebarApp) {
  return { icon: app.icon, name: app.displayName || app.name, seed: app.galleryId || app.name, color: app.color };
}

/** The app's folder as a read-only tree. */
function AppFiles({ wsId, app, files }: { wsId: string; app: string; files: readonly ListedEntry[] }) {
  const [open, setOpen] = useState<Set<string>>(() => new Set());
  const prefix = `_qvApps/${app}/`;
  const nodes = useMemo(() => {
    const root = buildFileTree(files.filter((e) => e.path.startsWith(prefix)));
    return root[0]?.children[0]?.children ?? [];
  }, [files, prefix]);
  if (nodes.length === 0) return <div className="qv-side-note">No files yet</div>;
  const toggle = (path: string) => setOpen((prev) => {
    const next = new Set(prev);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    return next;
  });
  return (
    <div role="tree" aria-label={`Files of ${app}`}>
      {nodes.map((node) => (
        <FileTreeRow key={node.path} node={node} depth={0} selectedPath={null} routePrefix={`/w/${wsId}`} openDirs={open} toggleDir={toggle} readOnly indent={(d) => 44 + d * 14} />
      ))}
    </div>
  );
}

/**
 * The app's versions: the draft, then the saved ones newest first. The newest
 * links to the app plainly, the others with their version; the one open in
 * the window is marked.
 */
function AppVersions({ wsId, app, hub }: { wsId: string; app: SidebarApp; hub: RecordHub | null }) {
  const { pathname, search } = useLocation();
  const { record } = useAppRecord(hub, app.name);
  const href = appRoute(`/w/${encodeURIComponent(wsId)}`, app.name);
  if (!record) return <div className="qv-side-note">Loading…</div>;
  const draft = draftEntry(record);
  const keys = [...(draft ? ['draft'] : []), ...savedVersions(record)];
  if (keys.length === 0) return <div className="qv-side-note">No versions yet.</div>;
  const newest = newestVersion(record);
  const open = pathname === href ? requestedVersion(search) ?? record.version : null;
  return (
    <div role="list" aria-label={`Versions of ${app.displayName || app.name}`}>
      {keys.map((key) => (
        <Link key={key} role="listitem" to={key === newest ? href : `${href}?v=${encodeURIComponent(key)}`} className="qv-side-subrow" data-version={key} aria-current={key === open ? 'page' : undefined}>
          <span className="qv-side-label">{versionLabel(key)}</span>
          {key === 'draft' && <span className="qv-side-hint">{Object.keys(draft!.files).length === 0 ? 'empty' : 'the working version'}</span>}
        </Link>
      ))}
    </div>
  );
}

function AppRow({ wsId, app, files, hub, keyReady, locked, indent }: {
  wsId: string; app: SidebarApp; files: readonly ListedEntry[]; hub: RecordHub | null; keyReady: boolean; locked: boolean; indent: number;
}) {
  const { pathname } = useLocation();
  // One list at a time: the versions or the files.
  const [list, setList] = useState<OpenList>(null);
  const href = appRoute(`/w/${wsId}`, app.name);
  const current = pathname === href;
  const label = app.displayName || app.name;
  const toggle = (which: Exclude<OpenList, null>) => setList((open) => (open === which ? null : which));
  return (
    <>
      <div className="qv-app-row" data-app={app.name} data-open={list ?? undefined} data-current={current || undefined} style={{ marginLeft: indent }}>
        <Link to={href} className="qv-side-row" aria-current={current ? 'page' : undefined}>
          <AppTile {...tileOf(app)} size={20} radius={5} />
          <span className="qv-side-label">{label}</span>
          {locked && <Lock size={12} className="qv-app-lock" aria-label="Locked" role="img" />}
        </Link>
        {keyReady && (
          <span className="qv-app-row-tools">
            <button type="button" className="qv-tool-button" aria-expanded={list === 'versions'}
              title={list === 'versions' ? 'Hide versions' : `Show versions (opens ${versionLabel(app.version ?? 'draft')})`} onClick={() => toggle('versions')}>
              <History size={14} />
            </button>
            <button type="button" className="qv-tool-button" aria-expanded={list === 'files'} title={list === 'files' ? 'Hide files' : 'Show files'} onClick={() => toggle('files')}>
              <FolderTree size={14} />
            </button>
          </span>
        )}
      </div>
      {list === 'versions' && <div style={{ marginLeft: indent }}><AppVersions wsId={wsId} app={app} hub={hub} /></div>}
      {list === 'files' && <AppFiles wsId={wsId} app={app.name} files={files} />}
    </>
  );
}

export interface SidebarAppsProps {
  wsId: string;
  apps: readonly SidebarApp[];
  files: readonly ListedEntry[];
  keyReady: boolean;
  /** The workspace's hub, for the apps' records. */
  hub?: RecordHub | null;
  /** The workspace key, which names each app's scope. */
  workspaceKey?: Uint8Array | null;
  /** Admins and owners see every app, locked or not. */
  admin?: boolean;
}

export function SidebarApps({ wsId, apps, files, keyReady, hub = null, workspaceKey = null, admin = false }: SidebarAppsProps) {
  const { user } = useAuth();
  const preferences = user?.preferences as Record<string, unknown> | undefined;
  const arrangement = useAppArrangement(wsId, preferences, !!user);
  const userId = typeof user?.id === 'string' ? user.id : null;
  const names = useMemo(() => apps.map((a) => a.name), [apps]);
  const visibility = useAppVisibility(wsId, workspaceKey, names, !!user);
  const { byApp, canSee } = visibility;
  const { sections, loose, groups } = useMemo(() => {
    const hidden = new Set(arrangement.hidden);
    const visible = apps.filter((a) => !hidden.has(a.name) && (admin || !userId || canSee(a.name, userId)));
    return { ...groupApps(visible, arrangement.groups, (rest) => sortAppsByOrder(rest, arrangement.order)), groups: arrangement.groups };
  }, [apps, arrangement, admin, userId, canSee]);
  if (keyReady && sections.every((s) => s.apps.length === 0) && loose.length === 0) {
    return (
      <div style={{ padding: '8px 14px', color: 'var(--qv-fg-3)', fontSize: 'var(--qv-fz-ui)' }}>
        No apps yet. <Link to={`/w/${wsId}/apps/browse`} style={{ color: 'var(--qv-accent)' }}>Fork one</Link>
      </div>
    );
  }
  const fold = (id: string, collapsed: boolean) => arrangement.saveGroups(setAppGroupCollapsed(groups, id, collapsed));
  const row = (app: SidebarApp, indent: number) => (
    <AppRow key={app.name} wsId={wsId} app={app} files={files} hub={hub} keyReady={keyReady} locked={!!byApp.get(app.name)?.locked} indent={indent} />
  );
  return (
    <div>
      {sections.filter((s) => s.apps.length > 0).map(({ group, apps: members }) => (
        <div key={group.id}>
          <button type="button" className="qv-group-heading" title={`${group.collapsed ? 'Show' : 'Hide'} ${group.name}`} onClick={() => fold(group.id, !group.collapsed)}>
            {group.collapsed ? <ChevronRight size={11} /> : <ChevronDown size={11} />}
            <span style={{ flex: 1 }}>{group.name}</span>
            {group.collapsed && <span className="qv-side-hint">{members.length}</span>}
          </button>
          {!group.collapsed && (
            <div style={{ marginLeft: 18, borderLeft: '1px solid var(--qv-divider)' }}>
              {members.map((app) => row(app, 4))}
            </div>
          )}
        </div>
      ))}
      {loose.map((app) => row(app, 0))}
    </div>
  );
}
