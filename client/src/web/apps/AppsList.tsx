// The workspace's apps: search (with gallery matches), grouped rows with
// their badges, the new-app panel and a gallery app offered by a link.
import { useEffect, useMemo, useState } from 'react';
import { Link, useNavigate, useSearchParams } from 'react-router';
import { hostLabel, hostsSummary } from '../../shared/apps/app-hosts.ts';
import { versionLabel } from '../../shared/apps/app-names.ts';
import { appActiveHosts, savedVersions, type InstalledApp } from '../../shared/apps/app-record.ts';
import { groupApps, sortAppsByOrder } from '../shell/order/appOrder.ts';
import { ArrangedApps } from './ArrangedApps.tsx';
import { AppsHeader } from './AppsHeader.tsx';
import { appPageRoute, appsRoute, buildRoute, galleryRoute, isGalleryId } from './appRoutes.ts';
import { isWorkspaceAdmin, type AppsScreenProps } from './appsEnv.ts';
import { errorText } from './appsUi.tsx';
import type { GalleryDetailData, GallerySummary } from './gallery/galleryTexts.ts';
import { useForkFlow } from './gallery/useForkFlow.tsx';
import { AppTile } from './icons/AppTile.tsx';
import { NewAppPanel } from './NewAppPanel.tsx';
import { UnreadableApps } from './UnreadableApps.tsx';
import { doorFromQuery } from './newAppTexts.ts';
import type { AppArrangement } from './useAppArrangement.ts';
import { useInstalledApps } from './useInstalledApps.ts';
import { useUpstreamVersions } from './useUpstreamVersions.ts';

export const GALLERY_SEARCH_DELAY_MS = 250;

export interface AppsListProps extends AppsScreenProps {
  /** Whether the signed-in user may see an app (locked scopes); admins see all. */
  canSee?(app: string): boolean;
  accessBadge?(app: string): React.ReactNode;
  /** The user's order, sidebar groups and hidden apps, and their edits. */
  arrangement?: AppArrangement;
}

const NO_ARRANGEMENT: AppArrangement = { order: [], groups: [], hidden: [], saveOrder: () => {}, saveGroups: () => {}, saveHidden: () => {} };

function originTooltip(app: InstalledApp): string {
  if (app.galleryId) return `Forked from the gallery · ${app.galleryId}`;
  if (/^https?:\/\//i.test(app.sourceUrl)) return `Forked from ${app.sourceUrl}`;
  return `Written here · _qvApps/${app.name}/`;
}

function useGalleryMatches(api: AppsScreenProps['api'], query: string): GallerySummary[] | null | 'idle' {
  const [matches, setMatches] = useState<GallerySummary[] | null | 'idle'>('idle');
  useEffect(() => {
    if (!query) {
      setMatches('idle');
      return;
    }
    let live = true;
    setMatches(null);
    const timer = setTimeout(() => {
      api.galleryBrowse({ q: query, sort: 'forks', limit: 6, includeMine: true })
        .then((r) => live && setMatches(r?.apps ?? []), () => live && setMatches([]));
    }, GALLERY_SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [api, query]);
  return matches;
}

function FromLink({ id, props, forkedHere, onFork }: { id: string; props: AppsListProps; forkedHere: boolean; onFork(): void }) {
  const [detail, setDetail] = useState<GalleryDetailData | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    props.api.galleryDetail(id).then((d) => live && setDetail(d), () => live && setError('Could not load the app from your link.'));
    return () => {
      live = false;
    };
  }, [props.api, id]);
  return (
    <section className="qv-apps-card" data-testid="from-link">
      <h2 style={{ marginTop: 0 }}>From your link</h2>
      {error && <p className="qv-apps-error">{error}</p>}
      {!detail && !error && <p className="qv-apps-muted">Loading…</p>}
      {detail && (
        <div style={{ display: 'flex', alignItems: 'center', gap: 10, flexWrap: 'wrap' }}>
          <AppTile icon={detail.icon} name={detail.displayName} seed={detail.id} color={detail.color} size={32} />
          <div style={{ flex: 1 }}><strong>{detail.displayName}</strong> <span className="qv-apps-muted">@{detail.handle}/{detail.slug}</span></div>
          {isWorkspaceAdmin(props.workspace)
            ? <button type="button" className="qv-apps-button primary" onClick={onFork}>{forkedHere ? 'Fork again' : 'Fork into this workspace'}</button>
            : <p className="qv-apps-muted">Only workspace admins can fork apps into this workspace. Ask an admin, or open one of your own workspaces.</p>}
          <Link className="qv-apps-button" to={galleryRoute(props.workspace.id, { q: detail.slug })}>Details</Link>
        </div>
      )}
    </section>
  );
}

export function AppsList(props: AppsListProps) {
  const { workspace, hub, files, api, canSee, arrangement = NO_ARRANGEMENT } = props;
  const { order, groups, hidden } = arrangement;
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const { apps, records, unreadable, refresh } = useInstalledApps(hub);
  const upstreamOf = useUpstreamVersions(records, api);
  const [search, setSearch] = useState('');
  const query = search.trim().toLowerCase();
  const gallery = useGalleryMatches(api, query);
  const admin = isWorkspaceAdmin(workspace);
  const newOpen = params.get('new') === '1';
  const linkId = params.get('fork') ?? params.get('install');
  const fork = useForkFlow({ workspaceId: workspace.id, hub, files, api, onForked: (name) => navigate(appPageRoute(workspace.id, name)) });

  useEffect(() => {
    const view = params.get('tab') ?? params.get('view');
    if (view !== 'gallery') return;
    const rest: Record<string, string> = {};
    params.forEach((value, key) => {
      if (key !== 'tab' && key !== 'view') rest[key] = value;
    });
    navigate(galleryRoute(workspace.id, rest), { replace: true });
  }, [params, navigate, workspace.id]);

  const visible = useMemo(() => apps.filter((a) => admin || !canSee || canSee(a.name)), [apps, admin, canSee]);
  const matching = query ? visible.filter((a) => [a.displayName ?? '', a.name, a.galleryId ?? ''].some((t) => t.toLowerCase().includes(query))) : visible;
  const { sections, loose } = groupApps(matching, groups, (rest) => sortAppsByOrder(rest, order));
  const hiddenSet = new Set(hidden);
  const setNew = (open: boolean, door?: string) => navigate(appsRoute(workspace.id, open ? { new: '1', door } : {}), { replace: true });
  const installedIds = new Set([...records.values()].map((r) => r.galleryId).filter(Boolean));

  const row = (app: InstalledApp, handle: React.ReactNode = null) => {
    const record = records.get(app.name);
    const saved = record ? savedVersions(record).length : 0;
    const hosts = record ? appActiveHosts(record) : [];
    const upstream = upstreamOf(app.name);
    const pub = record?.publishedAs;
    const label = app.displayName || app.name;
    return (
      <div key={app.name} className={`qv-apps-row${hiddenSet.has(app.name) ? ' dimmed' : ''}`} data-app={app.name}>
        {handle}
        <AppTile icon={app.icon} name={label} seed={app.galleryId || app.name} color={app.color} size={28} />
        <Link className="qv-apps-link" style={{ color: 'var(--qv-fg)', fontWeight: 500 }} to={appPageRoute(workspace.id, app.name)} title={originTooltip(app)}>{label}</Link>
        <span className="qv-apps-muted" title={saved > 1 ? `${saved} versions` : undefined}>· {versionLabel(app.version)}</span>
        {upstream && <Link className="qv-apps-badge accent" to={appPageRoute(workspace.id, app.name, 'overview')} title={`The app you forked moved to v${upstream}`}> Update v{upstream}</Link>}
        {hosts.length > 0 && <span className="qv-apps-badge" title={hostsSummary(hosts)}>{hosts.length === 1 ? hostLabel(hosts[0]) : `${hosts.length} hosts`}</span>}
        {pub && <span className="qv-apps-badge" title={`Published as @${pub.handle}/${pub.slug} · ${pub.versions.map((v) => `v${v}`).join(', ')}`}>published</span>}
        {props.accessBadge?.(app.name)}
        <span style={{ flex: 1 }} />
        <Link className="qv-apps-link" to={appPageRoute(workspace.id, app.name)}>Manage {label}</Link>
      </div>
    );
  };

  return (
    <div className="qv-apps-page" data-screen="Apps">
      <AppsHeader wsId={workspace.id} search={search} onSearch={setSearch} onGallery={() => navigate(galleryRoute(workspace.id))} newOpen={newOpen} onToggleNew={() => setNew(!newOpen)} />
      {newOpen && (
        <NewAppPanel workspace={workspace} files={files} hub={hub} apps={apps} initialDoor={doorFromQuery(params.get('door'), apps.length > 0)} desktop={props.desktop}
          onClose={() => setNew(false)} onCreated={(name, { openBuild }) => {
            refresh();
            navigate(openBuild ? buildRoute(workspace.id, name) : appPageRoute(workspace.id, name));
          }} />
      )}
      {linkId && (isGalleryId(linkId)
        ? <FromLink id={linkId} props={props} forkedHere={installedIds.has(linkId)} onFork={() => void fork.start(linkId)} />
        : <p className="qv-apps-error" role="alert">Could not load the app from your link.</p>)}
      {fork.error && <p className="qv-apps-error" role="alert">{errorText(fork.error, 'Fork failed.')}</p>}
      <h1>Apps</h1>
      {!query && <UnreadableApps names={unreadable} props={props} />}
      {apps.length === 0 && unreadable.length === 0 && !query ? (
        <div className="qv-apps-card" data-testid="apps-empty" style={{ marginTop: 14 }}>
          <p style={{ marginTop: 0, fontWeight: 600 }}>No apps in this workspace yet.</p>
          <p className="qv-apps-muted">An app owns its folder, reads Shared Files, and keeps every version you push.</p>
          <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
            <button type="button" className="qv-apps-button" onClick={() => navigate(galleryRoute(workspace.id))}>Fork from the gallery</button>
            <button type="button" className="qv-apps-button" onClick={() => setNew(true, 'agent')}>Have an agent write one</button>
            <button type="button" className="qv-apps-button" onClick={() => setNew(true, 'start')}>Start one yourself</button>
          </div>
        </div>
      ) : (
        <div style={{ marginTop: 10 }}>
          {query && matching.length === 0 && <p className="qv-apps-muted">None of your apps match “{search.trim()}”.</p>}
          <ArrangedApps sections={sections} loose={loose} arrangement={arrangement} editable={!query} draggable={!query && matching.length > 1} row={row} />
        </div>
      )}
      {query && gallery !== 'idle' && (
        <section data-testid="gallery-matches">
          <h2>In the gallery</h2>
          {gallery === null ? <p className="qv-apps-muted">Searching…</p> : gallery.length === 0 ? <p className="qv-apps-muted">No gallery apps match “{search.trim()}”.</p> : (
            <>
              {gallery.map((g) => (
                <div key={g.id} className="qv-apps-row">
                  <AppTile icon={g.icon} name={g.displayName} seed={g.id} color={g.color} size={24} />
                  <strong>{g.displayName}</strong><span className="qv-apps-muted">@{g.handle}/{g.slug}</span>
                </div>
              ))}
              <Link className="qv-apps-link" to={galleryRoute(workspace.id, { q: search.trim() })}>See all →</Link>
            </>
          )}
        </section>
      )}
      {fork.dialog}
    </div>
  );
}
