// The per-path file facade over a browser hub: what the workspace screens,
// the app broker and the local agent bridge read and write files through.
import * as Y from 'yjs';
import { serviceApi } from '../../shared/api/serviceApi.ts';
import { downloadBlob, storeBlob } from '../../shared/blobs/blob-transfer.ts';
import { scopeChangesAt } from '../../shared/files/scope-id.ts';
import { applyDiffChunked, replaceWholeText } from '../../shared/files/text-diff.ts';
import { byteLength } from '../../shared/files/text-format.ts';
import type { WorkspaceFiles } from '../../shared/files/workspace-files.ts';
import { fileMetaMap, patchFileMeta, readFileId, readPlainHash } from '../../shared/files/workspace-meta.ts';
import type { WorkspaceHub } from '../sync/useSync.ts';

/** What the facade and the disk mirror need of a hub; the host's stable wrapper always calls the current one. */
export type HubFacade = Pick<
  WorkspaceHub,
  'doc' | 'subscribeFile' | 'unsubscribeFile' | 'whenFileLoaded' | 'whenFileCaughtUp' | 'isFileCaughtUp' | 'whenWorkspaceLoaded' | 'purgeFileLocal'
  | 'editFile'
>;

/** The facade plus what the disk mirror needs to open files only while it works on them. */
export type MirrorHubFacade = HubFacade & Pick<WorkspaceHub, 'getFileText' | 'followFile' | 'onFileOpen' | 'onRunStart'>;

/** The service calls the facade makes; tests give their own. */
export interface FileService {
  downloadBlob(workspaceId: string, fileId: string, key: Uint8Array, expectedHash?: string | null): Promise<Uint8Array | null>;
  storeBlob(meta: Y.Doc, workspaceId: string, path: string, bytes: Uint8Array, key: Uint8Array): Promise<unknown>;
  deleteFile(workspaceId: string, fileId: string): Promise<unknown>;
}

export const serviceFiles: FileService = {
  downloadBlob,
  storeBlob,
  deleteFile: (workspaceId, fileId) => serviceApi.deleteFile(workspaceId, fileId),
};

export const MAX_DOC_RETRIES = 50;
export const EXPECTED_TEXT_WAIT_MS = 8000;

export function keptBeingDestroyedText(path: string): string {
  return `[files] ${path}: doc kept being destroyed before its replay finished`;
}

export function renameNotLoadedText(from: string): string {
  return `${from} has not arrived on this device yet, so it cannot be renamed; try again once it has synced`;
}

const utf8 = new TextDecoder();

function entryMap(meta: Y.Doc, path: string): Y.Map<unknown> | null {
  const value = fileMetaMap(meta).get(path);
  return value instanceof Y.Map ? value : null;
}

function entrySize(meta: Y.Doc, path: string): number {
  const size = entryMap(meta, path)?.get('sizeBytes');
  return typeof size === 'number' ? size : 0;
}

function isDestroyed(text: Y.Text): boolean {
  return !text.doc || text.doc.isDestroyed;
}

/** Resolves when the file's local copy settled or the text's document was destroyed. */
export function whenFileReplayed(hub: Pick<HubFacade, 'whenFileLoaded'>, path: string, text: Y.Text): Promise<void> {
  const doc = text.doc;
  if (!doc || doc.isDestroyed) return Promise.resolve();
  const loaded = hub.whenFileLoaded(path);
  return new Promise((resolve) => {
    const done = () => {
      doc.off('destroy', done);
      resolve();
    };
    doc.on('destroy', done);
    loaded.then(done, done);
  });
}

/**
 * The file's text once its local copy is in and (departing from a bare local
 * read) its stream has caught up, so a diff is made against what the relay
 * holds rather than a still-empty copy. A document destroyed meanwhile (the
 * sync client restarted) is opened again, up to a limit.
 */
export async function awaitFileText(hub: HubFacade, path: string, waitForRelay = true): Promise<Y.Text> {
  let text = hub.subscribeFile(path);
  for (let retries = 0; ; ) {
    await whenFileReplayed(hub, path, text);
    if (waitForRelay && !isDestroyed(text)) await hub.whenFileCaughtUp(path);
    const current = hub.subscribeFile(path);
    if (current === text && !isDestroyed(text)) {
      // Each subscribeFile call is one holder; this read keeps only one.
      hub.unsubscribeFile(path);
      return text;
    }
    // The destroyed document took its holder with it: the new one keeps this call's.
    retries++;
    if (retries > MAX_DOC_RETRIES) throw new Error(keptBeingDestroyedText(path));
    text = current;
  }
}

/** Resolves when the text becomes non-empty or after ms. */
export function waitForText(text: Y.Text, ms: number): Promise<void> {
  if (text.length > 0) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      text.unobserve(done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    text.observe(() => {
      if (text.length > 0) done();
    });
  });
}

export interface FacadeOptions {
  service?: FileService;
  expectedTextWaitMs?: number;
}

/** A facade whose functions always reach the hub current at the call. */
export function stableHubFacade(current: () => WorkspaceHub): MirrorHubFacade {
  return {
    get doc() {
      return current().doc;
    },
    subscribeFile: (path) => current().subscribeFile(path),
    unsubscribeFile: (path) => current().unsubscribeFile(path),
    whenFileLoaded: (path) => current().whenFileLoaded(path),
    whenFileCaughtUp: (path, waitMs) => current().whenFileCaughtUp(path, waitMs),
    isFileCaughtUp: (path) => current().isFileCaughtUp(path),
    whenWorkspaceLoaded: () => current().whenWorkspaceLoaded(),
    purgeFileLocal: (path) => current().purgeFileLocal(path),
    editFile: (path, edit) => current().editFile(path, edit),
    getFileText: (path) => current().getFileText(path),
    followFile: (path) => current().followFile(path),
    onFileOpen: (listener) => current().onFileOpen(listener),
    onRunStart: (listener) => current().onRunStart(listener),
  };
}

export function makeWorkspaceFiles(hub: HubFacade, workspaceId: string, key: Uint8Array, options: FacadeOptions = {}): WorkspaceFiles {
  const meta = hub.doc;
  const service = options.service ?? serviceFiles;
  const expectedTextWaitMs = options.expectedTextWaitMs ?? EXPECTED_TEXT_WAIT_MS;

  async function readFile(path: string): Promise<string> {
    // Only writes create entries: a read of a path nobody wrote opens nothing.
    await hub.whenWorkspaceLoaded();
    if (!fileMetaMap(meta).has(path)) return '';
    const entry = entryMap(meta, path);
    if (entry?.get('kind') === 'blob') {
      const fileId = readFileId(meta, path);
      if (!fileId) return '';
      const bytes = await service.downloadBlob(workspaceId, fileId, key);
      return bytes ? utf8.decode(bytes) : '';
    }
    const text = await awaitFileText(hub, path, false);
    if (text.length > 0) return text.toString();
    if (entrySize(meta, path) > 0) await waitForText(text, expectedTextWaitMs);
    return text.toString();
  }

  async function writeFile(path: string, next: string): Promise<void> {
    const text = await awaitFileText(hub, path);
    // Sent before the writer hears it is done: a host released right after must not take it along.
    hub.editFile(path, () => applyDiffChunked(text, text.toString(), next));
    patchFileMeta(meta, path, { sizeBytes: byteLength(next) });
  }

  async function replaceFile(path: string, next: string): Promise<void> {
    const text = await awaitFileText(hub, path);
    hub.editFile(path, () => replaceWholeText(text, next));
    patchFileMeta(meta, path, { sizeBytes: byteLength(next) });
  }

  async function deleteFile(path: string): Promise<void> {
    const fileId = readFileId(meta, path);
    if (fileMetaMap(meta).has(path)) {
      const text = hub.subscribeFile(path);
      if (text.length > 0) text.doc!.transact(() => text.delete(0, text.length));
      meta.transact(() => fileMetaMap(meta).delete(path));
    }
    if (fileId) {
      try {
        await service.deleteFile(workspaceId, fileId);
      } catch (error) {
        console.error(`[files] server delete cascade failed for ${path} (${fileId}):`, error);
      }
    }
    await hub.purgeFileLocal(path);
  }

  async function renameFile(from: string, to: string): Promise<void> {
    if (from === to) return;
    const entry = entryMap(meta, from);
    if (entry && (entry.get('kind') === 'blob' || entry.get('blobHash'))) {
      if (scopeChangesAt(readFileId(meta, from), key, to)) {
        // Leaving its app: stored again under an id of the new place, so whoever may read it there gets it.
        const bytes = await readBlob(from);
        if (!bytes) throw new Error(renameNotLoadedText(from));
        await writeBlob(to, bytes);
        await deleteFile(from);
        return;
      }
      meta.transact(() => {
        const copy = new Y.Map<unknown>();
        for (const [name, value] of entry.entries()) copy.set(name, value);
        fileMetaMap(meta).set(to, copy);
        fileMetaMap(meta).delete(from);
      });
      return;
    }
    const text = await readFile(from);
    // An empty copy of a file that has content would carry nothing over and then delete the original.
    if (text === '' && entrySize(meta, from) > 0) throw new Error(renameNotLoadedText(from));
    await writeFile(to, text);
    await deleteFile(from);
  }

  async function readBlob(path: string): Promise<Uint8Array | null> {
    const fileId = readFileId(meta, path);
    if (!fileId) return null;
    return service.downloadBlob(workspaceId, fileId, key);
  }

  async function writeBlob(path: string, data: Uint8Array | Blob): Promise<void> {
    const bytes = data instanceof Uint8Array ? data : new Uint8Array(await data.arrayBuffer());
    await service.storeBlob(meta, workspaceId, path, bytes, key);
  }

  return {
    readFile, writeFile, replaceFile, deleteFile, renameFile, readBlob, writeBlob,
    storedBlobHash: async (path) => readPlainHash(meta, path),
  };
}
