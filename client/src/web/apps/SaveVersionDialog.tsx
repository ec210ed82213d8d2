// Freezing the draft as a version: the number, what differs, and what the
// sandbox will admit.
import { useEffect, useState } from 'react';
import { hostLabel } from '../../shared/apps/app-hosts.ts';
import { compareSemver, isValidSemver } from '../../shared/apps/app-names.ts';
import type { AppRecord } from '../../shared/apps/app-record.ts';
import { diffDraft, versionChoices } from '../../shared/apps/draft-assets.ts';

export const DIFF_ROWS = 12;

export interface SaveVersionDialogProps {
  record: AppRecord;
  label: string;
  busy: boolean;
  error: string | null;
  onSave(version: string): void;
  onCancel(): void;
}

/** The error under the choices, or null when the value can be saved. */
export function versionError(value: string, against: string | null): string | null {
  if (!isValidSemver(value)) return `A version is a semver, like 1.2.0. “${value || 'nothing'}” is not one.`;
  if (against && compareSemver(value, against) <= 0) return `v${value} is not newer than v${against}, and a saved version's bytes never change, so the number has to move forward.`;
  return null;
}

const hostList = (hosts: readonly string[]) => hosts.map(hostLabel).join(', ');

export function SaveVersionDialog({ record, label, busy, error, onSave, onCancel }: SaveVersionDialogProps) {
  const choices = versionChoices(record);
  const [value, setValue] = useState(choices[0].version);
  const diff = diffDraft(record);
  const against = diff.against;
  const problem = versionError(value.trim(), against);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && !busy && onCancel();
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [busy, onCancel]);

  const rows = [...diff.removed.map((p) => ['removed', p]), ...diff.added.map((p) => ['added', p]), ...diff.changed.map((p) => ['changed', p])];
  const differing = rows.length;
  const draftFiles = Object.keys(record.versions.draft?.files ?? {}).length;
  return (
    <div className="qv-apps-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && !busy && onCancel()}>
      <div role="dialog" aria-modal="true" aria-label={`Save ${label} as a version`} className="qv-apps-dialog" style={{ width: 'min(560px, 92vw)' }}>
        <h2 style={{ margin: 0, fontSize: 16 }}>Save {label} as a version</h2>
        <p className="qv-apps-muted">{against ? `Freezes the draft on top of v${against}.` : 'Freezes the draft as this app’s first version.'}</p>
        <div style={{ display: 'flex', gap: 6, flexWrap: 'wrap' }}>
          {choices.map((c) => (
            <button key={c.kind} type="button" className={`qv-apps-button${value === c.version ? ' primary' : ''}`} aria-pressed={value === c.version} onClick={() => setValue(c.version)}>
              v{c.version} <span style={{ opacity: 0.7 }}>{c.meaning}</span>
            </button>
          ))}
        </div>
        <input className="qv-apps-field" aria-label="Version number" placeholder="Version number" value={value} onChange={(e) => setValue(e.target.value)} style={{ marginTop: 8, width: '100%', boxSizing: 'border-box' }} />
        {problem && <p className="qv-apps-error" role="alert">{problem}</p>}
        <h3>{against ? `Against v${against}` : 'In this version'}{differing > 0 && <span className="qv-apps-muted"> · {differing === 1 ? '1 file differs' : `${differing} files differ`}{diff.unchanged > 0 ? `, ${diff.unchanged} the same` : ''}</span>}</h3>
        {differing === 0 ? (
          <p className="qv-apps-muted">{draftFiles === 0 ? 'Nothing in the draft yet.' : `Nothing differs from v${against}. Saving would freeze the same bytes under a new number.`}</p>
        ) : (
          <ul data-testid="save-diff" style={{ margin: 0 }}>
            {rows.slice(0, DIFF_ROWS).map(([kind, path]) => <li key={path}><span className="qv-apps-muted">{kind}</span> <code>{path}</code></li>)}
            {differing > DIFF_ROWS && <li>…and {differing - DIFF_ROWS} more</li>}
          </ul>
        )}
        {diff.newHosts.length > 0 && (
          <div className="qv-apps-card" style={{ borderColor: 'var(--qv-warn)', marginTop: 10 }}>
            This version asks to reach {diff.newHosts.length === 1 ? '1 new host' : `${diff.newHosts.length} new hosts`}. Once saved, {label} can talk to {hostList(diff.newHosts)} for everyone who opens it. The sandbox admits exactly the declared list and nothing else.
          </div>
        )}
        {diff.droppedHosts.length > 0 && <p className="qv-apps-muted">It no longer asks for {hostList(diff.droppedHosts)}, so the sandbox narrows.</p>}
        <h3>After saving</h3>
        <ul className="qv-apps-muted" style={{ margin: 0 }}>
          <li>The saved version is what opens.</li>
          <li>The draft is spent; a new one starts from this version.</li>
          <li>The draft’s data copy is discarded.</li>
          <li>It is not published.</li>
        </ul>
        {error && <p className="qv-apps-error" role="alert">{error}</p>}
        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 14 }}>
          <button type="button" className="qv-apps-button" disabled={busy} onClick={onCancel}>Cancel</button>
          <button type="button" className="qv-apps-button primary" disabled={busy || problem !== null} onClick={() => onSave(value.trim())}>{busy ? 'Saving…' : `Save v${value.trim()}`}</button>
        </div>
      </div>
    </div>
  );
}
