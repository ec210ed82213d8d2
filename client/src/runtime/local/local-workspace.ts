// A whole workspace inside the browser, for building an app without an
// account: files in IndexedDB, other tabs kept in step over a
// BroadcastChannel, and an optional mirror folder on disk.
import * as Y from 'yjs';
import * as awarenessProtocol from 'y-protocols/awareness';
import { applyDiffChunked } from '../../shared/files/text-diff.ts';
import { FILE_CONTENT_KEY } from '../../shared/files/workspace-meta.ts';
import type { KnownFile, KnownFiles } from '../known-files.ts';
import { OpenFiles, REMOTE } from '../open-files.ts';
import { mountDevPanel, type DevPanel } from './dev-panel.ts';
import { LocalStore, isBlobRecord, type LocalRecord } from './local-store.ts';
import {
  MIRROR_POLL_MS, MIRROR_UNSUPPORTED_TEXT, deleteMirrored, readMirrored, writeMirrored, type MirrorDirectory,
} from './mirror-folder.ts';

export const LOCAL_SAVE_MS = 200;

export interface LocalWorkspaceOptions {
  workspaceId: string;
  seed?: Record<string, string>;
  panel?: boolean;
  indexedDB: IDBFactory;
  window: Window;
  saveMs?: number;
  mirrorPollMs?: number;
}

type ChannelMessage =
  | { type: 'update'; path: string; update: number[] }
  | { type: 'awareness'; path: string; update: number[] }
  | { type: 'delete'; path: string }
  | { type: 'blob'; path: string; sizeBytes: number; version: number };

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

export class LocalWorkspace extends OpenFiles implements KnownFiles {
  readonly store: LocalStore;
  readonly #meta = new Map<string, KnownFile>();
  readonly #pathListeners = new Set<() => void>();
  readonly #saveTimers = new Map<string, ReturnType<typeof setTimeout>>();
  #channel: BroadcastChannel | null = null;
  #mirror: MirrorDirectory | null = null;
  readonly #mirrorSnapshot = new Map<string, string>();
  #mirrorTimer: ReturnType<typeof setInterval> | null = null;
  #panel: DevPanel | null = null;
  #initialised: Promise<void> | null = null;

  readonly #options: LocalWorkspaceOptions;

  constructor(options: LocalWorkspaceOptions) {
    super();
    this.#options = options;
    this.store = new LocalStore(`qv-local:${options.workspaceId}`, options.indexedDB);
  }

  get workspaceId(): string {
    return this.#options.workspaceId;
  }

  init(): Promise<void> {
    this.#initialised ??= this.#load();
    return this.#initialised;
  }

  async #load(): Promise<void> {
    const records = await this.store.all();
    for (const record of records) this.#meta.set(record.path, this.#metaOf(record));
    if (records.length === 0 && this.#options.seed) {
      for (const [path, text] of Object.entries(this.#options.seed)) await this.#writeText(path, text);
    }
    try {
      this.#channel = new BroadcastChannel(`qv-local:${this.workspaceId}`);
      this.#channel.onmessage = (event) => this.#fromOtherTab(event.data as ChannelMessage);
    } catch {
      // Without a channel, other tabs simply do not hear of our edits.
    }
    if (this.#options.panel) {
      this.#panel = mountDevPanel(this.#options.window.document, {
        fileCount: () => this.#meta.size,
        mirrored: () => this.#mirror !== null,
        mirror: () => void this.pickMirrorFolder(),
        reset: () => void this.reset(),
      });
    }
    this.#tellPathListeners();
  }

  #metaOf(record: LocalRecord): KnownFile {
    return isBlobRecord(record)
      ? { sizeBytes: record.blob.byteLength, version: record.version ?? 1, kind: 'blob' }
      : { sizeBytes: utf8Length(record.content ?? ''), version: record.version ?? 1 };
  }

  // --- the known files

  paths(): string[] {
    return [...this.#meta.keys()];
  }

  entry(path: string): KnownFile | undefined {
    return this.#meta.get(path);
  }

  onPathsChanged(listener: () => void): () => void {
    this.#pathListeners.add(listener);
    return () => this.#pathListeners.delete(listener);
  }

  #tellPathListeners(): void {
    this.#panel?.refresh();
    for (const listener of [...this.#pathListeners]) listener();
  }

  #addMeta(path: string, entry: KnownFile): void {
    const isNew = !this.#meta.has(path);
    this.#meta.set(path, entry);
    if (isNew) this.#tellPathListeners();
    else this.#panel?.refresh();
  }

  // --- documents

  protected docChanged(path: string, update: Uint8Array): void {
    this.#scheduleSave(path);
    this.#broadcast({ type: 'update', path, update: Array.from(update) });
  }

  protected presenceChanged(path: string, update: Uint8Array): void {
    this.#broadcast({ type: 'awareness', path, update: Array.from(update) });
  }

  protected docOpened(path: string, doc: Y.Doc): void {
    void this.init()
      .then(() => this.#loadInto(path, doc))
      .finally(() => this.synced.mark(path));
  }

  /** An edit still waiting for its save is saved now. */
  protected docClosing(path: string, doc: Y.Doc): void {
    const timer = this.#saveTimers.get(path);
    if (timer === undefined) return;
    clearTimeout(timer);
    this.#saveTimers.delete(path);
    void this.persistNow(path, doc);
  }

  async #loadInto(path: string, doc: Y.Doc): Promise<void> {
    const record = await this.store.get(path);
    if (record && !isBlobRecord(record)) {
      if (record.state && record.state.byteLength > 0) Y.applyUpdate(doc, record.state, REMOTE);
      else if (record.content) doc.transact(() => doc.getText(FILE_CONTENT_KEY).insert(0, record.content), REMOTE);
    }
    if (!this.#meta.has(path)) this.#addMeta(path, { sizeBytes: utf8Length(doc.getText(FILE_CONTENT_KEY).toString()), version: 1 });
  }

  #scheduleSave(path: string): void {
    const previous = this.#saveTimers.get(path);
    if (previous !== undefined) clearTimeout(previous);
    this.#saveTimers.set(path, setTimeout(() => {
      this.#saveTimers.delete(path);
      const open = this.docs.get(path);
      if (open) void this.persistNow(path, open.value);
    }, this.#options.saveMs ?? LOCAL_SAVE_MS));
  }

  async persistNow(path: string, doc: Y.Doc): Promise<void> {
    const content = doc.getText(FILE_CONTENT_KEY).toString();
    const version = (this.#meta.get(path)?.version ?? 0) + 1;
    this.#addMeta(path, { sizeBytes: utf8Length(content), version });
    await this.store.put({ path, content, state: Y.encodeStateAsUpdate(doc), version });
    if (this.#mirror) {
      this.#mirrorSnapshot.set(path, content);
      await writeMirrored(this.#mirror, path, content).catch(() => {});
    }
  }

  // --- file operations

  async readFile(path: string): Promise<string> {
    await this.init();
    const open = this.docs.get(path);
    if (open) return open.value.getText(FILE_CONTENT_KEY).toString();
    const record = await this.store.get(path);
    if (!record) throw new Error('readFile failed: 404');
    return isBlobRecord(record) ? '' : record.content;
  }

  async writeFile(path: string, text: string): Promise<void> {
    await this.init();
    return this.#writeText(path, text);
  }

  async #writeText(path: string, text: string): Promise<void> {
    const open = this.docs.get(path);
    if (open) {
      await this.whenFileSynced(path);
      const ytext = open.value.getText(FILE_CONTENT_KEY);
      applyDiffChunked(ytext, ytext.toString(), text);
      return;
    }
    const doc = new Y.Doc();
    try {
      await this.#loadInto(path, doc);
      const ytext = doc.getText(FILE_CONTENT_KEY);
      applyDiffChunked(ytext, ytext.toString(), text);
      await this.persistNow(path, doc);
      this.#broadcast({ type: 'update', path, update: Array.from(Y.encodeStateAsUpdate(doc)) });
    } finally {
      doc.destroy();
    }
  }

  async deleteFile(path: string): Promise<void> {
    await this.init();
    this.closeDoc(path);
    this.#meta.delete(path);
    await this.store.delete(path);
    this.#broadcast({ type: 'delete', path });
    if (this.#mirror) {
      this.#mirrorSnapshot.delete(path);
      await deleteMirrored(this.#mirror, path).catch(() => {});
    }
    this.#tellPathListeners();
  }

  async listFiles(): Promise<{ path: string; sizeBytes: number }[]> {
    await this.init();
    return [...this.#meta].map(([path, entry]) => ({ path, sizeBytes: entry.sizeBytes ?? 0 }));
  }

  async readBlob(path: string): Promise<Uint8Array> {
    await this.init();
    const record = await this.store.get(path);
    if (!record || !isBlobRecord(record)) throw new Error(`readBlob failed: ${path} is not a stored blob`);
    return new Uint8Array(record.blob);
  }

  async writeBlob(path: string, bytes: Uint8Array): Promise<void> {
    await this.init();
    const version = (this.#meta.get(path)?.version ?? 0) + 1;
    const sizeBytes = bytes.byteLength;
    this.#addMeta(path, { sizeBytes, version, kind: 'blob' });
    await this.store.put({ path, blob: bytes, version });
    this.#broadcast({ type: 'blob', path, sizeBytes, version });
  }

  // --- other tabs

  #broadcast(message: ChannelMessage): void {
    try {
      this.#channel?.postMessage(message);
    } catch {
      // A closed channel: the other tabs reload from the store.
    }
  }

  #fromOtherTab(message: ChannelMessage): void {
    if (!message || typeof message !== 'object') return;
    const open = this.docs.get(message.path)?.value;
    switch (message.type) {
      case 'update': {
        if (open) Y.applyUpdate(open, Uint8Array.from(message.update), REMOTE);
        if (!this.#meta.has(message.path)) {
          const size = open ? utf8Length(open.getText(FILE_CONTENT_KEY).toString()) : 0;
          this.#addMeta(message.path, { sizeBytes: size, version: 1 });
        }
        return;
      }
      case 'delete':
        this.closeDoc(message.path);
        if (this.#meta.delete(message.path)) this.#tellPathListeners();
        return;
      case 'awareness': {
        const presence = this.presences.get(message.path);
        if (presence) awarenessProtocol.applyAwarenessUpdate(presence.value, Uint8Array.from(message.update), REMOTE);
        return;
      }
      case 'blob':
        this.#addMeta(message.path, { sizeBytes: message.sizeBytes, version: message.version, kind: 'blob' });
        return;
    }
  }

  // --- development helpers

  async pickMirrorFolder(): Promise<void> {
    const picker = (this.#options.window as unknown as { showDirectoryPicker?: (o: object) => Promise<MirrorDirectory> })
      .showDirectoryPicker;
    if (!picker) {
      this.#options.window.alert(MIRROR_UNSUPPORTED_TEXT);
      return;
    }
    const folder = await picker.call(this.#options.window, { mode: 'readwrite' });
    await this.useMirrorFolder(folder);
  }

  async useMirrorFolder(folder: MirrorDirectory): Promise<void> {
    for (const path of this.#meta.keys()) {
      if (this.#meta.get(path)?.kind === 'blob') continue;
      try {
        const text = await this.readFile(path);
        await writeMirrored(folder, path, text);
        this.#mirrorSnapshot.set(path, text);
      } catch {
        // One file that cannot be mirrored does not stop the others.
      }
    }
    this.#mirror = folder;
    this.#panel?.refresh();
    if (this.#mirrorTimer === null) {
      this.#mirrorTimer = setInterval(() => void this.#pollMirror(), this.#options.mirrorPollMs ?? MIRROR_POLL_MS);
    }
  }

  async #pollMirror(): Promise<void> {
    const folder = this.#mirror;
    if (!folder) return;
    for (const path of [...this.#meta.keys()]) {
      if (this.#meta.get(path)?.kind === 'blob') continue;
      try {
        const text = await readMirrored(folder, path);
        if (text === this.#mirrorSnapshot.get(path)) continue;
        this.#mirrorSnapshot.set(path, text);
        await this.writeFile(path, text);
      } catch {
        // Missing or unreadable in the folder: try again on the next round.
      }
    }
  }

  async reset(): Promise<void> {
    await this.store.clear();
    this.#options.window.location.reload();
  }

  dispose(): void {
    if (this.#mirrorTimer !== null) clearInterval(this.#mirrorTimer);
    this.#mirrorTimer = null;
    for (const path of [...this.docs.keys()]) this.unsubscribeFile(path);
    this.#channel?.close();
    this.#channel = null;
    this.#panel?.remove();
    this.#panel = null;
    void this.store.close();
  }
}
