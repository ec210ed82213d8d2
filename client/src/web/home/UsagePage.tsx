// What a workspace stores on the service and how often it writes, with the
// names only this device can know.
import { Fragment, useCallback, useEffect, useMemo, useState } from 'react';
import { ChevronDown, ChevronRight, RefreshCw } from 'lucide-react';
import { apiErrorMessage } from '../../shared/api/request.ts';
import { serviceApi } from '../../shared/api/serviceApi.ts';
import { formatBytes } from '../shell/format.ts';
import { groupUsage, usageRowsOf, type UsageRow } from './usageGroups.ts';
import './home.css';

export interface UsageHub {
  fileUsageIndex?: () => { fileId: string; path: string }[];
}

const when = (at: string | null) => (at ? new Date(at).toLocaleString() : '—');

export function UsagePage({ workspace, hub, load = serviceApi.workspaceUsage }: { workspace: { id: string; name: string }; hub: UsageHub | null; load?: (id: string) => Promise<unknown> }) {
  const [rows, setRows] = useState<UsageRow[] | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<Set<string>>(new Set());
  const refresh = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      setRows(usageRowsOf(await load(workspace.id)));
    } catch (err) {
      setError(apiErrorMessage(err, 'Could not load usage.'));
    } finally {
      setLoading(false);
    }
  }, [load, workspace.id]);
  useEffect(() => {
    void refresh();
  }, [refresh]);
  const groups = useMemo(() => groupUsage(rows ?? [], hub?.fileUsageIndex?.() ?? []), [rows, hub]);
  const stored = groups.reduce((sum, g) => sum + g.sizeBytes, 0);
  const writes = groups.reduce((sum, g) => sum + g.framesWritten, 0);
  const toggle = (label: string) => setOpen((prev) => {
    const next = new Set(prev);
    if (!next.delete(label)) next.add(label);
    return next;
  });
  return (
    <div data-screen="Usage" className="qv-home">
      <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
        <h1 className="qv-home-title" style={{ flex: 1 }}>Usage <span style={{ color: 'var(--qv-fg-3)' }}>· {workspace.name}</span></h1>
        <button type="button" className="qv-settings-icon-button" title="Refresh" aria-label="Refresh" onClick={() => void refresh()}
          style={{ display: 'inline-flex', border: 'none', background: 'none', color: 'var(--qv-fg-3)', cursor: 'pointer' }}>
          <RefreshCw size={15} className={loading ? 'qv-spin' : undefined} />
        </button>
      </div>
      <div style={{ display: 'flex', gap: 40, margin: '16px 0' }}>
        {/* Until the service has answered there is no figure to show, not a zero. */}
        <div><div className="qv-home-meta">Stored</div><div data-usage-stored style={{ fontSize: 22, fontWeight: 600 }}>{rows === null ? '—' : formatBytes(stored)}</div></div>
        <div><div className="qv-home-meta">Sync writes</div><div data-usage-writes style={{ fontSize: 22, fontWeight: 600 }}>{rows === null ? '—' : writes.toLocaleString()}</div></div>
      </div>
      <p style={{ color: 'var(--qv-fg-3)', lineHeight: 1.5, maxWidth: 680, fontSize: 'var(--qv-fz-meta)' }}>
        App and file names are computed on your device from the encrypted workspace index. The server only ever stores opaque ids and counts. “Sync writes” counts stored edit frames (the main driver of sync cost) and updates within ~30s of editing.
      </p>
      {error && <p style={{ color: 'var(--qv-err)' }} role="alert">{error}</p>}
      {rows === null && loading ? (
        <p style={{ color: 'var(--qv-fg-3)' }}>Loading usage…</p>
      ) : groups.length === 0 ? (
        !error && <p style={{ color: 'var(--qv-fg-3)' }}>No usage recorded yet.</p>
      ) : (
        <table className="qv-usage-table">
          <thead><tr><th>Name</th><th className="num">Stored</th><th className="num">Writes</th><th>Last write</th></tr></thead>
          <tbody>
            {groups.map((g) => (
              <Fragment key={g.label}>
                <tr className="qv-usage-group" data-usage-group={g.label} onClick={() => toggle(g.label)}>
                  <td>
                    <span style={{ display: 'inline-flex', alignItems: 'center', gap: 4 }}>
                      {open.has(g.label) ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
                      {g.label} <span style={{ color: 'var(--qv-fg-3)' }}>({g.files.length})</span>
                    </span>
                  </td>
                  <td className="num">{formatBytes(g.sizeBytes)}</td>
                  <td className="num">{g.framesWritten.toLocaleString()}</td>
                  <td>{when(g.lastWriteAt)}</td>
                </tr>
                {open.has(g.label) && g.files.map((f) => (
                  <tr key={f.fileId} data-usage-file={f.displayName}>
                    <td style={{ paddingLeft: 28 }} title={f.path ?? f.fileId}><span className="qv-home-meta" style={{ color: 'var(--qv-fg-2)' }}>{f.displayName}</span></td>
                    <td className="num">{formatBytes(f.sizeBytes)}</td>
                    <td className="num">{f.framesWritten.toLocaleString()}</td>
                    <td>{when(f.lastWriteAt)}</td>
                  </tr>
                ))}
              </Fragment>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
