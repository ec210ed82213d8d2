// The per-path file facade over a headless hub: what the agent tools read and
// write. Text files are synced documents; binary files are encrypted blobs.
import * as Y from 'yjs';
import { decryptBlobAuto, encryptBlobChunked } from '../shared/blobs/blob-format.ts';
import { MAX_FILE_BYTES } from '../shared/blobs/blob-limits.ts';
import { sha256Hex } from '../shared/crypto/digest.ts';
import { scopeChangesAt, scopeIdForPath } from '../shared/files/scope-id.ts';
import { applyDiffChunked, replaceWholeText } from '../shared/files/text-diff.ts';
import { byteLength, encodePath } from '../shared/files/text-format.ts';
import { FILE_CONTENT_KEY, ensureFileId, fileMetaMap, patchFileMeta, readFileId, readPlainHash } from '../shared/files/workspace-meta.ts';
import type { WorkspaceFiles } from '../shared/files/workspace-files.ts';
import type { HeadlessHub } from './headless-hub.ts';

export type { WorkspaceFiles };

/** The seat's REST client as the hub uses it. */
export interface HubHttp {
  api: string;
  fetch(path: string, init?: RequestInit): Promise<Response>;
  json<T = unknown>(path: string, init?: RequestInit): Promise<T>;
}

/** Largest text sent as one file: the relay's frame ceiling less room for sealing. */
export const MAX_TEXT_FILE_BYTES = 16 * 1024 * 1024 - 4096;

const utf8Decoder = new TextDecoder();

/** A file's text, and the changes to it that were skipped because their signatures failed. */
export interface CheckedText {
  content: string;
  skipped: string[];
}

const isUnverified = (failure: string) => failure.startsWith('verify-failed ');

const unreadableText = (failure: string) =>
  `could not decrypt or verify this file's content (${failure}); the seat may hold a stale key or the frames were not signed by a workspace participant`;

/** The warning for changes left out of a read of `path`. */
export function skippedWarning(path: string, skipped: readonly string[]): string {
  const n = skipped.length;
  return `skipped ${n} change${n === 1 ? '' : 's'} to ${path} whose signature did not verify (${skipped.join(', ')}); they were not made by a workspace participant, or were altered`;
}

function jsonPost(value: unknown): RequestInit {
  return { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(value) };
}

export class HeadlessWorkspaceFiles implements WorkspaceFiles {
  private hub: HeadlessHub;

  constructor(hub: HeadlessHub) {
    this.hub = hub;
  }

  private get meta(): Y.Doc {
    return this.hub.meta;
  }

  private get workspacePath(): string {
    return `/api/workspaces/${encodeURIComponent(this.hub.workspaceId)}`;
  }

  private entry(path: string): Y.Map<unknown> | null {
    const value = fileMetaMap(this.meta).get(path);
    return value instanceof Y.Map ? value : null;
  }

  async readFile(path: string): Promise<string> {
    return (await this.readChecked(path)).content;
  }

  /**
   * The text of a file with what was left out of it. A change whose signature
   * fails (anyone holding the key could forge one as another author) is
   * skipped and named in `skipped`; one that does not decrypt fails the read,
   * so a seat with a stale key never takes a partial or empty text for the file.
   */
  async readChecked(path: string): Promise<CheckedText> {
    if (!fileMetaMap(this.meta).has(path)) {
      const listFailures = this.hub.frameFailures.filter((text) => text.includes(this.hub.metaWireId));
      const unreadable = listFailures.find((text) => !isUnverified(text));
      if (unreadable) throw new Error(unreadableText(unreadable));
      return { content: '', skipped: listFailures };
    }
    if (this.entry(path)?.get('kind') === 'blob') {
      const bytes = await this.readBlob(path);
      return { content: bytes ? utf8Decoder.decode(bytes) : '', skipped: [] };
    }
    const fileId = readFileId(this.meta, path);
    if (!fileId) return { content: '', skipped: [] };
    const doc = await this.hub.openWire(fileId);
    const failures = this.hub.frameFailures.filter((text) => text.includes(fileId));
    const unreadable = failures.find((text) => !isUnverified(text));
    if (unreadable) throw new Error(unreadableText(unreadable));
    return { content: doc.getText(FILE_CONTENT_KEY).toString(), skipped: failures };
  }

  async writeFile(path: string, text: string): Promise<void> {
    await this.setText(path, text, (shared) => applyDiffChunked(shared, shared.toString(), text));
  }

  async replaceFile(path: string, text: string): Promise<void> {
    await this.setText(path, text, (shared) => replaceWholeText(shared, text));
  }

  private async setText(path: string, text: string, edit: (shared: Y.Text) => void): Promise<void> {
    const bytes = byteLength(text);
    if (bytes >= MAX_TEXT_FILE_BYTES) {
      throw new Error(`${path} is too large to sync as one file (${Math.round(bytes / 1024)} KB); split it into smaller files`);
    }
    const fileId = ensureFileId(this.meta, path, scopeIdForPath(this.hub.key, path));
    const doc = await this.hub.openWire(fileId);
    edit(doc.getText(FILE_CONTENT_KEY));
    patchFileMeta(this.meta, path, { sizeBytes: bytes });
    await this.hub.flush();
  }

  async deleteFile(path: string): Promise<void> {
    const fileId = readFileId(this.meta, path);
    if (fileId) {
      const res = await this.hub.http.fetch(`${this.workspacePath}/files/${encodePath(fileId)}`, { method: 'DELETE' });
      if (!res.ok) throw new Error(`server delete failed for ${path} (${res.status})`);
      this.hub.forgetWire(fileId);
    }
    if (fileMetaMap(this.meta).has(path)) this.meta.transact(() => fileMetaMap(this.meta).delete(path));
    await this.hub.flush();
  }

  async renameFile(from: string, to: string): Promise<void> {
    const entry = this.entry(from);
    if (!fileMetaMap(this.meta).has(from)) throw new Error(`no such file: ${from}`);
    // Written and then deleted, a file renamed to itself would be gone, its service copy included.
    if (from === to) return;
    if (entry?.get('kind') === 'blob') {
      if (scopeChangesAt(readFileId(this.meta, from), this.hub.key, to)) {
        // Leaving its app: stored again under an id of the new place, so whoever may read it there gets it.
        const bytes = await this.readBlob(from);
        if (!bytes) throw new Error(`${from} could not be read, so it was not moved`);
        await this.writeBlob(to, bytes);
        await this.deleteFile(from);
        return;
      }
      this.meta.transact(() => {
        const copy = new Y.Map<unknown>();
        for (const [name, value] of entry.entries()) copy.set(name, value);
        fileMetaMap(this.meta).set(to, copy);
        fileMetaMap(this.meta).delete(from);
      });
      await this.hub.flush();
      return;
    }
    const text = await this.readFile(from);
    await this.writeFile(to, text);
    await this.deleteFile(from);
  }

  async readBlob(path: string): Promise<Uint8Array | null> {
    const fileId = readFileId(this.meta, path);
    if (!fileId) return null;
    const { downloadUrl } = await this.hub.http.json<{ downloadUrl: string }>(
      `${this.workspacePath}/download-url?path=${encodeURIComponent(fileId)}`, { method: 'POST' },
    );
    const res = await this.hub.http.fetch(downloadUrl);
    if (!res.ok) return null;
    const cipher = new Uint8Array(await res.arrayBuffer());
    try {
      return await decryptBlobAuto(this.hub.key, cipher, fileId);
    } catch {
      this.hub.recordFailure(`blob decrypt failed for ${path}`);
      return null;
    }
  }

  async storedBlobHash(path: string): Promise<string | null> {
    return readPlainHash(this.meta, path);
  }

  async writeBlob(path: string, data: Uint8Array | Blob): Promise<void> {
    const bytes = data instanceof Uint8Array ? data : new Uint8Array(await data.arrayBuffer());
    if (bytes.length > MAX_FILE_BYTES) throw new Error(`${path} is over the ${Math.floor(MAX_FILE_BYTES / 1_048_576)}MB limit`);
    const fileId = ensureFileId(this.meta, path, scopeIdForPath(this.hub.key, path));
    const cipher = await encryptBlobChunked(this.hub.key, bytes, fileId);
    const hash = await sha256Hex(cipher);
    const plainHash = await sha256Hex(bytes);
    const { uploadUrl } = await this.hub.http.json<{ uploadUrl: string }>(
      `${this.workspacePath}/upload-url?path=${encodeURIComponent(fileId)}&contentType=application%2Foctet-stream`, { method: 'POST' },
    );
    const put = await this.hub.http.fetch(uploadUrl, {
      method: 'PUT', headers: { 'content-type': 'application/octet-stream', 'x-qv-sha256': hash }, body: cipher as unknown as BodyInit,
    });
    if (!put.ok) throw new Error(`blob upload failed for ${path} (${put.status})`);
    await this.hub.http.json(`${this.workspacePath}/blobs/record`, jsonPost({ path: fileId, hash, sizeBytes: cipher.length }));
    patchFileMeta(this.meta, path, { kind: 'blob', blobHash: hash, plainHash, sizeBytes: bytes.length });
    await this.hub.flush();
  }
}
