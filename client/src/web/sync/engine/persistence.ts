// The engine's view of local document copies: the web client's document
// databases (y-indexeddb, named by the local persistence module) behind a
// small interface, so tests and IndexedDB-less pages can pass null.
import { mergeUpdates } from 'yjs';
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

/**
 * A document bound to its database. Updates from the relay wait for the next
 * task and are stored together: a catch-up applies frames one by one, and a
 * transaction per frame kept the database busy long after the catch-up
 * (they are on the relay, so a crash in between loses nothing). Everything
 * else, what is typed here above all, is stored at once, behind whatever
 * waits, and a marker is written only after the updates before it.
 */
class IndexedDbCopy implements DocCopy {
  readonly loaded: Promise<void>;
  private provider: IndexeddbPersistence;
  private waiting: Uint8Array[] = [];
  private flushTimer: ReturnType<typeof setTimeout> | null = null;
  private doc: Y.Doc;

  private markClosed: () => void = () => {};

  constructor(name: string, doc: Y.Doc) {
    this.doc = doc;
    this.provider = new IndexeddbPersistence(name, doc);
    doc.off('update', this.provider._storeUpdate);
    doc.on('update', this.storeUpdate);
    doc.on('destroy', this.flush);
    // A provider closed before it loaded never reports the load: closing ends the wait.
    const closed = new Promise<void>((resolve) => {
      this.markClosed = resolve;
    });
    this.loaded = Promise.race([this.provider.whenSynced.then(() => undefined), closed]);
  }

  get origin(): unknown {
    return this.provider;
  }

  private storeUpdate = (update: Uint8Array, origin: unknown): void => {
    if (origin === this.provider) return;
    this.waiting.push(update);
    if (origin !== 'remote') this.flush();
    else this.flushTimer ??= setTimeout(this.flush, 0);
  };

  private flush = (): void => {
    if (this.flushTimer !== null) clearTimeout(this.flushTimer);
    this.flushTimer = null;
    if (this.waiting.length === 0) return;
    const update = this.waiting.length === 1 ? this.waiting[0] : mergeUpdates(this.waiting);
    this.waiting = [];
    this.provider._storeUpdate(update, null);
    // Stored as its document goes: no compaction may start on a closing database.
    if (this.provider._destroyed && this.provider._storeTimeoutId !== null) {
      clearTimeout(this.provider._storeTimeoutId);
      this.provider._storeTimeoutId = null;
    }
  };

  get(key: string): Promise<unknown> {
    return this.provider.get(key);
  }
  async set(key: string, value: unknown): Promise<void> {
    this.flush();
    await this.provider.set(key, value as never);
  }
  async del(key: string): Promise<void> {
    this.flush();
    await this.provider.del(key);
  }
  async close(): Promise<void> {
    this.flush();
    this.doc.off('update', this.storeUpdate);
    this.doc.off('destroy', this.flush);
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
