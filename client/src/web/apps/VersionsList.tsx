// An app's history: the draft, then every saved version newest first, with
// where each came from and where it is published.
import { useState } from 'react';
import { Link } from 'react-router';
import { hostLabel } from '../../shared/apps/app-hosts.ts';
import { savedVersions, draftEntry, type AppRecord } from '../../shared/apps/app-record.ts';
import { formatBytes } from '../shell/format.ts';
import { buildRoute, runRoute } from './appRoutes.ts';
import { ConfirmDialog, useAction } from './appsUi.tsx';

export interface VersionsListProps {
  workspaceId: string;
  workspaceName: string;
  record: AppRecord;
  canPublish: boolean;
  onPublish(version: string): void;
  onUnlist(version: string): void;
  unlisting: string | null;
  sizes: Record<string, number>;
  onDelete?(version: string): Promise<void>;
  /** The gallery's page of a listing, on the service's website. */
  galleryPageUrl(handle: string, slug: string): string;
  /** Opens a web address in the system's browser. */
  openExternal(url: string): void;
}

const withoutScheme = (url: string) => url.replace(/^[a-z]+:\/\//i, '');
const fileCount = (n: number) => `${n} file${n === 1 ? '' : 's'}`;

export function sourceText(source: string): string {
  if (source.startsWith('gallery:')) return 'from the gallery';
  if (/^https?:\/\//i.test(source)) return `from ${withoutScheme(source)}`;
  return 'written here';
}

export function VersionsList({ workspaceId, workspaceName, record, canPublish, onPublish, onUnlist, unlisting, sizes, onDelete, galleryPageUrl, openExternal }: VersionsListProps) {
  const [deleting, setDeleting] = useState<string | null>(null);
  const action = useAction();
  const saved = savedVersions(record);
  const draft = draftEntry(record);
  const draftFiles = draft ? Object.keys(draft.files).length : 0;
  const published = record.publishedAs?.versions ?? [];
  const app = record.displayName || record.name;
  const pub = record.publishedAs;
  const next = deleting === record.version ? saved.find((v) => v !== deleting) : null;

  return (
    <section data-testid="versions-list">
      <h2>Versions · {saved.length > 0 ? saved.length : 'none saved'}</h2>
      <div className="qv-apps-row" data-version="draft">
        <strong style={{ width: 80 }}>Draft</strong>
        <span className="qv-apps-muted" style={{ flex: 1 }}>
          {!draft ? 'no draft open, nothing in flight' : draftFiles === 0 ? 'empty, nothing written into it yet'
            : `${fileCount(draftFiles)} · ${formatBytes(sizes.draft ?? 0)} · the next version comes from here`}
          {draft?.hosts && draft.hosts.length > 0 && ` · ${draft.hosts.map(hostLabel).join(', ')}`}
        </span>
        {draftFiles > 0 && <Link className="qv-apps-button" to={runRoute(workspaceId, record.name, 'draft')}>Run it</Link>}
        <Link className="qv-apps-button" to={buildRoute(workspaceId, record.name)}>{draft ? 'Build' : 'Open a draft'}</Link>
      </div>
      {saved.length === 0 && <p className="qv-apps-muted">Nothing saved yet. Saving the draft freezes it as a version, and the newest saved version is what opens.</p>}
      {saved.map((version) => {
        const entry = record.versions[version];
        const opening = version === record.version;
        const isPublished = published.includes(version);
        return (
          <div key={version} className="qv-apps-row" data-version={version} style={opening ? { background: 'var(--qv-accent-soft)' } : undefined}>
            <strong style={{ width: 80 }}>v{version}</strong>
            <span className="qv-apps-muted" style={{ flex: 1 }}>
              {new Date(entry.installedAt).toLocaleDateString()} · {sourceText(entry.source)} · {fileCount(Object.keys(entry.files).length)} · {formatBytes(sizes[version] ?? 0)}
              {entry.hosts && entry.hosts.length > 0 && ` · ${entry.hosts.map(hostLabel).join(', ')}`}
            </span>
            {pub && isPublished && (
              <a className="qv-apps-badge accent" href={galleryPageUrl(pub.handle, pub.slug)}
                onClick={(e) => {
                  e.preventDefault();
                  openExternal(galleryPageUrl(pub.handle, pub.slug));
                }}
                title={version === published[0] ? `@${pub.handle}/${pub.slug} · what a fork gets` : `@${pub.handle}/${pub.slug} · published, but a fork gets v${published[0]}`}>
                {version === published[0] ? 'In the gallery' : 'Published'}
              </a>
            )}
            {canPublish && isPublished && published.length > 1 && (
              <button type="button" className="qv-apps-button" title="Take this version out of the gallery" disabled={unlisting === version} onClick={() => onUnlist(version)}>
                {unlisting === version ? 'Unlisting…' : 'Unlist'}
              </button>
            )}
            {canPublish && !isPublished && <button type="button" className="qv-apps-button" onClick={() => onPublish(version)}>Publish…</button>}
            <Link className="qv-apps-button" to={runRoute(workspaceId, record.name, opening ? null : version)}>Open this version</Link>
            {onDelete && saved.length > 1 && <button type="button" className="qv-apps-button danger" aria-label={`Delete v${version}`} onClick={() => setDeleting(version)}>Delete</button>}
          </div>
        );
      })}
      {deleting && onDelete && (
        <ConfirmDialog title={`Delete v${deleting}?`} confirmLabel="Delete" danger busy={action.busy} error={action.error}
          onCancel={() => setDeleting(null)} onConfirm={() => void action.run(async () => {
            await onDelete(deleting);
            setDeleting(null);
          }, 'Could not delete the version.')}>
          <p>Deletes v{deleting}’s code from {workspaceName}, on every device that syncs it. {app}’s other versions and its data are untouched{next ? `, and it goes back to opening v${next}` : ''}.</p>
          {published.includes(deleting) && <p className="qv-apps-muted">This version is in the gallery; deleting it here leaves the gallery’s copy.</p>}
        </ConfirmDialog>
      )}
    </section>
  );
}
