// The account settings tab listing the apps a person published, with their
// listing actions and the manifest editor.
import { useCallback, useEffect, useState } from 'react';
import { ConfirmDialog, errorText } from '../appsUi.tsx';
import { AppTile } from '../icons/AppTile.tsx';
import { VISIBILITY_TEXTS, visibilityOf, type GalleryScreensApi, type GallerySummary } from './galleryTexts.ts';
import { ListingEditor } from './ListingEditor.tsx';

export interface PublishingWorkspace {
  id: string;
  slug?: string | null;
}

interface Pending {
  title: string;
  text: string;
  button: string;
  run(): Promise<unknown>;
}

export function PublishedAppRow({ app, api, workspaces, expanded, onToggle, onChanged }: {
  app: GallerySummary; api: GalleryScreensApi; workspaces: readonly PublishingWorkspace[]; expanded: boolean; onToggle(): void; onChanged(): void;
}) {
  const [pending, setPending] = useState<Pending | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [moveTo, setMoveTo] = useState('');
  const visibility = visibilityOf(app.visibility);
  const texts = VISIBILITY_TEXTS[visibility];
  const targets = workspaces.filter((w) => w.slug && w.slug !== app.handle);
  const ask = (p: Pending) => {
    setError(null);
    setPending(p);
  };
  const confirm = async () => {
    if (!pending) return;
    setBusy(true);
    try {
      await pending.run();
      setPending(null);
      onChanged();
    } catch (e) {
      setError(errorText(e, 'That did not work.'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="qv-apps-card" data-gallery-id={app.id}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 10, flexWrap: 'wrap' }}>
        <AppTile icon={app.icon} name={app.displayName} seed={app.id} color={app.color} size={32} />
        <div style={{ flex: 1, minWidth: 160 }}>
          <div style={{ fontWeight: 600 }}>{app.displayName} <span className="qv-apps-badge" title={texts.description}>{texts.chip}</span></div>
          <div className="qv-apps-muted">@{app.handle}/{app.slug} · {texts.description}</div>
        </div>
        {visibility === 'private' ? (
          <button type="button" className="qv-apps-button" onClick={() => ask({
            title: 'List this app publicly?', button: 'Submit for review',
            text: 'It goes to review before it appears in the gallery, and stays forkable by you meanwhile.',
            run: () => api.galleryUpdateApp(app.id, { visibility: 'pending' }),
          })}>List it publicly</button>
        ) : (
          <button type="button" className="qv-apps-button" onClick={() => ask({
            title: 'Unlist this app?', button: 'Unlist',
            text: 'It leaves the public gallery and stays in yours, ready to fork. Existing forks keep their copy.',
            run: () => api.galleryUpdateApp(app.id, { visibility: 'private' }),
          })}>Unlist</button>
        )}
        {targets.length > 0 && (
          <select className="qv-apps-field" style={{ flex: 'none', minWidth: 0 }} aria-label="Move" value={moveTo} onChange={(e) => {
            const workspaceId = e.target.value;
            setMoveTo(workspaceId);
            if (workspaceId) ask({
              title: 'Move this app?', button: 'Move',
              text: 'The new workspace manages it. Its path changes with its handle, and the old path keeps resolving until another app takes it.',
              run: () => api.galleryTransferApp(app.id, { workspaceId }),
            });
          }}>
            <option value="">Choose a workspace…</option>
            {targets.map((w) => <option key={w.id} value={w.id}>@{w.slug}</option>)}
          </select>
        )}
        <button type="button" className="qv-apps-button danger" onClick={() => ask({
          title: 'Delete this app from the gallery?', button: 'Delete',
          text: 'This removes the app, every published version and its bytes. Forks keep working, and your own copy in the workspace that built it is untouched. This cannot be undone.',
          run: () => api.galleryDeleteApp(app.id),
        })}>Delete</button>
        <button type="button" className="qv-apps-button" onClick={onToggle}>{expanded ? 'Close' : 'Edit'}</button>
      </div>
      {expanded && <ListingEditor app={app} api={api} onDone={onChanged} />}
      {pending && (
        <ConfirmDialog title={pending.title} confirmLabel={pending.button} danger={pending.button === 'Delete'} busy={busy} error={error}
          onConfirm={() => void confirm()} onCancel={() => {
            setPending(null);
            setMoveTo('');
          }}>
          <p>{pending.text}</p>
        </ConfirmDialog>
      )}
    </div>
  );
}

export function PublishedAppsSettings({ api, workspaces }: { api: GalleryScreensApi; workspaces: readonly PublishingWorkspace[] }) {
  const [apps, setApps] = useState<GallerySummary[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [expanded, setExpanded] = useState<string | null>(null);
  const load = useCallback(() => {
    api.galleryMine().then((r) => {
      setFailed(false);
      setApps(r?.apps ?? []);
    }, () => setFailed(true));
  }, [api]);
  useEffect(load, [load]);
  return (
    <section data-screen="PublishedApps">
      <h2>In the gallery</h2>
      <p className="qv-apps-muted">Apps you have published, under the handle of the workspace that published them. To ship a new version, open the app in that workspace and save one; publishing is per version, on the app's own page.</p>
      {failed ? <p className="qv-apps-error">Could not load your published apps.</p> : apps === null ? <p className="qv-apps-muted">Loading…</p>
        : apps.length === 0 ? <p className="qv-apps-muted">Nothing published yet. Build an app in a workspace, save a version, and publish that version from its Versions tab.</p>
          : apps.map((app) => (
            <PublishedAppRow key={app.id} app={app} api={api} workspaces={workspaces} expanded={expanded === app.id}
              onToggle={() => setExpanded(expanded === app.id ? null : app.id)} onChanged={load} />
          ))}
    </section>
  );
}
