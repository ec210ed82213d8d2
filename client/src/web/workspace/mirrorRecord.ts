// What the disk mirror last wrote into each folder, kept across runs and
// restarts: per path a hash of the bytes it wrote ("text:<sha-256>" or
// "blob:<blobHash>"). A file whose workspace copy still has the recorded hash
// is left alone, so edits made on disk survive until the workspace changes.
// One record per folder is shared by every mirror of this page (foreground and
// background hubs keep separate copies of a workspace but write one folder).
import { indexedDbFactory } from '../../shared/key-value-db.ts';

export const MIRROR_RECORD_DB = 'qv-disk-mirror';
const STORE = 'written';
const VERSION = 1;
/**
 * Changes are stored together at the next task after the first of them: soon,
 * since a record lost to a quit makes the next start write the file again,
 * over whatever was edited on disk meanwhile.
 */
export const RECORD_FLUSH_MS = 0;

export interface MirrorRecordStore {
  load(folder: string): Promise<Map<string, string>>;
  save(folder: string, changes: Map<string, string | null>): Promise<void>;
}

function openRecordDb(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const factory = indexedDbFactory();
    if (!factory) return reject(new Error('IndexedDB is not available'));
    const request = factory.open(MIRROR_RECORD_DB, VERSION);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(STORE)) request.result.createObjectStore(STORE);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('could not open the disk mirror record'));
    request.onblocked = () => reject(new Error('the disk mirror record is blocked'));
  });
}

function transactionDone(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error ?? new Error('disk mirror record transaction failed'));
    tx.onabort = () => reject(tx.error ?? new Error('disk mirror record transaction aborted'));
  });
}

/** Keys are [folder, path]: every path of one folder lies between [folder] and [folder, []]. */
const folderRange = (folder: string) => IDBKeyRange.bound([folder], [folder, []]);

export const indexedDbRecordStore: MirrorRecordStore = {
  async load(folder) {
    const db = await openRecordDb();
    try {
      const tx = db.transaction(STORE, 'readonly');
      const store = tx.objectStore(STORE);
      const keys = store.getAllKeys(folderRange(folder));
      const values = store.getAll(folderRange(folder));
      await transactionDone(tx);
      const out = new Map<string, string>();
      (keys.result as [string, string][]).forEach((key, i) => {
        const value = values.result[i];
        if (typeof value === 'string' && Array.isArray(key) && typeof key[1] === 'string') out.set(key[1], value);
      });
      return out;
    } finally {
      db.close();
    }
  },
  async save(folder, changes) {
    const db = await openRecordDb();
    try {
      const tx = db.transaction(STORE, 'readwrite');
      const store = tx.objectStore(STORE);
      for (const [path, hash] of changes) {
        if (hash === null) store.delete([folder, path]);
        else store.put(hash, [folder, path]);
      }
      await transactionDone(tx);
    } finally {
      db.close();
    }
  },
};

/** One folder's record in memory, stored a little after each change. */
export class FolderRecord {
  readonly loaded: Promise<void>;
  private written = new Map<string, string>();
  private unsaved = new Map<string, string | null>();
  /** Paths changed before the stored record loaded: the stored value is older (null once loaded). */
  private changedBeforeLoad: Set<string> | null = new Set();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private saving: Promise<void> = Promise.resolve();
  private readonly folder: string;
  private readonly store: MirrorRecordStore;

  constructor(folder: string, store: MirrorRecordStore) {
    this.folder = folder;
    this.store = store;
    // An unreadable record is an empty one: every file is then written once.
    this.loaded = store.load(folder).then(
      (stored) => {
        for (const [path, hash] of stored) if (!this.changedBeforeLoad?.has(path)) this.written.set(path, hash);
      },
      () => {},
    ).finally(() => {
      this.changedBeforeLoad = null;
    });
  }

  get(path: string): string | undefined {
    return this.written.get(path);
  }

  set(path: string, hash: string): void {
    if (this.written.get(path) === hash) return;
    this.written.set(path, hash);
    this.changedBeforeLoad?.add(path);
    this.unsaved.set(path, hash);
    this.scheduleSave();
  }

  private scheduleSave(): void {
    if (this.timer !== null) return;
    this.timer = setTimeout(() => void this.save(), RECORD_FLUSH_MS);
  }

  /** Stores every change made so far; resolves once they are stored (or failed to be). */
  save(): Promise<void> {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (this.unsaved.size > 0) {
      const changes = this.unsaved;
      this.unsaved = new Map();
      this.saving = this.saving.then(() => this.store.save(this.folder, changes)).catch(() => {});
    }
    return this.saving;
  }
}

const records = new WeakMap<MirrorRecordStore, Map<string, FolderRecord>>();

/** The page's one record of a folder in a store. */
export function folderRecord(folder: string, store: MirrorRecordStore = indexedDbRecordStore): FolderRecord {
  let byFolder = records.get(store);
  if (!byFolder) {
    byFolder = new Map();
    records.set(store, byFolder);
  }
  let record = byFolder.get(folder);
  if (!record) {
    record = new FolderRecord(folder, store);
    byFolder.set(folder, record);
  }
  return record;
}
