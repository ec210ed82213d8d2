// The file list of a hosted workspace, kept current from its meta document
// one changed entry at a time. A catch-up of a big workspace brings a few
// meta events per file; each costs what it changed (a search in the sorted
// list, the depth of the path in the tree), never a walk, sort or join of
// every path. Screens hear of changes at most once per interval, so a burst
// of events costs one render.
import * as Y from 'yjs';
import { changedMetaPaths, entryOf, fileMetaMap, type ListedEntry } from '../../shared/files/workspace-meta.ts';
import { FileTreeModel } from '../files/fileTreeModel.ts';
import { compareKeys, orderKey, type OrderKey } from '../files/nameOrder.ts';
import { isHiddenPath } from '../files/userFiles.ts';
import { systemClock, type SyncClock, type TimerHandle } from '../sync/engine/clock.ts';

/** Screens hear of a burst of changes at most this often. */
export const FILE_LIST_INTERVAL_MS = 100;

export interface FileListChange {
  /** A path was added to or removed from the meta map since the last notice. */
  keysChanged: boolean;
}

export interface FileIndexOptions {
  clock?: SyncClock;
  intervalMs?: number;
}

const sameEntry = (a: ListedEntry, b: ListedEntry) => a.path === b.path && a.sizeBytes === b.sizeBytes && a.kind === b.kind;

export class FileIndex {
  /** The tree of the user's files (the workspace's own `_qv` area left out), kept current with the list. */
  readonly tree = new FileTreeModel();
  private doc: Y.Doc;
  private clock: SyncClock;
  private intervalMs: number;
  private entries = new Map<string, ListedEntry>();
  // The list in the order of `fileEntriesFromMeta`: paths in locale order.
  private orderKeys: OrderKey[] = [];
  private ordered: ListedEntry[] = [];
  private snapshot: ListedEntry[] | null = null;
  private listeners = new Set<(change: FileListChange) => void>();
  private timer: TimerHandle | null = null;
  private lastNotice = Number.NEGATIVE_INFINITY;
  private pending: FileListChange | null = null;
  private attached = false;
  private built = 0;
  private observer = (events: Y.YEvent<any>[]) => this.onEvents(events);

  constructor(doc: Y.Doc, options: FileIndexOptions = {}) {
    this.doc = doc;
    this.clock = options.clock ?? systemClock;
    this.intervalMs = options.intervalMs ?? FILE_LIST_INTERVAL_MS;
    this.rebuild();
  }

  /** Entries made so far: for tests that hold the work per event to what changed. */
  get entriesBuilt(): number {
    return this.built;
  }

  /** Starts following the meta map, first catching up with what changed while detached. */
  attach(): void {
    if (this.attached) return;
    this.attached = true;
    this.rebuild();
    fileMetaMap(this.doc).observeDeep(this.observer);
  }

  detach(): void {
    if (!this.attached) return;
    this.attached = false;
    fileMetaMap(this.doc).unobserveDeep(this.observer);
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
    this.pending = null;
  }

  /** The entries sorted by path; the same array until something changes. */
  files(): ListedEntry[] {
    if (!this.snapshot) this.snapshot = this.ordered.slice();
    return this.snapshot;
  }

  entry(path: string): ListedEntry | undefined {
    return this.entries.get(path);
  }

  subscribe(listener: (change: FileListChange) => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private rebuild(): void {
    const map = fileMetaMap(this.doc);
    const seen = new Set<string>();
    map.forEach((_, path) => {
      seen.add(path);
      this.update(map, path);
    });
    for (const path of [...this.entries.keys()]) if (!seen.has(path)) this.update(map, path);
  }

  private onEvents(events: Y.YEvent<any>[]): void {
    const map = fileMetaMap(this.doc);
    let changed = false;
    let keysChanged = false;
    for (const path of changedMetaPaths(events, map)) {
      const had = this.entries.has(path);
      if (this.update(map, path)) changed = true;
      if (had !== this.entries.has(path)) keysChanged = true;
    }
    if (changed || keysChanged) this.schedule(keysChanged);
  }

  /** Brings one path up to date; true when its listed entry changed. */
  private update(map: Y.Map<unknown>, path: string): boolean {
    const before = this.entries.get(path);
    if (!map.has(path)) {
      if (!before) return false;
      this.entries.delete(path);
      this.removeOrdered(path);
      if (!isHiddenPath(path)) this.tree.delete(path);
      this.snapshot = null;
      return true;
    }
    const value = map.get(path);
    const next = entryOf(path, value instanceof Y.Map ? value : null);
    this.built++;
    if (before && sameEntry(before, next)) return false;
    this.entries.set(path, next);
    this.placeOrdered(path, next, !before);
    if (!isHiddenPath(path)) this.tree.set(path, next);
    this.snapshot = null;
    return true;
  }

  private indexOf(key: OrderKey): number {
    let lo = 0;
    let hi = this.orderKeys.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (compareKeys(this.orderKeys[mid], key) < 0) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  /** The list position of `path`, searched among the entries the collator counts as equal to it. */
  private positionOf(path: string, key: OrderKey): number {
    for (let i = this.indexOf(key); i < this.ordered.length; i++) {
      if (this.ordered[i].path === path) return i;
      if (compareKeys(this.orderKeys[i], key) !== 0) break;
    }
    return -1;
  }

  private placeOrdered(path: string, entry: ListedEntry, added: boolean): void {
    const key = orderKey(path);
    if (added) {
      const at = this.indexOf(key);
      this.orderKeys.splice(at, 0, key);
      this.ordered.splice(at, 0, entry);
      return;
    }
    const at = this.positionOf(path, key);
    if (at >= 0) this.ordered[at] = entry;
  }

  private removeOrdered(path: string): void {
    const at = this.positionOf(path, orderKey(path));
    if (at < 0) return;
    this.orderKeys.splice(at, 1);
    this.ordered.splice(at, 1);
  }

  private schedule(keysChanged: boolean): void {
    this.pending = { keysChanged: keysChanged || !!this.pending?.keysChanged };
    if (this.timer !== null) return;
    const wait = Math.max(0, this.lastNotice + this.intervalMs - this.clock.now());
    this.timer = this.clock.setTimeout(() => this.notify(), wait);
  }

  private notify(): void {
    this.timer = null;
    const change = this.pending;
    this.pending = null;
    if (!change) return;
    this.lastNotice = this.clock.now();
    for (const listener of [...this.listeners]) listener(change);
  }
}
