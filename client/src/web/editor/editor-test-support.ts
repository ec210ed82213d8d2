// A hub with no relay for the screen's tests: the meta document, file
// documents opened by path (creating their entry, as the real hub does), and
// per-file presence; a second "device" edits a file as remote updates.
import * as awarenessProtocol from 'y-protocols/awareness';
import * as Y from 'yjs';
import { ensureFileId, patchFileMeta } from '../../shared/files/workspace-meta.ts';
import type { FileHub } from './FileScreen.tsx';

export class LocalHub implements FileHub {
  doc = new Y.Doc();
  workspaceLoaded = true;
  awareness = new awarenessProtocol.Awareness(this.doc);
  readonly files = new Map<string, Y.Doc>();
  readonly presences = new Map<string, awarenessProtocol.Awareness>();
  readonly opened: string[] = [];

  constructor() {
    this.awareness.setLocalStateField('user', { name: 'Rae', color: 'oklch(0.62 0.14 20)', colorLight: 'oklch(0.62 0.14 20 / 0.3)' });
  }

  addText(path: string, text: string): void {
    patchFileMeta(this.doc, path, { sizeBytes: new TextEncoder().encode(text).length });
    ensureFileId(this.doc, path, null);
    this.fileDoc(path).getText('content').insert(0, text);
  }

  addBlob(path: string, sizeBytes: number): void {
    patchFileMeta(this.doc, path, { kind: 'blob', sizeBytes, blobHash: 'h', plainHash: 'p' });
    ensureFileId(this.doc, path, null);
  }

  private fileDoc(path: string): Y.Doc {
    let doc = this.files.get(path);
    if (!doc) {
      doc = new Y.Doc();
      this.files.set(path, doc);
    }
    return doc;
  }

  subscribeFile = (path: string): Y.Text => {
    this.opened.push(path);
    ensureFileId(this.doc, path, null);
    return this.fileDoc(path).getText('content');
  };

  unsubscribeFile = () => {};

  subscribeFileAwareness = (path: string): awarenessProtocol.Awareness => {
    let presence = this.presences.get(path);
    if (!presence) {
      presence = new awarenessProtocol.Awareness(this.fileDoc(path));
      this.presences.set(path, presence);
    }
    return presence;
  };

  activeFileMarker = (path: string) => `marker:${path}`;

  /** Another device's edit arriving through the relay. */
  remoteEdit(path: string, change: (text: Y.Text) => void): void {
    const other = new Y.Doc();
    Y.applyUpdate(other, Y.encodeStateAsUpdate(this.fileDoc(path)));
    const before = Y.encodeStateVector(other);
    change(other.getText('content'));
    Y.applyUpdate(this.fileDoc(path), Y.encodeStateAsUpdate(other, before), 'remote');
  }
}
