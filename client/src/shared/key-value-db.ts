// One IndexedDB database holding one object store of key-value records. Each
// call opens a short-lived connection for one transaction and closes it on
// every outcome, so a deletion of the database is never blocked by us.

export interface KeyValueDb {
  name: string;
  version: number;
  store: string;
  /** What the store is, for error texts: "the <label> is blocked". */
  label: string;
}

/** The page's IndexedDB, or null where there is none (or it is forbidden). */
export function indexedDbFactory(): IDBFactory | null {
  try {
    return globalThis.indexedDB ?? null;
  } catch {
    return null;
  }
}

export function openKeyValueDb(db: KeyValueDb): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const factory = indexedDbFactory();
    if (!factory) return reject(new Error('IndexedDB is not available'));
    const request = factory.open(db.name, db.version);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(db.store)) request.result.createObjectStore(db.store);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error(`could not open the ${db.label}`));
    request.onblocked = () => reject(new Error(`the ${db.label} is blocked`));
  });
}

/** Runs one request in one transaction and resolves with its result once the transaction completes. */
export async function inKeyValueStore<T>(
  db: KeyValueDb,
  mode: IDBTransactionMode,
  run: (store: IDBObjectStore) => IDBRequest<T>,
): Promise<T> {
  const connection = await openKeyValueDb(db);
  try {
    return await new Promise<T>((resolve, reject) => {
      const tx = connection.transaction(db.store, mode);
      let result: T;
      let request: IDBRequest<T>;
      try {
        request = run(tx.objectStore(db.store));
      } catch (err) {
        reject(err);
        return;
      }
      request.onsuccess = () => {
        result = request.result;
      };
      tx.oncomplete = () => resolve(result);
      tx.onerror = () => reject(tx.error ?? request.error ?? new Error(`${db.label} transaction failed`));
      tx.onabort = () => reject(tx.error ?? new Error(`${db.label} transaction aborted`));
    });
  } finally {
    connection.close();
  }
}

/** Resolves once the deletion succeeded, failed or was blocked; never rejects. */
export function deleteDatabase(name: string): Promise<void> {
  const factory = indexedDbFactory();
  if (!factory) return Promise.resolve();
  return new Promise((resolve) => {
    try {
      const request = factory.deleteDatabase(name);
      request.onsuccess = () => resolve();
      request.onerror = () => resolve();
      request.onblocked = () => resolve();
    } catch {
      resolve();
    }
  });
}
