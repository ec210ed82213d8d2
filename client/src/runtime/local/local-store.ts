// The local workspace's IndexedDB store: one record per file, keyed by path.

export interface TextRecord {
  path: string;
  content: string;
  state: Uint8Array;
  version: number;
}

export interface BlobRecord {
  path: string;
  blob: Uint8Array;
  version: number;
}

export type LocalRecord = TextRecord | BlobRecord;

export const isBlobRecord = (record: LocalRecord): record is BlobRecord => 'blob' in record;

const STORE = 'files';

function done<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

export class LocalStore {
  readonly #db: Promise<IDBDatabase>;

  constructor(readonly name: string, factory: IDBFactory) {
    const request = factory.open(name, 1);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(STORE)) request.result.createObjectStore(STORE, { keyPath: 'path' });
    };
    this.#db = done(request);
  }

  async #run<T>(mode: IDBTransactionMode, use: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
    const db = await this.#db;
    return done(use(db.transaction(STORE, mode).objectStore(STORE)));
  }

  all(): Promise<LocalRecord[]> {
    return this.#run('readonly', (store) => store.getAll() as IDBRequest<LocalRecord[]>);
  }

  get(path: string): Promise<LocalRecord | undefined> {
    return this.#run('readonly', (store) => store.get(path) as IDBRequest<LocalRecord | undefined>);
  }

  async put(record: LocalRecord): Promise<void> {
    await this.#run('readwrite', (store) => store.put(record));
  }

  async delete(path: string): Promise<void> {
    await this.#run('readwrite', (store) => store.delete(path));
  }

  async clear(): Promise<void> {
    await this.#run('readwrite', (store) => store.clear());
  }

  async close(): Promise<void> {
    (await this.#db).close();
  }
}
