// The engine's view of local document copies. Backed by y-indexeddb with the
// web client's database names; tests and IndexedDB-less pages pass null.
import type * as Y from 'yjs';
import { IndexeddbPersistence, clearDocument } from 'y-indexeddb';

export const SYNCED_SV_MARKER = 'qv:e2ee:syncedSv';
export const MAX_SEQ_MARKER = 'qv:e2ee:maxSeq';
export const FILE_ID_MARKER = 'qv:e2ee:fileId';

/** prefix:workspace for the meta document, prefix:workspace:path for a file. */
export function workspaceDbName(workspaceId: string, path?: string, prefix = 'qv'): string {
  return path === undefined ? `${prefix}:${workspaceId}` : `${prefix}:${workspaceId}:${path}`;
}

export interface DocCopy {
  /** Resolves when the stored updates are in the document. */
  readonly loaded: Promise<void>;
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  del(key: string): Promise<void>;
  close(): Promise<void>;
}

export interface DocStore {
  /** Binds a document to its copy: stored updates flow in, new ones are kept. */
  open(name: string, doc: Y.Doc): DocCopy;
  /** One marker of a copy, without touching any live document. */
  peek(name: string, key: string): Promise<unknown>;
  remove(name: string): Promise<void>;
}

class IndexedDbCopy implements DocCopy {
  readonly loaded: Promise<void>;
  private provider: IndexeddbPersistence;

  constructor(name: string, doc: Y.Doc) {
    this.provider = new IndexeddbPersistence(name, doc);
    this.loaded = this.provider.whenSynced.then(() => undefined);
  }

  get(key: string): Promise<unknown> {
    return this.provider.get(key);
  }
  async set(key: string, value: unknown): Promise<void> {
    await this.provider.set(key, value as never);
  }
  async del(key: string): Promise<void> {
    await this.provider.del(key);
  }
  async close(): Promise<void> {
    await this.provider.destroy();
  }
}

export const indexedDbStore: DocStore = {
  open: (name, doc) => new IndexedDbCopy(name, doc),
  async peek(name, key) {
    const { Doc } = await import('yjs');
    const scratch = new Doc();
    const copy = new IndexeddbPersistence(name, scratch);
    try {
      await copy.whenSynced;
      return await copy.get(key);
    } finally {
      await copy.destroy();
      scratch.destroy();
    }
  },
  async remove(name) {
    try {
      await clearDocument(name);
    } catch {
      // A copy that cannot be deleted is overwritten by the next one.
    }
  },
};

/** The store for this page, or null when it has no IndexedDB. */
export function defaultDocStore(): DocStore | null {
  return typeof indexedDB === 'undefined' ? null : indexedDbStore;
}
