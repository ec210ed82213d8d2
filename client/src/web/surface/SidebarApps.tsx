// The sidebar's grouped app list: folding groups, and each app's files.
import { useMemo, useState } from 'react';
import { Link, useLocation } from 'react-router';
import { ChevronDown, ChevronRight, FolderTree } from 'lucide-react';
import { AppTile } from '../apps/icons/AppTile.tsx';
import type { InstalledApp } from '../../shared/apps/app-record.ts';
import type { ListedEntry } from '../../shared/files/workspace-meta.ts';
import { useAuth } from '../signin/AuthProvider.tsx';
import { groupApps, setAppGroupCollapsed, sortAppsByOrder, type AppLike } from '../shell/order/appOrder.ts';
import { useAppArrangement } from '../apps/useAppArrangement.ts';
import { buildFileTree } from '../files/buildFileTree.ts';
import { FileTreeRow } from '../files/FileTreeRow.tsx';
import { appRoute } from '../files/fileRoute.ts';

/** The installed apps the sidebar lists carry their tile's fields. */
function tileOf(app: AppLike & Partial<Pick<InstalledApp, 'icon' | 'galleryId' | 'color'>>) {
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
  if (nodes.length === 0) return <div style={{ padding: '2px 0 4px 44px', color: 'var(--qv-fg-4)', fontSize: 'var(--qv-fz-meta)' }}>No files yet</div>;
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

function AppRow({ wsId, app, files, keyReady, indent }: { wsId: string; app: AppLike; files: readonly ListedEntry[]; keyReady: boolean; indent: number }) {
  const { pathname } = useLocation();
  const [showFiles, setShowFiles] = useState(false);
  const href = appRoute(`/w/${wsId}`, app.name);
  const current = pathname === href;
  return (
    <>
      <div className="qv-app-row" style={{ display: 'flex', alignItems: 'center', marginLeft: indent }}>
        <Link to={href} className="qv-side-row" aria-current={current ? 'page' : undefined}>
          <AppTile {...tileOf(app)} size={16} radius={4} />
          <span className="qv-side-label">{app.displayName || app.name}</span>
        </Link>
        {keyReady && (
          <button type="button" className="qv-tool-button" title={showFiles ? 'Hide files' : 'Show files'} onClick={() => setShowFiles((v) => !v)}>
            <FolderTree size={14} />
          </button>
        )}
      </div>
      {showFiles && <AppFiles wsId={wsId} app={app.name} files={files} />}
    </>
  );
}

export function SidebarApps({ wsId, apps, files, keyReady }: { wsId: string; apps: readonly AppLike[]; files: readonly ListedEntry[]; keyReady: boolean }) {
  const { user } = useAuth();
  const preferences = user?.preferences as Record<string, unknown> | undefined;
  const arrangement = useAppArrangement(wsId, preferences, !!user);
  const { sections, loose, groups } = useMemo(() => {
    const hidden = new Set(arrangement.hidden);
    const visible = apps.filter((a) => !hidden.has(a.name));
    return { ...groupApps(visible, arrangement.groups, (rest) => sortAppsByOrder(rest, arrangement.order)), groups: arrangement.groups };
  }, [apps, arrangement]);
  if (keyReady && sections.every((s) => s.apps.length === 0) && loose.length === 0) {
    return (
      <div style={{ padding: '8px 14px', color: 'var(--qv-fg-3)', fontSize: 'var(--qv-fz-ui)' }}>
        No apps yet. <Link to={`/w/${wsId}/apps/browse`} style={{ color: 'var(--qv-accent)' }}>Fork one</Link>
      </div>
    );
  }
  const fold = (id: string, collapsed: boolean) => arrangement.saveGroups(setAppGroupCollapsed(groups, id, collapsed));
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
              {members.map((app) => <AppRow key={app.name} wsId={wsId} app={app} files={files} keyReady={keyReady} indent={4} />)}
            </div>
          )}
        </div>
      ))}
      {loose.map((app) => <AppRow key={app.name} wsId={wsId} app={app} files={files} keyReady={keyReady} indent={0} />)}
    </div>
  );
}
