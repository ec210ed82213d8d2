// A workspace kept only in memory, for frames that run without sync (the
// gallery's live demos, and tests): a real meta document, one document per
// opened file, and presence per file. Nothing is stored; destroy drops it all.
import * as Y from 'yjs';
import * as awarenessProtocol from 'y-protocols/awareness';
import { ensureFileId, fileMetaMap, patchFileMeta } from '../../shared/files/workspace-meta.ts';

export class MemoryHub {
  readonly doc = new Y.Doc();
  readonly docs = new Map<string, Y.Doc>();
  private readonly awarenesses = new Map<string, awarenessProtocol.Awareness>();

  subscribeFile(path: string): Y.Text {
    ensureFileId(this.doc, path, null);
    let doc = this.docs.get(path);
    if (!doc) this.docs.set(path, (doc = new Y.Doc()));
    return doc.getText('content');
  }

  subscribeFileAwareness(path: string): awarenessProtocol.Awareness {
    let awareness = this.awarenesses.get(path);
    if (!awareness) this.awarenesses.set(path, (awareness = new awarenessProtocol.Awareness(this.subscribeFile(path).doc!)));
    return awareness;
  }

  onFileExternal(): () => void {
    return () => {};
  }

  write(path: string, text: string): void {
    this.subscribeFile(path).insert(0, text);
    patchFileMeta(this.doc, path, { sizeBytes: new TextEncoder().encode(text).length });
  }

  text(path: string): string | null {
    return fileMetaMap(this.doc).has(path) ? this.subscribeFile(path).toString() : null;
  }

  delete(path: string): void {
    fileMetaMap(this.doc).delete(path);
    this.awarenesses.get(path)?.destroy();
    this.awarenesses.delete(path);
    this.docs.get(path)?.destroy();
    this.docs.delete(path);
  }

  destroy(): void {
    for (const path of [...this.docs.keys()]) this.delete(path);
    this.doc.destroy();
  }
}
