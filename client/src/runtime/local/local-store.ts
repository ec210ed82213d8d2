// The local workspace's IndexedDB store: one record per file, keyed by path.

/** A text file keeps its text (content) and full Yjs state; a blob keeps its bytes. */
export interface LocalRecord {
  path: string;
  version: number;
  content?: string;
  state?: Uint8Array;
  blob?: Uint8Array;
}

const STORE = 'files';

function settled<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

export function openLocalDb(name: string, factory: IDBFactory): Promise<IDBDatabase> {
  const opening = factory.open(name, 1);
  // Version 1 is the only one, so an upgrade always starts from an empty database.
  opening.onupgradeneeded = () => opening.result.createObjectStore(STORE, { keyPath: 'path' });
  return settled(opening);
}

/** One request on the files, in a read-write transaction of its own, so requests complete in the order they were made. */
export async function inFiles<T>(db: Promise<IDBDatabase>, use: (files: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  return settled(use((await db).transaction(STORE, 'readwrite').objectStore(STORE)));
}
