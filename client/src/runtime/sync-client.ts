// AppSyncClient, `qv.sync`: the app's one way to the workspace, in one of
// three modes chosen at start. Brokered (inside a shell frame) and direct
// (relay socket and REST) share the same documents and frames; local keeps
// a whole workspace in the browser.
import type * as Y from 'yjs';
import type { Awareness } from 'y-protocols/awareness';
import { scopeAllows, type AppScope } from '../shared/apps/app-scope.ts';
import { isBlobPath } from '../shared/files/blob-paths.ts';
import { applyDiffChunked } from '../shared/files/text-diff.ts';
import { exactBuffer, type FrameUser, type RpcMethod, type SessionMode } from '../shared/frame-protocol/index.ts';
import { indexedDbFactory } from '../shared/key-value-db.ts';
import { brokerChannel, type BrokerChannel } from './broker-channel.ts';
import { directRest, trimSlash, type DirectRest, type TreeEntry } from './direct/direct-rest.ts';
import { directSocket, socketUrl, type DirectSocket } from './direct/direct-socket.ts';
import { Events, type Listener } from './events.ts';
import { waitForHostConfig } from './host-config.ts';
import { metaDocFiles, type KnownFiles } from './known-files.ts';
import { LocalWorkspace } from './local/local-workspace.ts';
import { inFrame, type PageEnv } from './page/page-env.ts';
import type { OpenFiles } from './open-files.ts';
import { RemoteFiles } from './remote-files.ts';
import { chooseKind, type ClientKind, type StartOptions } from './start-options.ts';

export const NO_WORKSPACE_TEXT = 'No workspaceId provided';
export const NOT_BROKERED_TEXT = 'not brokered';
export const OFFLINE_UNAVAILABLE_TEXT = 'Server unreachable and sidecar not available';

export type TransportMode = 'realtime' | 'offline';

export interface ClientDeps {
  env: PageEnv;
  /** The listeners of `on`; the runtime shares them with the page's theme. */
  events?: Events;
  indexedDB?: IDBFactory | null;
}

/** The file operations over absolute paths, as each mode carries them out. */
export interface ModeFiles {
  readFile(path: string): Promise<string>;
  writeFile(path: string, text: string): Promise<void>;
  deleteFile(path: string): Promise<void>;
  listFiles(): Promise<TreeEntry[]>;
  readBlob(path: string): Promise<Uint8Array>;
  writeBlob(path: string, bytes: Uint8Array): Promise<void>;
}

/**
 * A frame's file operations: texts through the shared documents, the rest
 * as calls to the shell. The shell drops what the frame may not touch
 * without a word; saying so here beats a read that never answers or a write
 * that silently vanishes.
 */
function brokeredFiles(client: AppSyncClient, known: KnownFiles): ModeFiles {
  const { remote } = client;
  /** The file's text once it first synced: before that it would read as "" and a diff would double it. */
  async function syncedText(path: string, write: boolean): Promise<Y.Text> {
    const verb = write ? 'write' : 'read';
    const scopes: AppScope[] = client.dataPrefix
      ? [{ kind: 'prefix', prefix: client.dataPrefix, mode: 'readwrite' }, ...client.grants]
      : client.grants;
    if (!scopeAllows(scopes, path, write)) {
      throw new Error(`qv.sync.${verb}File: "${path}" is outside this app's ${write ? 'writable' : 'readable'} scope`);
    }
    if (isBlobPath(path)) {
      throw new Error(`qv.sync.${verb}File: "${path}" is a binary file; use ${verb}Blob`);
    }
    await remote.whenFileSynced(path);
    return remote.subscribeFile(path);
  }
  return {
    readFile: async (path) => (await syncedText(path, false)).toString(),
    async writeFile(path, text) {
      const ytext = await syncedText(path, true);
      applyDiffChunked(ytext, ytext.toString(), text);
    },
    async deleteFile(path) {
      await client.call('deleteFile', path);
    },
    async listFiles() {
      await remote.whenMetaSynced();
      return known.paths().map((path) => ({ path, sizeBytes: known.entry(path)?.sizeBytes ?? 0 }));
    },
    readBlob: async (path) => new Uint8Array((await client.call('readBlob', path)) as ArrayBuffer),
    async writeBlob(path, bytes) {
      await client.call('writeBlob', path, exactBuffer(bytes));
    },
  };
}

export class AppSyncClient {
  readonly remote: RemoteFiles;
  dataPrefix: string | null = null;
  grants: AppScope[] = [];
  handshakeUser: FrameUser | null = null;
  sessionMode: SessionMode = 'live';
  isBrokered = false;
  connected = false;
  mode: TransportMode = 'offline';

  /** 'handshake' while waiting for the shell's configuration: brokered unless it says otherwise. */
  #kind: ClientKind;
  readonly #events: Events;
  #local?: LocalWorkspace;
  #broker?: BrokerChannel;
  #socket?: DirectSocket;
  readonly #rest: DirectRest;
  readonly #brokered: ModeFiles;
  #offline = false;
  #offlinePaths: string[] = [];
  #connecting?: Promise<void>;
  readonly #remoteFiles: KnownFiles;

  /** Where to connect; the shell's configuration fills in and replaces some of it. */
  readonly #options: StartOptions;
  readonly #deps: ClientDeps;

  constructor(options: StartOptions, deps: ClientDeps) {
    this.#options = options;
    this.#deps = deps;
    this.#events = deps.events ?? new Events();
    this.#kind = chooseKind(options, deps.env.window.location.hostname, inFrame(deps.env));
    this.#rest = directRest(options, () => this.#offline);
    this.remote = new RemoteFiles({
      send: (frame) => {
        if (!this.isBrokered) this.#socket?.send(frame);
        else if (this.connected) this.#broker?.send(frame);
      },
      isOffline: () => this.#offline,
      loadOffline: (path) => this.#rest.readFile(path),
      saveOffline: (path, text) => void this.#rest.writeFile(path, text).catch(() => {}),
      fileChangedExternally: (path) => this.#events.emit('file-changed-externally', path),
    });
    this.#remoteFiles = metaDocFiles(this.remote.workspaceDoc, () => this.#offlinePaths);
    this.#brokered = brokeredFiles(this, this.#remoteFiles);
  }

  get isLocal(): boolean {
    return this.#kind === 'local';
  }

  get currentWorkspaceId(): string | null {
    return this.#options.workspaceId ?? (this.isLocal ? 'local' : null);
  }

  /** A desktop client (a socket URL or a token) falls back to offline work. */
  get isDesktop(): boolean {
    return Boolean(this.#options.wsUrl || this.#options.token);
  }

  get dev(): { mirrorToFolder: () => Promise<void>; reset: () => Promise<void> } | null {
    if (!this.isLocal) return null;
    return {
      mirrorToFolder: () => this.#localWorkspace().pickMirrorFolder(),
      reset: () => this.#localWorkspace().reset(),
    };
  }

  on(name: string, listener: Listener): () => void {
    return this.#events.on(name, listener);
  }

  /** The files the client knows of, whichever mode keeps them. */
  get knownFiles(): KnownFiles {
    return this.isLocal ? this.#localWorkspace() : this.#remoteFiles;
  }

  // --- connecting

  connect(): Promise<void> {
    return (this.#connecting = this.#connectNow());
  }

  async #connectNow(): Promise<void> {
    if (this.#kind === 'handshake') {
      // Listen before asking: the shell's first frames follow its answer at once.
      this.#broker ??= brokerChannel(this.#deps.env, (bytes) => this.remote.handleFrame(bytes));
      await waitForHostConfig(this.#deps.env, this.#options, this);
      this.#kind = 'direct';
    }
    if (this.isLocal) await this.#localWorkspace().init();
    else if (!this.#options.workspaceId) throw new Error(NO_WORKSPACE_TEXT);
    // Only the shell's configuration makes a client brokered, and its channel is open by then.
    else if (!this.isBrokered) return this.#connectDirect();
    this.#cameUp();
  }

  disconnect(): void {
    if (this.isBrokered) return; // A brokered client lives as long as its page.
    this.connected = false;
    this.#socket?.close();
    this.#socket = undefined;
    this.#local?.dispose();
    this.#local = undefined;
    this.remote.closeAll();
    this.#offlinePaths = [];
    // A closing socket tells of itself; a local workspace has no socket.
    if (this.isLocal) this.#events.emit('disconnected');
  }

  #cameUp(): void {
    this.connected = true;
    if (this.mode !== 'realtime') {
      this.mode = 'realtime';
      this.#events.emit('mode-changed', this.mode);
    }
    this.#events.emit('connected');
    this.remote.announce();
  }

  // --- local mode

  #localWorkspace(): LocalWorkspace {
    if (this.#local) return this.#local;
    const factory = this.#deps.indexedDB ?? indexedDbFactory();
    if (!factory) throw new Error('IndexedDB is not available');
    const { workspaceId = 'local', devSeed, mode, devPanel } = this.#options;
    return (this.#local = new LocalWorkspace({
      workspaceId,
      seed: devSeed,
      // Chosen by the host name, local mode always shows its panel.
      panel: mode !== 'local' || devPanel === true,
      indexedDB: factory,
      window: this.#deps.env.window,
    }));
  }

  // --- direct mode

  async #connectDirect(): Promise<void> {
    this.#socket ??= directSocket(
      socketUrl(this.#options),
      {
        opened: () => {
          this.#offline = false;
          this.#offlinePaths = [];
          this.#cameUp();
        },
        message: (bytes) => this.remote.handleFrame(bytes),
        closed: (wasOpen) => {
          this.connected = false;
          if (wasOpen) this.#events.emit('disconnected');
        },
        reconnectFailed: () => {
          if (this.isDesktop && !this.#offline) this.#enterOffline().catch(() => {});
        },
      },
    );
    try {
      await this.#socket.open();
    } catch (error) {
      if (!this.isDesktop) {
        this.#socket.close();
        this.#socket = undefined;
        throw error;
      }
      await this.#enterOffline();
    }
  }

  async #enterOffline(): Promise<void> {
    this.#offline = true;
    this.mode = 'offline';
    this.#events.emit('mode-changed', 'offline');
    this.remote.markAllSynced();
    if (!(await this.#rest.companionHealthy())) {
      throw new Error(OFFLINE_UNAVAILABLE_TEXT);
    }
    this.#offlinePaths = (await this.#rest.listFiles()).map((entry) => entry.path);
  }

  // --- documents (absolute paths)

  /** Whichever mode keeps the open documents. */
  #openFiles(): OpenFiles {
    return this.isLocal ? this.#localWorkspace() : this.remote;
  }

  subscribeFileDoc(path: string): Y.Doc {
    return this.#openFiles().subscribeFileDoc(path);
  }

  subscribeFile(path: string): Y.Text {
    return this.#openFiles().subscribeFile(path);
  }

  subscribeFileAwareness(path: string): Awareness {
    return this.#openFiles().subscribeFileAwareness(path);
  }

  unsubscribeFile(path: string): void {
    this.#openFiles().unsubscribeFile(path);
  }

  whenFileSynced(path: string): Promise<void> {
    return this.#openFiles().whenFileSynced(path);
  }

  // --- file operations (absolute paths)

  /**
   * The current mode's file operations. Calls made while the shell's
   * configuration is on its way wait for it; texts go the frame's way until
   * the shell says otherwise.
   */
  async #files(textsFramedWhileHandshaking = false): Promise<ModeFiles> {
    if (this.#kind === 'handshake') await this.#connecting?.catch(() => {});
    if (this.isLocal) return this.#localWorkspace();
    return this.isBrokered || (textsFramedWhileHandshaking && this.#kind === 'handshake') ? this.#brokered : this.#rest;
  }

  async readFile(path: string): Promise<string> {
    return (await this.#files(true)).readFile(path);
  }

  async writeFile(path: string, text: string): Promise<void> {
    return (await this.#files(true)).writeFile(path, text);
  }

  async deleteFile(path: string): Promise<void> {
    return (await this.#files()).deleteFile(path);
  }

  async listFiles(): Promise<TreeEntry[]> {
    return (await this.#files()).listFiles();
  }

  async readBlob(path: string): Promise<Uint8Array> {
    return (await this.#files()).readBlob(path);
  }

  async writeBlob(path: string, bytes: Uint8Array): Promise<void> {
    return (await this.#files()).writeBlob(path, bytes);
  }

  call(method: RpcMethod, path: string, data?: ArrayBuffer): Promise<unknown> {
    // A brokered client opened its channel before the shell's configuration made it one.
    return this.isBrokered ? this.#broker!.call(method, path, data) : Promise.reject(new Error(NOT_BROKERED_TEXT));
  }

  // --- who and where

  async getUser(): Promise<unknown> {
    // The shell's user when it named one. A brokered frame never asks the
    // service: its policy keeps it off, so asking would only log a refusal.
    if (this.handshakeUser || this.isBrokered || this.#kind === 'handshake') return this.handshakeUser;
    // Fresh each time, so an app that changes its copy changes only that.
    if (this.isLocal) return { id: 'local-dev', name: 'Local Dev', email: 'local-dev@localhost' };
    return this.#rest.sessionUser();
  }

  async fetchWorkspaces(): Promise<unknown> {
    if (this.isLocal) return [{ id: 'local', name: 'Local Workspace' }];
    return this.#rest.workspaces();
  }

  loginUrl(target?: string): string | null {
    if (this.isLocal || this.isDesktop) return null;
    const redirect = target ?? this.#deps.env.window.location.href;
    return `${trimSlash(this.#options.serverUrl)}/login?redirect=${encodeURIComponent(redirect)}`;
  }
}
