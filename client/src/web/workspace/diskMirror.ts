// One-way mirror of a workspace into its folder on disk through the native
// file commands: text files follow their documents, blobs are downloaded
// when their content differs. Nothing on disk is ever read back in.
import { useEffect, useRef } from 'react';
import * as Y from 'yjs';
import { downloadBlob } from '../../shared/blobs/blob-transfer.ts';
import { sha256Hex } from '../../shared/crypto/digest.ts';
import { isBlobPath } from '../../shared/files/blob-paths.ts';
import { fileMetaMap, readFileId } from '../../shared/files/workspace-meta.ts';
import { fsDelete, fsReadBytes, fsWrite, fsWriteBytes } from '../shell/fsCommands.ts';
import type { HubFacade } from './makeWorkspaceFiles.ts';

export const WRITE_DEBOUNCE_MS = 350;
export const RECONCILE_DELAY_MS = 150;
/** A file that could not be opened (the sync client between runs) is tried again after this. */
export const RETRY_WATCH_MS = 1000;

export interface MirrorKey {
  workspaceId: string;
  key: Uint8Array;
}

export interface MirrorFs {
  fsWrite(base: string, path: string, content: string): Promise<void>;
  fsWriteBytes(base: string, path: string, bytes: Uint8Array): Promise<void>;
  fsReadBytes(base: string, path: string): Promise<Uint8Array>;
  fsDelete(base: string, path: string): Promise<void>;
}

export interface MirrorOptions {
  fs?: MirrorFs;
  downloadBlob?: (workspaceId: string, fileId: string, key: Uint8Array) => Promise<Uint8Array | null>;
  /** The relay is reachable: an empty text may then be the truth rather than a copy not yet arrived. */
  online?: () => boolean;
  setTimeout?: (run: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
  /** Milliseconds on the same clock as setTimeout. */
  now?: () => number;
  log?: (text: string, ...rest: unknown[]) => void;
}

const nativeFs: MirrorFs = { fsWrite, fsWriteBytes, fsReadBytes, fsDelete };

/** A path with an empty, "." or ".." segment would land on another file once the native side resolves it. */
export function isMirrorablePath(path: string): boolean {
  return path.split('/').every((segment) => segment !== '' && segment !== '.' && segment !== '..');
}

function folderPrefixes(paths: Iterable<string>): Set<string> {
  const prefixes = new Set<string>();
  for (const path of paths) {
    for (let at = path.indexOf('/'); at !== -1; at = path.indexOf('/', at + 1)) prefixes.add(path.slice(0, at));
  }
  return prefixes;
}

interface Watched {
  text: Y.Text;
  onUpdate: () => void;
  onDestroy: () => void;
}

export class DiskMirror {
  private stopped = false;
  private readonly hub: HubFacade;
  private readonly folder: string;
  private readonly keyContext: () => MirrorKey | null;
  private readonly fs: MirrorFs;
  private readonly download: NonNullable<MirrorOptions['downloadBlob']>;
  private readonly online: () => boolean;
  private readonly setTimer: (run: () => void, ms: number) => unknown;
  private readonly clearTimer: (handle: unknown) => void;
  private readonly now: () => number;
  private readonly log: (text: string, ...rest: unknown[]) => void;
  private writeTimers = new Map<string, unknown>();
  private watched = new Map<string, Watched>();
  private lastWritten = new Map<string, string>();
  private lastWriteAt = new Map<string, number>();
  private mirroredBlob = new Map<string, string>();
  private prefixes = new Set<string>();
  private conflictsDeleted = new Set<string>();
  private blobsInProgress = new Set<string>();
  private reconcileTimer: unknown = null;
  private metaObserver = () => this.scheduleReconcile(RECONCILE_DELAY_MS);

  constructor(hub: HubFacade, folder: string, keyContext: () => MirrorKey | null, options: MirrorOptions = {}) {
    this.hub = hub;
    this.folder = folder;
    this.keyContext = keyContext;
    this.fs = options.fs ?? nativeFs;
    this.download = options.downloadBlob ?? downloadBlob;
    this.online = options.online ?? (() => true);
    this.setTimer = options.setTimeout ?? ((run, ms) => setTimeout(run, ms));
    this.clearTimer = options.clearTimeout ?? ((handle) => clearTimeout(handle as ReturnType<typeof setTimeout>));
    this.now = options.now ?? (() => performance.now());
    this.log = options.log ?? ((text, ...rest) => console.error(text, ...rest));
  }

  start(): void {
    this.reconcile();
    fileMetaMap(this.hub.doc).observeDeep(this.metaObserver);
  }

  stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    if (this.reconcileTimer !== null) this.clearTimer(this.reconcileTimer);
    for (const timer of this.writeTimers.values()) this.clearTimer(timer);
    this.writeTimers.clear();
    for (const [path, watched] of this.watched) {
      const doc = watched.text.doc;
      doc?.off('update', watched.onUpdate);
      doc?.off('destroy', watched.onDestroy);
      if (doc && !doc.isDestroyed) this.hub.unsubscribeFile(path);
    }
    this.watched.clear();
    fileMetaMap(this.hub.doc).unobserveDeep(this.metaObserver);
  }

  private scheduleReconcile(ms: number): void {
    if (this.stopped || this.reconcileTimer !== null) return;
    this.reconcileTimer = this.setTimer(() => {
      this.reconcileTimer = null;
      this.reconcile();
    }, ms);
  }

  reconcile(): void {
    if (this.stopped) return;
    const map = fileMetaMap(this.hub.doc);
    const paths = [...map.keys()].filter(isMirrorablePath);
    this.prefixes = folderPrefixes(paths);
    for (const path of paths) {
      if (this.prefixes.has(path)) {
        this.deleteConflict(path);
        continue;
      }
      const entry = map.get(path);
      const blobHash = entry instanceof Y.Map ? entry.get('blobHash') : undefined;
      if (blobHash || isBlobPath(path)) void this.mirrorBlob(path);
      else this.watch(path);
    }
  }

  private deleteConflict(path: string): void {
    if (this.conflictsDeleted.has(path)) return;
    this.conflictsDeleted.add(path);
    const timer = this.writeTimers.get(path);
    if (timer !== undefined) this.clearTimer(timer);
    this.writeTimers.delete(path);
    void this.fs.fsDelete(this.folder, path).catch(() => {});
  }

  private watch(path: string): void {
    if (this.watched.has(path)) return;
    let text: Y.Text;
    try {
      text = this.hub.subscribeFile(path);
    } catch {
      this.scheduleReconcile(RETRY_WATCH_MS);
      return;
    }
    const doc = text.doc!;
    const watched: Watched = {
      text,
      onUpdate: () => this.scheduleWrite(path),
      // A restart or a re-bind destroys the document: watch the new one.
      onDestroy: () => {
        doc.off('update', watched.onUpdate);
        if (this.watched.get(path) === watched) this.watched.delete(path);
        this.scheduleReconcile(RECONCILE_DELAY_MS);
      },
    };
    this.watched.set(path, watched);
    doc.on('update', watched.onUpdate);
    doc.on('destroy', watched.onDestroy);
    this.scheduleWrite(path);
    void this.hub.whenFileCaughtUp(path).then(
      () => {
        if (this.watched.get(path) === watched && this.hub.isFileCaughtUp(path)) this.writeCaughtUp(path);
      },
      () => {},
    );
  }

  /**
   * Once its stream has caught up a document holds the whole text, so the
   * debounce has nothing left to coalesce: write it at once unless the file
   * was written less than a debounce ago (its pending timer then covers it).
   * Typing still goes through the debounce; only catch-up ends come here.
   */
  private writeCaughtUp(path: string): void {
    if (this.stopped) return;
    const last = this.lastWriteAt.get(path);
    if (last !== undefined && this.now() - last < WRITE_DEBOUNCE_MS) return;
    const timer = this.writeTimers.get(path);
    if (timer !== undefined) this.clearTimer(timer);
    this.writeTimers.delete(path);
    void this.writeText(path);
  }

  private scheduleWrite(path: string): void {
    if (this.stopped) return;
    const previous = this.writeTimers.get(path);
    if (previous !== undefined) this.clearTimer(previous);
    this.writeTimers.set(path, this.setTimer(() => {
      this.writeTimers.delete(path);
      void this.writeText(path);
    }, WRITE_DEBOUNCE_MS));
  }

  private async writeText(path: string): Promise<void> {
    if (this.stopped || isBlobPath(path) || this.prefixes.has(path)) return;
    const watched = this.watched.get(path);
    if (!watched || !watched.text.doc || watched.text.doc.isDestroyed) return;
    const content = watched.text.toString();
    if (content === '' && !this.emptyIsTrue(path)) return;
    if (this.lastWritten.get(path) === content) return;
    this.lastWriteAt.set(path, this.now());
    try {
      await this.fs.fsWrite(this.folder, path, content);
      this.lastWritten.set(path, content);
    } catch (error) {
      this.log('[disk-mirror] fsWrite failed', path, error);
    }
  }

  /**
   * An empty document may only be a copy that has not arrived yet (the
   * background and foreground hubs keep separate copies): it replaces a file
   * whose entry says it has content only once its stream caught up, online.
   */
  private emptyIsTrue(path: string): boolean {
    const entry = fileMetaMap(this.hub.doc).get(path);
    const size = entry instanceof Y.Map ? entry.get('sizeBytes') : 0;
    if (typeof size !== 'number' || size <= 0) return true;
    return this.online() && this.hub.isFileCaughtUp(path);
  }

  private async mirrorBlob(path: string): Promise<void> {
    const entry = fileMetaMap(this.hub.doc).get(path);
    if (!(entry instanceof Y.Map)) return;
    const blobHash = entry.get('blobHash');
    if (this.blobsInProgress.has(path) || typeof blobHash !== 'string' || !blobHash) return;
    if (this.mirroredBlob.get(path) === blobHash) return;
    const context = this.keyContext();
    if (!context) return;
    this.blobsInProgress.add(path);
    try {
      const disk = await this.fs.fsReadBytes(this.folder, path).catch(() => null);
      const diskHash = disk ? await sha256Hex(disk) : null;
      if (disk && entry.get('plainHash') === diskHash) {
        this.mirroredBlob.set(path, blobHash);
        return;
      }
      const fileId = readFileId(this.hub.doc, path);
      if (!fileId) return;
      const bytes = await this.download(context.workspaceId, fileId, context.key).catch(() => null);
      if (!bytes || this.stopped) return;
      if (disk && disk.length === bytes.length && diskHash === (await sha256Hex(bytes))) {
        this.mirroredBlob.set(path, blobHash);
        return;
      }
      // Counted as mirrored only once the bytes are on disk; a failed write is tried at the next reconcile.
      await this.fs.fsWriteBytes(this.folder, path, bytes);
      this.mirroredBlob.set(path, blobHash);
    } catch {
      // Tried again at the next reconcile.
    } finally {
      this.blobsInProgress.delete(path);
    }
  }
}

/** Runs a mirror while both the hub facade and the folder are set; the key context stays current without a restart. */
export function useDiskMirror(hub: HubFacade | null, folder: string | null | undefined, context: MirrorKey | null, options?: MirrorOptions): void {
  const latest = useRef(context);
  latest.current = context;
  const optionsRef = useRef(options);
  optionsRef.current = options;
  useEffect(() => {
    if (!hub || !folder) return;
    const mirror = new DiskMirror(hub, folder, () => latest.current, optionsRef.current);
    mirror.start();
    return () => mirror.stop();
  }, [hub, folder]);
}
