// The file documents and presences an app has open, whichever mode keeps
// them in step: each mode says where a local change goes and how an opened
// document gets its content; opening, presence and closing are the same.
import * as Y from 'yjs';
import * as awarenessProtocol from 'y-protocols/awareness';
import { FILE_CONTENT_KEY } from '../shared/files/workspace-meta.ts';
import { SyncedFlags } from './synced-flags.ts';

/** Origin of everything that came from the other side (the shell, the relay, another tab). */
export const REMOTE = 'remote';

interface Opened<T> {
  value: T;
  stop: () => void;
}

/** Listens to a document's or awareness's updates until stopped. */
function listen<T extends { on(name: 'update', f: never): void; off(name: 'update', f: never): void }>(
  value: T, onUpdate: (...args: never[]) => void,
): Opened<T> {
  value.on('update', onUpdate as never);
  return { value, stop: () => value.off('update', onUpdate as never) };
}

export abstract class OpenFiles {
  readonly docs = new Map<string, Opened<Y.Doc>>();
  readonly presences = new Map<string, Opened<awarenessProtocol.Awareness>>();
  readonly synced = new SyncedFlags();

  /** A change made here (origin not "remote") to an open document. */
  protected abstract docChanged(path: string, update: Uint8Array, origin: unknown, doc: Y.Doc): void;
  /** A change of this page's presence, encoded for the clients it touched. */
  protected abstract presenceChanged(path: string, update: Uint8Array): void;
  /** A document was just opened: fill it, and mark it synced once it is. */
  protected abstract docOpened(path: string, doc: Y.Doc): void;
  /** A document is about to be destroyed. */
  protected docClosing(_path: string, _doc: Y.Doc): void {}

  subscribeFileDoc(path: string): Y.Doc {
    const open = this.docs.get(path);
    if (open) return open.value;
    const doc = new Y.Doc();
    this.docs.set(path, listen(doc, (update: Uint8Array, origin: unknown) => {
      if (origin !== REMOTE) this.docChanged(path, update, origin, doc);
    }));
    this.docOpened(path, doc);
    return doc;
  }

  subscribeFile(path: string): Y.Text {
    return this.subscribeFileDoc(path).getText(FILE_CONTENT_KEY);
  }

  subscribeFileAwareness(path: string): awarenessProtocol.Awareness {
    const open = this.presences.get(path);
    if (open) return open.value;
    const awareness = new awarenessProtocol.Awareness(this.subscribeFileDoc(path));
    type Change = { added: number[]; updated: number[]; removed: number[] };
    this.presences.set(path, listen(awareness, ({ added, updated, removed }: Change, origin: unknown) => {
      if (origin === REMOTE) return;
      this.presenceChanged(path, awarenessProtocol.encodeAwarenessUpdate(awareness, [...added, ...updated, ...removed]));
    }));
    return awareness;
  }

  /** Takes this page's presence away (the others hear of it), then closes the document. */
  unsubscribeFile(path: string): void {
    const presence = this.presences.get(path);
    if (presence) {
      awarenessProtocol.removeAwarenessStates(presence.value, [presence.value.clientID], 'local');
      presence.stop();
      presence.value.destroy();
      this.presences.delete(path);
    }
    this.synced.forget(path);
    this.closeDoc(path);
  }

  whenFileSynced(path: string): Promise<void> {
    this.subscribeFileDoc(path);
    return this.synced.get(path).promise;
  }

  closeDoc(path: string): void {
    const open = this.docs.get(path);
    if (!open) return;
    this.docClosing(path, open.value);
    open.stop();
    open.value.destroy();
    this.docs.delete(path);
  }

  /** Forgets everything open without telling anyone. */
  closeAll(): void {
    for (const { value, stop } of [...this.presences.values(), ...this.docs.values()]) {
      stop();
      value.destroy();
    }
    this.presences.clear();
    this.docs.clear();
    this.synced.clear();
  }
}
