// What the runtime knows about the workspace's files, whichever mode keeps
// them: their paths, sizes, versions and kinds, and a notice when the path
// list changes.
import * as Y from 'yjs';
import { any } from 'lib0/map';
import { isBlobEntry } from '../shared/files/blob-paths.ts';
import { fileMetaMap } from '../shared/files/workspace-meta.ts';

export interface KnownFile {
  sizeBytes?: number;
  version?: number;
  kind?: string;
}

export interface FileListing {
  path: string;
  sizeBytes: number;
  kind: 'blob' | 'file';
}

export interface KnownFiles {
  paths(): string[];
  entry(path: string): KnownFile | undefined;
  onPathsChanged(listener: () => void): () => void;
}

export function listing(known: KnownFiles, path: string): FileListing {
  const entry = known.entry(path);
  return {
    path,
    sizeBytes: typeof entry?.sizeBytes === 'number' ? entry.sizeBytes : 0,
    kind: isBlobEntry(path, entry?.kind) ? 'blob' : 'file',
  };
}

/** The entry as `qv.fileMeta` shows it: kind only for blobs. */
export function metaView(entry: KnownFile | undefined): KnownFile | undefined {
  if (!entry) return undefined;
  const { sizeBytes, version, kind } = entry;
  return kind === 'blob' ? { sizeBytes, version, kind } : { sizeBytes, version };
}

/** The files of the workspace's meta document (map "fileMeta"). */
export function metaDocFiles(doc: Y.Doc, extraPaths: () => readonly string[]): KnownFiles {
  const map = fileMetaMap(doc);
  return {
    paths: () => [...new Set([...map.keys(), ...extraPaths()])],
    // Entries are maps; anything else there is malformed and reads as no entry.
    entry: (path) => {
      const value = map.get(path);
      return value instanceof Y.Map ? (value.toJSON() as KnownFile) : undefined;
    },
    onPathsChanged: (listener) => {
      // Only an added or deleted path changes the list; an updated entry does not.
      const observer = (event: Y.YMapEvent<unknown>) => {
        if (any(event.changes.keys, (change) => change.action !== 'update')) listener();
      };
      map.observe(observer);
      return () => map.unobserve(observer);
    },
  };
}
