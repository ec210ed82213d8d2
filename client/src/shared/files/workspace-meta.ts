// The meta document: one Yjs map from workspace path to the file's entry.
// Both the web client and the agent tools edit it through these functions so
// they produce identical documents.
import * as Y from 'yjs';
import { mintFileId } from './file-id.ts';

export const FILE_META_KEY = 'fileMeta';
export const FILE_CONTENT_KEY = 'content';

export interface FileEntry {
  fileId?: string;
  sizeBytes?: number;
  version?: number;
  kind?: string;
  blobHash?: string;
  plainHash?: string;
}

export interface ListedEntry {
  path: string;
  sizeBytes: number;
  kind?: 'blob';
}

export function fileMetaMap(meta: Y.Doc): Y.Map<unknown> {
  return meta.getMap(FILE_META_KEY);
}

function entryMap(meta: Y.Doc, path: string): Y.Map<unknown> | null {
  const value = fileMetaMap(meta).get(path);
  return value instanceof Y.Map ? value : null;
}

/** The entry map at path, created (or replacing a malformed value) inside the caller's transaction. */
function ensureEntry(meta: Y.Doc, path: string): Y.Map<unknown> {
  const existing = entryMap(meta, path);
  if (existing) return existing;
  const created = new Y.Map<unknown>();
  fileMetaMap(meta).set(path, created);
  return created;
}

export function readFileId(meta: Y.Doc, path: string): string | null {
  const id = entryMap(meta, path)?.get('fileId');
  return typeof id === 'string' && id ? id : null;
}

/** The SHA-256 of the plain bytes the path's blob entry records, else null. */
export function readPlainHash(meta: Y.Doc, path: string): string | null {
  const hash = entryMap(meta, path)?.get('plainHash');
  return typeof hash === 'string' && hash ? hash : null;
}

export function ensureFileId(meta: Y.Doc, path: string, scopeId: string | null): string {
  const stored = readFileId(meta, path);
  if (stored) return stored;
  const id = mintFileId(scopeId);
  meta.transact(() => {
    ensureEntry(meta, path).set('fileId', id);
  });
  return id;
}

export function patchFileMeta(meta: Y.Doc, path: string, fields: FileEntry): void {
  meta.transact(() => {
    const entry = ensureEntry(meta, path);
    for (const [name, value] of Object.entries(fields)) if (value !== undefined) entry.set(name, value);
    if (!entry.has('version')) entry.set('version', 1);
  });
}

type EntryLike = Y.Map<unknown> | FileEntry | null | undefined;

function field(entry: EntryLike, name: keyof FileEntry): unknown {
  if (!entry) return undefined;
  return entry instanceof Y.Map ? entry.get(name) : entry[name];
}

export function entryOf(path: string, entry: EntryLike): ListedEntry {
  const size = field(entry, 'sizeBytes');
  const sizeBytes = typeof size === 'number' ? size : 0;
  const blob = field(entry, 'kind') === 'blob' || Boolean(field(entry, 'blobHash'));
  return blob ? { path, sizeBytes, kind: 'blob' } : { path, sizeBytes };
}

export function fileEntriesFromMeta(meta: Y.Doc, prefix?: string): ListedEntry[] {
  const out: ListedEntry[] = [];
  fileMetaMap(meta).forEach((value, path) => {
    if (prefix && !path.startsWith(prefix)) return;
    out.push(entryOf(path, value instanceof Y.Map ? value : null));
  });
  return out.sort((a, b) => a.path.localeCompare(b.path));
}

/**
 * The paths whose entry a batch of deep events of the meta map touched: keys
 * set or deleted on the map itself, and entries changed inside. Observers use
 * it to work on what changed instead of walking every entry.
 */
export function changedMetaPaths(events: readonly Y.YEvent<any>[], map: Y.Map<unknown>): Set<string> {
  const paths = new Set<string>();
  for (const event of events) {
    if (event.target === map) {
      for (const key of (event as Y.YMapEvent<unknown>).keysChanged) if (typeof key === 'string') paths.add(key);
    } else {
      const first = event.path[0];
      if (typeof first === 'string') paths.add(first);
    }
  }
  return paths;
}
