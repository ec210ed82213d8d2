// An in-memory workspace for the apps tests: a real meta document and a file
// facade that records every write, so a test can tell that nothing was written.
import * as Y from 'yjs';
import type { WorkspaceFiles } from '../files/workspace-files.ts';
import { sha256Hex } from '../crypto/digest.ts';
import { ensureFileId, fileMetaMap, patchFileMeta, readPlainHash } from '../files/workspace-meta.ts';

export class MemoryWorkspace implements WorkspaceFiles {
  readonly doc = new Y.Doc();
  readonly texts = new Map<string, string>();
  readonly blobs = new Map<string, Uint8Array>();
  readonly writes: string[] = [];

  async readFile(path: string): Promise<string> {
    return this.texts.get(path) ?? '';
  }

  async writeFile(path: string, text: string): Promise<void> {
    this.writes.push(path);
    this.texts.set(path, text);
    ensureFileId(this.doc, path, null);
    patchFileMeta(this.doc, path, { sizeBytes: new TextEncoder().encode(text).length });
  }

  async replaceFile(path: string, text: string): Promise<void> {
    await this.writeFile(path, text);
  }

  async deleteFile(path: string): Promise<void> {
    this.writes.push(`-${path}`);
    this.texts.delete(path);
    this.blobs.delete(path);
    fileMetaMap(this.doc).delete(path);
  }

  async renameFile(from: string, to: string): Promise<void> {
    const text = this.texts.get(from);
    const blob = this.blobs.get(from);
    if (blob) await this.writeBlob(to, blob);
    else await this.writeFile(to, text ?? '');
    await this.deleteFile(from);
  }

  async readBlob(path: string): Promise<Uint8Array | null> {
    return this.blobs.get(path) ?? null;
  }

  async writeBlob(path: string, data: Uint8Array | Blob): Promise<void> {
    const bytes = data instanceof Uint8Array ? data : new Uint8Array(await data.arrayBuffer());
    this.writes.push(path);
    this.blobs.set(path, bytes);
    ensureFileId(this.doc, path, null);
    patchFileMeta(this.doc, path, { kind: 'blob', sizeBytes: bytes.length, plainHash: await sha256Hex(bytes) });
  }

  async storedBlobHash(path: string): Promise<string | null> {
    return readPlainHash(this.doc, path);
  }
}
