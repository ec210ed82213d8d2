// The settings route: reads the selection from the path, settles on the
// workspace the pages are about, and shows the selected page in the content
// pane (the navigation itself lives in the sidebar).
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useLocation, useNavigate, useParams } from 'react-router';
import { useWorkspaceList, type WorkspaceListItem } from '../shell/order/useWorkspaceList.ts';
import { readWorkspaceOrder } from '../shell/order/workspaceOrder.ts';
import { usePlatform } from '../shell/PlatformContext.tsx';
import { useAuth } from '../signin/AuthProvider.tsx';
import { matches, NARROW_QUERY } from '../surface/layout.ts';
import { AppLaunchersSection } from '../apps/LauncherCard.tsx';
import { launchersAvailable } from '../apps/launchers.ts';
import { readyWorkspaceApps } from '../workspace/liveWorkspaces.ts';
import { AccountSettings } from './AccountSettings.tsx';
import type { FolderDialog } from './FolderPicker.tsx';
import { parseSettingsPath, settingsPath, settingsSections, shownSelection, type SettingsSelection } from './settingsPaths.ts';
import { WorkspaceSettings } from './WorkspaceSettings.tsx';
import './settings.css';

export interface SettingsPageProps {
  selection: SettingsSelection;
  contextWsId: string | null;
  contextPending: boolean;
  workspaceItems: WorkspaceListItem[];
  folderDialog?: FolderDialog;
}

export function SettingsPage({ selection, contextWsId, contextPending, workspaceItems, folderDialog }: SettingsPageProps) {
  const platform = usePlatform();
  const { user } = useAuth();
  const navigate = useNavigate();
  const sections = useMemo(() => settingsSections({ platform, signedIn: !!user, contextWsId }), [platform, user, contextWsId]);
  const shown = shownSelection(selection, sections, !matches(NARROW_QUERY));
  const selectWorkspace = useCallback(
    (id: string, replace: boolean) => {
      if (shown.kind !== 'workspace') return;
      navigate(settingsPath({ ...shown, workspaceId: id }), { replace });
    },
    [navigate, shown.kind, shown.kind === 'workspace' ? shown.page : null], // eslint-disable-line react-hooks/exhaustive-deps
  );
  let page = null;
  if (shown.kind === 'workspace') {
    page = (
      <WorkspaceSettings page={shown.page} workspaceId={shown.workspaceId} onSelectWorkspace={selectWorkspace}
        defaultWorkspaceId={contextWsId} defaultPending={contextPending} workspaceItems={workspaceItems} folderDialog={folderDialog} />
    );
  } else if (shown.kind === 'account') {
    // Launchers exist only where the user agent reports a Mac; elsewhere Storage has no such section.
    const launchers = platform === 'desktop' && launchersAvailable()
      ? <AppLaunchersSection desktop appsByWorkspace={readyWorkspaceApps()} />
      : undefined;
    page = <AccountSettings tab={shown.tab} workspaceItems={workspaceItems} folderDialog={folderDialog} launchers={launchers} />;
  } else {
    page = (
      <nav data-screen="Settings" className="qv-settings-page">
        {sections.map((section) => (
          <div key={section.title} style={{ marginBottom: 20 }}>
            <h2 className="qv-settings-label">{section.title}</h2>
            {section.items.map((item) => (
              <p key={item.key} style={{ margin: '6px 0' }}>
                <button type="button" className="qv-settings-link" onClick={() => navigate(settingsPath(item.selection))}>{item.label}</button>
              </p>
            ))}
          </div>
        ))}
      </nav>
    );
  }
  return <div className="qv-settings-pane">{page}</div>;
}

/** The element of /settings/*: the selection, the workspace items and the context workspace. */
export function SettingsRoute() {
  const params = useParams();
  const { state } = useLocation();
  const { user } = useAuth();
  const { workspaces, loaded } = useWorkspaceList(user?.preferences as Record<string, unknown> | undefined);
  const selection = useMemo(() => parseSettingsPath(params['*'] ?? ''), [params]);
  const fromWorkspace = typeof (state as { fromWorkspace?: unknown } | null)?.fromWorkspace === 'string' ? (state as { fromWorkspace: string }).fromWorkspace : null;
  const [firstOrdered, setFirstOrdered] = useState<string | null>(null);
  useEffect(() => {
    const order = readWorkspaceOrder();
    const first = [...workspaces].sort((a, b) => rank(order, a.id) - rank(order, b.id))[0];
    setFirstOrdered(first?.id ?? null);
  }, [workspaces]);
  const selectedId = selection.kind === 'workspace' ? selection.workspaceId : null;
  const contextWsId = selectedId ?? fromWorkspace ?? firstOrdered;
  const pending = !selectedId && !contextWsId && !loaded;
  return <SettingsPage selection={selection} contextWsId={contextWsId} contextPending={pending} workspaceItems={workspaces} />;
}

function rank(order: string[], id: string): number {
  const at = order.indexOf(id);
  return at === -1 ? order.length : at;
}
