// A whole workspace inside the browser, for building an app without an
// account: files in IndexedDB, other tabs kept in step over a
// BroadcastChannel, and an optional mirror folder on disk.
import * as Y from 'yjs';
import { encodeUtf8 } from 'lib0/string';
import { applyDiffChunked } from '../../shared/files/text-diff.ts';
import { FILE_CONTENT_KEY } from '../../shared/files/workspace-meta.ts';
import { Events } from '../events.ts';
import type { KnownFile, KnownFiles } from '../known-files.ts';
import { OpenFiles, REMOTE, loadText } from '../open-files.ts';
import { mountDevPanel, type DevPanel } from './dev-panel.ts';
import { inFiles, openLocalDb, type LocalRecord } from './local-store.ts';
import { folderMirror, type FolderMirror } from './mirror-folder.ts';

/** Edits are saved this long after the last one to a file. */
const LOCAL_SAVE_MS = 200;

export interface LocalWorkspaceOptions {
  workspaceId: string;
  seed?: Record<string, string>;
  panel?: boolean;
  indexedDB: IDBFactory;
  window: Window;
}

/** What the tabs of one workspace tell each other (updates as plain byte values). */
interface ChannelMessage {
  type: 'update' | 'awareness' | 'delete' | 'blob';
  path: string;
  update?: number[];
  sizeBytes?: number;
  version?: number;
}

const textOf = (doc: Y.Doc) => doc.getText(FILE_CONTENT_KEY).toString();

/** A file's entry in the known files: a text's UTF-8 length, or a blob's byte length and kind; a file not yet stored is at version 1. */
function entryOf({ content = '', blob, version = 1 }: Partial<LocalRecord>): KnownFile {
  return blob
    ? { sizeBytes: blob.byteLength, version, kind: 'blob' }
    : { sizeBytes: encodeUtf8(content).length, version };
}

export class LocalWorkspace extends OpenFiles implements KnownFiles {
  readonly #options: LocalWorkspaceOptions;
  readonly #db: Promise<IDBDatabase>;
  readonly #mirror: FolderMirror;
  readonly #meta = new Map<string, KnownFile>();
  readonly #events = new Events();
  readonly #saveTimers = new Map<string, ReturnType<typeof setTimeout>>();
  #channel?: BroadcastChannel;
  #panel?: DevPanel;
  #loading?: Promise<void>;

  constructor(options: LocalWorkspaceOptions) {
    super();
    this.#options = options;
    this.#db = openLocalDb(`qv-local:${options.workspaceId}`, options.indexedDB);
    this.#mirror = folderMirror(this);
  }

  init(): Promise<void> {
    return (this.#loading ??= this.#load());
  }

  async #load(): Promise<void> {
    const records: LocalRecord[] = await inFiles(this.#db, (files) => files.getAll());
    for (const record of records) this.#meta.set(record.path, entryOf(record));
    // The seed only fills an empty store: later it would undo the author's deletions.
    if (!records.length) for (const [path, text] of Object.entries(this.#options.seed ?? {})) await this.#writeText(path, text);
    try {
      this.#channel = new BroadcastChannel(`qv-local:${this.#options.workspaceId}`);
      this.#channel.onmessage = ({ data }) => data && this.#fromOtherTab(data);
    } catch {
      // Without a channel, other tabs simply do not hear of our edits.
    }
    if (this.#options.panel) this.#panel = mountDevPanel(this.#options.window, this, this.#mirror);
    // The panel and whoever listened before the files were loaded see them now.
    this.#events.emit('paths');
  }

  // --- the known files

  paths(): string[] {
    return [...this.#meta.keys()];
  }

  entry(path: string): KnownFile | undefined {
    return this.#meta.get(path);
  }

  onPathsChanged(listener: () => void): () => void {
    return this.#events.on('paths', listener);
  }

  /** Sets a file's entry, or forgets the file without one; the path listeners hear when the list changed. */
  #setEntry(path: string, entry?: KnownFile): void {
    const wasKnown = this.#meta.has(path);
    if (entry) this.#meta.set(path, entry);
    else this.#meta.delete(path);
    if (wasKnown !== !!entry) this.#events.emit('paths');
  }

  /** A text file heard of for the first time starts at version 1. */
  #firstSeen(path: string, doc?: Y.Doc): void {
    if (!this.#meta.has(path)) this.#setEntry(path, entryOf({ content: doc && textOf(doc) }));
  }

  /** Stores a file's new content under its next version; resolves with that version. */
  async #save(path: string, content: Partial<LocalRecord>): Promise<number> {
    const record = { ...content, path, version: (this.#meta.get(path)?.version ?? 0) + 1 };
    this.#setEntry(path, entryOf(record));
    await inFiles(this.#db, (files) => files.put(record));
    return record.version;
  }

  // --- documents

  protected docChanged(path: string, update: Uint8Array, _origin: unknown, doc: Y.Doc): void {
    clearTimeout(this.#saveTimers.get(path));
    this.#saveTimers.set(path, setTimeout(() => this.#persist(path, doc), LOCAL_SAVE_MS));
    this.#broadcast({ type: 'update', path, update: Array.from(update) });
  }

  protected presenceChanged(path: string, update: Uint8Array): void {
    this.#broadcast({ type: 'awareness', path, update: Array.from(update) });
  }

  protected async docOpened(path: string, doc: Y.Doc): Promise<void> {
    await this.init();
    return this.#loadInto(path, doc);
  }

  /** An edit still waiting for its save is saved now. */
  protected docClosing(path: string, doc: Y.Doc): void {
    clearTimeout(this.#saveTimers.get(path));
    if (this.#saveTimers.has(path)) void this.#persist(path, doc);
  }

  async #persist(path: string, doc: Y.Doc): Promise<void> {
    this.#saveTimers.delete(path);
    const content = textOf(doc);
    await this.#save(path, { content, state: Y.encodeStateAsUpdate(doc) });
    await this.#mirror.saved(path, content);
  }

  async #loadInto(path: string, doc: Y.Doc): Promise<void> {
    const record = await inFiles<LocalRecord | undefined>(this.#db, (files) => files.get(path));
    // A record that carries only its text (written by hand or by an older runtime) loads from the text.
    if (record?.state?.byteLength) Y.applyUpdate(doc, record.state, REMOTE);
    else loadText(doc, record?.content);
    this.#firstSeen(path, doc);
  }

  // --- file operations

  async readFile(path: string): Promise<string> {
    await this.init();
    const open = this.docs.get(path);
    if (open) return textOf(open);
    const record = await inFiles<LocalRecord | undefined>(this.#db, (files) => files.get(path));
    if (!record) throw new Error('readFile failed: 404');
    return record.content ?? '';
  }

  async writeFile(path: string, text: string): Promise<void> {
    await this.init();
    return this.#writeText(path, text);
  }

  /** An open document takes the change like any edit; a closed file is changed in a document of its own. */
  async #writeText(path: string, text: string): Promise<void> {
    const open = this.docs.get(path);
    const doc = open ?? new Y.Doc();
    await (open ? this.whenFileSynced(path) : this.#loadInto(path, doc));
    const ytext = doc.getText(FILE_CONTENT_KEY);
    applyDiffChunked(ytext, ytext.toString(), text);
    if (open) return;
    await this.#persist(path, doc);
    this.#broadcast({ type: 'update', path, update: Array.from(Y.encodeStateAsUpdate(doc)) });
    doc.destroy();
  }

  async deleteFile(path: string): Promise<void> {
    await this.init();
    this.closeDoc(path);
    this.#setEntry(path);
    await inFiles(this.#db, (files) => files.delete(path));
    this.#broadcast({ type: 'delete', path });
    await this.#mirror.deleted(path);
  }

  async listFiles(): Promise<{ path: string; sizeBytes: number }[]> {
    await this.init();
    return [...this.#meta].map(([path, entry]) => ({ path, sizeBytes: entry.sizeBytes! }));
  }

  async readBlob(path: string): Promise<Uint8Array> {
    await this.init();
    const record = await inFiles<LocalRecord | undefined>(this.#db, (files) => files.get(path));
    if (!record?.blob) throw new Error(`readBlob failed: ${path} is not a stored blob`);
    return new Uint8Array(record.blob);
  }

  async writeBlob(path: string, bytes: Uint8Array): Promise<void> {
    await this.init();
    const version = await this.#save(path, { blob: bytes });
    this.#broadcast({ type: 'blob', path, sizeBytes: bytes.byteLength, version });
  }

  // --- other tabs

  #broadcast(message: ChannelMessage): void {
    this.#channel?.postMessage(message);
  }

  #fromOtherTab({ type, path, update, sizeBytes, version }: ChannelMessage): void {
    const doc = this.docs.get(path);
    if (type === 'update') {
      if (doc) Y.applyUpdate(doc, Uint8Array.from(update!), REMOTE);
      this.#firstSeen(path, doc);
    }
    if (type === 'awareness') this.presenceUpdated(path, Uint8Array.from(update!));
    if (type === 'blob') this.#setEntry(path, { sizeBytes, version, kind: 'blob' });
    if (type === 'delete') {
      this.closeDoc(path);
      this.#setEntry(path);
    }
  }

  // --- development helpers

  async pickMirrorFolder(): Promise<void> {
    await this.#mirror.pick(this.#options.window);
    this.#panel?.refresh();
  }

  async reset(): Promise<void> {
    await inFiles(this.#db, (files) => files.clear());
    this.#options.window.location.reload();
  }

  dispose(): void {
    this.#mirror.stop();
    // A Map's iteration goes on past entries deleted on the way, as closing does.
    for (const path of this.docs.keys()) this.unsubscribeFile(path);
    // Saves still under way after this no longer tell the other tabs.
    this.#channel?.close();
    this.#channel = undefined;
    this.#panel?.remove();
    void this.#db.then((db) => db.close());
  }
}
