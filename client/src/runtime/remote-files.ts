// The documents a brokered or direct client keeps in step with the other
// side: the workspace's meta document and each subscribed file with its
// presence, spoken in the plaintext frames of the frame protocol (the relay's
// plain messages use the same numbers).
import * as Y from 'yjs';
import * as awarenessProtocol from 'y-protocols/awareness';
import * as syncProtocol from 'y-protocols/sync';
import * as encoding from 'lib0/encoding';
import * as decoding from 'lib0/decoding';
import {
  AWARENESS, FILE_AWARENESS, FILE_EXTERNAL, FILE_SYNC, SYNC,
  decodeFrame, encodeFileAwareness, encodeFileExternal, encodeFileSub, encodeFileSync, encodeFileUnsub,
  encodeMetaSync, syncUpdate,
} from '../shared/frame-protocol/index.ts';
import { FILE_CONTENT_KEY } from '../shared/files/workspace-meta.ts';
import { SyncedFlags, syncedFlag } from './synced-flags.ts';

/** Origin of everything that came from the other side. */
export const REMOTE = 'remote';
/** Origin of a change made to the file on disk. */
const DISK = 'disk';

export interface RemoteLink {
  /** Sends one frame; dropped while no transport is up (a later FILE_SUB catches up). */
  send(frame: Uint8Array): void;
  /** Direct mode's offline fallback: documents load and save through REST. */
  isOffline(): boolean;
  loadOffline(path: string): Promise<string>;
  saveOffline(path: string, text: string): void;
  fileChangedExternally(path: string): void;
}

interface OpenDoc {
  doc: Y.Doc;
  stop: () => void;
}

interface OpenAwareness {
  awareness: awarenessProtocol.Awareness;
  stop: () => void;
}

type SyncKind = 0 | 1 | 2;

/** Applies a y-protocols sync message; returns its kind and the reply to send, if any. */
function applySync(doc: Y.Doc, message: Uint8Array): { kind: SyncKind; reply: Uint8Array | null } {
  const reply = encoding.createEncoder();
  const kind = syncProtocol.readSyncMessage(decoding.createDecoder(message), reply, doc, REMOTE) as SyncKind;
  return { kind, reply: encoding.length(reply) > 0 ? encoding.toUint8Array(reply) : null };
}

export class RemoteFiles {
  readonly workspaceDoc = new Y.Doc();
  readonly awareness = new awarenessProtocol.Awareness(this.workspaceDoc);
  readonly #docs = new Map<string, OpenDoc>();
  readonly #awarenesses = new Map<string, OpenAwareness>();
  readonly #synced = new SyncedFlags();
  #metaSynced = syncedFlag();

  readonly #link: RemoteLink;


  constructor(link: RemoteLink) {

    this.#link = link;}

  handleFrame(bytes: Uint8Array): void {
    let frame;
    try {
      frame = decodeFrame(bytes);
    } catch {
      return;
    }
    try {
      switch (frame.type) {
        case SYNC: {
          const { kind, reply } = applySync(this.workspaceDoc, (frame as { sync: Uint8Array }).sync);
          if (kind !== 0) this.#metaSynced.resolve();
          if (reply) this.#link.send(encodeMetaSync(reply));
          return;
        }
        case AWARENESS:
          awarenessProtocol.applyAwarenessUpdate(this.awareness, (frame as { update: Uint8Array }).update, 'ws');
          return;
        case FILE_SYNC: {
          const { path, sync } = frame as { path: string; sync: Uint8Array };
          const open = this.#docs.get(path);
          if (!open) return;
          const { kind, reply } = applySync(open.doc, sync);
          if (kind !== 0) this.#synced.mark(path);
          if (reply) this.#link.send(encodeFileSync(path, reply));
          return;
        }
        case FILE_AWARENESS: {
          const { path, update } = frame as { path: string; update: Uint8Array };
          const open = this.#awarenesses.get(path);
          if (open) awarenessProtocol.applyAwarenessUpdate(open.awareness, update, REMOTE);
          return;
        }
        case FILE_EXTERNAL:
          this.#link.fileChangedExternally((frame as { path: string }).path);
          return;
        default:
          return;
      }
    } catch (error) {
      console.warn('[qv] dropped a frame that could not be applied:', error);
    }
  }

  subscribeFileDoc(path: string): Y.Doc {
    const open = this.#docs.get(path);
    if (open) return open.doc;
    const doc = new Y.Doc();
    const onUpdate = (update: Uint8Array, origin: unknown) => {
      if (origin === REMOTE) return;
      if (this.#link.isOffline()) {
        this.#link.saveOffline(path, doc.getText(FILE_CONTENT_KEY).toString());
        return;
      }
      this.#link.send(encodeFileSync(path, syncUpdate(update)));
      if (origin === DISK) this.#link.send(encodeFileExternal(path));
    };
    doc.on('update', onUpdate);
    this.#docs.set(path, { doc, stop: () => doc.off('update', onUpdate) });
    if (this.#link.isOffline()) this.#loadOffline(path, doc);
    else this.#link.send(encodeFileSub(path, Y.encodeStateVector(doc)));
    return doc;
  }

  subscribeFile(path: string): Y.Text {
    return this.subscribeFileDoc(path).getText(FILE_CONTENT_KEY);
  }

  subscribeFileAwareness(path: string): awarenessProtocol.Awareness {
    const open = this.#awarenesses.get(path);
    if (open) return open.awareness;
    const awareness = new awarenessProtocol.Awareness(this.subscribeFileDoc(path));
    const onUpdate = (
      { added, updated, removed }: { added: number[]; updated: number[]; removed: number[] },
      origin: unknown,
    ) => {
      if (origin === REMOTE) return;
      const update = awarenessProtocol.encodeAwarenessUpdate(awareness, [...added, ...updated, ...removed]);
      this.#link.send(encodeFileAwareness(path, update));
    };
    awareness.on('update', onUpdate);
    this.#awarenesses.set(path, { awareness, stop: () => awareness.off('update', onUpdate) });
    return awareness;
  }

  unsubscribeFile(path: string): void {
    const presence = this.#awarenesses.get(path);
    if (presence) {
      awarenessProtocol.removeAwarenessStates(presence.awareness, [presence.awareness.clientID], 'local');
      presence.stop();
      presence.awareness.destroy();
      this.#awarenesses.delete(path);
    }
    this.#synced.forget(path);
    const open = this.#docs.get(path);
    if (open) {
      open.stop();
      this.#link.send(encodeFileUnsub(path));
      open.doc.destroy();
      this.#docs.delete(path);
    }
  }

  whenFileSynced(path: string): Promise<void> {
    this.subscribeFileDoc(path);
    return this.#synced.get(path).promise;
  }

  isFileSynced(path: string): boolean {
    return this.#synced.isDone(path);
  }

  /** The meta document's first full state from the other side. */
  whenMetaSynced(): Promise<void> {
    return this.#metaSynced.promise;
  }

  /** Tells a newly up transport what the app opened before it. */
  announce(): void {
    for (const [path, { doc }] of this.#docs) this.#link.send(encodeFileSub(path, Y.encodeStateVector(doc)));
    for (const [path, { awareness }] of this.#awarenesses) {
      if (awareness.getLocalState() === null) continue;
      this.#link.send(encodeFileAwareness(path, awarenessProtocol.encodeAwarenessUpdate(awareness, [awareness.clientID])));
    }
  }

  /** Offline there is nobody to wait for. */
  markAllSynced(): void {
    this.#metaSynced.resolve();
    for (const path of this.#docs.keys()) this.#synced.mark(path);
  }

  closeAll(): void {
    for (const { awareness, stop } of this.#awarenesses.values()) {
      stop();
      awareness.destroy();
    }
    for (const { doc, stop } of this.#docs.values()) {
      stop();
      doc.destroy();
    }
    this.#awarenesses.clear();
    this.#docs.clear();
    this.#synced.clear();
  }

  #loadOffline(path: string, doc: Y.Doc): void {
    this.#link
      .loadOffline(path)
      .then((text) => {
        if (text) doc.transact(() => doc.getText(FILE_CONTENT_KEY).insert(0, text), REMOTE);
      })
      .catch(() => {
        // A file the companion does not have starts empty.
      })
      .finally(() => this.#synced.mark(path));
  }
}
