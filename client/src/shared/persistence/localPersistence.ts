// What the web client keeps on this device for sync: one IndexedDB database
// per document, the local-only blob store, the workspace record caches, and
// the cleanups run when a workspace is deleted or the user signs out.
// Every deletion swallows its failures: cleanup never blocks the caller.
import * as Y from 'yjs';
import { IndexeddbPersistence } from 'y-indexeddb';
import { deleteDatabase, indexedDbFactory, inKeyValueStore, type KeyValueDb } from '../key-value-db.ts';

export { deleteDatabase };

export const FOREGROUND_PREFIX = 'qv';
export const BACKGROUND_PREFIX = 'qv-bg';
export const DEVICE_KEY_DB = 'qv-e2ee';
export const LOCAL_BLOBS_DB = 'qv-web-local-blobs';
const LOCAL_BLOBS_STORE = 'blobs';

/** Markers the sync client keeps in a document database's "custom" store. */
export const markerKeys = {
  syncedSv: 'qv:e2ee:syncedSv',
  maxSeq: 'qv:e2ee:maxSeq',
  fileId: 'qv:e2ee:fileId',
} as const;

/** The meta document's database without a path, a file's with its path unchanged. */
export function workspaceDbName(workspaceId: string, path?: string, prefix: string = FOREGROUND_PREFIX): string {
  const base = `${prefix}:${workspaceId}`;
  return path === undefined ? base : `${base}:${path}`;
}

/** The local copy of one document, kept by y-indexeddb. */
export function openDocumentPersistence(
  doc: Y.Doc,
  workspaceId: string,
  path?: string,
  prefix: string = FOREGROUND_PREFIX,
): IndexeddbPersistence {
  return new IndexeddbPersistence(workspaceDbName(workspaceId, path, prefix), doc);
}



/** Names of this origin's databases; empty when listing is unsupported or fails. */
export async function listDatabaseNames(): Promise<string[]> {
  const factory = indexedDbFactory();
  if (!factory || typeof factory.databases !== 'function') return [];
  try {
    const list = await factory.databases();
    return list.map((d) => d.name).filter((name): name is string => typeof name === 'string');
  } catch {
    return [];
  }
}

export function deleteFileCopy(workspaceId: string, path: string, prefix: string = FOREGROUND_PREFIX): Promise<void> {
  return deleteDatabase(workspaceDbName(workspaceId, path, prefix));
}

/**
 * The meta database and every file database of one workspace under one prefix.
 * The ":" after the id keeps w1 from matching w10.
 */
export async function deleteWorkspaceCopies(prefix: string, workspaceId: string): Promise<void> {
  const meta = workspaceDbName(workspaceId, undefined, prefix);
  const names = await listDatabaseNames();
  const doomed = names.filter((name) => name === meta || name.startsWith(`${meta}:`));
  await Promise.all(doomed.map(deleteDatabase));
}

// --- local-only blobs -------------------------------------------------------

const blobKey = (workspaceId: string, path: string) => `${workspaceId}\u0000${path}`;

const LOCAL_BLOBS: KeyValueDb = { name: LOCAL_BLOBS_DB, version: 1, store: LOCAL_BLOBS_STORE, label: 'local blob store' };

function withBlobs<T>(mode: IDBTransactionMode, run: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  return inKeyValueStore(LOCAL_BLOBS, mode, run);
}

export const localBlobs = {
  put: (workspaceId: string, path: string, bytes: Uint8Array) =>
    withBlobs('readwrite', (s) => s.put(bytes, blobKey(workspaceId, path))).then(() => undefined),
  async get(workspaceId: string, path: string): Promise<Uint8Array | null> {
    const value = await withBlobs<unknown>('readonly', (s) => s.get(blobKey(workspaceId, path)));
    if (value === undefined || value === null) return null;
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return null;
  },
  delete: (workspaceId: string, path: string) =>
    withBlobs('readwrite', (s) => s.delete(blobKey(workspaceId, path))).then(() => undefined),
  async list(workspaceId: string): Promise<string[]> {
    const prefix = `${workspaceId}\u0000`;
    const keys = await withBlobs<IDBValidKey[]>('readonly', (s) => s.getAllKeys());
    return keys.filter((k): k is string => typeof k === 'string' && k.startsWith(prefix)).map((k) => k.slice(prefix.length));
  },
  async deleteAll(workspaceId: string): Promise<void> {
    const paths = await localBlobs.list(workspaceId);
    for (const path of paths) await localBlobs.delete(workspaceId, path);
  },
};

/** After the service deleted a workspace: both prefixes' copies and its local-only blobs. */
export async function deleteWorkspaceLocalData(workspaceId: string): Promise<void> {
  await deleteWorkspaceCopies(FOREGROUND_PREFIX, workspaceId);
  await deleteWorkspaceCopies(BACKGROUND_PREFIX, workspaceId);
  try {
    await localBlobs.deleteAll(workspaceId);
  } catch {
    // nothing stored, or the store cannot be opened: nothing to delete
  }
}

// --- workspace record caches --------------------------------------------------

export const WORKSPACES_CACHE_KEY = 'qv:workspaces';
const WORKSPACE_CACHE_PREFIX = 'qv:workspace:';

export interface CachedWorkspace {
  id: string;
  name: string;
  slug: string | null;
  logo: string | null;
  memberCount?: number;
  role: string | null;
  canSync: boolean | null;
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readJson(key: string): unknown {
  try {
    const text = storage()?.getItem(key);
    return text == null ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

function writeJson(key: string, value: unknown): void {
  try {
    storage()?.setItem(key, JSON.stringify(value));
  } catch {
    // full or forbidden storage: the cache is only a convenience
  }
}

export function cacheWorkspaceRecord(record: { id: string } & Record<string, unknown>): void {
  if (typeof record?.id === 'string') writeJson(WORKSPACE_CACHE_PREFIX + record.id, record);
}

export function cachedWorkspaceRecord(id: string): Record<string, unknown> | null {
  const value = readJson(WORKSPACE_CACHE_PREFIX + id);
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

export function cacheWorkspaceList(list: readonly Record<string, any>[]): void {
  if (!Array.isArray(list)) return;
  writeJson(
    WORKSPACES_CACHE_KEY,
    list.map((w) => {
      const item: Record<string, unknown> = { id: w.id, name: w.name, slug: w.slug ?? null, logo: w.logo ?? null };
      if (w.memberCount !== undefined) item.memberCount = w.memberCount;
      item.role = w.role ?? null;
      item.canSync = w.canSync ?? null;
      return item;
    }),
  );
}

export function cachedWorkspaceList(): CachedWorkspace[] {
  const value = readJson(WORKSPACES_CACHE_KEY);
  return Array.isArray(value) ? (value.filter((w) => w && typeof w.id === 'string') as CachedWorkspace[]) : [];
}

// --- sign-out ---------------------------------------------------------------

function storageKeysMatching(test: (key: string) => boolean): string[] {
  const store = storage();
  if (!store) return [];
  const keys: string[] = [];
  try {
    for (let i = 0; i < store.length; i++) {
      const key = store.key(i);
      if (key !== null && test(key)) keys.push(key);
    }
  } catch {
    return keys;
  }
  return keys;
}

function removeKeys(keys: string[]): void {
  for (const key of keys) {
    try {
      storage()?.removeItem(key);
    } catch {
      // forbidden storage: nothing to remove
    }
  }
}

/** Local-storage keys the ordinary sign-out removes, as they stand now. */
export function signOutStorageKeys(): string[] {
  return storageKeysMatching(
    (key) =>
      key === 'qv:last-user' ||
      key === 'qv-app-meta' ||
      key.startsWith('qv:e2ee:') ||
      key === WORKSPACES_CACHE_KEY ||
      key.startsWith(WORKSPACE_CACHE_PREFIX),
  );
}

/**
 * The ordinary sign-out: the cached user, the app metadata, the encryption
 * state and the workspace caches go; document databases and the sync folder
 * setting stay, so a returning user does not download everything again.
 */
export async function signOutCleanup(): Promise<void> {
  removeKeys(signOutStorageKeys());
  await deleteDatabase(DEVICE_KEY_DB);
}

const isOurs = (name: string) => name.startsWith('qv-') || name.startsWith('qv:');

/** Everything this program keeps on the device: every qv- and qv: key and database. */
export async function wipeLocalData(): Promise<void> {
  removeKeys(storageKeysMatching(isOurs));
  const names = await listDatabaseNames();
  await Promise.all(names.filter(isOurs).map(deleteDatabase));
}
