// The file list and the installed apps of a hosted workspace, kept current
// from its meta document and its install records.
import { useEffect, useMemo, useRef, useState } from 'react';
import { installedAppsFrom, recordPaths, watchAppRecords } from '../../shared/apps/installed-apps.ts';
import type { InstalledApp } from '../../shared/apps/app-record.ts';
import type { ListedEntry } from '../../shared/files/workspace-meta.ts';
import type { FileTreeModel } from '../files/fileTreeModel.ts';
import { systemClock, type SyncClock } from '../sync/engine/clock.ts';
import { FileIndex } from './fileIndex.ts';
import type { HubFacade } from './makeWorkspaceFiles.ts';

/** The host reloads its record on key changes at most this often. */
export const RECORD_RELOAD_INTERVAL_MS = 1_000;

function readApps(hub: HubFacade, recordPaths: Iterable<string>): InstalledApp[] {
  try {
    return installedAppsFrom(recordPaths, (path) => hub.subscribeFile(path).toString());
  } catch {
    // Between two connection runs no file can be opened; the next change reads them.
    return [];
  }
}

export interface WorkspaceContents {
  files: ListedEntry[];
  /** The tree of the user's files, changed in place; `files` changes with it. */
  fileTree: FileTreeModel;
  apps: InstalledApp[];
}

/**
 * files: a new list at most once per interval while the meta map changes.
 * apps: re-read when an install record or the workspace's own area changes.
 * A key added to or removed from the meta map also calls onKeysChanged (the
 * host reloads its record), at most once a second during a burst.
 */
export function useWorkspaceContents(hub: HubFacade, onKeysChanged: () => void, clock: SyncClock = systemClock): WorkspaceContents {
  // Follows the meta map only while mounted: attached and detached by the effect below.
  const index = useMemo(() => new FileIndex(hub.doc, { clock }), [hub.doc, clock]);
  const [files, setFiles] = useState<ListedEntry[]>(() => index.files());
  const [apps, setApps] = useState<InstalledApp[]>(() => readApps(hub, recordPaths(hub.doc)));
  const keysChanged = useRef(onKeysChanged);
  keysChanged.current = onKeysChanged;

  useEffect(() => {
    index.attach();
    setFiles(index.files());
    let lastReload = Number.NEGATIVE_INFINITY;
    let reloadTimer: unknown = null;
    const reload = () => {
      reloadTimer = null;
      lastReload = clock.now();
      keysChanged.current();
    };
    const unsubscribe = index.subscribe((change) => {
      setFiles(index.files());
      if (!change.keysChanged || reloadTimer !== null) return;
      reloadTimer = clock.setTimeout(reload, Math.max(0, lastReload + RECORD_RELOAD_INTERVAL_MS - clock.now()));
    });
    return () => {
      unsubscribe();
      index.detach();
      if (reloadTimer !== null) clock.clearTimeout(reloadTimer);
    };
  }, [index, clock]);

  useEffect(() => {
    let appsSignature = '';
    const recomputeApps = (recordPaths: Iterable<string>) => {
      const next = readApps(hub, recordPaths);
      const nextSignature = JSON.stringify(next);
      if (nextSignature === appsSignature) return;
      appsSignature = nextSignature;
      setApps(next);
    };
    recomputeApps(recordPaths(hub.doc));
    try {
      return watchAppRecords(hub, recomputeApps);
    } catch {
      // No run to open records in yet: the file list still follows the meta map.
      return undefined;
    }
  }, [hub]);

  return { files, fileTree: index.tree, apps };
}
