// A workspace's sync client without React: the part of the hub that lives as
// long as the hub (HubCore) plus the current connection run, restarted when
// the inputs that define a connection change. `useSync` wraps it.
import * as Y from 'yjs';
import type * as awarenessProtocol from 'y-protocols/awareness';
import { fileMetaMap, readFileId } from '../../../shared/files/workspace-meta.ts';
import type { SyncClock } from './clock.ts';
import { HubCore } from './hub-core.ts';
import type { DocStore } from './persistence.ts';
import { peersOf, presenceUser, type Peer, type SyncUser } from './presence.ts';
import type { SocketFactory } from './socket.ts';
import { SyncRun, type SyncEncryption, type SyncTiming } from './sync-run.ts';

export interface HubInputs {
  workspaceId: string | null;
  user?: SyncUser | null;
  wsUrl?: string;
  encryption?: SyncEncryption | null;
  dbPrefix?: string;
}

export interface HubEnvironment {
  socketFactory: SocketFactory | null;
  store: DocStore | null;
  clock?: SyncClock;
  timing?: Partial<SyncTiming>;
  logError?: (text: string) => void;
  /** Where the page was loaded from, for a relay URL nobody gave. */
  pageLocation?: { protocol: string; host: string };
  /** A relay socket closed before it opened (refused, or out of reach). */
  onRefused?: () => void;
}

export interface FileUsage {
  path: string;
  fileId: string;
}

export interface WorkspaceHub {
  doc: Y.Doc;
  connected: boolean;
  workspaceLoaded: boolean;
  syncDisabled: boolean;
  decryptFailed: boolean;
  submitRejected: boolean;
  submitRejectedFile: string | null;
  submitRejectedReason: number | null;
  clearSubmitRejected: () => void;
  rollbackDetected: boolean;
  clearRollbackDetected: () => void;
  awareness: awarenessProtocol.Awareness;
  activeFileMarker: (path: string) => string;
  resolveActiveFile: (marker: string) => string | null;
  peers: Peer[];
  getFileText: (path: string) => Y.Text | undefined;
  getFilePaths: () => string[];
  fileUsageIndex: () => FileUsage[];
  subscribeFile: (path: string) => Y.Text;
  whenFileLoaded: (path: string) => Promise<void>;
  /**
   * Loaded and caught up with the relay (or the relay is out of reach); after
   * waitMs (a default) at the latest, never given Infinity. A connection run
   * replaced meanwhile is waited for in the next one.
   */
  whenFileCaughtUp: (path: string, waitMs?: number) => Promise<void>;
  /** The same for the file list (the meta document). */
  whenFileListCaughtUp: (waitMs?: number) => Promise<void>;
  /** The file's stream caught up at least once since the connection run began. */
  isFileCaughtUp: (path: string) => boolean;
  whenWorkspaceLoaded: () => Promise<void>;
  /** Makes a write's edits to an open file and sends them together at once. */
  editFile: (path: string, edit: () => void) => void;
  /** Sends every batch and resolves once the relay stored every local edit (or the run ended). */
  whenDrained: () => Promise<void>;
  subscribeFileAwareness: (path: string) => awarenessProtocol.Awareness;
  unsubscribeFile: (path: string) => void;
  purgeFileLocal: (path: string) => Promise<void>;
  onFileExternal: (listener: (path: string) => void) => () => void;
  /** Keeps the file's relay stream while its document is closed; a frame for it opens the document again. */
  followFile: (path: string) => () => void;
  /** Every file document opened, by anyone, in any run. */
  onFileOpen: (listener: (path: string) => void) => () => void;
  /** Each new connection run: the previous one's documents and follows are gone. */
  onRunStart: (listener: () => void) => () => void;
}

/** The relay URL after the page's own origin, for callers that give none. */
export function pageRelayUrl(location: { protocol: string; host: string }, workspaceId: string): string {
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  return `${scheme}://${location.host}/sync/${workspaceId}`;
}

/** The inputs whose change starts a new connection run. */
export function restartKey(inputs: HubInputs): string {
  const key = inputs.encryption?.key;
  const keyId = key ? Array.from(key.subarray(0, 8), (b) => b.toString(16).padStart(2, '0')).join('') : '';
  return JSON.stringify([inputs.workspaceId ?? null, inputs.wsUrl ?? null, inputs.dbPrefix ?? 'qv', keyId, !!inputs.encryption?.author]);
}

export class SyncEngine {
  readonly core = new HubCore();
  private env: HubEnvironment;
  private run: SyncRun | null = null;
  private runKey: string | null = null;
  private unlistenRun: (() => void) | null = null;
  private listeners = new Set<() => void>();
  private snapshot: WorkspaceHub | null = null;
  private peers: Peer[] = [];
  private onAwarenessChange = () => {
    this.peers = peersOf(this.core.awareness);
    this.changed();
  };

  constructor(env: HubEnvironment) {
    this.env = env;
    this.core.awareness.on('change', this.onAwarenessChange);
  }

  /** Applies new inputs: a new run when the connection's identity changed, else only the signers. */
  update(inputs: HubInputs): void {
    if (inputs.user) this.core.awareness.setLocalStateField('user', presenceUser(inputs.user));
    const key = restartKey(inputs);
    if (this.run && key === this.runKey) {
      this.run.updateEncryption(inputs.encryption ?? null);
      return;
    }
    this.stopRun();
    this.runKey = key;
    const workspaceId = inputs.workspaceId;
    const run = new SyncRun(this.core, {
      workspaceId: workspaceId ?? '',
      wsUrl: workspaceId
        ? inputs.wsUrl ?? pageRelayUrl(this.env.pageLocation ?? { protocol: 'http:', host: 'localhost' }, workspaceId)
        : '',
      encryption: workspaceId ? inputs.encryption ?? null : null,
      dbPrefix: inputs.dbPrefix,
      socketFactory: workspaceId ? this.env.socketFactory : null,
      store: workspaceId ? this.env.store : null,
      clock: this.env.clock,
      timing: this.env.timing,
      logError: this.env.logError,
      onRefused: this.env.onRefused,
    });
    this.run = run;
    this.unlistenRun = run.onChange(() => this.changed());
    run.start();
    this.changed();
  }

  /** Resolves once a run drained; a run restarted meanwhile is waited for anew, an ended hub at once. */
  async whenDrained(): Promise<void> {
    for (let run = this.run; run; run = this.run) {
      await run.whenDrained();
      if (this.run === run) return;
    }
  }

  forceReconnect(): void {
    this.run?.forceReconnect();
  }

  /** The current run, for diagnostics and tests. */
  get current(): SyncRun | null {
    return this.run;
  }

  /** Ends the current run (teardown); the next update starts a new one. */
  stop(): void {
    this.stopRun();
    this.changed();
  }

  private stopRun(): void {
    this.unlistenRun?.();
    this.unlistenRun = null;
    this.run?.teardown();
    this.run = null;
    this.runKey = null;
  }

  /** Ends the hub: the run is torn down and the meta document destroyed. */
  dispose(): void {
    this.stopRun();
    this.core.awareness.off('change', this.onAwarenessChange);
    this.core.destroy();
    this.listeners.clear();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** Waits in the current run, and again in the next one when the run is replaced meanwhile. */
  private async inEachRun(wait: (run: SyncRun) => Promise<void>): Promise<void> {
    for (let run = this.run; run; ) {
      await wait(run);
      if (this.run === run) return;
      run = this.run;
    }
  }

  private changed(): void {
    this.snapshot = null;
    for (const listener of [...this.listeners]) listener();
  }

  /** A stable object until something a screen can see changes. */
  hub(): WorkspaceHub {
    if (this.snapshot) return this.snapshot;
    const flags = this.run?.flags;
    const run = () => {
      if (!this.run) throw new Error('[sync] the hub has been closed');
      return this.run;
    };
    const doc = this.core.doc;
    this.snapshot = {
      doc,
      connected: flags?.connected ?? false,
      workspaceLoaded: flags?.workspaceLoaded ?? false,
      syncDisabled: this.core.syncDisabled,
      decryptFailed: flags?.decryptFailed ?? false,
      submitRejected: flags?.submitRejected ?? false,
      submitRejectedFile: flags?.submitRejectedFile ?? null,
      submitRejectedReason: flags?.submitRejectedReason ?? null,
      clearSubmitRejected: () => this.run?.clearSubmitRejected(),
      rollbackDetected: flags?.rollbackDetected ?? false,
      clearRollbackDetected: () => this.run?.clearRollbackDetected(),
      awareness: this.core.awareness,
      activeFileMarker: (path) => run().activeFileMarker(path),
      resolveActiveFile: (marker) => run().resolveActiveFile(marker),
      peers: this.peers,
      getFileText: (path) => this.run?.getFileText(path),
      getFilePaths: () => [...fileMetaMap(doc).keys()],
      fileUsageIndex: () => [...fileMetaMap(doc).keys()].map((path) => ({ path, fileId: readFileId(doc, path) ?? path })),
      subscribeFile: (path) => run().subscribeFile(path),
      whenFileLoaded: (path) => this.run?.whenFileLoaded(path) ?? Promise.resolve(),
      whenFileCaughtUp: (path, waitMs) => this.inEachRun((r) => r.whenFileCaughtUp(path, waitMs)),
      whenFileListCaughtUp: (waitMs) => this.inEachRun((r) => r.whenFileListCaughtUp(waitMs)),
      isFileCaughtUp: (path) => this.run?.isFileCaughtUp(path) ?? false,
      whenWorkspaceLoaded: () => this.run?.whenWorkspaceLoaded() ?? Promise.resolve(),
      editFile: (path, edit) => (this.run ? this.run.editFile(path, edit) : edit()),
      whenDrained: () => this.whenDrained(),
      subscribeFileAwareness: (path) => run().subscribeFileAwareness(path),
      unsubscribeFile: (path) => this.run?.unsubscribeFile(path),
      purgeFileLocal: (path) => this.run?.purgeFileLocal(path) ?? Promise.resolve(),
      onFileExternal: (listener) => this.core.onFileExternal(listener),
      followFile: (path) => this.run?.followFile(path) ?? (() => {}),
      onFileOpen: (listener) => this.core.onFileOpen(listener),
      onRunStart: (listener) => this.core.onRunStart(listener),
    };
    return this.snapshot;
  }
}
