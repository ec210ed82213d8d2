// The gallery's searchable grid of app cards.
import { useEffect, useRef, useState } from 'react';
import { hostLabel } from '../../../shared/apps/app-hosts.ts';
import { AppTile } from '../icons/AppTile.tsx';
import { errorText } from '../appsUi.tsx';
import { hostsBadge, visibilityOf, type GallerySort, type GallerySummary, type GalleryScreensApi } from './galleryTexts.ts';
import { TagChooser } from './TagChooser.tsx';
import { GitFork } from 'lucide-react';

export const BROWSE_DELAY_MS = 200;

type StateFilter = 'all' | 'forked' | 'not-forked';

export interface GalleryGridProps {
  api: GalleryScreensApi;
  onInstall?(app: GallerySummary): Promise<void> | void;
  installedIds: ReadonlySet<string>;
  onOpen(app: GallerySummary): void;
  initialTag?: string | null;
  initialSearch?: string | null;
  includeMine?: boolean;
  installedFirst?: boolean;
  showStateFilter?: boolean;
  installLabelFor?(app: GallerySummary): string;
  signedIn?: boolean;
  /** A search field elsewhere on the page drives the grid. */
  search?: string;
  onSearch?(text: string): void;
}

function StarButton({ app, api }: { app: GallerySummary; api: GalleryScreensApi }) {
  const [starred, setStarred] = useState(!!app.starred);
  const [count, setCount] = useState(app.starCount ?? 0);
  const toggle = async () => {
    const was = { starred, count };
    setStarred(!starred);
    setCount(count + (starred ? -1 : 1));
    try {
      await api.galleryStar(app.id, !was.starred);
    } catch {
      setStarred(was.starred);
      setCount(was.count);
    }
  };
  return (
    <button type="button" className="qv-apps-button" onClick={(e) => {
      e.stopPropagation();
      void toggle();
    }}>{starred ? '★ Starred' : '☆ Star'} <span data-testid="star-count">{count}</span></button>
  );
}

function GalleryCard({ app, api, forked, onOpen, onInstall, installLabel, signedIn }: {
  app: GallerySummary; api: GalleryScreensApi; forked: boolean; onOpen(): void; onInstall?(): void; installLabel: string; signedIn: boolean;
}) {
  const visibility = app.visibility === undefined ? 'public' : visibilityOf(app.visibility);
  return (
    <div className="qv-gallery-card" role="button" tabIndex={0} data-gallery-id={app.id} onClick={onOpen} onKeyDown={(e) => e.key === 'Enter' && onOpen()}>
      <div style={{ display: 'flex', gap: 10, alignItems: 'center' }}>
        <AppTile icon={app.icon} name={app.displayName} seed={app.id} color={app.color} size={36} />
        <div style={{ minWidth: 0 }}>
          <div style={{ fontWeight: 600 }}>{app.displayName}</div>
          <div className="qv-apps-muted" style={{ fontSize: 'var(--qv-fz-meta)' }}>@{app.handle}/{app.slug}</div>
        </div>
      </div>
      {app.blurb && <div>{app.blurb}</div>}
      {visibility === 'private' && <div className="qv-apps-muted">Not listed publicly. Only your own workspaces can fork it.</div>}
      {visibility === 'pending' && <div className="qv-apps-muted">Submitted for listing · awaiting review. Only your own workspaces can fork it.</div>}
      {(app.tags ?? []).length > 0 && <div style={{ display: 'flex', gap: 4, flexWrap: 'wrap' }}>{app.tags!.map((t) => <span key={t} className="qv-apps-badge">{t}</span>)}</div>}
      <div className="qv-apps-muted" style={{ display: 'flex', gap: 10, fontSize: 'var(--qv-fz-meta)' }}>
        <span>★ {app.starCount ?? 0}</span><span className="qv-gallery-forks" title="Forks"><GitFork size={12} aria-hidden="true" /> {app.forkCount ?? 0}</span><span>{hostsBadge(app.hosts, hostLabel)}</span>
        {forked && <span className="qv-apps-badge accent">forked here</span>}
      </div>
      <div style={{ display: 'flex', gap: 6 }}>
        {signedIn && <StarButton app={app} api={api} />}
        {onInstall && <button type="button" className="qv-apps-button primary" onClick={(e) => {
          e.stopPropagation();
          onInstall();
        }}>{installLabel}</button>}
      </div>
    </div>
  );
}

export function orderApps(apps: readonly GallerySummary[], installed: ReadonlySet<string>, filter: StateFilter, installedFirst: boolean): GallerySummary[] {
  let out = apps.filter((a) => filter === 'all' || (filter === 'forked') === installed.has(a.id));
  if (installedFirst) {
    const rank = (a: GallerySummary) => (a.visibility !== undefined && visibilityOf(a.visibility) !== 'public' ? 0 : installed.has(a.id) ? 1 : 2);
    out = out.map((a, i) => ({ a, i })).sort((x, y) => rank(x.a) - rank(y.a) || x.i - y.i).map(({ a }) => a);
  }
  return out;
}

export function GalleryGrid(props: GalleryGridProps) {
  const { api, installedIds, onOpen, onInstall, includeMine = false, installedFirst = false, showStateFilter = false, signedIn = true } = props;
  const [ownSearch, setOwnSearch] = useState(props.initialSearch ?? '');
  const search = props.search ?? ownSearch;
  const setSearch = props.onSearch ?? setOwnSearch;
  const [tag, setTag] = useState(props.initialTag ?? '');
  const [sort, setSort] = useState<GallerySort>('forks');
  const [filter, setFilter] = useState<StateFilter>('all');
  const [tags, setTags] = useState<string[]>([]);
  const [apps, setApps] = useState<GallerySummary[] | null>(null);
  const [installError, setInstallError] = useState<string | null>(null);
  const request = useRef(0);

  useEffect(() => {
    api.galleryTags().then((r) => setTags(r?.tags ?? []), () => {});
  }, [api]);

  useEffect(() => {
    const mine = ++request.current;
    setApps(null);
    const timer = setTimeout(() => {
      api.galleryBrowse({ q: search.trim() || undefined, sort, tag: tag || undefined, includeMine })
        .then((r) => mine === request.current && setApps(r?.apps ?? []), () => mine === request.current && setApps([]));
    }, BROWSE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [api, search, sort, tag, includeMine]);

  const shown = apps ? orderApps(apps, installedIds, filter, installedFirst) : null;
  let empty = 'No apps in the gallery yet.';
  if (filter === 'forked') empty = 'Nothing forked into this workspace yet.';
  else if (filter === 'not-forked') empty = 'You’ve forked everything here.';
  else if (search.trim()) empty = 'No apps match your search.';

  return (
    <div>
      <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap', marginBottom: 14 }}>
        <input type="search" className="qv-apps-field" placeholder="Search apps…" value={search} onChange={(e) => setSearch(e.target.value)} />
        <TagChooser tags={tags} value={tag} onChange={setTag} />
        {showStateFilter && (
          <select className="qv-apps-field" style={{ flex: 'none', minWidth: 0 }} aria-label="Filter by fork state" value={filter} onChange={(e) => setFilter(e.target.value as StateFilter)}>
            <option value="all">All</option>
            <option value="forked">Forked here</option>
            <option value="not-forked">Not forked</option>
          </select>
        )}
        <select className="qv-apps-field" style={{ flex: 'none', minWidth: 0 }} aria-label="Sort apps" value={sort} onChange={(e) => setSort(e.target.value as GallerySort)}>
          <option value="forks">Most forked</option>
          <option value="stars">Most starred</option>
          <option value="recent">Recently updated</option>
        </select>
      </div>
      {installError && <p className="qv-apps-error" role="alert">{installError}</p>}
      {shown === null ? <p className="qv-apps-muted">Loading…</p> : shown.length === 0 ? <p className="qv-apps-muted">{empty}</p> : (
        <div className="qv-gallery-grid">
          {shown.map((app) => (
            <GalleryCard key={app.id} app={app} api={api} forked={installedIds.has(app.id)} signedIn={signedIn} onOpen={() => onOpen(app)}
              installLabel={props.installLabelFor?.(app) ?? (installedIds.has(app.id) ? 'Fork again' : 'Fork')}
              onInstall={onInstall && (() => {
                setInstallError(null);
                Promise.resolve(onInstall(app)).catch((e) => setInstallError(errorText(e, `Failed to install ${app.displayName}`)));
              })} />
          ))}
        </div>
      )}
    </div>
  );
}
