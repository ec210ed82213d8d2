// One-way mirror of a workspace into its folder on disk through the native
// file commands: text files follow their documents, blobs are downloaded
// when their content differs. Nothing on disk is ever read back in.
//
// Documents are opened only while the mirror works on them: a pass opens a
// few files at a time, waits for each to catch up, writes it when it differs
// from what was last written there, and closes it again while its relay
// stream stays followed, so a remote change opens it anew. What was last
// written is remembered across restarts, so a file edited on disk is
// overwritten only once its workspace copy changes.
import { useEffect, useRef } from 'react';
import * as Y from 'yjs';
import { downloadBlob } from '../../shared/blobs/blob-transfer.ts';
import { sha256Hex } from '../../shared/crypto/digest.ts';
import { contentHashHex } from '../../shared/crypto/primitives.ts';
import { isBlobPath } from '../../shared/files/blob-paths.ts';
import { fileMetaMap, readFileId } from '../../shared/files/workspace-meta.ts';
import { fsDelete, fsList, fsReadBytes, fsWrite, fsWriteBytes, type ListedFile } from '../shell/fsCommands.ts';
import type { MirrorHubFacade } from './makeWorkspaceFiles.ts';
import { folderRecord, type FolderRecord, type MirrorRecordStore } from './mirrorRecord.ts';

export const WRITE_DEBOUNCE_MS = 350;
export const RECONCILE_DELAY_MS = 150;
/** A file that could not be opened (the sync client between runs) is tried again after this. */
export const RETRY_WATCH_MS = 1000;
/** Files the mirror's pass holds open at once. */
export const PASS_OPEN_LIMIT = 32;

export interface MirrorKey {
  workspaceId: string;
  key: Uint8Array;
}

export interface MirrorFs {
  fsWrite(base: string, path: string, content: string): Promise<void>;
  fsWriteBytes(base: string, path: string, bytes: Uint8Array): Promise<void>;
  fsReadBytes(base: string, path: string): Promise<Uint8Array>;
  fsDelete(base: string, path: string): Promise<void>;
  fsList(base: string): Promise<ListedFile[]>;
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
  /** Where what was last written is kept; the page's IndexedDB when absent. */
  record?: MirrorRecordStore;
  /** Files a pass holds open at once. */
  openLimit?: number;
  /** Hears the pass: files passed so far and files still to pass (0 once every file has been). */
  onProgress?: (progress: MirrorProgress) => void;
}

export interface MirrorProgress {
  passed: number;
  pending: number;
}

const nativeFs: MirrorFs = { fsWrite, fsWriteBytes, fsReadBytes, fsDelete, fsList };
const utf8 = new TextEncoder();

/** Why the mirror holds a file's document open. */
type Hold = 'pass' | 'write';

/** A path with an empty, "." or ".." segment would land on another file once the native side resolves it. */
export function isMirrorablePath(path: string): boolean {
  return path.split('/').every((segment) => segment !== '' && segment !== '.' && segment !== '..');
}

/** The folders a path lies in: a and a/b for a/b/c.md. */
function folderPrefixes(path: string): string[] {
  const prefixes: string[] = [];
  for (let at = path.indexOf('/'); at !== -1; at = path.indexOf('/', at + 1)) prefixes.push(path.slice(0, at));
  return prefixes;
}

interface TextFile {
  /** The open document whose updates are listened to, whoever opened it. */
  text: Y.Text | null;
  detach: (() => void) | null;
  /** The document the mirror itself subscribed, to be let go once no hold is left. */
  held: Y.Text | null;
  holds: Set<Hold>;
  timer: unknown;
  /** The file id its last pass covered; undefined until a pass finished in this run. */
  passedWire: string | null | undefined;
  queued: boolean;
  passing: boolean;
  unfollow: (() => void) | null;
}

export class DiskMirror {
  private stopped = false;
  private ready = false;
  private readonly hub: MirrorHubFacade;
  private readonly folder: string;
  private readonly keyContext: () => MirrorKey | null;
  private readonly fs: MirrorFs;
  private readonly download: NonNullable<MirrorOptions['downloadBlob']>;
  private readonly online: () => boolean;
  private readonly setTimer: (run: () => void, ms: number) => unknown;
  private readonly clearTimer: (handle: unknown) => void;
  private readonly now: () => number;
  private readonly log: (text: string, ...rest: unknown[]) => void;
  private readonly record: FolderRecord;
  private readonly openLimit: number;
  private readonly onProgress: (progress: MirrorProgress) => void;
  private texts = new Map<string, TextFile>();
  /** When each path was last written in this run, to keep one write per debounce. */
  private lastWriteAt = new Map<string, number>();
  /** Writes of a path run one after another; a blob waits for a text write still under way. */
  private writeChains = new Map<string, Promise<void>>();
  /** Paths found in the folder at start, and every path written since. */
  private onDisk = new Set<string>();
  /** Mirrorable paths of the file list, and how many of them lie in each folder. */
  private known = new Set<string>();
  private folders = new Map<string, number>();
  /** Paths whose entries changed since the last reconcile; all of them after a start. */
  private changedPaths = new Set<string>();
  private everyPathChanged = true;
  /** Blobs whose download or write failed: tried again at every reconcile. */
  private blobsToRetry = new Set<string>();
  private conflictsDeleted = new Set<string>();
  private blobsInProgress = new Set<string>();
  private passQueue: string[] = [];
  private passHead = 0;
  private passing = 0;
  private passed = 0;
  /** Moves on at each new run of the sync client: work begun in an older run is void. */
  private generation = 0;
  private reconcileTimer: unknown = null;
  private metaObserver = (events: Y.YEvent<Y.AbstractType<unknown>>[]) => {
    const map = fileMetaMap(this.hub.doc);
    for (const event of events) {
      if (event.target === map) for (const key of event.changes.keys.keys()) this.changedPaths.add(key);
      else if (typeof event.path[0] === 'string') this.changedPaths.add(event.path[0]);
    }
    this.scheduleReconcile(RECONCILE_DELAY_MS);
  };
  private unlisten: (() => void)[] = [];

  constructor(hub: MirrorHubFacade, folder: string, keyContext: () => MirrorKey | null, options: MirrorOptions = {}) {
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
    this.record = folderRecord(folder, options.record);
    this.openLimit = Math.max(1, options.openLimit ?? PASS_OPEN_LIMIT);
    this.onProgress = options.onProgress ?? (() => {});
  }

  start(): void {
    this.unlisten.push(this.hub.onFileOpen((path) => this.onOpened(path)));
    this.unlisten.push(this.hub.onRunStart(() => this.onRunStart()));
    fileMetaMap(this.hub.doc).observeDeep(this.metaObserver);
    void Promise.all([this.record.loaded, this.listFolder()]).then(() => {
      if (this.stopped) return;
      this.ready = true;
      this.reconcile();
    });
  }

  /** What is in the folder now: a file missing there is written whatever the record says. */
  private async listFolder(): Promise<void> {
    const listed = await this.fs.fsList(this.folder).catch(() => [] as ListedFile[]);
    for (const file of listed) this.onDisk.add(file.path);
  }

  stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    if (this.reconcileTimer !== null) this.clearTimer(this.reconcileTimer);
    for (const path of [...this.texts.keys()]) this.dropText(path);
    for (const stop of this.unlisten) stop();
    this.unlisten = [];
    fileMetaMap(this.hub.doc).unobserveDeep(this.metaObserver);
    void this.record.save();
  }

  /** Resolves once every write issued so far has finished and what was written is stored. */
  async settled(): Promise<void> {
    await Promise.all([...this.writeChains.values()]);
    await this.record.save();
  }

  private scheduleReconcile(ms: number, path?: string): void {
    if (path !== undefined) this.changedPaths.add(path);
    if (this.stopped || this.reconcileTimer !== null) return;
    this.reconcileTimer = this.setTimer(() => {
      this.reconcileTimer = null;
      this.reconcile();
    }, ms);
  }

  /** Brings the paths whose entries changed (every path, after a start) to disk. */
  reconcile(): void {
    if (this.stopped || !this.ready) return;
    const map = fileMetaMap(this.hub.doc);
    const affected = new Set<string>();
    if (this.everyPathChanged) {
      this.everyPathChanged = false;
      this.changedPaths.clear();
      this.known.clear();
      this.folders.clear();
      for (const path of map.keys()) if (isMirrorablePath(path)) this.addKnown(path);
      for (const path of this.known) affected.add(path);
      for (const path of this.texts.keys()) affected.add(path);
    } else {
      const changed = this.changedPaths;
      this.changedPaths = new Set();
      for (const path of changed) {
        const present = map.has(path) && isMirrorablePath(path);
        if (present && !this.known.has(path)) this.addKnown(path, affected);
        else if (!present && this.known.has(path)) this.removeKnown(path, affected);
        affected.add(path);
      }
    }
    for (const path of this.blobsToRetry) affected.add(path);
    for (const path of affected) this.reconcilePath(path);
    this.pump();
  }

  /** A new path; a folder it brings into being may be a file's path (a conflict, looked at again). */
  private addKnown(path: string, affected?: Set<string>): void {
    this.known.add(path);
    for (const folder of folderPrefixes(path)) {
      const count = this.folders.get(folder) ?? 0;
      this.folders.set(folder, count + 1);
      if (count === 0) affected?.add(folder);
    }
  }

  private removeKnown(path: string, affected: Set<string>): void {
    this.known.delete(path);
    for (const folder of folderPrefixes(path)) {
      const count = (this.folders.get(folder) ?? 1) - 1;
      if (count > 0) this.folders.set(folder, count);
      else {
        this.folders.delete(folder);
        affected.add(folder);
      }
    }
  }

  private reconcilePath(path: string): void {
    if (!this.known.has(path)) {
      this.dropText(path);
      this.blobsToRetry.delete(path);
      return;
    }
    if (this.folders.has(path)) {
      this.dropText(path);
      this.deleteConflict(path);
      return;
    }
    if (!this.isTextEntry(path)) {
      // A blob is never written as text: its text watch and any pending text write end here.
      this.dropText(path);
      void this.mirrorBlob(path);
      return;
    }
    this.trackText(path);
  }

  /** The entry is a text file: it exists and neither it nor its path says blob. */
  private isTextEntry(path: string): boolean {
    if (isBlobPath(path)) return false;
    const entry = fileMetaMap(this.hub.doc).get(path);
    if (!(entry instanceof Y.Map)) return false;
    return !entry.get('blobHash') && entry.get('kind') !== 'blob';
  }

  private deleteConflict(path: string): void {
    if (this.conflictsDeleted.has(path)) return;
    this.conflictsDeleted.add(path);
    this.onDisk.delete(path);
    void this.fs.fsDelete(this.folder, path).catch(() => {});
  }

  // ---- text files ------------------------------------------------------------

  private trackText(path: string): void {
    let file = this.texts.get(path);
    if (!file) {
      file = { text: null, detach: null, held: null, holds: new Set(), timer: null, passedWire: undefined, queued: false, passing: false, unfollow: null };
      this.texts.set(path, file);
    }
    if (!file.text) {
      const open = this.hub.getFileText(path);
      if (open) this.attach(path, file, open);
    }
    const passedCurrent = file.passedWire !== undefined && file.passedWire === readFileId(this.hub.doc, path);
    if (!passedCurrent && !file.queued && !file.passing) {
      file.queued = true;
      this.passQueue.push(path);
    }
  }

  private dropText(path: string): void {
    const file = this.texts.get(path);
    if (!file) return;
    this.texts.delete(path);
    if (file.timer !== null) this.clearTimer(file.timer);
    file.timer = null;
    file.detach?.();
    file.holds.clear();
    this.letGo(path, file);
    file.unfollow?.();
    file.unfollow = null;
  }

  /** Some document of a tracked path was opened (by an editor, or for a remote change): listen to it. */
  private onOpened(path: string): void {
    const file = this.texts.get(path);
    const text = file && this.hub.getFileText(path);
    if (file && text) this.attach(path, file, text);
  }

  private attach(path: string, file: TextFile, text: Y.Text): void {
    if (file.text === text) return;
    file.detach?.();
    const doc = text.doc;
    if (!doc || doc.isDestroyed) return;
    const onUpdate = () => this.scheduleWrite(path, file);
    const onDestroy = () => {
      detach();
      if (file.held === text) file.held = null;
    };
    const detach = () => {
      doc.off('update', onUpdate);
      doc.off('destroy', onDestroy);
      if (file.text === text) {
        file.text = null;
        file.detach = null;
      }
    };
    file.text = text;
    file.detach = detach;
    doc.on('update', onUpdate);
    doc.on('destroy', onDestroy);
  }

  /** Keeps the document open for a reason; false when it cannot be opened now. */
  private hold(path: string, file: TextFile, reason: Hold): boolean {
    const alive = file.held?.doc && !file.held.doc.isDestroyed;
    if (!alive) {
      let text: Y.Text;
      try {
        text = this.hub.subscribeFile(path);
      } catch {
        this.scheduleReconcile(RETRY_WATCH_MS, path);
        return false;
      }
      file.held = text;
      this.attach(path, file, text);
    }
    file.holds.add(reason);
    return true;
  }

  private release(path: string, file: TextFile, reason: Hold): void {
    file.holds.delete(reason);
    if (file.holds.size === 0) this.letGo(path, file);
  }

  /** Ends the mirror's own subscription; the document closes unless someone else holds it. */
  private letGo(path: string, file: TextFile): void {
    const held = file.held;
    file.held = null;
    if (held?.doc && !held.doc.isDestroyed && this.hub.getFileText(path) === held) this.hub.unsubscribeFile(path);
  }

  private pump(): void {
    while (this.passing < this.openLimit && this.passHead < this.passQueue.length) {
      const path = this.passQueue[this.passHead++];
      const file = this.texts.get(path);
      if (file?.queued) void this.pass(path, file);
    }
    if (this.passHead === this.passQueue.length) {
      this.passQueue = [];
      this.passHead = 0;
    }
    this.onProgress({ passed: this.passed, pending: this.passQueue.length - this.passHead + this.passing });
  }

  /**
   * Opens the file, waits for its catch-up, writes it when it differs from
   * what was last written there, then lets it close with its stream followed.
   */
  private async pass(path: string, file: TextFile): Promise<void> {
    const generation = this.generation;
    file.queued = false;
    file.passing = true;
    this.passing++;
    let finished = false;
    try {
      if (!this.hold(path, file, 'pass')) return;
      await this.hub.whenFileCaughtUp(path);
      if (this.stopped || generation !== this.generation || this.texts.get(path) !== file) return;
      if (!file.held) {
        // Closed under it (its path came to name another file): the next reconcile passes it again.
        this.scheduleReconcile(RECONCILE_DELAY_MS, path);
        return;
      }
      await this.writeNow(path, file);
      if (this.stopped || generation !== this.generation || this.texts.get(path) !== file) return;
      file.unfollow ??= this.hub.followFile(path);
      file.passedWire = readFileId(this.hub.doc, path);
      finished = true;
    } finally {
      if (generation === this.generation) {
        file.passing = false;
        this.passing--;
        if (finished) this.passed++;
        this.release(path, file, 'pass');
        this.pump();
      }
    }
  }

  private scheduleWrite(path: string, file: TextFile): void {
    if (this.stopped || this.texts.get(path) !== file) return;
    if (file.timer !== null) this.clearTimer(file.timer);
    else if (!this.hold(path, file, 'write')) return;
    file.timer = this.setTimer(() => {
      file.timer = null;
      void this.enqueueWrite(path, file).finally(() => {
        if (file.timer === null) this.release(path, file, 'write');
      });
    }, WRITE_DEBOUNCE_MS);
  }

  /**
   * Writes at once what a debounce would write later (the end of a catch-up
   * has nothing left to coalesce), unless the file was written less than a
   * debounce ago: its pending timer then covers it.
   */
  private async writeNow(path: string, file: TextFile): Promise<void> {
    if (file.timer === null) return this.enqueueWrite(path, file);
    const last = this.lastWriteAt.get(path);
    if (last !== undefined && this.now() - last < WRITE_DEBOUNCE_MS) return;
    this.clearTimer(file.timer);
    file.timer = null;
    try {
      await this.enqueueWrite(path, file);
    } finally {
      if (file.timer === null) this.release(path, file, 'write');
    }
  }

  private enqueueWrite(path: string, file: TextFile): Promise<void> {
    const chain = (this.writeChains.get(path) ?? Promise.resolve()).then(() => this.writeText(path, file));
    this.writeChains.set(path, chain);
    void chain.then(() => {
      if (this.writeChains.get(path) === chain) this.writeChains.delete(path);
    });
    return chain;
  }

  private async writeText(path: string, file: TextFile): Promise<void> {
    if (!this.mayWriteText(path, file)) return;
    const text = file.text!;
    const content = text.toString();
    if (content === '' && !this.emptyIsTrue(path)) return;
    const hash = `text:${contentHashHex(utf8.encode(content))}`;
    if (this.record.get(path) === hash && this.onDisk.has(path)) return;
    this.lastWriteAt.set(path, this.now());
    try {
      await this.fs.fsWrite(this.folder, path, content);
      this.record.set(path, hash);
      this.onDisk.add(path);
    } catch (error) {
      this.log('[disk-mirror] fsWrite failed', path, error);
    }
  }

  private mayWriteText(path: string, file: TextFile): boolean {
    if (this.stopped || this.texts.get(path) !== file || this.folders.has(path) || !this.isTextEntry(path)) return false;
    const doc = file.text?.doc;
    return !!doc && !doc.isDestroyed;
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

  /** A new run of the sync client: the old one's documents and follows are gone, so every file is passed again. */
  private onRunStart(): void {
    if (this.stopped) return;
    this.generation++;
    for (const file of this.texts.values()) {
      if (file.timer !== null) this.clearTimer(file.timer);
      file.timer = null;
      file.detach?.();
      file.held = null;
      file.holds.clear();
      file.unfollow = null;
      file.passedWire = undefined;
      file.queued = false;
      file.passing = false;
    }
    this.passQueue = [];
    this.passHead = 0;
    this.passing = 0;
    this.everyPathChanged = true;
    this.scheduleReconcile(0);
  }

  // ---- blobs -------------------------------------------------------------------

  private async mirrorBlob(path: string): Promise<void> {
    const entry = fileMetaMap(this.hub.doc).get(path);
    if (!(entry instanceof Y.Map)) return;
    const blobHash = entry.get('blobHash');
    if (this.blobsInProgress.has(path) || typeof blobHash !== 'string' || !blobHash) return;
    this.blobsToRetry.delete(path);
    const recorded = `blob:${blobHash}`;
    if (this.record.get(path) === recorded && this.onDisk.has(path)) return;
    const context = this.keyContext();
    if (!context) {
      this.blobsToRetry.add(path);
      return;
    }
    this.blobsInProgress.add(path);
    // Until its bytes are on disk (or found there) it is tried again at every reconcile.
    this.blobsToRetry.add(path);
    try {
      // A text write of this path issued before it became a blob lands first.
      await this.writeChains.get(path);
      const disk = await this.fs.fsReadBytes(this.folder, path).catch(() => null);
      const diskHash = disk ? await sha256Hex(disk) : null;
      if (disk && entry.get('plainHash') === diskHash) {
        this.noteBlobWritten(path, recorded);
        return;
      }
      const fileId = readFileId(this.hub.doc, path);
      if (!fileId) return;
      const bytes = await this.download(context.workspaceId, fileId, context.key).catch(() => null);
      if (!bytes || this.stopped) return;
      if (disk && disk.length === bytes.length && diskHash === (await sha256Hex(bytes))) {
        this.noteBlobWritten(path, recorded);
        return;
      }
      // Counted as mirrored only once the bytes are on disk; a failed write is tried at the next reconcile.
      await this.fs.fsWriteBytes(this.folder, path, bytes);
      this.noteBlobWritten(path, recorded);
    } catch {
      // Tried again at the next reconcile.
    } finally {
      this.blobsInProgress.delete(path);
    }
  }

  private noteBlobWritten(path: string, recorded: string): void {
    this.blobsToRetry.delete(path);
    this.record.set(path, recorded);
    this.onDisk.add(path);
  }
}

/** Runs a mirror while both the hub facade and the folder are set; the key context stays current without a restart. */
export function useDiskMirror(hub: MirrorHubFacade | null, folder: string | null | undefined, context: MirrorKey | null, options?: MirrorOptions): void {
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
