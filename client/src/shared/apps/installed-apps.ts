// Read-only views of the apps installed in a workspace, from the install
// records in its meta document. The web client's workspace host builds its
// `apps` field with `listInstalledApps` and `watchAppRecords`; the agent
// tools read the same records through their file facade.
import * as Y from 'yjs';
import type { WorkspaceFiles } from '../files/workspace-files.ts';
import { changedMetaPaths, entryOf, fileMetaMap, type ListedEntry } from '../files/workspace-meta.ts';
import { appFolderPath, appRecordPath } from './app-names.ts';
import { parseAppRecord, serializeAppRecord, toInstalledApp, type AppRecord, type InstalledApp } from './app-record.ts';

const RECORD_PATH = /^_qvApps\/([^/]+)\/installed\.json$/;

/** What the record views need of a hub: its meta document. */
export interface MetaHub {
  doc: Y.Doc;
}

/** A hub whose file texts can be opened synchronously (the web client's hub facade). */
export interface RecordHub extends MetaHub {
  subscribeFile(path: string): Y.Text;
}

export function recordPaths(meta: Y.Doc): string[] {
  return [...fileMetaMap(meta).keys()].filter((path) => RECORD_PATH.test(path));
}

function folderOfRecordPath(path: string): string | null {
  return RECORD_PATH.exec(path)?.[1] ?? null;
}

/**
 * A record read from a folder counts only when it names that folder: one in
 * `_qvApps/x/` naming `notes` would otherwise make screens act on another app.
 */
export function parseRecordOf(folder: string, text: string | null | undefined): AppRecord | null {
  const record = parseAppRecord(text);
  return record && record.name === folder ? record : null;
}

const byDisplayName = new Intl.Collator(undefined, { sensitivity: 'base' });

/** One entry per app, first seen wins, sorted by display name (else name). */
export function installedAppsFrom(paths: Iterable<string>, textOf: (path: string) => string | null): InstalledApp[] {
  const seen = new Map<string, InstalledApp>();
  for (const path of paths) {
    const folder = folderOfRecordPath(path);
    if (folder === null) continue;
    const record = parseRecordOf(folder, textOf(path));
    if (record && !seen.has(record.name)) seen.set(record.name, toInstalledApp(record));
  }
  return [...seen.values()].sort((a, b) => byDisplayName.compare(a.displayName || a.name, b.displayName || b.name));
}

/**
 * Folders whose record holds text that is no record: their apps list
 * nowhere else, so the apps screen offers them for deletion. A record not
 * arrived yet (empty) is not among them.
 */
export function unreadableRecordFolders(hub: RecordHub): string[] {
  const out: string[] = [];
  for (const path of recordPaths(hub.doc)) {
    const folder = folderOfRecordPath(path) as string;
    const text = hub.subscribeFile(path).toString();
    if (text !== '' && !parseRecordOf(folder, text)) out.push(folder);
  }
  return out.sort();
}

export function listInstalledApps(hub: RecordHub): InstalledApp[] {
  return installedAppsFrom(recordPaths(hub.doc), (path) => hub.subscribeFile(path).toString());
}

/** The same list read through a file facade, for callers without open documents. */
export async function loadInstalledApps(meta: Y.Doc, files: WorkspaceFiles): Promise<InstalledApp[]> {
  const paths = recordPaths(meta);
  const texts = new Map<string, string>();
  for (const path of paths) texts.set(path, await files.readFile(path));
  return installedAppsFrom(paths, (path) => texts.get(path) ?? null);
}

export function readAppRecord(hub: RecordHub, app: string): AppRecord | null {
  if (!hasAppRecord(hub, app)) return null;
  return parseRecordOf(app, hub.subscribeFile(appRecordPath(app)).toString());
}

export async function loadAppRecord(files: WorkspaceFiles, app: string): Promise<AppRecord | null> {
  return parseRecordOf(app, await files.readFile(appRecordPath(app)));
}

/**
 * Every record write replaces the whole file: a record merged with another
 * written at once would be neither, and would not parse.
 */
export async function writeAppRecord(files: WorkspaceFiles, record: AppRecord): Promise<void> {
  await files.replaceFile(appRecordPath(record.name), serializeAppRecord(record));
}

export function hasAppRecord(hub: MetaHub, app: string): boolean {
  return fileMetaMap(hub.doc).has(appRecordPath(app));
}

export function findAppByGalleryId(hub: RecordHub, galleryId: string): string | null {
  for (const path of recordPaths(hub.doc)) {
    const folder = folderOfRecordPath(path) as string;
    const record = parseRecordOf(folder, hub.subscribeFile(path).toString());
    if (record?.galleryId === galleryId) return record.name;
  }
  return null;
}

/**
 * Calls back with the install records' paths whenever an install record
 * comes, changes or goes, or anything changes in the workspace's own area
 * (paths starting "_qv"). Other changes of the meta map are not looked at
 * beyond their path, so a catch-up of many files costs nothing here.
 */
export function watchAppRecords(hub: RecordHub, callback: (recordPaths: ReadonlySet<string>) => void): () => void {
  const map = fileMetaMap(hub.doc);
  const paths = new Set(recordPaths(hub.doc));
  const watched = new Map<string, Y.Text>();
  const onText = () => callback(paths);
  const watch = (path: string) => {
    if (watched.has(path)) return;
    const text = hub.subscribeFile(path);
    text.observe(onText);
    watched.set(path, text);
  };
  const unwatch = (path: string) => {
    watched.get(path)?.unobserve(onText);
    watched.delete(path);
  };
  const onMeta = (events: Y.YEvent<any>[]) => {
    let relevant = false;
    for (const path of changedMetaPaths(events, map)) {
      if (!path.startsWith('_qv')) continue;
      relevant = true;
      if (!RECORD_PATH.test(path)) continue;
      if (map.has(path)) {
        paths.add(path);
        watch(path);
      } else {
        paths.delete(path);
        unwatch(path);
      }
    }
    if (relevant) callback(paths);
  };
  for (const path of paths) watch(path);
  map.observeDeep(onMeta);
  return () => {
    map.unobserveDeep(onMeta);
    for (const path of [...watched.keys()]) unwatch(path);
  };
}

const byPath = new Intl.Collator();

export function listAppFiles(hub: MetaHub, app: string): ListedEntry[] {
  const prefix = appFolderPath(app);
  const out: ListedEntry[] = [];
  fileMetaMap(hub.doc).forEach((value, path) => {
    if (path.startsWith(prefix)) out.push(entryOf(path, value instanceof Y.Map ? value : null));
  });
  return out.sort((a, b) => byPath.compare(a.path, b.path));
}

/** Every meta-map path under a folder, in the map's order. */
export function metaPathsUnder(hub: MetaHub, prefix: string): string[] {
  return [...fileMetaMap(hub.doc).keys()].filter((path) => path.startsWith(prefix));
}
