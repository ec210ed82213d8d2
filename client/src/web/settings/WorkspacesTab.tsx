// The person's workspaces: create one, reorder them, hide them from the sidebar.
import { useEffect, useState } from 'react';
import { Link, useNavigate } from 'react-router';
import { Eye, EyeOff, GripVertical } from 'lucide-react';
import { ApiRequestError, apiErrorMessage } from '../../shared/api/request.ts';
import { serviceApi } from '../../shared/api/serviceApi.ts';
import { Button } from '../shell/Button.tsx';
import { workspaceFolder } from '../shell/folders.ts';
import { refreshWorkspaceLists, type WorkspaceListItem } from '../shell/order/useWorkspaceList.ts';
import { ORDER_CHANGE_EVENT, orderById, readHiddenWorkspaces, readWorkspaceOrder, setHiddenWorkspaces, setWorkspaceOrder } from '../shell/order/workspaceOrder.ts';
import { useAuth } from '../signin/AuthProvider.tsx';
import { SyncDot } from '../surface/Avatar.tsx';
import { useLiveSyncSnapshot, workspaceSyncStatus } from '../workspace/liveWorkspaces.ts';
import { useOnline } from '../surface/useOnline.ts';
import { PictureAvatar } from './remoteImage.tsx';
import { ErrorLine, SettingsPageFrame } from './ui.tsx';

/** Creates a workspace; the text of a failure is the reply's error, else the fallback. */
export async function createWorkspaceNamed(name: string, create = serviceApi.createWorkspace): Promise<string> {
  const res = await create({ name });
  const text = await res.text().catch(() => '');
  const fallback = 'Could not create the workspace.';
  if (!res.ok) throw new Error(apiErrorMessage(new ApiRequestError(res.status, text), fallback));
  let id: unknown;
  try {
    id = JSON.parse(text)?.id;
  } catch {
    id = null;
  }
  if (typeof id !== 'string' || id === '') throw new Error(fallback);
  refreshWorkspaceLists();
  return id;
}

function NewWorkspaceForm({ onCancel }: { onCancel: () => void }) {
  const navigate = useNavigate();
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const create = async () => {
    setBusy(true);
    setError(null);
    try {
      navigate(`/w/${encodeURIComponent(await createWorkspaceNamed(name.trim()))}`);
    } catch (err) {
      setError((err as Error).message);
      setBusy(false);
    }
  };
  return (
    <form className="qv-settings-row" style={{ marginBottom: 16 }} onSubmit={(e) => { e.preventDefault(); void create(); }}>
      <input className="qv-settings-input" autoFocus aria-label="Workspace name" placeholder="Workspace name" value={name} style={{ width: 280 }} onChange={(e) => setName(e.target.value)} />
      <Button type="submit" size="sm" disabled={busy || name.trim() === ''}>{busy ? 'Creating...' : 'Create'}</Button>
      <Button variant="secondary" size="sm" onClick={onCancel}>Cancel</Button>
      <ErrorLine text={error} />
    </form>
  );
}

export function WorkspacesTab({ items }: { items: WorkspaceListItem[] }) {
  const navigate = useNavigate();
  const { user } = useAuth();
  const online = useOnline();
  const snapshot = useLiveSyncSnapshot();
  const [creating, setCreating] = useState(false);
  const [order, setOrder] = useState(() => readWorkspaceOrder());
  const [hidden, setHidden] = useState(() => readHiddenWorkspaces());
  const [dragging, setDragging] = useState<string | null>(null);
  useEffect(() => {
    const reread = () => {
      setOrder(readWorkspaceOrder());
      setHidden(readHiddenWorkspaces());
    };
    window.addEventListener(ORDER_CHANGE_EVENT, reread);
    return () => window.removeEventListener(ORDER_CHANGE_EVENT, reread);
  }, []);
  const rows = orderById(items, order);
  const statuses = workspaceSyncStatus(rows.map((w) => ({ ids: [w.id], canSync: w.canSync })), online, snapshot);
  let visibleIndex = 0;

  const announce = () => window.dispatchEvent(new Event(ORDER_CHANGE_EVENT));
  const dropOn = (targetId: string) => {
    if (!dragging || dragging === targetId) return;
    const ids = rows.map((w) => w.id).filter((id) => id !== dragging);
    ids.splice(ids.indexOf(targetId) + (rows.findIndex((w) => w.id === dragging) < rows.findIndex((w) => w.id === targetId) ? 1 : 0), 0, dragging);
    setWorkspaceOrder(ids);
    announce();
    if (user) void serviceApi.updatePreferences({ workspaceOrder: ids }).catch(() => {});
  };
  const toggleHidden = (id: string) => {
    const next = hidden.includes(id) ? hidden.filter((h) => h !== id) : [...hidden, id];
    setHiddenWorkspaces(next);
    announce();
    if (user) void serviceApi.updatePreferences({ hiddenWorkspaces: next }).catch(() => {});
  };

  return (
    <SettingsPageFrame screen="Settings › Workspaces" title="Workspaces" actions={<Button size="sm" onClick={() => setCreating(true)}>New workspace</Button>}>
      {creating && <NewWorkspaceForm onCancel={() => setCreating(false)} />}
      {rows.length === 0 ? (
        <p className="qv-settings-note">No workspaces yet. Create one to get started.</p>
      ) : (
        <ul className="qv-settings-list" data-workspace-list>
          {rows.map((w, i) => {
            const isHidden = hidden.includes(w.id);
            const position = isHidden ? null : ++visibleIndex;
            const folder = workspaceFolder(w.id, w.name);
            return (
              <li key={w.id} data-workspace-row={w.id} draggable onDragStart={() => setDragging(w.id)} onDragEnd={() => setDragging(null)}
                onDragOver={(e) => e.preventDefault()} onDrop={(e) => { e.preventDefault(); dropOn(w.id); }}
                style={{ opacity: isHidden ? 0.55 : 1, cursor: 'pointer' }} onClick={() => navigate(`/w/${encodeURIComponent(w.id)}`)}>
                <span title="Drag to reorder" style={{ color: 'var(--qv-fg-4)', cursor: 'grab', display: 'inline-flex' }}><GripVertical size={14} /></span>
                <span style={{ position: 'relative', display: 'inline-flex' }}>
                  <PictureAvatar name={w.name} url={w.logo} size={26} />
                  {statuses[i] && <span style={{ position: 'absolute', right: -2, bottom: -2, display: 'inline-flex', borderRadius: '50%', background: 'var(--qv-bg)', padding: 1 }}><SyncDot status={statuses[i]!} size={8} /></span>}
                </span>
                <div style={{ flex: 1, minWidth: 0 }}>
                  <div style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{w.name}</div>
                  <div className="qv-settings-note qv-settings-mono" style={{ margin: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
                    {position !== null && position <= 9 ? `⌘${position} · ` : ''}{folder ?? 'Not mirrored on this device yet'}
                  </div>
                </div>
                <Link className="qv-settings-link" to={`/settings/ws/${encodeURIComponent(w.id)}/details`} onClick={(e) => e.stopPropagation()}>Settings</Link>
                <button type="button" className="qv-settings-icon-button" title={isHidden ? 'Show in sidebar' : 'Hide from sidebar'} aria-label={isHidden ? 'Show in sidebar' : 'Hide from sidebar'}
                  onClick={(e) => { e.stopPropagation(); toggleHidden(w.id); }}>
                  {isHidden ? <EyeOff size={15} /> : <Eye size={15} />}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </SettingsPageFrame>
  );
}
