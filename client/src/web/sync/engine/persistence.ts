// The engine's view of local document copies: the web client's document
// databases (y-indexeddb, named by the local persistence module) behind a
// small interface, so tests and IndexedDB-less pages can pass null.
import type * as Y from 'yjs';
import { IndexeddbPersistence } from 'y-indexeddb';
import { deleteDatabase, listDatabaseNames, markerKeys, workspaceDbName } from '../../../shared/persistence/localPersistence.ts';

export { workspaceDbName };
export const SYNCED_SV_MARKER = markerKeys.syncedSv;
export const MAX_SEQ_MARKER = markerKeys.maxSeq;
export const FILE_ID_MARKER = markerKeys.fileId;
/**
 * True while the copy holds local edits the relay has not acknowledged. Such a
 * copy is carried over when its path comes to name another file, so no typed
 * text disappears; a copy without it is discarded then.
 */
export const UNACKED_EDITS_MARKER = 'qv:e2ee:unackedEdits';
/** The seq up to which every frame is in the copy, so a restart subscribes from there instead of 0. */
export const RESUME_SEQ_MARKER = 'qv:e2ee:resumeSeq';
/**
 * The meta map item ("client:clock") of the entry the copy's file was made
 * as, so a later file at its path can tell whether it replaced this one
 * knowingly or won a race for the path.
 */
export const ENTRY_ITEM_MARKER = 'qv:e2ee:entryItem';
/**
 * [seq, frame id] of this device's own frames the relay acknowledged above
 * the resume point: a relay whose history no longer has them rolled back.
 */
export const ACKED_FRAMES_MARKER = 'qv:e2ee:ackedFrames';

export interface DocCopy {
  /** Resolves when the stored updates are in the document. */
  readonly loaded: Promise<void>;
  /** The transaction origin of the stored updates it loads, which are not local edits. */
  readonly origin: unknown;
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
  /** Which of the named copies exist (none where the store cannot tell). */
  existing(names: string[]): Promise<Set<string>>;
}

class IndexedDbCopy implements DocCopy {
  readonly loaded: Promise<void>;
  private provider: IndexeddbPersistence;

  private markClosed: () => void = () => {};

  constructor(name: string, doc: Y.Doc) {
    this.provider = new IndexeddbPersistence(name, doc);
    // A provider closed before it loaded never reports the load: closing ends the wait.
    const closed = new Promise<void>((resolve) => {
      this.markClosed = resolve;
    });
    this.loaded = Promise.race([this.provider.whenSynced.then(() => undefined), closed]);
  }

  get origin(): unknown {
    return this.provider;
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
    this.markClosed();
    await this.provider.destroy();
  }
}

export const indexedDbStore: DocStore = {
  open: (name, doc) => new IndexedDbCopy(name, doc),
  async peek(name, key) {
    const { Doc } = await import('yjs');
    const scratch = new Doc({ guid: name });
    const copy = new IndexeddbPersistence(name, scratch);
    try {
      await copy.whenSynced;
      return await copy.get(key);
    } finally {
      await copy.destroy();
      scratch.destroy();
    }
  },
  remove: (name) => deleteDatabase(name),
  async existing(names) {
    const all = new Set(await listDatabaseNames());
    return new Set(names.filter((name) => all.has(name)));
  },
};

/** The store for this page, or null when it has no IndexedDB. */
export function defaultDocStore(): DocStore | null {
  return typeof indexedDB === 'undefined' ? null : indexedDbStore;
}
