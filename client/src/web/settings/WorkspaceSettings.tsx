// The pages of one workspace: details, people, encryption access and its
// folder on this device, under a header that switches between workspaces.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ChevronDown } from 'lucide-react';
import { serviceApi } from '../../shared/api/serviceApi.ts';
import { KeyAdministrationPage } from '../encryption/KeyAdministrationPage.tsx';
import { PeopleScreen } from '../people/PeopleScreen.tsx';
import { useConfirm } from '../people/useConfirm.tsx';
import { setWorkspaceFolder, workspaceFolder } from '../shell/folders.ts';
import type { WorkspaceListItem } from '../shell/order/useWorkspaceList.ts';
import { usePlatform } from '../shell/PlatformContext.tsx';
import { useAuth } from '../signin/AuthProvider.tsx';
import { liveWorkspace, useLiveWorkspace } from '../workspace/liveWorkspaces.ts';
import { otherWorkspaceFolders, platformFolderDeps, vetFolderChoice } from './folderChoice.ts';
import { FolderPicker, type FolderDialog } from './FolderPicker.tsx';
import { PictureAvatar } from './remoteImage.tsx';
import { PAGE_TITLES, type WorkspacePage } from './settingsPaths.ts';
import { ErrorLine, SettingsPageFrame } from './ui.tsx';
import { WorkspaceDetails, type WorkspaceRecord } from './WorkspaceDetails.tsx';

export interface WorkspaceSettingsProps {
  page: WorkspacePage;
  workspaceId: string | null;
  onSelectWorkspace: (id: string, replace: boolean) => void;
  defaultWorkspaceId: string | null;
  defaultPending: boolean;
  workspaceItems: WorkspaceListItem[];
  folderDialog?: FolderDialog;
}

export const FOLDER_NOTE = "Where this workspace's files are mirrored on this device. The folder is a one-way export: edits made in it by other programs are not read back.";

function SwitchMenu({ items, currentId, onPick }: { items: WorkspaceListItem[]; currentId: string; onPick: (id: string) => void }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (e: Event) => {
      if (e instanceof KeyboardEvent ? e.key === 'Escape' : !box.current?.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener('pointerdown', close);
    window.addEventListener('keydown', close);
    return () => {
      window.removeEventListener('pointerdown', close);
      window.removeEventListener('keydown', close);
    };
  }, [open]);
  const others = items.filter((w) => w.id !== currentId);
  return (
    <div ref={box} style={{ position: 'relative' }}>
      <button type="button" className="qv-settings-link" style={{ display: 'inline-flex', alignItems: 'center', gap: 4 }} aria-expanded={open} onClick={() => setOpen((v) => !v)}>
        Switch to… <ChevronDown size={13} />
      </button>
      {open && (
        <div className="qv-settings-menu" role="menu">
          {others.map((w) => (
            <button key={w.id} type="button" role="menuitem" onClick={() => { setOpen(false); onPick(w.id); }}>
              <PictureAvatar name={w.name} url={w.logo} size={22} />
              <span style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{w.name}</span>
              <span className="qv-settings-mono" style={{ color: 'var(--qv-fg-3)' }}>{w.slug ? `@${w.slug}` : w.role ?? 'member'}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function FolderPage({ workspace, items, dialog }: { workspace: WorkspaceRecord; items: WorkspaceListItem[]; dialog?: FolderDialog }) {
  const live = useLiveWorkspace(workspace.id);
  const { confirm, dialog: confirmDialog } = useConfirm();
  const [folder, setFolder] = useState(() => workspaceFolder(workspace.id, workspace.name));
  const save = async (choice: string) => {
    const deps = platformFolderDeps((question) => confirm({ title: 'Use this folder?', body: question, confirmLabel: 'Use folder' }));
    const vetted = await vetFolderChoice(choice, otherWorkspaceFolders(items, workspace.id), deps);
    setWorkspaceFolder(workspace.id, vetted);
    setFolder(workspaceFolder(workspace.id, workspace.name));
    // The mounted host picks the new folder up on its next render.
    live?.refreshWorkspace();
  };
  return (
    <div data-page="folder">
      <p className="qv-settings-label">Desktop folder · this device</p>
      <FolderPicker value={folder} onSave={save} note={FOLDER_NOTE} dialog={dialog} />
      {confirmDialog}
    </div>
  );
}

export function WorkspaceSettings({ page, workspaceId, onSelectWorkspace, defaultWorkspaceId, defaultPending, workspaceItems, folderDialog }: WorkspaceSettingsProps) {
  const platform = usePlatform();
  const { user } = useAuth();
  const { confirm, dialog } = useConfirm();
  const [workspace, setWorkspace] = useState<WorkspaceRecord | null>(null);
  const [state, setState] = useState<'loading' | 'ready' | 'failed'>('loading');

  // Without an id, settle on the workspace the person came from, else the first.
  useEffect(() => {
    if (workspaceId || defaultPending) return;
    const chosen = workspaceItems.find((w) => w.id === defaultWorkspaceId)?.id ?? workspaceItems[0]?.id;
    if (chosen) onSelectWorkspace(chosen, true);
  }, [workspaceId, defaultPending, defaultWorkspaceId, workspaceItems, onSelectWorkspace]);

  const load = useCallback(async () => {
    if (!workspaceId) return;
    try {
      const record = (await serviceApi.getWorkspace(workspaceId)) as WorkspaceRecord;
      setWorkspace(record);
      setState('ready');
    } catch {
      setState('failed');
    }
  }, [workspaceId]);
  useEffect(() => {
    setState('loading');
    setWorkspace(null);
    void load();
  }, [load]);
  // A new name or picture must also reach the open workspace (its home, usage and mirror folder).
  const reloadEverywhere = useCallback(async () => {
    await load();
    if (workspaceId) liveWorkspace(workspaceId)?.refreshWorkspace();
  }, [load, workspaceId]);

  const title = PAGE_TITLES[page];
  const actions = workspaceId && workspaceItems.length > 1
    ? <SwitchMenu items={workspaceItems} currentId={workspaceId} onPick={(id) => onSelectWorkspace(id, false)} />
    : undefined;
  const admin = workspace?.role === 'owner' || workspace?.role === 'admin';

  let body;
  if (!workspaceId) body = <p style={{ color: 'var(--qv-fg-3)' }}>{defaultPending ? 'Loading…' : 'No workspace.'}</p>;
  else if (state === 'loading') body = <p style={{ color: 'var(--qv-fg-3)' }}>Loading…</p>;
  else if (state === 'failed' || !workspace) body = <ErrorLine text="Could not load that workspace." />;
  else if (page === 'details') {
    const onDeleted = () => {
      const next = workspaceItems.find((w) => w.id !== workspace.id);
      if (next) onSelectWorkspace(next.id, true);
    };
    body = <WorkspaceDetails workspace={workspace} reload={reloadEverywhere} confirm={confirm} onDeleted={onDeleted} />;
  } else if (page === 'people') body = <div className="qv-settings-embedded"><PeopleInSettings wsId={workspace.id} /></div>;
  else if (page === 'encryption') {
    body = admin && user?.id
      ? <div className="qv-settings-embedded"><KeyAdministrationPage workspaceId={workspace.id} selfUserId={user.id} /></div>
      : <p style={{ color: 'var(--qv-fg-2)' }}>Encryption access is managed by an admin of this workspace.</p>;
  } else if (platform === 'desktop') body = <FolderPage workspace={workspace} items={workspaceItems} dialog={folderDialog} />;
  else body = null;

  return (
    <SettingsPageFrame screen={`Settings › ${title}`} title={title} actions={actions}>
      {body}
      {dialog}
    </SettingsPageFrame>
  );
}

function PeopleInSettings({ wsId }: { wsId: string }) {
  const live = useLiveWorkspace(wsId);
  if (!live) return <p style={{ color: 'var(--qv-fg-3)' }}>Opening this workspace…</p>;
  return <PeopleScreen wsId={wsId} />;
}
