// Moving a shared file into an app, for admins and owners on the Shared Files
// page: the row's menu names the apps, a question says what the move changes,
// and the file becomes one of that app's files.
import { useCallback, useMemo, useState, type ReactNode } from 'react';
import { apiErrorMessage } from '../../shared/api/request.ts';
import { moveIntoApp, type AccessWorkspace } from '../../shared/apps/app-access.ts';
import type { InstalledApp } from '../../shared/apps/app-record.ts';
import type { MetaHub } from '../../shared/apps/installed-apps.ts';
import type { WorkspaceFiles } from '../../shared/files/workspace-files.ts';
import { Button } from '../shell/Button.tsx';
import { Modal, dialogButtons, dialogTitle, errorLine } from './dialogs.tsx';
import { lastSegment } from './pathCheck.ts';

export const MOVE_FAILED = 'Could not move the file.';

export interface MoveTarget {
  name: string;
  label: string;
}

export interface MoveIntoApp {
  /** One entry per installed app, by display name. */
  targets: MoveTarget[];
  start(path: string, app: string): void;
  dialog: ReactNode;
}

export interface MoveIntoAppInput {
  /** The workspace with its key and meta document; null until it is open. */
  workspace: (AccessWorkspace & { hub: MetaHub }) | null;
  files: WorkspaceFiles | null;
  apps: readonly InstalledApp[];
  admin: boolean;
}

const byLabel = new Intl.Collator(undefined, { sensitivity: 'base' });

function MoveQuestion({ file, app, busy, error, onMove, onCancel }: {
  file: string; app: string; busy: boolean; error: string | null; onMove: () => void; onCancel: () => void;
}) {
  const title = `Move into ${app}?`;
  return (
    <Modal label={title} onClose={() => !busy && onCancel()}>
      <h2 style={dialogTitle}>{title}</h2>
      <p style={{ margin: 0, color: 'var(--qv-fg-2)', lineHeight: 1.5, overflowWrap: 'anywhere' }}>
        <code style={{ fontFamily: 'var(--qv-mono)' }}>{file}</code> leaves Shared Files and becomes one of {app}’s files. Only the people who can see that app will see it from now on; every other app stops reading it.
      </p>
      {error && <p role="alert" style={errorLine}>{error}</p>}
      <div style={dialogButtons}>
        <Button variant="secondary" size="sm" disabled={busy} onClick={onCancel}>Cancel</Button>
        <Button autoFocus size="sm" disabled={busy} onClick={onMove}>{busy ? 'Moving…' : 'Move'}</Button>
      </div>
    </Modal>
  );
}

/** The move for the Shared Files page, or null for people who may not move files into apps. */
export function useMoveIntoApp({ workspace, files, apps, admin }: MoveIntoAppInput): MoveIntoApp | null {
  const [asking, setAsking] = useState<{ path: string; app: string; label: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const targets = useMemo(
    () => apps.map((a) => ({ name: a.name, label: a.displayName || a.name })).sort((a, b) => byLabel.compare(a.label, b.label)),
    [apps],
  );
  const start = useCallback((path: string, app: string) => {
    setError(null);
    setAsking({ path, app, label: targets.find((t) => t.name === app)?.label ?? app });
  }, [targets]);
  if (!admin || !workspace || !files) return null;
  const move = async () => {
    if (!asking) return;
    setBusy(true);
    setError(null);
    try {
      await moveIntoApp(workspace, files, asking.path, asking.app, asking.label);
      setAsking(null);
    } catch (e) {
      setError(apiErrorMessage(e, MOVE_FAILED));
    } finally {
      setBusy(false);
    }
  };
  const dialog = asking && (
    <MoveQuestion file={lastSegment(asking.path)} app={asking.label} busy={busy} error={error} onMove={() => void move()} onCancel={() => setAsking(null)} />
  );
  return { targets, start, dialog };
}
