// The agent tools' sync client: one relay socket for one short run, no local
// state, every edit sent at once and every write waiting for the relay.
import * as Y from 'yjs';
import { applyE2eeDeliver, type FrameOptions } from '../shared/crypto/frames.ts';
import type { Identity } from '../shared/crypto/identity.ts';
import { ChunkAssembler } from '../shared/protocol/chunked-transfer.ts';
import { MAX_E2EE_STORED_BYTES } from '../shared/protocol/relay-limits.ts';
import {
  E2EE_NACK_TRANSFER_LOST, HEARTBEAT_PING, HEARTBEAT_PONG, MSG_E2EE_ACK, MSG_E2EE_CHUNK, MSG_E2EE_DELIVER,
  MSG_E2EE_NACK, MSG_E2EE_SNAPSHOT_REQ, MSG_E2EE_SYNCED, SYNC_DISABLED_CLOSE_CODE, encodeE2eeDeliver, encodeE2eeSub,
  metaWireId, readE2eeAck, readE2eeChunk, readE2eeDeliver, readE2eeNack, readE2eeSnapshotReq, readE2eeSynced,
  readMessageType, relaySocketUrl,
} from '../shared/protocol/relay-messages.ts';
import { e2eeSnapshotMessages, e2eeUpdateMessages } from '../shared/protocol/sealed-submit.ts';
import { fileEntriesFromMeta, fileMetaMap, readFileId, type ListedEntry } from '../shared/files/workspace-meta.ts';
import { systemClock, type SyncClock, type TimerHandle } from '../web/sync/engine/clock.ts';
import { CatchUpLine } from './catch-up-line.ts';
import { SerialQueue } from '../web/sync/engine/serial-queue.ts';
import { SOCKET_OPEN, globalSocketFactory, messageData, type SocketFactory, type SyncSocket } from '../web/sync/engine/socket.ts';
import { HeadlessWorkspaceFiles, type HubHttp, type WorkspaceFiles } from './headless-files.ts';

export const DEFAULT_HUB_TIMEOUT_MS = 20_000;
export const NO_WEBSOCKET = 'No WebSocket implementation available (Node 22+ required)';
export const CONNECT_TIMED_OUT = 'timed out connecting to sync';
export const FILE_LIST_TIMED_OUT = 'timed out catching up the file list';
export const FILE_TIMED_OUT = 'timed out catching up a file';
export const SOCKET_NOT_OPEN = 'sync socket is not open';

export interface HeadlessHubOptions {
  http: HubHttp;
  workspaceId: string;
  socketToken: string;
  key: Uint8Array;
  author: Identity;
  trustedSignKeys: Set<string>;
  refreshTrustedKeys?: () => Promise<Set<string>>;
  timeoutMs?: number;
  connect?: SocketFactory;
  log?: (line: string) => void;
  clock?: SyncClock;
}

export type SubmitMode = 'update' | 'snapshot';

interface Submission {
  wireId: string;
  messages: Uint8Array[];
  retried: boolean;
  resolve: () => void;
  reject: (error: Error) => void;
}

interface CatchUp {
  resolve: (seq: number) => void;
  reject: (error: Error) => void;
}

export function socketClosedText(code: number, reason: string): string {
  if (code === SYNC_DISABLED_CLOSE_CODE) return 'sync was disabled for this workspace';
  return reason ? `sync socket closed (${code}: ${reason})` : `sync socket closed (${code})`;
}

export class HeadlessHub {
  readonly workspaceId: string;
  readonly meta = new Y.Doc();
  readonly metaWireId: string;
  readonly files: HeadlessWorkspaceFiles;
  readonly key: Uint8Array;
  readonly http: HubHttp;
  private opts: HeadlessHubOptions;
  private clock: SyncClock;
  private timeoutMs: number;
  private wireDocs = new Map<string, Y.Doc>();
  private lastSeq = new Map<string, number>();
  private synced = new Map<string, Promise<number>>();
  private catchUps = new Map<string, CatchUp>();
  private gate = new Set<string>();
  private pending = new Map<string, Submission[]>();
  private inflight = new Set<Promise<void>>();
  private queues = new Map<string, SerialQueue>();
  private assembler = new ChunkAssembler(MAX_E2EE_STORED_BYTES);
  private frameOptions: FrameOptions;
  private failures: string[] = [];
  private socket: SyncSocket | null = null;
  private xferId = 0;
  private closed = false;
  private closing: Promise<void> | null = null;
  private catchUpLine: CatchUpLine;

  private constructor(options: HeadlessHubOptions) {
    this.opts = options;
    this.workspaceId = options.workspaceId;
    this.metaWireId = metaWireId(options.workspaceId);
    this.key = options.key;
    this.http = options.http;
    this.clock = options.clock ?? systemClock;
    this.timeoutMs = options.timeoutMs ?? DEFAULT_HUB_TIMEOUT_MS;
    this.catchUpLine = new CatchUpLine(this.clock, this.timeoutMs, (wireId) => {
      const catchUp = this.catchUps.get(wireId);
      this.catchUps.delete(wireId);
      catchUp?.reject(new Error(wireId === this.metaWireId ? FILE_LIST_TIMED_OUT : FILE_TIMED_OUT));
    });
    // An absent roster trusts nobody rather than everybody.
    this.frameOptions = {
      key: options.key, author: options.author,
      trustedSignKeys: options.trustedSignKeys ?? new Set<string>(), refreshTrustedKeys: options.refreshTrustedKeys,
    };
    this.files = new HeadlessWorkspaceFiles(this);
  }

  static async open(options: HeadlessHubOptions): Promise<HeadlessHub> {
    const hub = new HeadlessHub(options);
    await hub.connect();
    hub.wireDocs.set(hub.metaWireId, hub.meta);
    hub.attach(hub.metaWireId, hub.meta);
    try {
      await hub.subscribe(hub.metaWireId);
    } catch (error) {
      hub.closed = true;
      hub.closeSocket();
      throw error;
    }
    return hub;
  }

  get frameFailures(): string[] {
    return [...this.failures];
  }

  recordFailure(text: string): void {
    this.failures.push(text);
  }

  listPaths(): string[] {
    return [...fileMetaMap(this.meta).keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  }

  listFiles(): ListedEntry[] {
    return fileEntriesFromMeta(this.meta);
  }

  private socketOpen(): boolean {
    return !!this.socket && this.socket.readyState === SOCKET_OPEN;
  }

  // ---- connection ------------------------------------------------------------

  private connect(): Promise<void> {
    const factory = this.opts.connect ?? globalSocketFactory();
    if (!factory) return Promise.reject(new Error(NO_WEBSOCKET));
    const api = this.http.api;
    return new Promise<void>((resolve, reject) => {
      let settled = false;
      // Declared first: a socket constructor that throws settles before any timer exists.
      let timer: TimerHandle | null = null;
      const settle = (error: Error | null) => {
        if (settled) return;
        settled = true;
        if (timer !== null) this.clock.clearTimeout(timer);
        if (error) reject(error);
        else resolve();
      };
      let socket: SyncSocket;
      try {
        socket = factory(relaySocketUrl(api, this.workspaceId, this.opts.socketToken));
      } catch {
        settle(new Error(`could not connect to ${api}`));
        return;
      }
      timer = this.clock.setTimeout(() => {
        settle(new Error(CONNECT_TIMED_OUT));
        try {
          socket.close();
        } catch {
          // already gone
        }
      }, this.timeoutMs);
      socket.binaryType = 'arraybuffer';
      this.socket = socket;
      socket.onopen = () => settle(null);
      socket.onerror = () => settle(new Error(`could not connect to ${api}`));
      socket.onclose = (event) => {
        const error = new Error(socketClosedText(event.code, event.reason));
        settle(error);
        if (this.socket === socket) this.socket = null;
        if (!this.closed) this.failEverything(error);
      };
      socket.onmessage = (event) => this.onMessage(event.data);
    });
  }

  /** A socket lost mid-run: nothing will answer what is waiting. */
  private failEverything(error: Error): void {
    for (const list of this.pending.values()) for (const s of list.splice(0)) s.reject(error);
    this.catchUpLine.clear();
    for (const catchUp of this.catchUps.values()) catchUp.reject(error);
    this.catchUps.clear();
  }

  private closeSocket(): void {
    const socket = this.socket;
    this.socket = null;
    try {
      socket?.close(1000, 'done');
    } catch {
      // already closed
    }
  }

  private onMessage(data: unknown): void {
    const payload = messageData(data);
    if (payload === null) return;
    if (typeof payload === 'string') {
      if (payload === HEARTBEAT_PING && this.socketOpen()) this.socket!.send(HEARTBEAT_PONG);
      return;
    }
    try {
      this.dispatch(payload);
    } catch {
      // A message that does not decode is dropped.
    }
  }

  private queueOf(wireId: string): SerialQueue {
    let queue = this.queues.get(wireId);
    if (!queue) {
      queue = new SerialQueue((error) => this.opts.log?.(`[hub] ${String(error)}`));
      this.queues.set(wireId, queue);
    }
    return queue;
  }

  private dispatch(message: Uint8Array): void {
    switch (readMessageType(message)) {
      case MSG_E2EE_DELIVER: {
        const { fileId, seq } = readE2eeDeliver(message);
        this.enqueueApply(fileId, seq, message);
        return;
      }
      case MSG_E2EE_CHUNK: {
        const chunk = readE2eeChunk(message);
        const result = this.assembler.accept(chunk, '');
        if (result.status === 'complete') {
          this.enqueueApply(result.fileId, result.seq, encodeE2eeDeliver(result.fileId, result.kind, result.seq, result.ciphertext));
        } else {
          this.catchUpLine.arrived(chunk.fileId, false);
          if (result.status === 'lost') this.recordFailure(`chunked frame lost for ${result.fileId}: ${result.reason}`);
        }
        return;
      }
      case MSG_E2EE_SYNCED: {
        const { fileId, seq } = readE2eeSynced(message);
        // Only once the frames in front of it are in the document.
        this.catchUpLine.arrived(fileId, true);
        void this.queueOf(fileId).run(() => {
          try {
            this.onSynced(fileId, seq);
          } finally {
            this.catchUpLine.handled();
          }
        });
        return;
      }
      case MSG_E2EE_ACK: {
        const { fileId } = readE2eeAck(message);
        this.pending.get(fileId)?.shift()?.resolve();
        return;
      }
      case MSG_E2EE_NACK: {
        const { fileId, reason } = readE2eeNack(message);
        this.onNack(fileId, reason);
        return;
      }
      case MSG_E2EE_SNAPSHOT_REQ: {
        const { fileId } = readE2eeSnapshotReq(message);
        const doc = this.wireDocs.get(fileId);
        if (doc) this.submit(fileId, Y.encodeStateAsUpdate(doc), 'snapshot').catch(() => {});
        return;
      }
      default:
        return;
    }
  }

  private enqueueApply(wireId: string, seq: number, message: Uint8Array): void {
    this.catchUpLine.arrived(wireId, true);
    void this.queueOf(wireId).run(async () => {
      try {
        const outcome = await applyE2eeDeliver(this.key, message, (id) => this.wireDocs.get(id), this.frameOptions);
        if (outcome.status === 'applied') {
          this.lastSeq.set(wireId, Math.max(this.lastSeq.get(wireId) ?? 0, seq));
        } else if (outcome.status === 'decrypt-failed' || outcome.status === 'verify-failed') {
          this.recordFailure(`${outcome.status} for ${wireId} (seq ${seq})`);
          this.opts.log?.(`[hub] ${outcome.status} for ${wireId} seq ${seq}`);
        }
      } finally {
        this.catchUpLine.handled();
      }
    });
  }

  private onSynced(wireId: string, seq: number): void {
    this.lastSeq.set(wireId, Math.max(this.lastSeq.get(wireId) ?? 0, seq));
    this.gate.add(wireId);
    const catchUp = this.catchUps.get(wireId);
    if (!catchUp) return;
    this.catchUps.delete(wireId);
    this.catchUpLine.leave(wireId);
    catchUp.resolve(seq);
  }

  private onNack(wireId: string, reason: number): void {
    const list = this.pending.get(wireId);
    const head = list?.shift();
    if (!head) return;
    if (reason === E2EE_NACK_TRANSFER_LOST && !head.retried && this.socketOpen()) {
      head.retried = true;
      // The relay answers in order of arrival, so the resend is answered
      // after every submission already sent: it queues at the tail.
      list!.push(head);
      for (const message of head.messages) this.socket!.send(message);
      return;
    }
    head.reject(new Error(`the server rejected a write to ${this.pathOfWire(wireId) ?? wireId} (nack ${reason})`));
  }

  pathOfWire(wireId: string): string | null {
    let found: string | null = null;
    fileMetaMap(this.meta).forEach((_v, path) => {
      if (found === null && readFileId(this.meta, path) === wireId) found = path;
    });
    return found;
  }

  // ---- wires -----------------------------------------------------------------

  subscribe(wireId: string): Promise<number> {
    const existing = this.synced.get(wireId);
    if (existing) return existing;
    const promise = new Promise<number>((resolve, reject) => {
      this.catchUps.set(wireId, { resolve, reject });
      this.catchUpLine.enter(wireId);
    });
    promise.catch(() => {});
    this.synced.set(wireId, promise);
    if (this.socketOpen()) this.socket!.send(encodeE2eeSub(wireId, this.lastSeq.get(wireId) ?? 0));
    return promise;
  }

  async openWire(wireId: string): Promise<Y.Doc> {
    let doc = this.wireDocs.get(wireId);
    if (!doc) {
      doc = new Y.Doc();
      this.wireDocs.set(wireId, doc);
      this.attach(wireId, doc);
    }
    await this.subscribe(wireId);
    return doc;
  }

  /** Drops a deleted file's document and catch-up. */
  forgetWire(wireId: string): void {
    const doc = this.wireDocs.get(wireId);
    this.wireDocs.delete(wireId);
    this.synced.delete(wireId);
    this.gate.delete(wireId);
    this.catchUpLine.leave(wireId);
    this.catchUps.delete(wireId);
    doc?.destroy();
  }

  private attach(wireId: string, doc: Y.Doc): void {
    doc.on('update', (update: Uint8Array, origin: unknown) => {
      if (origin === 'remote') return;
      if (!this.gate.has(wireId)) throw new Error(`[hub] write to ${wireId} before its catch-up finished`);
      this.submit(wireId, update, 'update').catch(() => {});
    });
  }

  submit(wireId: string, update: Uint8Array, mode: SubmitMode): Promise<void> {
    let promise: Promise<void>;
    if (!this.socketOpen()) {
      promise = Promise.reject(new Error(SOCKET_NOT_OPEN));
    } else {
      this.xferId += 1;
      const author = this.opts.author;
      let messages: Uint8Array[];
      if (mode === 'snapshot') {
        const doc = this.wireDocs.get(wireId);
        messages = e2eeSnapshotMessages(this.key, wireId, doc ? Y.encodeStateAsUpdate(doc) : update, author, this.xferId);
      } else {
        messages = e2eeUpdateMessages(this.key, wireId, update, author, this.xferId);
      }
      promise = new Promise<void>((resolve, reject) => {
        const list = this.pending.get(wireId) ?? [];
        list.push({ wireId, messages, retried: false, resolve, reject });
        this.pending.set(wireId, list);
      });
      for (const message of messages) this.socket!.send(message);
    }
    this.inflight.add(promise);
    const forget = () => {
      this.inflight.delete(promise);
    };
    promise.then(forget, forget);
    return promise;
  }

  async flush(): Promise<void> {
    while (this.inflight.size > 0) {
      const results = await Promise.allSettled([...this.inflight]);
      const refused = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
      if (refused) throw refused.reason;
    }
  }

  close(): Promise<void> {
    if (!this.closing) this.closing = this.shutDown();
    return this.closing;
  }

  private async shutDown(): Promise<void> {
    let failure: unknown = null;
    try {
      await this.flush();
    } catch (error) {
      failure = error;
    }
    this.closed = true;
    this.closeSocket();
    for (const [wireId, doc] of this.wireDocs) if (wireId !== this.metaWireId) doc.destroy();
    if (failure) throw failure;
  }
}
