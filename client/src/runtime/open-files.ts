// The file documents and presences an app has open, whichever mode keeps
// them in step: each mode says where a local change goes and how an opened
// document gets its content; opening, presence and closing are the same.
import * as Y from 'yjs';
import * as awarenessProtocol from 'y-protocols/awareness';
import { FILE_CONTENT_KEY } from '../shared/files/workspace-meta.ts';
import { syncedFlags } from './synced-flags.ts';

/** Origin of everything that came from the other side (the shell, the relay, another tab). */
export const REMOTE = 'remote';

interface Opened<T> {
  value: T;
  /** Stops listening, destroys the value and forgets it. */
  close: () => void;
}

type Closable = { on(name: 'update', f: never): void; off(name: 'update', f: never): void; destroy(): void };

/** Keeps a document or awareness open under its path, listening to its updates until closed. */
function keepOpen<T extends Closable>(map: Map<string, Opened<T>>, path: string, value: T, onUpdate: (...args: never[]) => void): void {
  value.on('update', onUpdate as never);
  map.set(path, {
    value,
    close: () => {
      value.off('update', onUpdate as never);
      value.destroy();
      map.delete(path);
    },
  });
}

export abstract class OpenFiles {
  readonly docs = new Map<string, Opened<Y.Doc>>();
  readonly presences = new Map<string, Opened<awarenessProtocol.Awareness>>();
  readonly synced = syncedFlags();

  /** A change made here (origin not "remote") to an open document. */
  protected abstract docChanged(path: string, update: Uint8Array, origin: unknown, doc: Y.Doc): void;
  /** A change of this page's presence, encoded for the clients it touched. */
  protected abstract presenceChanged(path: string, update: Uint8Array): void;
  /** A document was just opened: fill it, and mark it synced once it is. */
  protected abstract docOpened(path: string, doc: Y.Doc): void;
  /** A document is about to be destroyed. */
  protected abstract docClosing(path: string, doc: Y.Doc): void;

  subscribeFileDoc(path: string): Y.Doc {
    const open = this.docs.get(path);
    if (open) return open.value;
    const doc = new Y.Doc();
    keepOpen(this.docs, path, doc, (update: Uint8Array, origin: unknown) => {
      if (origin !== REMOTE) this.docChanged(path, update, origin, doc);
    });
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
    keepOpen(this.presences, path, awareness, ({ added, updated, removed }: Change, origin: unknown) => {
      if (origin === REMOTE) return;
      this.presenceChanged(path, awarenessProtocol.encodeAwarenessUpdate(awareness, [...added, ...updated, ...removed]));
    });
    return awareness;
  }

  /** Takes this page's presence away (the others hear of it), then closes the document. */
  unsubscribeFile(path: string): void {
    const presence = this.presences.get(path);
    if (presence) {
      awarenessProtocol.removeAwarenessStates(presence.value, [presence.value.clientID], 'local');
      presence.close();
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
    open.close();
  }

  /** Forgets everything open without telling anyone. */
  closeAll(): void {
    for (const open of [...this.presences.values(), ...this.docs.values()]) open.close();
    this.synced.clear();
  }
}
