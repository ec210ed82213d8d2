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
  decodeWrittenFrame, encodeFileAwareness, encodeFileExternal, encodeFileSub, encodeFileSync, encodeFileUnsub,
  encodeFileUpdate, encodeMetaSync,
} from '../shared/frame-protocol/index.ts';
import { FILE_CONTENT_KEY } from '../shared/files/workspace-meta.ts';
import { applyDiffChunked, diffRange } from '../shared/files/text-diff.ts';
import { OpenFiles, REMOTE, loadText } from './open-files.ts';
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

export class RemoteFiles extends OpenFiles {
  readonly workspaceDoc = new Y.Doc();
  readonly awareness = new awarenessProtocol.Awareness(this.workspaceDoc);
  readonly #metaSynced = syncedFlag();
  readonly #link: RemoteLink;
  /**
   * Documents filled from the companion while offline: the text it gave,
   * then, from the reconnect until the relay's copy is in, that text and the
   * one the app had made of it.
   */
  readonly #offline = new Map<Y.Doc, string | [string, string]>();

  constructor(link: RemoteLink) {
    super();
    this.#link = link;
  }

  handleFrame(bytes: Uint8Array): void {
    try {
      // A field the frame's type does not carry is undefined and never read.
      const { type, path, sync, update } = decodeWrittenFrame(bytes) as { type: number; path: string; sync: Uint8Array; update: Uint8Array };
      const doc = this.docs.get(path);
      if (type === SYNC) this.#applySync(this.workspaceDoc, sync, this.#metaSynced.resolve, encodeMetaSync);
      if (type === AWARENESS) awarenessProtocol.applyAwarenessUpdate(this.awareness, update, 'ws');
      if (type === FILE_SYNC && doc) this.#applySync(doc, sync, () => this.#rejoined(doc), (reply) => encodeFileSync(path, reply));
      if (type === FILE_AWARENESS) this.presenceUpdated(path, update);
      if (type === FILE_EXTERNAL) this.#link.fileChangedExternally(path);
    } catch (error) {
      console.warn('[qv] dropped a bad frame:', error);
    }
  }

  /** Applies a y-protocols sync message, notes a first full state and sends the reply, if any. */
  #applySync(doc: Y.Doc, message: Uint8Array, onSynced: () => void, frameOf: (reply: Uint8Array) => Uint8Array): void {
    const reply = encoding.createEncoder();
    if (syncProtocol.readSyncMessage(decoding.createDecoder(message), reply, doc, REMOTE) !== 0) onSynced();
    if (encoding.length(reply) > 0) this.#link.send(frameOf(encoding.toUint8Array(reply)));
  }

  protected docChanged(path: string, update: Uint8Array, origin: unknown, doc: Y.Doc): void {
    if (this.#link.isOffline()) {
      this.#link.saveOffline(path, doc.getText(FILE_CONTENT_KEY).toString());
    } else {
      this.#link.send(encodeFileUpdate(path, update));
      if (origin === DISK) this.#link.send(encodeFileExternal(path));
    }
  }

  protected presenceChanged(path: string, update: Uint8Array): void {
    this.#link.send(encodeFileAwareness(path, update));
  }

  protected docOpened(path: string, doc: Y.Doc): Promise<void> | void {
    if (!this.#link.isOffline()) return this.#link.send(encodeFileSub(path, Y.encodeStateVector(doc)));
    return this.#link
      .loadOffline(path)
      // A file the companion does not have starts empty.
      .catch(() => '')
      .then((text) => {
        loadText(doc, text);
        this.#offline.set(doc, text);
      });
  }

  /**
   * The relay's copy is in: a document that came back from offline gets the
   * app's offline edits on top of it, as edits of its own. The companion's
   * text itself is the relay's too, so it never goes out again.
   */
  #rejoined(doc: Y.Doc): void {
    this.markSynced(doc);
    const texts = this.#offline.get(doc);
    if (!Array.isArray(texts)) return;
    this.#offline.delete(doc);
    const [base, mine] = texts;
    const { start, oldEnd, newEnd } = diffRange(base, mine);
    const text = doc.getText(FILE_CONTENT_KEY);
    const now = text.toString();
    applyDiffChunked(text, now, now.slice(0, start) + mine.slice(start, newEnd) + now.slice(oldEnd));
  }

  protected docClosing(path: string): void {
    this.#link.send(encodeFileUnsub(path));
  }

  /** The meta document's first full state from the other side. */
  whenMetaSynced(): Promise<void> {
    return this.#metaSynced.promise;
  }

  /** Tells a newly up transport what the app opened before it. */
  announce(): void {
    for (const [path, doc] of this.docs) {
      const base = this.#offline.get(doc);
      if (typeof base === 'string') {
        // The companion's copy taken back out (quietly) before the relay hears of this document.
        const text = doc.getText(FILE_CONTENT_KEY);
        this.#offline.set(doc, [base, text.toString()]);
        doc.transact(() => text.delete(0, text.length), REMOTE);
      }
      this.#link.send(encodeFileSub(path, Y.encodeStateVector(doc)));
    }
    for (const [path, awareness] of this.presences) {
      if (awareness.getLocalState() !== null) this.presenceChanged(path, awarenessProtocol.encodeAwarenessUpdate(awareness, [awareness.clientID]));
    }
  }

  /** Offline there is nobody to wait for. */
  markAllSynced(): void {
    this.#metaSynced.resolve();
    for (const doc of this.docs.values()) this.markSynced(doc);
  }
}
