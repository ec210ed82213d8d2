// The workspace sidebar: the header with the switcher, the navigation rows,
// the app list, the sync line and the You row.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { Link, useLocation, useNavigate } from 'react-router';
import { BookOpen, ChevronDown, ChevronUp, FolderClosed, LayoutGrid, LogOut, Moon, Search, Settings, Sun } from 'lucide-react';
import { useAuth } from '../signin/AuthProvider.tsx';
import { signOutAndReload } from '../signin/signOut.ts';
import { usePlatform } from '../shell/PlatformContext.tsx';
import { useTheme } from '../shell/themes/useTheme.ts';
import { countUserFiles } from '../files/userFiles.ts';
import type { RecordHub } from '../../shared/apps/installed-apps.ts';
import { useLiveWorkspace } from '../workspace/liveWorkspaces.ts';
import { Avatar, SYNC_WORDS, SyncDot } from './Avatar.tsx';
import { matches, TOUCH_QUERY } from './layout.ts';
import { SidebarApps } from './SidebarApps.tsx';
import { WorkspaceSwitcher } from './WorkspaceSwitcher.tsx';
import type { WorkspaceRow } from './workspaceRows.ts';

export interface WorkspaceSidebarProps {
  current: WorkspaceRow | null;
  workspaces: WorkspaceRow[];
  folderFor: (row: WorkspaceRow) => string | null;
  onOpenSearch: () => void;
  onNewWorkspace: () => void;
  settingsHref?: (id: string) => string;
  youFooter?: ReactNode;
}

const WORKSPACE_PAGES: [string, string][] = [['details', 'Workspace'], ['people', 'People'], ['encryption', 'Encryption access'], ['folder', 'Folder']];
const YOU_PAGES: [string, string, boolean?][] = [
  ['profile', 'Profile'], ['security', 'Security'], ['workspaces', 'Workspaces'], ['published', 'Published apps'],
  ['appearance', 'Appearance'], ['storage', 'Storage', true], ['about', 'About', true],
];

function NavRow({ to, icon, label, hint, current, onClick, indent = 0 }: {
  to?: string; icon?: ReactNode; label: string; hint?: ReactNode; current?: boolean; onClick?: () => void; indent?: number;
}) {
  const body = (
    <>
      {icon}
      <span className="qv-side-label">{label}</span>
      {hint !== undefined && <span className="qv-side-hint">{hint}</span>}
    </>
  );
  const style = indent ? { paddingLeft: indent } : undefined;
  if (to) return <Link to={to} className="qv-side-row" style={style} aria-current={current ? 'page' : undefined}>{body}</Link>;
  return <button type="button" className="qv-side-row" style={style} onClick={onClick}>{body}</button>;
}

function YouRow({ current }: { current: WorkspaceRow | null }) {
  const { user } = useAuth();
  const platform = usePlatform();
  const { mode, toggleMode } = useTheme();
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const onYouPage = YOU_PAGES.some(([tab]) => pathname === `/settings/${tab}`);
  const [open, setOpen] = useState(onYouPage);
  // Open on its own pages; leaving them folds it again.
  useEffect(() => setOpen(onYouPage), [onYouPage]);
  const name = (user?.name as string) || (user?.email as string) || 'You';
  const toggle = () => {
    if (open && onYouPage) navigate(current ? `/w/${current.id}` : '/w/home');
    setOpen(!open);
  };
  return (
    <div style={{ borderTop: '1px solid var(--qv-divider)', padding: '4px 0' }}>
      {open && (
        <div style={{ paddingBottom: 4 }}>
          {YOU_PAGES.filter(([, , desktopOnly]) => !desktopOnly || platform === 'desktop').map(([tab, label]) => (
            <NavRow key={tab} to={`/settings/${tab}`} label={label} current={pathname === `/settings/${tab}`} indent={31} />
          ))}
          <NavRow to="/help" icon={<BookOpen size={15} />} label="Docs" current={pathname === '/help'} />
          {user && <NavRow icon={<LogOut size={15} />} label="Sign out" onClick={() => void signOutAndReload(platform)} />}
        </div>
      )}
      <div style={{ display: 'flex', alignItems: 'center', margin: '0 6px' }}>
        <button
          type="button"
          className="qv-side-row"
          style={{ margin: 0, flex: 1, height: 34 }}
          title={open ? 'Collapse' : user ? 'You: profile, security, sign out' : 'Sign in'}
          onClick={toggle}
        >
          <Avatar name={name} imageUrl={(user?.image as string) ?? null} size={22} round />
          <span className="qv-side-label" style={{ color: 'var(--qv-fg)' }}>{name}</span>
          {open ? <ChevronDown size={13} /> : <ChevronUp size={13} />}
        </button>
        <button type="button" className="qv-tool-button" title={mode === 'dark' ? 'Light mode' : 'Dark mode'} aria-label={mode === 'dark' ? 'Light mode' : 'Dark mode'} onClick={toggleMode}>
          {mode === 'dark' ? <Sun size={15} /> : <Moon size={15} />}
        </button>
      </div>
    </div>
  );
}

export function WorkspaceSidebar({ current, workspaces, folderFor, onOpenSearch, onNewWorkspace, settingsHref, youFooter }: WorkspaceSidebarProps) {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const [switcherOpen, setSwitcherOpen] = useState(false);
  const touch = useMemo(() => matches(TOUCH_QUERY), []);
  const live = useLiveWorkspace(current?.id ?? null);
  useEffect(() => setSwitcherOpen(false), [current?.id]);
  const id = current?.id ?? '';
  const prefix = `/w/${encodeURIComponent(id)}`;
  const settingsTo = current ? (settingsHref ? settingsHref(id) : `/settings/ws/${id}/details`) : '';
  const onWorkspaceSettings = pathname.startsWith(`/settings/ws/${id}/`);
  const fileCount = useMemo(() => countUserFiles(live?.files ?? []), [live?.files]);
  const folder = current ? folderFor(current) : null;
  const status = current?.syncStatus ?? null;
  const headerTitle = switcherOpen ? 'Close workspace switcher' : 'Switch workspace';

  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100%', minHeight: 0 }}>
      <button type="button" className="qv-side-header" data-switcher-toggle title={headerTitle} aria-expanded={switcherOpen} onClick={() => setSwitcherOpen((v) => !v)}>
        {current ? (
          <>
            <Avatar name={current.name} imageUrl={current.imageUrl} size={28} />
            {touch && status && <SyncDot status={status} />}
            <span style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{current.name}</span>
          </>
        ) : (
          <span style={{ flex: 1 }}>Workspaces</span>
        )}
        <ChevronDown size={14} style={{ color: 'var(--qv-fg-3)' }} />
      </button>
      {switcherOpen && (
        <WorkspaceSwitcher
          workspaces={workspaces}
          currentId={current?.id ?? null}
          folderFor={folderFor}
          onPick={(picked) => {
            setSwitcherOpen(false);
            navigate(`/w/${encodeURIComponent(picked)}`);
          }}
          onNewWorkspace={() => {
            setSwitcherOpen(false);
            onNewWorkspace();
          }}
          onClose={() => setSwitcherOpen(false)}
        />
      )}
      <div style={{ flex: 1, overflow: 'auto', paddingTop: 6, minHeight: 0 }}>
        {current ? (
          <>
            <NavRow icon={<Search size={15} />} label="Search" hint={touch ? undefined : '⌘K'} onClick={onOpenSearch} />
            <NavRow to={`${prefix}/apps`} icon={<LayoutGrid size={15} />} label="Apps" current={pathname === `${prefix}/apps` || pathname.startsWith(`${prefix}/apps/`)} />
            <NavRow to={`${prefix}/shared`} icon={<FolderClosed size={15} />} label="Shared Files" hint={fileCount > 0 ? fileCount : undefined} current={pathname === `${prefix}/shared`} />
            <NavRow to={settingsTo} icon={<Settings size={15} />} label="Settings" current={onWorkspaceSettings || pathname === `${prefix}/settings`} />
            {onWorkspaceSettings && WORKSPACE_PAGES.map(([page, label]) => (
              <NavRow key={page} to={`/settings/ws/${id}/${page}`} label={label} current={pathname === `/settings/ws/${id}/${page}`} indent={32} />
            ))}
            <div style={{ height: 10 }} />
            <SidebarApps wsId={id} apps={live?.apps ?? []} files={live?.files ?? []} keyReady={!!live?.encReady}
              hub={live?.encReady && 'doc' in live.sync ? (live.sync as unknown as RecordHub) : null} workspaceKey={live?.encValue?.orgKey ?? null}
              admin={live?.workspace?.role === 'owner' || live?.workspace?.role === 'admin'} />
          </>
        ) : (
          <p style={{ padding: '8px 14px', margin: 0, color: 'var(--qv-fg-3)' }}>Pick a workspace above, or make one.</p>
        )}
      </div>
      {current && status && !touch && (
        <div data-testid="sync-line" title={folder ?? undefined} style={{ display: 'flex', alignItems: 'center', gap: 7, padding: '6px 14px', color: 'var(--qv-fg-3)', fontSize: 'var(--qv-fz-meta)', minWidth: 0 }}>
          <SyncDot status={status} />
          <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{SYNC_WORDS[status]}{folder ? ` · ${folder}` : ''}</span>
        </div>
      )}
      {youFooter ?? <YouRow current={current} />}
    </div>
  );
}
