// The installed apps and their records, re-read when any record changes and
// replaced only when what screens show of them changed.
import { useEffect, useRef, useState } from 'react';
import { appRecordPath } from '../../shared/apps/app-names.ts';
import type { AppRecord, InstalledApp } from '../../shared/apps/app-record.ts';
import {
  hasAppRecord, listInstalledApps, parseRecordOf, unreadableRecordFolders, watchAppRecords, type RecordHub,
} from '../../shared/apps/installed-apps.ts';

export const MISSING_AFTER_MS = 8000;

export interface InstalledAppsState {
  apps: InstalledApp[];
  records: Map<string, AppRecord>;
  /** Folders whose install record cannot be read: listed so they can be deleted. */
  unreadable: string[];
  refresh(): void;
  settled: boolean;
}

function appsKey(apps: readonly InstalledApp[]): string {
  return apps.map((a) => `${a.name}\u0000${a.version}\u0000${a.displayName ?? ''}`).join('\n');
}

function recordsKey(records: ReadonlyMap<string, AppRecord>): string {
  const parts: string[] = [];
  for (const [name, record] of records) {
    const versions = Object.entries(record.versions).map(([v, e]) => `${v}:${Object.entries(e.files).map(([p, h]) => `${p}=${h}`).join(',')}`);
    parts.push(`${name}|${record.version}|${JSON.stringify(record.publishedAs ?? null)}|${record.grants?.length ?? 0}|${versions.join(';')}`);
  }
  return parts.join('\n');
}

function readRecords(hub: RecordHub, apps: readonly InstalledApp[]): Map<string, AppRecord> {
  const records = new Map<string, AppRecord>();
  for (const app of apps) {
    const record = parseRecordOf(app.name, hub.subscribeFile(appRecordPath(app.name)).toString());
    if (record) records.set(app.name, record);
  }
  return records;
}

export function useInstalledApps(hub: RecordHub | null): InstalledAppsState {
  const [state, setState] = useState<{ apps: InstalledApp[]; records: Map<string, AppRecord>; unreadable: string[] }>(
    { apps: [], records: new Map(), unreadable: [] },
  );
  const [settled, setSettled] = useState(false);
  const keys = useRef({ apps: '', records: '', unreadable: '' });
  const readRef = useRef<() => void>(() => {});

  useEffect(() => {
    if (!hub) return;
    const read = () => {
      const apps = listInstalledApps(hub);
      const records = readRecords(hub, apps);
      const unreadable = unreadableRecordFolders(hub);
      const next = { apps: appsKey(apps), records: recordsKey(records), unreadable: unreadable.join('/') };
      if (next.apps === keys.current.apps && next.records === keys.current.records && next.unreadable === keys.current.unreadable) return;
      keys.current = next;
      setState({ apps, records, unreadable });
    };
    readRef.current = read;
    read();
    const stop = watchAppRecords(hub, () => {
      read();
      setSettled(true);
    });
    // A hub that has already caught up sends no change: count it as settled soon.
    const timer = setTimeout(() => setSettled(true), 1500);
    return () => {
      stop();
      clearTimeout(timer);
    };
  }, [hub]);

  return { ...state, refresh: () => readRef.current(), settled };
}

export interface AppState extends InstalledAppsState {
  app: InstalledApp | null;
  record: AppRecord | null;
  missing: boolean;
  /** The folder has its install record, but after the same wait none could be read here. */
  recordUnreadable: boolean;
}

export function useApp(hub: RecordHub | null, name: string, missingAfterMs = MISSING_AFTER_MS): AppState {
  const installed = useInstalledApps(hub);
  const [waited, setWaited] = useState(false);
  useEffect(() => {
    setWaited(false);
    const timer = setTimeout(() => setWaited(true), missingAfterMs);
    return () => clearTimeout(timer);
  }, [name, missingAfterMs]);
  const record = installed.records.get(name) ?? null;
  const app = installed.apps.find((a) => a.name === name) ?? null;
  const settledWithout = !record && !!hub && installed.settled && waited;
  const missing = settledWithout && !hasAppRecord(hub!, name);
  const recordUnreadable = settledWithout && hasAppRecord(hub!, name);
  return { ...installed, app, record, missing, recordUnreadable };
}
