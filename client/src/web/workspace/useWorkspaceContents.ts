// The file list and the installed apps of a hosted workspace, kept current
// from its meta document and its install records.
import { useEffect, useRef, useState } from 'react';
import * as Y from 'yjs';
import { listInstalledApps, watchAppRecords } from '../../shared/apps/installed-apps.ts';
import type { InstalledApp } from '../../shared/apps/app-record.ts';
import { fileEntriesFromMeta, fileMetaMap, type ListedEntry } from '../../shared/files/workspace-meta.ts';
import type { HubFacade } from './makeWorkspaceFiles.ts';

/** Equal for two lists that show the same files. */
export function fileListSignature(files: ListedEntry[]): string {
  return files.map((f) => `${f.path}:${f.sizeBytes ?? ''}:${f.kind ?? ''}`).sort().join('|');
}

function readApps(hub: HubFacade): InstalledApp[] {
  try {
    return listInstalledApps(hub);
  } catch {
    // Between two connection runs no file can be opened; the next change reads them.
    return [];
  }
}

/**
 * files: replaced only when its signature changes. apps: re-read on every
 * change of the meta map or of an install record. A key added to or removed
 * from the meta map also calls onKeysChanged (the host reloads its record).
 */
export function useWorkspaceContents(hub: HubFacade, onKeysChanged: () => void): { files: ListedEntry[]; apps: InstalledApp[] } {
  const [files, setFiles] = useState<ListedEntry[]>(() => fileEntriesFromMeta(hub.doc));
  const [apps, setApps] = useState<InstalledApp[]>(() => readApps(hub));
  const keysChanged = useRef(onKeysChanged);
  keysChanged.current = onKeysChanged;

  useEffect(() => {
    const map = fileMetaMap(hub.doc);
    let signature = '';
    const recomputeFiles = () => {
      const next = fileEntriesFromMeta(hub.doc);
      const nextSignature = fileListSignature(next);
      if (nextSignature === signature) return;
      signature = nextSignature;
      setFiles(next);
    };
    let appsSignature = '';
    const recomputeApps = () => {
      const next = readApps(hub);
      const nextSignature = JSON.stringify(next);
      if (nextSignature === appsSignature) return;
      appsSignature = nextSignature;
      setApps(next);
    };
    const onMeta = (events: Y.YEvent<any>[]) => {
      recomputeFiles();
      if (events.some((event) => event.target === map && event.changes.keys.size > 0)) keysChanged.current();
    };
    recomputeFiles();
    recomputeApps();
    map.observeDeep(onMeta);
    let unwatch = () => {};
    try {
      unwatch = watchAppRecords(hub, recomputeApps);
    } catch {
      // No run to open records in yet: the meta observer above still recomputes files.
    }
    return () => {
      map.unobserveDeep(onMeta);
      unwatch();
    };
  }, [hub]);

  return { files, apps };
}
