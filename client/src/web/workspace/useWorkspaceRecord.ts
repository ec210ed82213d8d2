// A workspace's record for its host: the cached copy at once, then the
// service's, with a few spaced retries; a placeholder keeps the host syncing
// when neither is there.
import { useCallback, useEffect, useRef, useState } from 'react';
import { cachedWorkspaceList, cachedWorkspaceRecord, cacheWorkspaceRecord } from '../../shared/persistence/localPersistence.ts';
import type { SyncClock } from '../sync/engine/clock.ts';

export type WorkspaceRecord = { id: string; name: string; [field: string]: unknown };

export const RECORD_RETRY_STEP_MS = 2_000;
export const RECORD_RETRIES = 5;

export function placeholderRecord(id: string): WorkspaceRecord {
  return { id, name: 'Workspace', type: 'personal', ownerId: 'me', storageBytes: 0, storageLimitBytes: 0 };
}

/** The record cache, else a row of the workspace list cache made into a personal workspace's record. */
export function cachedRecordOf(id: string): WorkspaceRecord | null {
  const record = cachedWorkspaceRecord(id);
  if (record && typeof record.id === 'string') return { name: 'Workspace', ...record } as WorkspaceRecord;
  const row = cachedWorkspaceList().find((w) => w.id === id);
  return row ? { ...row, name: row.name || 'Workspace', type: 'personal' } : null;
}

function isRecord(value: unknown): value is WorkspaceRecord {
  return !!value && typeof value === 'object' && typeof (value as { id?: unknown }).id === 'string';
}

function statusOf(error: unknown): number | null {
  const status = (error as { status?: unknown })?.status;
  return typeof status === 'number' ? status : null;
}

export interface RecordState {
  workspace: WorkspaceRecord;
  /** The service answered that there is no such workspace (for this user). */
  notFound: boolean;
  refresh: () => void;
}

export function useWorkspaceRecord(id: string, getWorkspace: (id: string) => Promise<unknown>, clock: SyncClock): RecordState {
  const [state, setState] = useState(() => ({ workspace: cachedRecordOf(id) ?? placeholderRecord(id), notFound: false }));
  const [reloads, setReloads] = useState(0);
  const fetcher = useRef(getWorkspace);
  fetcher.current = getWorkspace;

  useEffect(() => {
    let cancelled = false;
    let timer: unknown = null;
    const attempt = (n: number) => {
      fetcher.current(id).then(
        (record) => {
          if (cancelled || !isRecord(record)) return;
          cacheWorkspaceRecord(record);
          setState({ workspace: { ...record, name: record.name || 'Workspace' }, notFound: false });
        },
        (error) => {
          if (cancelled) return;
          if (statusOf(error) === 404) {
            setState((prev) => ({ ...prev, notFound: true }));
            return;
          }
          if (n > RECORD_RETRIES) return;
          timer = clock.setTimeout(() => attempt(n + 1), RECORD_RETRY_STEP_MS * n);
        },
      );
    };
    attempt(1);
    return () => {
      cancelled = true;
      if (timer !== null) clock.clearTimeout(timer);
    };
  }, [id, clock, reloads]);

  const refresh = useCallback(() => setReloads((n) => n + 1), []);
  return { ...state, refresh };
}
