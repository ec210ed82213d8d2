// The file documents and presences an app has open, whichever mode keeps
// them in step: each mode says where a local change goes and how an opened
// document gets its content; opening, presence and closing are the same.
import * as Y from 'yjs';
import * as awarenessProtocol from 'y-protocols/awareness';
import { FILE_CONTENT_KEY } from '../shared/files/workspace-meta.ts';
import { syncedFlag, type SyncedFlag } from './synced-flags.ts';

/** Origin of everything that came from the other side (the shell, the relay, another tab). */
export const REMOTE = 'remote';

/** Fills a just opened document with a text from the other side, in one transaction. */
export function loadText(doc: Y.Doc, text: string | undefined): void {
  if (text) doc.transact(() => doc.getText(FILE_CONTENT_KEY).insert(0, text), REMOTE);
}

export abstract class OpenFiles {
  readonly docs = new Map<string, Y.Doc>();
  readonly presences = new Map<string, awarenessProtocol.Awareness>();
  /** Per document: has it had its first full sync yet? */
  readonly #synced = new WeakMap<Y.Doc, SyncedFlag>();

  /** A change made here (origin not "remote") to an open document. */
  protected abstract docChanged(path: string, update: Uint8Array, origin: unknown, doc: Y.Doc): void;
  /** A change of this page's presence, encoded for the clients it touched. */
  protected abstract presenceChanged(path: string, update: Uint8Array): void;
  /**
   * A document was just opened: fill it. A mode that fills it from a promise
   * returns that, and the document counts as synced once it settles; the
   * others mark it themselves.
   */
  protected abstract docOpened(path: string, doc: Y.Doc): Promise<unknown> | void;
  /** A document is about to be destroyed. */
  protected abstract docClosing(path: string, doc: Y.Doc): void;

  subscribeFileDoc(path: string): Y.Doc {
    let doc = this.docs.get(path);
    if (doc) return doc;
    this.docs.set(path, (doc = new Y.Doc()));
    this.#synced.set(doc, syncedFlag());
    doc.on('update', (update, origin) => {
      if (origin !== REMOTE) this.docChanged(path, update, origin, doc);
    });
    void this.docOpened(path, doc)?.finally(() => this.markSynced(doc));
    return doc;
  }

  subscribeFile(path: string): Y.Text {
    return this.subscribeFileDoc(path).getText(FILE_CONTENT_KEY);
  }

  subscribeFileAwareness(path: string): awarenessProtocol.Awareness {
    let awareness = this.presences.get(path);
    if (awareness) return awareness;
    this.presences.set(path, (awareness = new awarenessProtocol.Awareness(this.subscribeFileDoc(path))));
    type Change = { added: number[]; updated: number[]; removed: number[] };
    awareness.on('update', ({ added, updated, removed }: Change, origin: unknown) => {
      // A presence no longer open tells nobody: destroying it clears its state.
      if (origin === REMOTE || this.presences.get(path) !== awareness) return;
      this.presenceChanged(path, awarenessProtocol.encodeAwarenessUpdate(awareness, added.concat(updated, removed)));
    });
    return awareness;
  }

  /** An update from the other side to a presence, if it is open. */
  protected presenceUpdated(path: string, update: Uint8Array): void {
    const presence = this.presences.get(path);
    if (presence) awarenessProtocol.applyAwarenessUpdate(presence, update, REMOTE);
  }

  /** Takes this page's presence away (the others hear of it), then closes the document. */
  unsubscribeFile(path: string): void {
    const presence = this.presences.get(path);
    if (presence) awarenessProtocol.removeAwarenessStates(presence, [presence.clientID], 'local');
    this.presences.delete(path);
    this.closeDoc(path);
  }

  whenFileSynced(path: string): Promise<void> {
    return this.#synced.get(this.subscribeFileDoc(path))!.promise;
  }

  protected markSynced(doc: Y.Doc): void {
    this.#synced.get(doc)!.resolve();
  }

  /** Destroying a document destroys its presence too. */
  closeDoc(path: string): void {
    const doc = this.docs.get(path);
    if (!doc) return;
    this.docClosing(path, doc);
    this.docs.delete(path);
    doc.destroy();
  }

  /** Forgets everything open without telling anyone. */
  closeAll(): void {
    // Presences first: a presence still open would tell of its removal.
    this.presences.clear();
    this.docs.forEach((doc) => doc.destroy());
    this.docs.clear();
  }
}
