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
import { OpenFiles, REMOTE } from './open-files.ts';
import { syncedFlag } from './synced-flags.ts';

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

type SyncKind = 0 | 1 | 2;

/** Applies a y-protocols sync message; returns its kind and the reply to send, if any. */
function applySync(doc: Y.Doc, message: Uint8Array): { kind: SyncKind; reply: Uint8Array | null } {
  const reply = encoding.createEncoder();
  const kind = syncProtocol.readSyncMessage(decoding.createDecoder(message), reply, doc, REMOTE) as SyncKind;
  return { kind, reply: encoding.length(reply) > 0 ? encoding.toUint8Array(reply) : null };
}

export class RemoteFiles extends OpenFiles {
  readonly workspaceDoc = new Y.Doc();
  readonly awareness = new awarenessProtocol.Awareness(this.workspaceDoc);
  readonly #metaSynced = syncedFlag();
  readonly #link: RemoteLink;

  constructor(link: RemoteLink) {
    super();
    this.#link = link;
  }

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
          const open = this.docs.get(path);
          if (!open) return;
          const { kind, reply } = applySync(open.value, sync);
          if (kind !== 0) this.synced.mark(path);
          if (reply) this.#link.send(encodeFileSync(path, reply));
          return;
        }
        case FILE_AWARENESS: {
          const { path, update } = frame as { path: string; update: Uint8Array };
          const open = this.presences.get(path);
          if (open) awarenessProtocol.applyAwarenessUpdate(open.value, update, REMOTE);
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

  protected docChanged(path: string, update: Uint8Array, origin: unknown, doc: Y.Doc): void {
    if (this.#link.isOffline()) {
      this.#link.saveOffline(path, doc.getText(FILE_CONTENT_KEY).toString());
      return;
    }
    this.#link.send(encodeFileSync(path, syncUpdate(update)));
    if (origin === DISK) this.#link.send(encodeFileExternal(path));
  }

  protected presenceChanged(path: string, update: Uint8Array): void {
    this.#link.send(encodeFileAwareness(path, update));
  }

  protected docOpened(path: string, doc: Y.Doc): void {
    if (this.#link.isOffline()) this.#loadOffline(path, doc);
    else this.#link.send(encodeFileSub(path, Y.encodeStateVector(doc)));
  }

  protected docClosing(path: string): void {
    this.#link.send(encodeFileUnsub(path));
  }

  isFileSynced(path: string): boolean {
    return this.synced.isDone(path);
  }

  /** The meta document's first full state from the other side. */
  whenMetaSynced(): Promise<void> {
    return this.#metaSynced.promise;
  }

  /** Tells a newly up transport what the app opened before it. */
  announce(): void {
    for (const [path, { value: doc }] of this.docs) this.#link.send(encodeFileSub(path, Y.encodeStateVector(doc)));
    for (const [path, { value: awareness }] of this.presences) {
      if (awareness.getLocalState() === null) continue;
      this.#link.send(encodeFileAwareness(path, awarenessProtocol.encodeAwarenessUpdate(awareness, [awareness.clientID])));
    }
  }

  /** Offline there is nobody to wait for. */
  markAllSynced(): void {
    this.#metaSynced.resolve();
    for (const path of this.docs.keys()) this.synced.mark(path);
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
      .finally(() => this.synced.mark(path));
  }
}
