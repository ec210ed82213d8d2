// What a newer gallery version of a forked app would change, and taking it.
import { useEffect, useState } from 'react';
import type { AppRecord } from '../../shared/apps/app-record.ts';
import type { GalleryApi } from '../../shared/apps/gallery-api.ts';
import { countLines, type DiffLine } from '../../shared/apps/line-diff.ts';
import { compareUpstream, isComparableText, upstreamFileDiff, upstreamHeading, upstreamNotes, type UpstreamComparison } from '../../shared/apps/upstream.ts';

export interface UpstreamPanelProps {
  record: AppRecord;
  galleryId: string;
  upstreamVersion: string;
  canTake: boolean;
  taking: boolean;
  onTake(): void;
  api: Pick<GalleryApi, 'galleryInstallManifest' | 'gallerySource'>;
}

function FileDiff({ lines }: { lines: DiffLine[] }) {
  const { added, removed } = countLines(lines);
  return (
    <div>
      <p className="qv-apps-muted">+{added} −{removed}</p>
      <pre className="qv-apps-pre" data-testid="line-diff">
        {lines.map((l, i) => <div key={i} className={l.kind === 'add' ? 'qv-diff-add' : l.kind === 'del' ? 'qv-diff-del' : undefined}>{l.kind === 'add' ? '+ ' : l.kind === 'del' ? '- ' : '  '}{l.text}</div>)}
      </pre>
    </div>
  );
}

export function UpstreamPanel({ record, galleryId, upstreamVersion, canTake, taking, onTake, api }: UpstreamPanelProps) {
  const [comparison, setComparison] = useState<UpstreamComparison | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<{ path: string; lines: DiffLine[] | null; error: string | null } | null>(null);

  useEffect(() => {
    let live = true;
    setComparison(null);
    setError(null);
    api.galleryInstallManifest(galleryId, upstreamVersion).then(
      (manifest) => live && setComparison(compareUpstream(record, manifest)),
      () => live && setError('Could not load the upstream version.'),
    );
    return () => {
      live = false;
    };
  }, [api, galleryId, upstreamVersion, record]);

  const show = async (path: string) => {
    if (!comparison?.base) return;
    setOpen({ path, lines: null, error: null });
    try {
      setOpen({ path, lines: await upstreamFileDiff(api, galleryId, comparison.base, upstreamVersion, path), error: null });
    } catch {
      setOpen({ path, lines: null, error: 'Could not load the file contents.' });
    }
  };

  return (
    <section className="qv-apps-card" data-testid="upstream-panel">
      <h3 style={{ marginTop: 0 }}>{upstreamHeading(comparison?.base ?? null, upstreamVersion)}</h3>
      {error && <p className="qv-apps-error">{error}</p>}
      {!comparison && !error && <p className="qv-apps-muted">Loading…</p>}
      {comparison && (
        <>
          <ul style={{ margin: 0 }}>
            {comparison.changes.map((c) => (
              <li key={c.path}>
                <span className="qv-apps-muted">{c.kind}</span>{' '}
                {c.kind === 'changed' && isComparableText(c.path)
                  ? <button type="button" className="qv-apps-link" onClick={() => void show(c.path)}><code>{c.path}</code></button>
                  : <code>{c.path}</code>}
              </li>
            ))}
          </ul>
          {upstreamNotes(comparison).map((note) => <p key={note}>{note}</p>)}
          {open && (open.error ? <p className="qv-apps-error">{open.error}</p> : open.lines ? <FileDiff lines={open.lines} /> : <p className="qv-apps-muted">Comparing…</p>)}
          {comparison.untouched && canTake && (
            <button type="button" className="qv-apps-button primary" disabled={taking} onClick={onTake}>{taking ? 'Taking…' : `Take v${upstreamVersion}`}</button>
          )}
        </>
      )}
    </section>
  );
}
