// One app's install record, for screens that need a single app: re-read on
// any change of the records, and replaced only when its text changed.
import { useCallback, useMemo, useSyncExternalStore } from 'react';
import { appRecordPath } from '../../shared/apps/app-names.ts';
import type { AppRecord } from '../../shared/apps/app-record.ts';
import { hasAppRecord, parseRecordOf, watchAppRecords, type RecordHub } from '../../shared/apps/installed-apps.ts';

const noHub = () => () => {};

/** The record (null while its text has not arrived or does not parse) and whether any text arrived. */
export function useAppRecord(hub: RecordHub | null, name: string): { record: AppRecord | null; arrived: boolean } {
  const subscribe = useCallback((changed: () => void) => (hub ? watchAppRecords(hub, changed) : noHub()), [hub]);
  const text = useSyncExternalStore(subscribe, () => (hub && hasAppRecord(hub, name) ? hub.subscribeFile(appRecordPath(name)).toString() : ''));
  const record = useMemo(() => (text ? parseRecordOf(name, text) : null), [name, text]);
  return { record, arrived: text !== '' };
}
