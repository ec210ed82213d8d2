// Route elements that only send the user somewhere else.
import { useEffect } from 'react';
import { Navigate, useLocation, useParams, useSearchParams } from 'react-router';
import { useAuth } from '../../signin/AuthProvider.tsx';
import { useWorkspaceList } from '../order/useWorkspaceList.ts';
import { WorkspaceView } from '../../surface/WorkspaceView.tsx';
import { useNavigate } from 'react-router';

/** /w/:id: the ids "blank" and "home" are no workspace. */
export function WorkspaceRoute() {
  const { id } = useParams();
  if (id === 'blank' || id === 'home') return <Navigate to="/" replace />;
  return <WorkspaceView />;
}

/** /builder (library) and /library (gallery): a workspace's apps or gallery page. */
export function AppsRedirect({ view }: { view: 'library' | 'gallery' }) {
  const { user, loading } = useAuth();
  const { workspaces, loaded } = useWorkspaceList(user?.preferences);
  const [params] = useSearchParams();
  const navigate = useNavigate();
  const wanted = params.get('ws');
  const picked = workspaces.find((w) => w.id === wanted) ?? workspaces[0] ?? null;

  useEffect(() => {
    if (loading || !loaded) return;
    if (!picked) {
      navigate('/new/workspace', { replace: true });
      return;
    }
    const carried = new URLSearchParams();
    const fork = params.get('fork') ?? params.get('install');
    if (fork !== null) carried.set('fork', fork);
    for (const key of ['tag', 'q']) {
      const value = params.get(key);
      if (value !== null) carried.set(key, value);
    }
    const query = carried.toString();
    const page = view === 'gallery' ? `/w/${picked.id}/apps/browse` : `/w/${picked.id}/apps`;
    navigate(query ? `${page}?${query}` : page, { replace: true });
  }, [loading, loaded, picked, params, view, navigate]);

  return null;
}

function decoded(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** The target of an old workspace settings path; the state names the workspace. */
export function workspaceSettingsTarget(id: string | undefined, rest: string | null, search: string): string {
  const ws = id && id !== 'blank' ? id : null;
  if (rest === 'apps' || rest === 'build') return ws ? `/w/${ws}/apps${search}` : '/settings';
  if (rest === null || rest === '' || rest === 'details' || rest === 'sync') return ws ? `/settings/ws/${ws}/details` : '/settings';
  if (rest === 'sharing') return ws ? `/w/${ws}/people` : '/settings';
  return `/settings/${rest}`;
}

export function WorkspaceSettingsRedirect() {
  const { id } = useParams();
  const location = useLocation();
  const marker = '/settings/';
  const at = location.pathname.indexOf(marker);
  const rest = at >= 0 ? decoded(location.pathname.slice(at + marker.length)) : null;
  const ws = id && id !== 'blank' ? id : null;
  const target = workspaceSettingsTarget(id, rest, location.search);
  return <Navigate to={target} replace state={ws ? { fromWorkspace: ws } : undefined} />;
}
