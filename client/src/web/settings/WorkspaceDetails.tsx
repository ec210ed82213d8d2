// A workspace's details: picture, name, publisher handle, id and, for its
// owner, deleting it.
import { useEffect, useRef, useState } from 'react';
import { apiErrorMessage } from '../../shared/api/request.ts';
import { serviceApi } from '../../shared/api/serviceApi.ts';
import { deleteWorkspaceLocalData } from '../../shared/persistence/localPersistence.ts';
import { Button } from '../shell/Button.tsx';
import { refreshWorkspaceLists } from '../shell/order/useWorkspaceList.ts';
import type { AskConfirm } from '../people/useConfirm.tsx';
import { PICTURE_TYPES, shrinkPicture } from './pictureShrink.ts';
import { normalizeHandle } from './profileRules.ts';
import { PictureAvatar } from './remoteImage.tsx';
import { ErrorLine, errorText, Section } from './ui.tsx';

export interface WorkspaceRecord {
  id: string;
  name: string;
  slug?: string | null;
  logo?: string | null;
  role?: string | null;
}

export interface DetailsApi {
  setWorkspaceLogo(id: string, image: string | null): Promise<unknown>;
  renameWorkspace(id: string, name: string): Promise<Response>;
  changeWorkspaceSlug(id: string, slug: string): Promise<unknown>;
  deleteWorkspace(id: string): Promise<Response>;
}

export interface WorkspaceDetailsProps {
  workspace: WorkspaceRecord;
  reload: () => Promise<void>;
  confirm: AskConfirm;
  /** After deleting: another workspace to show, or none. */
  onDeleted: () => void;
  api?: DetailsApi;
  shrink?: (file: Blob) => Promise<string>;
}

function PictureSection({ workspace, admin, reload, api, shrink }: { workspace: WorkspaceRecord; admin: boolean; reload: () => Promise<void>; api: DetailsApi; shrink: (file: Blob) => Promise<string> }) {
  const input = useRef<HTMLInputElement>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const send = async (image: () => Promise<string | null>) => {
    setSaving(true);
    setError(null);
    try {
      await api.setWorkspaceLogo(workspace.id, await image());
      await reload();
      refreshWorkspaceLists();
    } catch (err) {
      setError(err instanceof Error && /^\d+:/.test(err.message) ? apiErrorMessage(err, 'Could not update the picture.') : errorText(err, 'Could not update the picture.'));
    } finally {
      setSaving(false);
    }
  };
  const onPicked = (file: File | undefined) => {
    if (input.current) input.current.value = '';
    if (file) void send(() => shrink(file));
  };
  return (
    <Section label="Picture">
      <div className="qv-settings-row">
        <PictureAvatar name={workspace.name} url={workspace.logo} size={48} />
        {admin ? (
          <>
            <Button variant="secondary" size="sm" disabled={saving} onClick={() => input.current?.click()}>
              {saving ? 'Saving…' : workspace.logo ? 'Change' : 'Upload'}
            </Button>
            {workspace.logo && <Button variant="secondary" size="sm" disabled={saving} onClick={() => void send(async () => null)}>Remove</Button>}
            <input ref={input} type="file" hidden accept={PICTURE_TYPES} aria-label="Workspace picture" onChange={(e) => onPicked(e.target.files?.[0])} />
          </>
        ) : (
          <span className="qv-settings-note" style={{ margin: 0 }}>Only an admin can change this.</span>
        )}
      </div>
      <ErrorLine text={error} />
    </Section>
  );
}

function NameSection({ workspace, admin, reload, api }: { workspace: WorkspaceRecord; admin: boolean; reload: () => Promise<void>; api: DetailsApi }) {
  const [name, setName] = useState(workspace.name);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => setName(workspace.name), [workspace.name]);
  const trimmed = name.trim();
  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      const res = await api.renameWorkspace(workspace.id, trimmed);
      if (!res.ok) throw new Error(`${res.status}: ${await res.text().catch(() => '')}`);
      refreshWorkspaceLists();
      await reload();
      setSaved(true);
    } catch (err) {
      setError(apiErrorMessage(err, 'Could not rename the workspace.'));
    } finally {
      setSaving(false);
    }
  };
  return (
    <Section label="Name">
      {admin ? (
        <form className="qv-settings-row" onSubmit={(e) => { e.preventDefault(); void save(); }}>
          <input className="qv-settings-input" aria-label="Workspace name" value={name} style={{ width: 280 }} onChange={(e) => { setName(e.target.value); setSaved(false); }} />
          <Button type="submit" size="sm" disabled={saving || trimmed === '' || trimmed === workspace.name}>{saving ? 'Saving…' : 'Save'}</Button>
          {saved && <span className="qv-settings-ok">Saved</span>}
        </form>
      ) : (
        <p style={{ margin: 0 }}>{workspace.name}</p>
      )}
      <ErrorLine text={error} />
    </Section>
  );
}

function HandleSection({ workspace, admin, reload, api }: { workspace: WorkspaceRecord; admin: boolean; reload: () => Promise<void>; api: DetailsApi }) {
  const current = workspace.slug ?? '';
  const [handle, setHandle] = useState(current);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => setHandle(current), [current]);
  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await api.changeWorkspaceSlug(workspace.id, handle);
      await reload();
      refreshWorkspaceLists();
      setSaved(true);
    } catch (err) {
      setError(apiErrorMessage(err, 'Could not change the handle.'));
    } finally {
      setSaving(false);
    }
  };
  return (
    <Section label="Publisher handle">
      <p className="qv-settings-note" style={{ marginTop: 0, marginBottom: 10 }}>
        Apps this workspace publishes appear at <span className="qv-settings-mono">@{handle || current || 'handle'}/app</span>. Renaming keeps old links working.
      </p>
      {admin ? (
        <form className="qv-settings-row" onSubmit={(e) => { e.preventDefault(); void save(); }}>
          <span className="qv-settings-mono" aria-hidden>@</span>
          <input className="qv-settings-input qv-settings-mono" aria-label="Publisher handle" value={handle} style={{ width: 240 }}
            onChange={(e) => { setHandle(normalizeHandle(e.target.value)); setSaved(false); }} />
          <Button type="submit" size="sm" disabled={saving || handle === '' || handle === current}>{saving ? 'Saving…' : 'Save'}</Button>
          {saved && <span className="qv-settings-ok">Saved</span>}
        </form>
      ) : (
        <p className="qv-settings-mono" style={{ margin: 0 }}>@{current}</p>
      )}
      <ErrorLine text={error} />
    </Section>
  );
}

function IdSection({ id }: { id: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1200);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <Section label="Workspace ID">
      <div className="qv-settings-row">
        <code className="qv-settings-code" data-workspace-id>{id}</code>
        <Button variant="secondary" size="sm" onClick={() => void navigator.clipboard?.writeText(id).then(() => setCopied(true), () => {})}>{copied ? 'Copied' : 'Copy'}</Button>
      </div>
    </Section>
  );
}

function DangerZone({ workspace, confirm, onDeleted, api }: { workspace: WorkspaceRecord; confirm: AskConfirm; onDeleted: () => void; api: DetailsApi }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const remove = async () => {
    const ok = await confirm({
      title: 'Delete workspace?',
      confirmLabel: 'Delete',
      tone: 'danger',
      body: `“${workspace.name}” and every file in it will be deleted for everyone. Its people lose access. This cannot be undone.`,
    });
    if (!ok) return;
    setBusy(true);
    setError(null);
    try {
      const res = await api.deleteWorkspace(workspace.id);
      if (!res.ok && res.status !== 404) throw new Error('Could not delete the workspace.');
      await deleteWorkspaceLocalData(workspace.id);
      refreshWorkspaceLists();
      onDeleted();
    } catch (err) {
      setError(errorText(err, 'Could not delete the workspace.'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Section label="Danger zone">
      <div className="qv-settings-danger">
        <p style={{ margin: '0 0 10px', color: 'var(--qv-fg-2)' }}>Deleting a workspace removes its files for everyone in it, on every device.</p>
        <Button size="sm" disabled={busy} style={{ background: 'var(--qv-err)', color: 'var(--qv-accent-fg)' }} onClick={() => void remove()}>Delete workspace</Button>
        <ErrorLine text={error} />
      </div>
    </Section>
  );
}

export function WorkspaceDetails({ workspace, reload, confirm, onDeleted, api = serviceApi as unknown as DetailsApi, shrink = shrinkPicture }: WorkspaceDetailsProps) {
  const admin = workspace.role === 'owner' || workspace.role === 'admin';
  return (
    <div data-page="details">
      <p className="qv-settings-intro">
        This workspace&apos;s name, picture and <span className="qv-settings-mono">@handle</span>: how it appears to its people, in the gallery and on shared links. Your own name and picture live in You → Profile.
      </p>
      <PictureSection workspace={workspace} admin={admin} reload={reload} api={api} shrink={shrink} />
      <NameSection workspace={workspace} admin={admin} reload={reload} api={api} />
      <HandleSection workspace={workspace} admin={admin} reload={reload} api={api} />
      <IdSection id={workspace.id} />
      {workspace.role === 'owner' && <DangerZone workspace={workspace} confirm={confirm} onDeleted={onDeleted} api={api} />}
    </div>
  );
}
