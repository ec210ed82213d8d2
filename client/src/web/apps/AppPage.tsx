// One app's page: its header, then versions, overview, access and data.
import { useState, type ReactNode } from 'react';
import { Link, useNavigate, useSearchParams } from 'react-router';
import { hostLabel } from '../../shared/apps/app-hosts.ts';
import { appDataPrefix } from '../../shared/apps/app-scope.ts';
import { appActiveHosts, savedVersions, versionSizes, type AppRecord, type InstalledApp } from '../../shared/apps/app-record.ts';
import { versionLabel } from '../../shared/apps/app-names.ts';
import { deleteApp, resetAppData } from '../../shared/apps/app-removal.ts';
import { deleteAppVersion } from '../../shared/apps/draft-assets.ts';
import { unlistVersion } from '../../shared/apps/gallery-publish.ts';
import { listAppFiles } from '../../shared/apps/installed-apps.ts';
import { isUntouched, takeUpstream } from '../../shared/apps/upstream.ts';
import { appPageRoute, appsRoute, buildRoute, galleryPagePath, runRoute, tabFromQuery, type AppTab } from './appRoutes.ts';
import { isWorkspaceAdmin, type AppsScreenProps } from './appsEnv.ts';
import { ConfirmDialog, useAction } from './appsUi.tsx';
import { AppTile } from './icons/AppTile.tsx';
import { LauncherCard } from './LauncherCard.tsx';
import { PublishDialog } from './PublishDialog.tsx';
import { removeLauncherOf } from './launchers.ts';
import { UpstreamPanel } from './UpstreamPanel.tsx';
import { useApp } from './useInstalledApps.ts';
import { useUpstreamVersions } from './useUpstreamVersions.ts';
import { VersionsList } from './VersionsList.tsx';

export const DATA_ROWS = 12;

export interface AppPageProps extends AppsScreenProps {
  appName: string;
  /** Who can see the app: the editor the workspace view wires with its key and people. */
  accessEditor?(app: InstalledApp): ReactNode;
  /** The user's own sidebar visibility of the app. */
  hidden?: boolean;
  onHiddenChange?(hidden: boolean): void;
  missingAfterMs?: number;
}

export function originText(record: AppRecord): string {
  if (record.galleryId) return 'Forked from the gallery';
  if (/^https?:\/\//i.test(record.source)) return `Forked from ${record.source.replace(/^[a-z]+:\/\//i, '')}`;
  return 'Written here';
}

/** The gallery counts forks; it hears of this one's removal without being waited for, and a failure changes nothing here. */
function tellGalleryForkRemoved(api: AppPageProps['api'], galleryId: string, workspaceId: string): void {
  try {
    void Promise.resolve(api.galleryRecordForkRemoved(galleryId, workspaceId)).catch(() => {});
  } catch {
    // the local delete stands either way
  }
}

export const UNLIST_FAILED = 'Could not unlist that version.';

/** The question before a published version leaves the gallery, and what it leaves as it was. */
function UnlistQuestion({ version, app, busy, error, onConfirm, onCancel }: {
  version: string; app: string; busy: boolean; error: string | null; onConfirm(): void; onCancel(): void;
}) {
  return (
    <ConfirmDialog title={`Take v${version} out of the gallery?`} confirmLabel={busy ? 'Unlisting…' : 'Unlist'} busy={busy} error={error} onConfirm={onConfirm} onCancel={onCancel}>
      <p style={{ margin: 0, lineHeight: 1.5, color: 'var(--qv-fg-2)' }}>
        Nobody can fork v{version} from the gallery any more. Its bytes are freed there unless another published version uses them.
        Forks people already made keep their copy, and nothing changes about what {app} opens here.
      </p>
    </ConfirmDialog>
  );
}

const TABS: { id: AppTab; label: string }[] = [
  { id: 'versions', label: 'Versions' }, { id: 'overview', label: 'Overview' }, { id: 'access', label: 'Access' }, { id: 'data', label: 'Data' },
];

function DataTab({ props, record, label, admin }: { props: AppPageProps; record: AppRecord; label: string; admin: boolean }) {
  const { hub, files, workspace, appName } = props;
  const navigate = useNavigate();
  const [asking, setAsking] = useState<'reset' | 'delete' | null>(null);
  const [alsoData, setAlsoData] = useState(false);
  const action = useAction();
  const listing = listAppFiles(hub, appName);
  const dataPrefix = appDataPrefix(appName);
  const draftPrefix = appDataPrefix(appName, { draft: true });
  const data = listing.filter((f) => f.path.startsWith(dataPrefix));
  const draftData = listing.filter((f) => f.path.startsWith(draftPrefix));
  return (
    <section>
      <h2>{label}’s files</h2>
      <p>Plain files in {dataPrefix}. Yours to open, edit, or take somewhere else; the app has no other copy.</p>
      {record.versions.draft && draftData.length > 0 && (
        <p className="qv-apps-muted">The open draft has its own copy of these, in draft-data/ ({draftData.length} file{draftData.length === 1 ? '' : 's'}). Nothing it writes reaches the files above, and the copy goes when the draft is saved or thrown away.</p>
      )}
      {data.length === 0 ? <p className="qv-apps-muted">It hasn’t written anything yet.</p> : (
        <ul>
          {data.slice(0, DATA_ROWS).map((f) => <li key={f.path}><Link className="qv-apps-link" to={`/w/${encodeURIComponent(workspace.id)}/f/${f.path.split('/').map(encodeURIComponent).join('/')}`}>{f.path.slice(dataPrefix.length)}</Link></li>)}
          {data.length > DATA_ROWS && <li className="qv-apps-muted">…and {data.length - DATA_ROWS} more</li>}
        </ul>
      )}
      {admin && (
        <div className="qv-apps-card" style={{ borderColor: 'var(--qv-err)' }}>
          <h3 style={{ marginTop: 0 }}>Destructive</h3>
          <p className="qv-apps-muted">Both are one-way, which is why they live here and not on the Apps list.</p>
          <div style={{ display: 'flex', gap: 8 }}>
            <button type="button" className="qv-apps-button danger" onClick={() => setAsking('reset')}>Reset {label}’s data…</button>
            <button type="button" className="qv-apps-button danger" onClick={() => setAsking('delete')}>Delete {label}…</button>
          </div>
        </div>
      )}
      {asking === 'reset' && (
        <ConfirmDialog title="Reset this app's data?" confirmLabel="Reset data" danger busy={action.busy} error={action.error} onCancel={() => setAsking(null)}
          onConfirm={() => void action.run(async () => {
            await resetAppData(files, hub, appName);
            setAsking(null);
          }, 'Could not reset the app’s data.')}>
          <p>Deletes every file in {dataPrefix} for every member of {workspace.name}, on every device that syncs it. {label} starts empty; its versions stay.</p>
        </ConfirmDialog>
      )}
      {asking === 'delete' && (
        <ConfirmDialog title="Delete this app?" confirmLabel="Delete" danger busy={action.busy} error={action.error} onCancel={() => setAsking(null)}
          onConfirm={() => void action.run(async () => {
            await deleteApp(files, hub, appName, alsoData);
            void removeLauncherOf(workspace.id, appName);
            if (record.galleryId) tellGalleryForkRemoved(props.api, record.galleryId, workspace.id);
            // Back must not lead to the page of an app that is gone.
            navigate(appsRoute(workspace.id), { replace: true });
          }, 'Could not delete the app.')}>
          <p>Removes {label} and every version of its code from {workspace.name}, on every device that syncs it.</p>
          <label><input type="checkbox" checked={alsoData} onChange={(e) => setAlsoData(e.target.checked)} /> Also delete this app's data. Frees the storage it uses but can't be undone.</label>
        </ConfirmDialog>
      )}
    </section>
  );
}

export function AppPage(props: AppPageProps) {
  const { workspace, hub, files, api, appName, desktop } = props;
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const tab = tabFromQuery(params.get('tab'));
  const state = useApp(hub, appName, props.missingAfterMs);
  const upstreamOf = useUpstreamVersions(state.records, api);
  const [publishing, setPublishing] = useState<string | null>(null);
  const [unlisting, setUnlisting] = useState<string | null>(null);
  const [askUnlist, setAskUnlist] = useState<string | null>(null);
  const [unlistError, setUnlistError] = useState<string | null>(null);
  const [taking, setTaking] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const { app, record } = state;

  if (!app || !record) {
    return (
      <div className="qv-apps-page" data-screen="AppPage">
        {state.missing ? (
          <div className="qv-apps-card">
            <p>No app called {appName} in {workspace.name}.</p>
            <Link className="qv-apps-button" to={appsRoute(workspace.id)}>Back to Apps</Link>
          </div>
        ) : state.recordUnreadable ? (
          <div className="qv-apps-card">
            <p>No install record for this app yet.</p>
            <Link className="qv-apps-button" to={appsRoute(workspace.id)}>Back to Apps</Link>
          </div>
        ) : <p className="qv-apps-muted">Loading…</p>}
      </div>
    );
  }

  const admin = isWorkspaceAdmin(workspace);
  const label = record.displayName || record.name;
  const saved = savedVersions(record);
  const upstream = upstreamOf(appName);
  const hosts = appActiveHosts(record);
  const canPublish = admin && workspace.id !== 'demo' && !!workspace.slug;
  const sizes = versionSizes(appName, listAppFiles(hub, appName));
  const setTab = (next: AppTab) => navigate(appPageRoute(workspace.id, appName, next), { replace: true });

  return (
    <div className="qv-apps-page" data-screen="AppPage">
      <header style={{ display: 'flex', alignItems: 'center', gap: 12, flexWrap: 'wrap' }}>
        <AppTile icon={app.icon} name={label} seed={app.galleryId || app.name} color={app.color} size={40} radius={9} />
        <div style={{ flex: 1, minWidth: 200 }}>
          <h1>{label} <span className="qv-apps-muted" style={{ fontWeight: 400, fontSize: 14 }}>{versionLabel(record.version)}</span>
            {upstream && <button type="button" className="qv-apps-badge accent" style={{ marginLeft: 8, cursor: 'pointer' }} onClick={() => setTab('overview')}> Upstream v{upstream}</button>}
          </h1>
          <div className="qv-apps-muted">
            {originText(record)} · _qvApps/{record.name}/{record.publishedAs && ` · published as @${record.publishedAs.handle}/${record.publishedAs.slug}`}
            {hosts.length > 0 && ` · ${hosts.map(hostLabel).join(', ')}`}
          </div>
        </div>
        <Link className="qv-apps-button" to={runRoute(workspace.id, appName)}>Open</Link>
        <Link className="qv-apps-button primary" to={buildRoute(workspace.id, appName)}>Build</Link>
      </header>
      <div className="qv-apps-tabs" role="tablist">
        {TABS.map((t) => (
          <button key={t.id} type="button" role="tab" aria-selected={tab === t.id} onClick={() => setTab(t.id)}>
            {t.label}{t.id === 'versions' && saved.length > 1 && <span className="qv-apps-badge" style={{ marginLeft: 6 }}>{saved.length}</span>}
          </button>
        ))}
      </div>
      {note && <p className="qv-apps-error" role="alert">{note}</p>}
      {tab === 'versions' && (
        <VersionsList workspaceId={workspace.id} workspaceName={workspace.name} record={record} canPublish={canPublish} sizes={sizes} unlisting={unlisting}
          onPublish={(v) => setPublishing(v)}
          onUnlist={(v) => {
            setUnlistError(null);
            setAskUnlist(v);
          }}
          galleryPageUrl={(handle, slug) => `${props.serviceUrl}${galleryPagePath(handle, slug)}`} openExternal={props.openExternal}
          onDelete={admin ? (v) => deleteAppVersion(files, appName, v) : undefined} />
      )}
      {tab === 'overview' && (
        <section>
          {upstream && record.galleryId ? (
            <UpstreamPanel record={record} galleryId={record.galleryId} upstreamVersion={upstream} api={api} canTake={admin && isUntouched(record)} taking={taking}
              onTake={() => {
                setTaking(true);
                setNote(null);
                takeUpstream(files, api, { app: appName, version: upstream, workspaceId: workspace.id })
                  .catch((e) => setNote(String((e as Error)?.message ?? e))).finally(() => setTaking(false));
              }} />
          ) : <p>Nothing needs your attention on this app.</p>}
          <p className="qv-apps-muted">Publishing lives on Versions now: it is per version (an app can open one version while the gallery offers another), so the control is on the version it publishes.</p>
        </section>
      )}
      {tab === 'access' && (
        <section>
          {props.accessEditor?.(app)}
          <h2>In your sidebar</h2>
          <p className="qv-apps-muted">Only affects you. Hiding {label} leaves it in the workspace and on the Apps list; other people keep their own sidebar.</p>
          <button type="button" className="qv-apps-button" onClick={() => props.onHiddenChange?.(!props.hidden)}>{props.hidden ? 'Show in my sidebar' : 'Hide from my sidebar'}</button>
          <LauncherCard wsId={workspace.id} app={app} desktop={desktop} />
        </section>
      )}
      {tab === 'data' && <DataTab props={props} record={record} label={label} admin={admin} />}
      {askUnlist && (
        <UnlistQuestion version={askUnlist} app={label} busy={unlisting === askUnlist} error={unlistError}
          onCancel={() => setAskUnlist(null)}
          onConfirm={() => {
            const version = askUnlist;
            setUnlisting(version);
            setUnlistError(null);
            unlistVersion(files, api, record, version).then(() => setAskUnlist(null), () => setUnlistError(UNLIST_FAILED)).finally(() => setUnlisting(null));
          }} />
      )}
      {publishing && <PublishDialog workspace={workspace} files={files} api={api} record={record} version={publishing} onClose={() => setPublishing(null)} />}
    </div>
  );
}
