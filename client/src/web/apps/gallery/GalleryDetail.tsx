// One gallery app up close: readme, versions, files and details, with the
// fork action and the live demo.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Link } from 'react-router';
import { hostLabel } from '../../../shared/apps/app-hosts.ts';
import { connectDemoWorkspace, type DemoWorkspace } from '../../frames/demoWorkspace.ts';
import { formatBytes } from '../../shell/format.ts';
import { useThemeForApps } from '../../shell/themes/useTheme.ts';
import { MarkdownContent } from '../../markdown/MarkdownContent.tsx';
import { errorText } from '../appsUi.tsx';
import { AppTile } from '../icons/AppTile.tsx';
import type { GalleryDetailData, GalleryScreensApi } from './galleryTexts.ts';
import { LiveDemo } from './LiveDemo.tsx';

function monthYear(iso: string | undefined): string {
  const time = iso ? Date.parse(iso) : Number.NaN;
  return Number.isNaN(time) ? '·' : new Date(time).toLocaleDateString(undefined, { month: 'long', year: 'numeric' });
}

export interface GalleryDetailProps {
  detail: GalleryDetailData;
  api: GalleryScreensApi;
  /** The gallery route filtered by a tag: tags move inside the client. */
  tagHref?(tag: string): string;
  /** Opens an outside address (the source repository) in the system's browser. */
  openExternal?(url: string): unknown;
}

export function GalleryDetail({ detail, api, tagHref, openExternal }: GalleryDetailProps) {
  const [sources, setSources] = useState<Record<string, string> | null>(null);
  const [sourceError, setSourceError] = useState<string | null>(null);
  const [openFile, setOpenFile] = useState<string | null>(null);
  const show = async (path: string) => {
    setOpenFile(path);
    if (sources) return;
    try {
      setSources((await api.gallerySource(detail.id, detail.currentVersion ?? undefined)).files);
    } catch {
      setSourceError('Could not load the source.');
    }
  };
  const hosts = detail.hosts ?? [];
  return (
    <div style={{ display: 'grid', gap: 4 }}>
      <h3>Readme</h3>
      {detail.readme ? <MarkdownContent text={detail.readme} /> : <p className="qv-apps-muted">No README yet.</p>}
      <h3>Versions</h3>
      <ul>{(detail.versions ?? []).map((v) => <li key={v.version}>v{v.version} <span className="qv-apps-muted">{formatBytes(v.sizeBytes)}</span></li>)}</ul>
      <h3>Files</h3>
      <ul>
        {(detail.files ?? []).map((f) => (
          <li key={f.path}>
            {f.binary ? <code>{f.path}</code> : <button type="button" className="qv-apps-link" onClick={() => void show(f.path)}><code>{f.path}</code></button>}
            {' '}<span className="qv-apps-muted">{formatBytes(f.sizeBytes)}{f.binary ? ' · binary' : ''}</span>
          </li>
        ))}
      </ul>
      {openFile && (sourceError ? <p className="qv-apps-error">{sourceError}</p> : sources ? <pre className="qv-apps-pre" data-testid="gallery-source">{sources[openFile] ?? ''}</pre> : <p className="qv-apps-muted">Loading…</p>)}
      <h3>Details</h3>
      <dl style={{ display: 'grid', gridTemplateColumns: 'max-content 1fr', gap: '4px 14px', margin: 0 }}>
        {(detail.tags ?? []).length > 0 && <><dt>Tags</dt><dd style={{ margin: 0 }}>{detail.tags!.map((t) => tagHref ? <Link key={t} className="qv-apps-badge" to={tagHref(t)}>{t}</Link> : <span key={t} className="qv-apps-badge">{t}</span>)}</dd></>}
        <dt>Created</dt><dd style={{ margin: 0 }}>{monthYear(detail.createdAt)}</dd>
        <dt>Updated</dt><dd style={{ margin: 0 }}>{monthYear(detail.updatedAt)}</dd>
        {detail.currentVersion && <><dt>Version</dt><dd style={{ margin: 0 }}>v{detail.currentVersion}</dd></>}
        <dt>Forks</dt><dd style={{ margin: 0 }}>{(detail.forkCount ?? 0).toLocaleString()}</dd>
        <dt>Stars</dt><dd style={{ margin: 0 }}>{(detail.starCount ?? 0).toLocaleString()}</dd>
        <dt>Talks to</dt><dd style={{ margin: 0 }}>{hosts.length > 0 ? hosts.map(hostLabel).join(', ') : 'nothing outside the workspace'}</dd>
      </dl>
      {detail.repository && /^https?:\/\//i.test(detail.repository) && (
        <a className="qv-apps-link" href={detail.repository} target="_blank" rel="noreferrer noopener"
          onClick={(e) => {
            // The window never opens pages itself: the address goes to the system's browser.
            e.preventDefault();
            void openExternal?.(detail.repository!);
          }}>Source repository ↗</a>
      )}
    </div>
  );
}

export interface GalleryDetailDialogProps {
  id: string;
  api: GalleryScreensApi;
  onClose(): void;
  onFork?(id: string): void;
  forked: boolean;
  desktop: boolean;
  openListingOutside(detail: GalleryDetailData): void;
  /** Opens a link the demo asks for outside, as the shell does for installed apps. */
  openExternal(url: string): unknown;
  tagHref?(tag: string): string;
}

export function GalleryDetailDialog({ id, api, onClose, onFork, forked, desktop, openListingOutside, openExternal, tagHref }: GalleryDetailDialogProps) {
  const [detail, setDetail] = useState<GalleryDetailData | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The demo reads the theme when it asks; a change of theme does not restart it.
  const theme = useThemeForApps();
  const latest = useRef({ theme, openExternal });
  latest.current = { theme, openExternal };
  const demo = useRef<DemoWorkspace | null>(null);
  const connectDemo = useCallback((frame: HTMLIFrameElement, origin: string, folder: string) => {
    const connected = connectDemoWorkspace(frame, origin, folder, {
      openExternal: (url) => latest.current.openExternal(url),
      getTheme: () => latest.current.theme,
    });
    demo.current = connected;
    return () => {
      demo.current = null;
      connected.close();
    };
  }, []);
  // A change of theme reaches the running demo, as it reaches installed apps.
  useEffect(() => demo.current?.showTheme(theme), [theme]);
  useEffect(() => {
    let live = true;
    api.galleryDetail(id).then((d) => live && setDetail(d), (e) => live && setError(errorText(e, 'Could not load this app’s details.')));
    return () => {
      live = false;
    };
  }, [api, id]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <div className="qv-apps-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div role="dialog" aria-modal="true" aria-label={detail?.displayName ?? 'Gallery app'} className="qv-apps-dialog" data-testid="gallery-detail">
        {error && <p className="qv-apps-error" role="alert">{error}</p>}
        {!detail && !error && <p className="qv-apps-muted">Loading…</p>}
        {detail && (
          <>
            <div style={{ display: 'flex', alignItems: 'center', gap: 12, marginBottom: 12 }}>
              <AppTile icon={detail.icon} name={detail.displayName} seed={detail.id} color={detail.color} size={44} radius={10} />
              <div style={{ flex: 1 }}>
                <h2 style={{ margin: 0, fontSize: 17 }}>{detail.displayName}</h2>
                <div className="qv-apps-muted">@{detail.handle}/{detail.slug}{detail.blurb ? ` · ${detail.blurb}` : ''}</div>
              </div>
              {onFork && <button type="button" className="qv-apps-button primary" onClick={() => onFork(detail.id)}>{forked ? 'Fork again' : 'Fork into this workspace'}</button>}
              <button type="button" className="qv-apps-button" onClick={onClose}>Close</button>
            </div>
            <LiveDemo api={api} id={detail.id} handle={detail.handle} slug={detail.slug} version={detail.currentVersion} title={`${detail.displayName} demo`}
              desktop={desktop} openOutside={() => openListingOutside(detail)} connect={connectDemo} />
            <GalleryDetail detail={detail} api={api} tagHref={tagHref} openExternal={openExternal} />
          </>
        )}
      </div>
    </div>
  );
}
