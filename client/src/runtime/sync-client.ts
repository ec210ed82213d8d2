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
import { BrokerChannel } from './broker-channel.ts';
import { DirectRest, type TreeEntry } from './direct/direct-rest.ts';
import { DirectSocket, socketUrl } from './direct/direct-socket.ts';
import { Events, type Listener } from './events.ts';
import { waitForHostConfig, type HandshakeTiming, type HostConfig } from './host-config.ts';
import { metaDocFiles, type KnownFiles } from './known-files.ts';
import { LocalWorkspace } from './local/local-workspace.ts';
import { inFrame, type PageEnv } from './page/page-env.ts';
import type { OpenFiles } from './open-files.ts';
import { RemoteFiles } from './remote-files.ts';
import { chooseKind, type ClientKind, type StartOptions } from './start-options.ts';

export const NO_WORKSPACE_TEXT = 'No workspaceId provided';
export const NOT_BROKERED_TEXT = 'not brokered';
export const OFFLINE_UNAVAILABLE_TEXT = 'Server unreachable and sidecar not available';
export const LOCAL_USER = Object.freeze({ id: 'local-dev', name: 'Local Dev', email: 'local-dev@localhost' });
export const LOCAL_WORKSPACES = Object.freeze([Object.freeze({ id: 'local', name: 'Local Workspace' })]);

export type TransportMode = 'realtime' | 'offline';

export interface ClientTiming extends HandshakeTiming {
  healthTimeoutMs: number;
  reconnectFirstMs: number;
  reconnectMaxMs: number;
  localSaveMs: number;
  mirrorPollMs: number;
}

export interface ClientDeps {
  env: PageEnv;
  indexedDB?: IDBFactory | null;
  fetch?: typeof fetch;
  WebSocket?: typeof WebSocket;
  timing?: Partial<ClientTiming>;
}

const sandboxOnly = (name: string) => new Error(`${name} is only available to sandboxed apps`);

export class AppSyncClient {
  readonly remote: RemoteFiles;
  dataPrefix: string | null = null;
  grants: AppScope[] = [];
  handshakeUser: FrameUser | null = null;
  sessionMode: SessionMode = 'live';
  isBrokered = false;
  connected = false;
  mode: TransportMode = 'offline';

  #kind: ClientKind;
  #workspaceId: string | null;
  #token: string | undefined;
  readonly #events = new Events();
  #local: LocalWorkspace | null = null;
  #broker: BrokerChannel | null = null;
  #socket: DirectSocket | null = null;
  #rest: DirectRest | null = null;
  #offline = false;
  #offlinePaths: string[] = [];
  readonly #remoteFiles: KnownFiles;

  readonly #options: StartOptions;
  readonly #deps: ClientDeps;

  constructor(options: StartOptions, deps: ClientDeps) {
    this.#options = options;
    this.#deps = deps;
    const { window: win } = deps.env;
    this.#kind = chooseKind(options, win.location.hostname, inFrame(deps.env));
    this.#workspaceId = options.workspaceId ?? null;
    this.#token = options.token;
    this.remote = new RemoteFiles({
      send: (frame) => this.#sendFrame(frame),
      isOffline: () => this.#offline,
      loadOffline: (path) => this.#directRest().readFile(path),
      saveOffline: (path, text) => void this.#directRest().writeFile(path, text).catch(() => {}),
      fileChangedExternally: (path) => this.#events.emit('file-changed-externally', path),
    });
    this.#remoteFiles = metaDocFiles(this.remote.workspaceDoc, () => this.#offlinePaths);
  }

  get isLocal(): boolean {
    return this.#kind === 'local';
  }

  get currentWorkspaceId(): string | null {
    return this.isLocal ? this.#localWorkspace().workspaceId : this.#workspaceId;
  }

  /** A desktop client (a socket URL or a token) falls back to offline work. */
  get isDesktop(): boolean {
    return Boolean(this.#options.wsUrl || this.#token);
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

  #connecting: Promise<void> | null = null;

  connect(): Promise<void> {
    this.#connecting = this.#connectNow();
    return this.#connecting;
  }

  /** Calls made while the shell's configuration is still on its way wait for it. */
  async #configured(): Promise<void> {
    if (this.#isHandshaking && this.#connecting) await this.#connecting.catch(() => {});
  }

  async #connectNow(): Promise<void> {
    if (this.isLocal) return this.#connectLocal();
    if (this.#kind === 'handshake') {
      // Listen before asking: the shell's first frames follow its answer at once.
      this.#openBroker();
      this.#applyHostConfig(await waitForHostConfig(this.#deps.env, (token) => (this.#token = token), this.#deps.timing));
    }
    if (!this.#workspaceId) throw new Error(NO_WORKSPACE_TEXT);
    if (this.isBrokered) return this.#connectBroker();
    return this.#connectDirect();
  }

  disconnect(): void {
    if (this.isLocal) {
      this.#local?.dispose();
      this.#local = null;
      this.connected = false;
      this.#events.emit('disconnected');
      return;
    }
    if (this.isBrokered) return; // A brokered client lives as long as its page.
    this.#socket?.close();
    this.#socket = null;
    this.connected = false;
    this.remote.closeAll();
    this.#offlinePaths = [];
  }

  #applyHostConfig(config: HostConfig): void {
    this.#kind = 'direct';
    this.#workspaceId = config.workspaceId;
    this.dataPrefix = config.dataPrefix;
    this.grants = config.grants;
    this.handshakeUser = config.user;
    this.sessionMode = config.sessionMode;
    this.isBrokered = config.brokered;
    if (config.token !== undefined) this.#token = config.token;
    for (const key of ['serverUrl', 'wsUrl', 'sidecarUrl'] as const) {
      if (config[key] !== undefined) this.#options[key] = config[key]!;
    }
  }

  #setMode(mode: TransportMode): void {
    if (this.mode === mode) return;
    this.mode = mode;
    this.#events.emit('mode-changed', mode);
  }

  #cameUp(): void {
    this.connected = true;
    this.#setMode('realtime');
    this.#events.emit('connected');
    this.remote.announce();
  }

  #openBroker(): void {
    this.#broker ??= new BrokerChannel(this.#deps.env, (bytes) => this.remote.handleFrame(bytes));
    this.#broker.open();
  }

  #connectBroker(): void {
    this.#openBroker();
    this.#cameUp();
  }

  #sendFrame(frame: Uint8Array): void {
    if (this.isBrokered) {
      if (this.connected) this.#broker?.send(frame);
    } else {
      this.#socket?.send(frame);
    }
  }

  // --- local mode

  #localWorkspace(): LocalWorkspace {
    const wanted = this.#workspaceId ?? 'local';
    if (this.#local && this.#local.workspaceId !== wanted) {
      this.#local.dispose();
      this.#local = null;
    }
    const factory = this.#deps.indexedDB ?? indexedDbFactory();
    if (!factory) throw new Error('IndexedDB is not available');
    this.#local ??= new LocalWorkspace({
      workspaceId: wanted,
      seed: this.#options.devSeed,
      // Chosen by the host name, local mode always shows its panel.
      panel: this.#options.mode === 'local' ? this.#options.devPanel === true : true,
      indexedDB: factory,
      window: this.#deps.env.window,
      saveMs: this.#deps.timing?.localSaveMs,
      mirrorPollMs: this.#deps.timing?.mirrorPollMs,
    });
    return this.#local;
  }

  async #connectLocal(): Promise<void> {
    await this.#localWorkspace().init();
    this.connected = true;
    this.#setMode('realtime');
    this.#events.emit('connected');
  }

  // --- direct mode

  #directRest(): DirectRest {
    this.#rest ??= new DirectRest(
      {
        serverUrl: this.#options.serverUrl,
        sidecarUrl: this.#options.sidecarUrl,
        wsUrl: this.#options.wsUrl,
        token: () => this.#token,
        workspaceId: this.#workspaceId ?? '',
        fetch: this.#deps.fetch ?? globalThis.fetch.bind(globalThis),
      },
      () => this.#offline,
    );
    return this.#rest;
  }

  async #connectDirect(): Promise<void> {
    const timing = this.#deps.timing ?? {};
    this.#socket ??= new DirectSocket(
      socketUrl({ wsUrl: this.#options.wsUrl, serverUrl: this.#options.serverUrl, workspaceId: this.#workspaceId!, token: this.#token }),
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
      this.#deps.WebSocket ?? globalThis.WebSocket,
      timing.reconnectFirstMs,
      timing.reconnectMaxMs,
    );
    try {
      await this.#socket.open();
    } catch (error) {
      if (!this.isDesktop) {
        this.#socket.close();
        this.#socket = null;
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
    if (!(await this.#directRest().companionHealthy(this.#deps.timing?.healthTimeoutMs))) {
      throw new Error(OFFLINE_UNAVAILABLE_TEXT);
    }
    this.#offlinePaths = (await this.#directRest().listFiles()).map((entry) => entry.path);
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
   * The shell drops what the frame may not touch without a word; saying so
   * here beats a read that never answers or a write that silently vanishes.
   */
  #checkFrameScope(operation: string, path: string, write: boolean): void {
    const scopes: AppScope[] = this.dataPrefix
      ? [{ kind: 'prefix', prefix: this.dataPrefix, mode: 'readwrite' }, ...this.grants]
      : this.grants;
    if (!scopeAllows(scopes, path, write)) {
      throw new Error(`qv.sync.${operation}: "${path}" is outside this app's ${write ? 'writable' : 'readable'} scope`);
    }
    if (isBlobPath(path)) {
      throw new Error(`qv.sync.${operation}: "${path}" is a binary file; use ${write ? 'writeBlob' : 'readBlob'}`);
    }
  }

  async readFile(path: string): Promise<string> {
    await this.#configured();
    if (this.isLocal) return this.#localWorkspace().readFile(path);
    if (!this.isBrokered && !this.#isHandshaking) return this.#directRest().readFile(path);
    this.#checkFrameScope('readFile', path, false);
    // Answering before the first sync would read a file as "" that has content.
    await this.remote.whenFileSynced(path);
    return this.remote.subscribeFile(path).toString();
  }

  async writeFile(path: string, text: string): Promise<void> {
    await this.#configured();
    if (this.isLocal) return this.#localWorkspace().writeFile(path, text);
    if (!this.isBrokered && !this.#isHandshaking) return this.#directRest().writeFile(path, text);
    this.#checkFrameScope('writeFile', path, true);
    // Diffing against a document that has not synced would insert the new
    // text beside the content still on its way.
    await this.remote.whenFileSynced(path);
    const ytext = this.remote.subscribeFile(path);
    applyDiffChunked(ytext, ytext.toString(), text);
  }

  async deleteFile(path: string): Promise<void> {
    await this.#configured();
    if (this.isLocal) return this.#localWorkspace().deleteFile(path);
    if (this.isBrokered) {
      await this.call('deleteFile', path);
      return;
    }
    return this.#directRest().deleteFile(path);
  }

  async listFiles(): Promise<TreeEntry[]> {
    await this.#configured();
    if (this.isLocal) return this.#localWorkspace().listFiles();
    if (!this.isBrokered) return this.#directRest().listFiles();
    await this.remote.whenMetaSynced();
    return this.#remoteFiles.paths().map((path) => ({ path, sizeBytes: this.#remoteFiles.entry(path)?.sizeBytes ?? 0 }));
  }

  async readBlob(path: string): Promise<Uint8Array> {
    await this.#configured();
    if (this.isLocal) return this.#localWorkspace().readBlob(path);
    if (!this.isBrokered) throw sandboxOnly('readBlob');
    return new Uint8Array((await this.call('readBlob', path)) as ArrayBuffer);
  }

  async writeBlob(path: string, bytes: Uint8Array): Promise<void> {
    await this.#configured();
    if (this.isLocal) return this.#localWorkspace().writeBlob(path, bytes);
    if (!this.isBrokered) throw sandboxOnly('writeBlob');
    await this.call('writeBlob', path, exactBuffer(bytes));
  }

  call(method: RpcMethod, path: string, data?: ArrayBuffer): Promise<unknown> {
    if (!this.isBrokered || !this.#broker) return Promise.reject(new Error(NOT_BROKERED_TEXT));
    return this.#broker.call(method, path, data);
  }

  /** Still waiting for the shell's configuration: brokered unless it says otherwise. */
  get #isHandshaking(): boolean {
    return this.#kind === 'handshake';
  }

  // --- who and where

  async getUser(): Promise<unknown> {
    if (this.handshakeUser) return this.handshakeUser;
    if (this.isLocal) return LOCAL_USER;
    // A frame's policy keeps it off the service; asking would only log a refusal.
    if (this.isBrokered || this.#isHandshaking) return null;
    return this.#directRest().sessionUser();
  }

  async fetchWorkspaces(): Promise<unknown> {
    if (this.isLocal) return LOCAL_WORKSPACES;
    return this.#directRest().workspaces();
  }

  loginUrl(target?: string): string | null {
    if (this.isLocal || this.isDesktop) return null;
    const redirect = target ?? this.#deps.env.window.location.href;
    return `${this.#options.serverUrl.replace(/\/+$/, '')}/login?redirect=${encodeURIComponent(redirect)}`;
  }
}
