// One run of a workspace hub's connection: local copies, the relay socket,
// catch-up, live edits, acknowledgements and presence. A run ends with
// teardown(); the hub starts a new one when its inputs change.
import * as Y from 'yjs';
import * as awarenessProtocol from 'y-protocols/awareness';
import {
  applyE2eeDeliver, changedOutsideNotice, openPresence, sealPresence, type FrameOptions,
} from '../../../shared/crypto/frames.ts';
import type { Identity } from '../../../shared/crypto/identity.ts';
import { ChunkAssembler } from '../../../shared/protocol/chunked-transfer.ts';
import { MAX_E2EE_STORED_BYTES } from '../../../shared/protocol/relay-limits.ts';
import {
  AWARENESS, E2EE_NACK_TRANSFER_LOST, HEARTBEAT_PING, HEARTBEAT_PONG, MSG_E2EE_ACK, MSG_E2EE_AWARENESS,
  MSG_E2EE_CHUNK, MSG_E2EE_DELIVER, MSG_E2EE_NACK, MSG_E2EE_SNAPSHOT_REQ, MSG_E2EE_SYNCED,
  SYNC_DISABLED_CLOSE_CODE, encodeAwareness, encodeE2eeAwareness, encodeE2eeDeliver, encodeE2eeSub,
  encodeFileUnsub, metaWireId, readAwareness, readE2eeAck, readE2eeChunk, readE2eeDeliver, readE2eeNack,
  readE2eeSnapshotReq, readE2eeSynced, readMessageType,
} from '../../../shared/protocol/relay-messages.ts';
import { e2eeSnapshotMessages, e2eeUpdateMessages } from '../../../shared/protocol/sealed-submit.ts';
import { scopeIdForPath, appOfPath } from '../../../shared/files/scope-id.ts';
import { changedMetaPaths, ensureFileId, fileMetaMap, readFileId } from '../../../shared/files/workspace-meta.ts';
import { AckQueue } from './ack-queue.ts';
import { reconnectDelayMs } from './backoff.ts';
import { systemClock, type SyncClock, type TimerHandle } from './clock.ts';
import { DebouncedMarker } from './debounced-marker.ts';
import type { HubCore } from './hub-core.ts';
import {
  FILE_ID_MARKER, MAX_SEQ_MARKER, RESUME_SEQ_MARKER, SYNCED_SV_MARKER, UNACKED_EDITS_MARKER, workspaceDbName, type DocCopy, type DocStore,
} from './persistence.ts';
import { SeqTracker } from './seq-tracker.ts';
import { SerialQueue } from './serial-queue.ts';
import { SOCKET_OPEN, messageData, type SocketFactory, type SyncSocket } from './socket.ts';
import { BATCH_BYTE_CAP, mergedBatches } from './update-batches.ts';
import { splitUpdate } from './update-split.ts';

export interface SyncEncryption {
  key: Uint8Array | null;
  author?: Identity | null;
  /** Unknown until the roster (or its cache) was read; frames wait for it. */
  trustedSignKeys?: Set<string> | null;
  refreshTrustedKeys?: () => Promise<Set<string>>;
}

export interface SyncTiming {
  batchMs: number;
  markerDebounceMs: number;
  heartbeatMs: number;
  pongTimeoutMs: number;
  reconnectGuardMs: number;
  backoffBaseMs: number;
  backoffCapMs: number;
  batchByteCap: number;
  decryptFailLimit: number;
  /** Largest update sent in one catch-up frame; a larger delta goes as several. */
  catchUpFrameBytes: number;
  /** How long a writer waits for a file's catch-up before working from the local copy. */
  catchUpWaitMs: number;
}

export const DEFAULT_TIMING: SyncTiming = {
  batchMs: 250,
  markerDebounceMs: 1000,
  heartbeatMs: 10_000,
  pongTimeoutMs: 25_000,
  reconnectGuardMs: 500,
  backoffBaseMs: 1000,
  backoffCapMs: 15_000,
  batchByteCap: BATCH_BYTE_CAP,
  decryptFailLimit: 3,
  // Room under the relay's stored-frame ceiling for the signature, sealing and header.
  catchUpFrameBytes: MAX_E2EE_STORED_BYTES - 64 * 1024,
  catchUpWaitMs: 20_000,
};

export interface SyncRunOptions {
  workspaceId: string;
  /** The relay URL including its token. */
  wsUrl: string;
  /** Absent: a hub without encryption, which works from its local copy alone. */
  encryption?: SyncEncryption | null;
  dbPrefix?: string;
  socketFactory: SocketFactory | null;
  store: DocStore | null;
  clock?: SyncClock;
  timing?: Partial<SyncTiming>;
  logError?: (text: string) => void;
}

export interface RunFlags {
  connected: boolean;
  workspaceLoaded: boolean;
  decryptFailed: boolean;
  submitRejected: boolean;
  submitRejectedFile: string | null;
  submitRejectedReason: number | null;
  rollbackDetected: boolean;
}

interface WireState {
  doc: Y.Doc;
  isMeta: boolean;
  awareness: awarenessProtocol.Awareness | null;
  seq: SeqTracker;
  maxSeq: number;
  syncedSv: Uint8Array | null;
  ack: AckQueue;
  queue: SerialQueue;
  svMarker: DebouncedMarker<Uint8Array> | null;
  seqMarker: DebouncedMarker<number> | null;
  /** Local edits made in this run, so an ACK can tell whether it covers them all. */
  localEdits: number;
  /** Some local edit is not yet acknowledged by the relay. */
  unacked: boolean;
  /**
   * Everything the document holds came from the relay: it was empty when its
   * stream was first asked for, never acknowledged anything, and no local
   * edit followed. Its catch-up then has nothing to send back.
   */
  fromRelayOnly: boolean;
  unackedMarker: DebouncedMarker<boolean> | null;
  /** The resume point kept across restarts. */
  resumeMarker: DebouncedMarker<number> | null;
  storedResume: number;
}

interface OpenFile {
  path: string;
  doc: Y.Doc;
  text: Y.Text;
  wireId: string | null;
  copy: DocCopy | null;
  copyClosed: Promise<void> | null;
  /** Loaded and checked: the relay may be asked for it. */
  ready: boolean;
  loaded: Promise<void>;
  updateHandler: (update: Uint8Array, origin: unknown) => void;
  awareness: awarenessProtocol.Awareness | null;
  awarenessHandler: ((change: AwarenessChange, origin: unknown) => void) | null;
  pending: Uint8Array[];
  batchTimer: TimerHandle | null;
  /** subscribeFile calls not yet matched by unsubscribeFile: the document lives while any remain. */
  holders: number;
}

interface AwarenessChange {
  added: number[];
  updated: number[];
  removed: number[];
}

const EMPTY_UPDATE_BYTES = 2;
/** Transaction origin of a document's state carried over to the file that took its path. */
const CARRIED_ORIGIN = 'carried';

export function notReadyText(path: string): string {
  return `[sync] the workspace key is not ready; cannot create ${path} yet`;
}

export class SyncRun {
  readonly flags: RunFlags = {
    connected: false, workspaceLoaded: false, decryptFailed: false,
    submitRejected: false, submitRejectedFile: null, submitRejectedReason: null, rollbackDetected: false,
  };
  readonly metaWire: string;
  private core: HubCore;
  private opts: SyncRunOptions;
  private clock: SyncClock;
  private timing: SyncTiming;
  private log: (text: string) => void;
  private encryption: SyncEncryption | null;
  private files = new Map<string, OpenFile>();
  private wires = new Map<string, WireState>();
  private failures = new Map<string, number>();
  private caughtUp = new Set<string>();
  /** Wires that caught up at least once in this run, on any socket. */
  private caughtUpInRun = new Set<string>();
  private waiters = new Set<() => boolean>();
  private transferLost = new Set<string>();
  private assembler = new ChunkAssembler(MAX_E2EE_STORED_BYTES);
  private socket: SyncSocket | null = null;
  private generation = 0;
  private attempts = 0;
  private lastConnectAt = Number.NEGATIVE_INFINITY;
  private lastPong = 0;
  private reconnectTimer: TimerHandle | null = null;
  private heartbeatTimer: TimerHandle | null = null;
  private disposed = false;
  private metaCopy: DocCopy | null = null;
  private listeners = new Set<() => void>();
  private resolvedMarkers = new Map<string, string>();
  private closing = new Map<string, Promise<void>>();
  /** Unacknowledged state of a document whose path came to name another file, for its next open. */
  private carried = new Map<string, Uint8Array>();
  private metaUpdateHandler = (update: Uint8Array, origin: unknown) => this.onMetaUpdate(update, origin);
  private awarenessHandler = (change: AwarenessChange, origin: unknown) => this.onWorkspaceAwareness(change, origin);
  private metaObserver = (events: Y.YEvent<any>[]) => this.checkBindings(changedMetaPaths(events, fileMetaMap(this.core.doc)));

  constructor(core: HubCore, options: SyncRunOptions) {
    this.core = core;
    this.opts = options;
    this.clock = options.clock ?? systemClock;
    this.timing = { ...DEFAULT_TIMING, ...options.timing };
    this.log = options.logError ?? ((text) => console.error(text));
    this.encryption = options.encryption ?? null;
    this.metaWire = metaWireId(options.workspaceId);
  }

  // ---- observation -------------------------------------------------------

  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private emit(): void {
    this.checkWaiters();
    for (const listener of [...this.listeners]) listener();
  }

  private checkWaiters(): void {
    for (const waiter of [...this.waiters]) if (waiter()) this.waiters.delete(waiter);
  }

  private setFlags(change: Partial<RunFlags>): void {
    Object.assign(this.flags, change);
    this.emit();
  }

  clearSubmitRejected(): void {
    this.setFlags({ submitRejected: false, submitRejectedFile: null, submitRejectedReason: null });
  }

  clearRollbackDetected(): void {
    this.setFlags({ rollbackDetected: false });
  }

  /** New signers or a refresher, without restarting the connection. */
  updateEncryption(encryption: SyncEncryption | null): void {
    const wasReady = this.mayConnect();
    this.encryption = encryption;
    if (!wasReady && this.mayConnect() && !this.disposed && !this.socket && !this.core.syncDisabled) this.connect();
  }

  private get key(): Uint8Array | null {
    return this.encryption?.key ?? null;
  }

  private get author(): Identity | null {
    return this.encryption?.author ?? null;
  }

  private frameOptions(): FrameOptions {
    const e = this.encryption!;
    return { key: e.key!, author: e.author ?? undefined, trustedSignKeys: e.trustedSignKeys ?? undefined, refreshTrustedKeys: e.refreshTrustedKeys };
  }

  /** Frames are never opened before the trusted signers are known. */
  private mayConnect(): boolean {
    return !!(this.key && this.author && this.encryption?.trustedSignKeys && this.opts.socketFactory);
  }

  private socketOpen(): boolean {
    return !!this.socket && this.socket.readyState === SOCKET_OPEN;
  }

  private canSend(): boolean {
    return this.socketOpen() && !!this.key && !!this.author;
  }

  // ---- start and teardown -------------------------------------------------

  start(): void {
    this.registerWire(this.metaWire, this.core.doc, true);
    this.core.doc.on('update', this.metaUpdateHandler);
    fileMetaMap(this.core.doc).observeDeep(this.metaObserver);
    this.core.awareness.on('update', this.awarenessHandler);
    const store = this.opts.store;
    if (store) {
      const copy = store.open(workspaceDbName(this.opts.workspaceId, undefined, this.opts.dbPrefix ?? 'qv'), this.core.doc);
      this.metaCopy = copy;
      this.installMarkers(this.metaWire, copy);
      copy.loaded.then(async () => {
        if (this.disposed) return;
        await this.adoptMarkers(this.metaWire, copy);
        if (this.disposed) return;
        // The resume point and acknowledged state are known now: ask the relay from there.
        if (this.key && this.socketOpen()) this.sendSub(this.metaWire);
        this.setFlags({ workspaceLoaded: true });
      }).catch((error) => this.log(`[sync] could not load the local copy of the workspace: ${String(error)}`));
    } else {
      this.setFlags({ workspaceLoaded: true });
    }
    if (this.mayConnect() && !this.core.syncDisabled) this.connect();
  }

  teardown(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.generation++;
    if (this.reconnectTimer !== null) this.clock.clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    this.stopHeartbeat();
    this.core.doc.off('update', this.metaUpdateHandler);
    fileMetaMap(this.core.doc).unobserveDeep(this.metaObserver);
    this.core.awareness.off('update', this.awarenessHandler);
    // Pending markers are written before their copies close.
    for (const wire of this.wires.values()) this.flushMarkers(wire);
    for (const file of this.files.values()) {
      if (file.awareness && file.awarenessHandler) file.awareness.off('update', file.awarenessHandler);
      file.awareness?.destroy();
      file.doc.off('update', file.updateHandler);
      if (file.batchTimer !== null) this.clock.clearTimeout(file.batchTimer);
      void file.copy?.close().catch(() => {});
      file.doc.destroy();
    }
    this.files.clear();
    this.carried.clear();
    void this.metaCopy?.close().catch(() => {});
    this.metaCopy = null;
    this.wires.clear();
    this.caughtUp.clear();
    this.caughtUpInRun.clear();
    this.transferLost.clear();
    this.failures.clear();
    this.assembler.clear();
    const socket = this.socket;
    this.socket = null;
    if (socket) closeQuietly(socket);
    this.flags.connected = false;
    this.emit();
  }

  // ---- wires and markers -------------------------------------------------

  private registerWire(wireId: string, doc: Y.Doc, isMeta: boolean): WireState {
    const wire: WireState = {
      doc, isMeta, awareness: null, seq: new SeqTracker(), maxSeq: 0, syncedSv: null, ack: new AckQueue(),
      queue: new SerialQueue((error) => this.log(`[sync] ${String(error)}`)), svMarker: null, seqMarker: null,
      localEdits: 0, unacked: false, fromRelayOnly: false, unackedMarker: null, resumeMarker: null, storedResume: 0,
    };
    this.wires.set(wireId, wire);
    return wire;
  }

  private installMarkers(wireId: string, copy: DocCopy): void {
    const wire = this.wires.get(wireId);
    if (!wire) return;
    const ms = this.timing.markerDebounceMs;
    wire.svMarker = new DebouncedMarker(this.clock, ms, (sv) => {
      void copy.set(SYNCED_SV_MARKER, sv.slice().buffer).catch(() => {});
    });
    wire.seqMarker = new DebouncedMarker(this.clock, ms, (seq) => {
      void copy.set(MAX_SEQ_MARKER, seq).catch(() => {});
    });
    wire.unackedMarker = new DebouncedMarker(this.clock, ms, (unacked) => {
      void copy.set(UNACKED_EDITS_MARKER, unacked).catch(() => {});
    });
    wire.resumeMarker = new DebouncedMarker(this.clock, ms, (seq) => {
      void copy.set(RESUME_SEQ_MARKER, seq).catch(() => {});
    });
    if (wire.unacked) this.storeUnacked(wire);
  }

  /**
   * Noted after the frames it covers are in the document, whose copy stores
   * each update as it happens; the marker follows a quiet second later.
   */
  private noteResume(wire: WireState): void {
    const seq = wire.seq.contiguous;
    if (seq === wire.storedResume) return;
    wire.storedResume = seq;
    wire.resumeMarker?.set(seq);
  }

  private flushMarkers(wire: WireState): void {
    wire.svMarker?.flush();
    wire.seqMarker?.flush();
    wire.unackedMarker?.flush();
    wire.resumeMarker?.flush();
  }

  /** Written at once: a copy must never claim to be acknowledged while it holds a new edit. */
  private storeUnacked(wire: WireState): void {
    wire.unackedMarker?.set(true);
    wire.unackedMarker?.flush();
  }

  private noteLocalEdit(wire: WireState): void {
    wire.localEdits++;
    wire.fromRelayOnly = false;
    if (wire.unacked) return;
    wire.unacked = true;
    this.storeUnacked(wire);
  }

  private noteAcknowledged(wire: WireState): void {
    if (!wire.unacked) return;
    wire.unacked = false;
    wire.unackedMarker?.set(false);
  }

  private async adoptMarkers(wireId: string, copy: DocCopy): Promise<void> {
    const [sv, seq, resume] = await Promise.all([copy.get(SYNCED_SV_MARKER), copy.get(MAX_SEQ_MARKER), copy.get(RESUME_SEQ_MARKER)]);
    const wire = this.wires.get(wireId);
    if (!wire) return;
    if (typeof resume === 'number' && Number.isSafeInteger(resume) && resume > wire.seq.contiguous) {
      wire.seq.contiguous = resume;
      wire.storedResume = resume;
    }
    if (wire.syncedSv === null && sv instanceof ArrayBuffer) wire.syncedSv = new Uint8Array(sv);
    else if (wire.syncedSv === null && sv instanceof Uint8Array) wire.syncedSv = new Uint8Array(sv);
    if (typeof seq === 'number' && seq > wire.maxSeq) wire.maxSeq = seq;
  }

  private async adoptUnacked(wireId: string, copy: DocCopy): Promise<void> {
    const unacked = await copy.get(UNACKED_EDITS_MARKER);
    const wire = this.wires.get(wireId);
    if (wire && unacked === true) wire.unacked = true;
  }

  private setSyncedSv(wire: WireState, sv: Uint8Array): void {
    wire.syncedSv = sv;
    wire.svMarker?.set(sv);
  }

  private raiseMaxSeq(wire: WireState, seq: number): void {
    if (seq <= wire.maxSeq) return;
    wire.maxSeq = seq;
    wire.seqMarker?.set(seq);
  }

  // ---- connection ----------------------------------------------------------

  private connect(): void {
    const factory = this.opts.socketFactory;
    if (!factory || this.disposed) return;
    const gen = ++this.generation;
    this.lastConnectAt = this.clock.now();
    let socket: SyncSocket;
    try {
      socket = factory(this.opts.wsUrl);
    } catch (error) {
      this.log(`[sync] could not open the sync socket: ${String(error)}`);
      this.scheduleReconnect();
      return;
    }
    socket.binaryType = 'arraybuffer';
    this.socket = socket;
    socket.onopen = () => this.onOpen(socket, gen);
    socket.onmessage = (event) => {
      if (gen === this.generation && !this.disposed) this.onMessage(event.data, gen);
    };
    socket.onclose = (event) => this.onClose(gen, event.code);
    socket.onerror = () => closeQuietly(socket);
  }

  private onOpen(socket: SyncSocket, gen: number): void {
    if (gen !== this.generation || this.disposed) {
      closeQuietly(socket);
      return;
    }
    this.attempts = 0;
    this.flags.connected = true;
    if (this.key) {
      this.caughtUp.clear();
      this.transferLost.clear();
      this.assembler.clear();
      for (const wire of this.wires.values()) {
        wire.ack.reset();
        wire.seq.newSocket();
      }
      if (this.flags.workspaceLoaded) this.sendSub(this.metaWire);
      for (const file of this.files.values()) if (file.ready && file.wireId) this.sendSub(file.wireId);
      for (const file of this.files.values()) {
        const aw = file.awareness;
        const own = aw?.getLocalState();
        if (!aw || !file.wireId || !own || Object.keys(own).length === 0) continue;
        const update = awarenessProtocol.encodeAwarenessUpdate(aw, [aw.clientID]);
        this.send(encodeE2eeAwareness(file.wireId, sealPresence(this.key, file.wireId, update)));
      }
    }
    const own = this.core.awareness.getLocalState();
    if (own && Object.keys(own).length > 0) {
      this.send(encodeAwareness(awarenessProtocol.encodeAwarenessUpdate(this.core.awareness, [this.core.awareness.clientID])));
    }
    this.startHeartbeat(gen);
    this.emit();
  }

  private onClose(gen: number, code: number): void {
    if (gen !== this.generation || this.disposed) return;
    this.socket = null;
    this.stopHeartbeat();
    this.flags.connected = false;
    if (code === SYNC_DISABLED_CLOSE_CODE) {
      this.core.syncDisabled = true;
      this.emit();
      return;
    }
    this.emit();
    this.scheduleReconnect();
  }

  private scheduleReconnect(): void {
    this.attempts += 1;
    const delay = reconnectDelayMs(this.attempts, this.timing.backoffBaseMs, this.timing.backoffCapMs);
    if (this.reconnectTimer !== null) this.clock.clearTimeout(this.reconnectTimer);
    this.reconnectTimer = this.clock.setTimeout(() => {
      this.reconnectTimer = null;
      if (!this.disposed) this.connect();
    }, delay);
  }

  /** "online", "pageshow", the page becoming visible, or a missing pong. */
  forceReconnect(): void {
    if (this.disposed || this.core.syncDisabled || !this.mayConnect()) return;
    if (this.clock.now() - this.lastConnectAt < this.timing.reconnectGuardMs) return;
    if (this.reconnectTimer !== null) this.clock.clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    this.attempts = 0;
    const previous = this.socket;
    this.stopHeartbeat();
    this.flags.connected = false;
    this.connect();
    if (previous) closeQuietly(previous);
    this.emit();
  }

  private startHeartbeat(gen: number): void {
    this.stopHeartbeat();
    this.lastPong = this.clock.now();
    const tick = () => {
      this.heartbeatTimer = null;
      if (gen !== this.generation || this.disposed || !this.socketOpen()) return;
      if (this.clock.now() - this.lastPong > this.timing.pongTimeoutMs) {
        this.forceReconnect();
        return;
      }
      this.socket!.send(HEARTBEAT_PING);
      this.heartbeatTimer = this.clock.setTimeout(tick, this.timing.heartbeatMs);
    };
    this.heartbeatTimer = this.clock.setTimeout(tick, this.timing.heartbeatMs);
  }

  private stopHeartbeat(): void {
    if (this.heartbeatTimer !== null) this.clock.clearTimeout(this.heartbeatTimer);
    this.heartbeatTimer = null;
  }

  private send(message: Uint8Array | string): void {
    if (this.socketOpen()) this.socket!.send(message);
  }

  private sendSub(wireId: string): void {
    const wire = this.wires.get(wireId);
    this.send(encodeE2eeSub(wireId, wire?.seq.contiguous ?? 0));
  }

  private sendTracked(wireId: string, messages: Uint8Array[], record = true): void {
    const wire = this.wires.get(wireId);
    if (!wire) return;
    wire.ack.push(record ? { stateVector: Y.encodeStateVector(wire.doc), localEdits: wire.localEdits } : null);
    for (const message of messages) this.send(message);
  }

  /**
   * A catch-up delta as update frames each under the relay's stored-frame
   * ceiling; only the last carries the state vector, so the acknowledged
   * state moves once all of them are stored.
   */
  private sendDelta(wireId: string, delta: Uint8Array): void {
    const pieces = splitUpdate(delta, this.timing.catchUpFrameBytes);
    pieces.forEach((piece, i) => this.sendTracked(wireId, this.updateMessages(wireId, piece), i === pieces.length - 1));
  }

  private updateMessages(wireId: string, update: Uint8Array): Uint8Array[] {
    return e2eeUpdateMessages(this.key!, wireId, update, this.author!, this.core.nextXferId());
  }

  private snapshotMessages(wireId: string, doc: Y.Doc): Uint8Array[] {
    return e2eeSnapshotMessages(this.key!, wireId, Y.encodeStateAsUpdate(doc), this.author!, this.core.nextXferId());
  }

  // ---- incoming ------------------------------------------------------------

  private onMessage(data: unknown, gen: number): void {
    const payload = messageData(data);
    if (payload === null) return;
    if (typeof payload === 'string') {
      if (payload === HEARTBEAT_PONG) this.lastPong = this.clock.now();
      return;
    }
    try {
      this.dispatch(payload, gen);
    } catch {
      // A message that does not decode is dropped; the socket stays.
    }
  }

  private dispatch(message: Uint8Array, gen: number): void {
    switch (readMessageType(message)) {
      case AWARENESS:
        try {
          awarenessProtocol.applyAwarenessUpdate(this.core.awareness, readAwareness(message).update, 'ws');
        } catch {
          // A malformed presence update costs a cursor, nothing more.
        }
        return;
      case MSG_E2EE_DELIVER: {
        const { fileId, seq } = readE2eeDeliver(message);
        this.enqueueDeliver(fileId, seq, message);
        return;
      }
      case MSG_E2EE_CHUNK: {
        const result = this.assembler.accept(readE2eeChunk(message), '');
        if (result.status === 'complete') {
          this.enqueueDeliver(result.fileId, result.seq, encodeE2eeDeliver(result.fileId, result.kind, result.seq, result.ciphertext));
        } else if (result.status === 'lost') {
          // The frame was never applied: the next SUB must fetch it again.
          this.wires.get(result.fileId)?.seq.failed();
          this.log(`[sync] incoming chunked frame lost for wire id ${result.fileId}: ${result.reason}`);
        }
        return;
      }
      case MSG_E2EE_AWARENESS:
        if (!this.key) return;
        openPresence(this.key, message, (wireId) => this.wires.get(wireId)?.awareness, (wireId) => {
          const path = this.pathOfWire(wireId);
          if (path !== null) this.core.notifyExternal(path);
        });
        return;
      case MSG_E2EE_NACK: {
        const { fileId, reason } = readE2eeNack(message);
        this.onNack(fileId, reason);
        return;
      }
      case MSG_E2EE_SYNCED: {
        const { fileId, seq } = readE2eeSynced(message);
        const wire = this.wires.get(fileId);
        if (!wire) return;
        // A run still open here is a frame before this point that never arrived whole.
        if (this.assembler.holdsRunFor(fileId)) wire.seq.failed();
        void wire.queue.run(() => this.onSynced(fileId, wire, seq, gen));
        return;
      }
      case MSG_E2EE_ACK: {
        const { fileId, seq } = readE2eeAck(message);
        const wire = this.wires.get(fileId);
        if (!wire) return;
        wire.seq.applied(seq);
        this.noteResume(wire);
        const entry = wire.ack.take();
        if (!entry || entry.stateVector.length === 0) return;
        this.setSyncedSv(wire, entry.stateVector);
        if (entry.localEdits === wire.localEdits) this.noteAcknowledged(wire);
        return;
      }
      case MSG_E2EE_SNAPSHOT_REQ: {
        const { fileId } = readE2eeSnapshotReq(message);
        const wire = this.wires.get(fileId);
        // Before its catch-up, or with frames still being applied, the document
        // holds part of the text: a snapshot of it would publish that as the whole.
        if (wire && this.canSend() && this.caughtUp.has(fileId) && wire.queue.size === 0) {
          this.sendTracked(fileId, this.snapshotMessages(fileId, wire.doc));
        }
        return;
      }
      default:
        return;
    }
  }

  private enqueueDeliver(wireId: string, seq: number, message: Uint8Array): void {
    const wire = this.wires.get(wireId);
    if (!wire || !this.key) return;
    const options = this.frameOptions();
    void wire.queue.run(async () => {
      if (this.wires.get(wireId) !== wire) return;
      const outcome = await applyE2eeDeliver(options.key, message, (id) => (id === wireId ? wire.doc : null), options);
      if (this.disposed || this.wires.get(wireId) !== wire) return;
      if (outcome.status === 'applied') {
        wire.seq.applied(seq);
        this.noteResume(wire);
        this.raiseMaxSeq(wire, seq);
        if (this.failures.delete(wireId) && this.flags.decryptFailed && this.failures.size === 0) {
          this.setFlags({ decryptFailed: false });
        }
      } else if (outcome.status === 'decrypt-failed' || outcome.status === 'verify-failed') {
        wire.seq.failed();
        const count = (this.failures.get(wireId) ?? 0) + 1;
        this.failures.set(wireId, count);
        this.log(`[sync] e2ee ${outcome.status} for wire id ${wireId} (seq ${seq}, ${count} consecutive)`);
        if (count >= this.timing.decryptFailLimit && !this.flags.decryptFailed) this.setFlags({ decryptFailed: true });
      }
    });
  }

  private onSynced(wireId: string, wire: WireState, seq: number, gen: number): void {
    if (gen !== this.generation || this.disposed || this.wires.get(wireId) !== wire) return;
    if (seq < wire.maxSeq) {
      this.log(`[sync] e2ee ROLLBACK detected for wire id ${wireId}: server caught up to seq ${seq} but this device has seen ${wire.maxSeq}`);
      this.setFlags({ rollbackDetected: true });
    } else {
      this.raiseMaxSeq(wire, seq);
    }
    wire.seq.synced(seq);
    this.noteResume(wire);
    if (!this.key || !this.author || !this.socketOpen()) return;
    // A catch-up replaces whatever a refusal left unacknowledged.
    wire.ack.frozen = false;
    // A device that only read this file would otherwise send all of it back
    // as new frames: the relay would store the file twice for every device.
    if (wire.syncedSv === null && wire.fromRelayOnly && !wire.unacked) this.setSyncedSv(wire, Y.encodeStateVector(wire.doc));
    const delta = wire.syncedSv ? Y.encodeStateAsUpdate(wire.doc, wire.syncedSv) : Y.encodeStateAsUpdate(wire.doc);
    if (delta.length > EMPTY_UPDATE_BYTES) {
      // An update frame even on an empty stream: the relay stores snapshots
      // without relaying them, so a peer subscribed right now would never
      // see this content and every later edit built on it would stay pending.
      this.sendDelta(wireId, delta);
    } else {
      if (!wire.syncedSv) this.setSyncedSv(wire, Y.encodeStateVector(wire.doc));
      // Nothing beyond the acknowledged state: every local edit is stored.
      this.noteAcknowledged(wire);
    }
    this.caughtUp.add(wireId);
    this.caughtUpInRun.add(wireId);
    this.emit();
  }

  private onNack(wireId: string, reason: number): void {
    const path = this.pathOfWire(wireId);
    this.log(`[sync] server rejected an encrypted submit for ${path ?? `wire id ${wireId}`} (reason ${reason}) — this change did not sync`);
    const wire = this.wires.get(wireId);
    wire?.ack.refuse();
    if (reason === E2EE_NACK_TRANSFER_LOST && !this.transferLost.has(wireId)) {
      this.transferLost.add(wireId);
      if (this.resendSinceSynced(wireId)) return;
    }
    this.setFlags({ submitRejected: true, submitRejectedFile: path, submitRejectedReason: reason });
  }

  private resendSinceSynced(wireId: string): boolean {
    const wire = this.wires.get(wireId);
    if (!wire || !this.canSend()) return false;
    const delta = wire.syncedSv ? Y.encodeStateAsUpdate(wire.doc, wire.syncedSv) : Y.encodeStateAsUpdate(wire.doc);
    if (delta.length <= EMPTY_UPDATE_BYTES) return false;
    // The resend carries everything since the acknowledged state, so its own ACK may count again.
    wire.ack.frozen = false;
    this.sendDelta(wireId, delta);
    return true;
  }

  // ---- local edits -------------------------------------------------------

  private onMetaUpdate(update: Uint8Array, origin: unknown): void {
    if (origin === 'remote' || !this.canSend() || !this.caughtUp.has(this.metaWire)) return;
    this.sendTracked(this.metaWire, this.updateMessages(this.metaWire, update));
  }

  private onFileUpdate(file: OpenFile, update: Uint8Array, origin: unknown): void {
    if (origin === 'remote') return;
    const wireId = file.wireId;
    const edited = wireId && origin !== file.copy?.origin ? this.wires.get(wireId) : undefined;
    if (edited) this.noteLocalEdit(edited);
    if (!wireId || !this.canSend() || !this.caughtUp.has(wireId)) return;
    if (origin === 'disk') {
      this.flushFileBatch(file.path);
      this.sendTracked(wireId, this.updateMessages(wireId, update));
      this.send(encodeE2eeAwareness(wireId, changedOutsideNotice(this.key!, wireId)));
      return;
    }
    file.pending.push(update);
    if (file.batchTimer !== null) return;
    this.flushFileBatch(file.path);
    const tick = () => {
      file.batchTimer = null;
      if (this.files.get(file.path) !== file) return;
      if (this.flushFileBatch(file.path)) file.batchTimer = this.clock.setTimeout(tick, this.timing.batchMs);
    };
    file.batchTimer = this.clock.setTimeout(tick, this.timing.batchMs);
  }

  /** Sends the file's pending edits; true when something left. */
  flushFileBatch(path: string): boolean {
    const file = this.files.get(path);
    if (!file) return false;
    const updates = file.pending;
    file.pending = [];
    if (updates.length === 0 || !file.wireId || !this.canSend()) return false;
    const batches = mergedBatches(updates, this.timing.batchByteCap);
    batches.forEach((batch, i) => {
      this.sendTracked(file.wireId!, this.updateMessages(file.wireId!, batch), i === batches.length - 1);
    });
    return true;
  }

  // ---- files ---------------------------------------------------------------

  wireIdFor(path: string): string {
    const open = this.files.get(path);
    if (open?.wireId) return open.wireId;
    const key = this.key;
    if (!key && appOfPath(path) !== null) throw new Error(notReadyText(path));
    return ensureFileId(this.core.doc, path, scopeIdForPath(key, path));
  }

  private pathOfWire(wireId: string): string | null {
    for (const file of this.files.values()) if (file.wireId === wireId) return file.path;
    return null;
  }

  getFileText(path: string): Y.Text | undefined {
    return this.files.get(path)?.text;
  }

  /** Opens the file (once) for one more holder. */
  subscribeFile(path: string): Y.Text {
    const text = this.openFile(path);
    this.files.get(path)!.holders++;
    return text;
  }

  private openFile(path: string): Y.Text {
    const existing = this.files.get(path);
    if (existing) return existing.text;
    const encrypted = !!this.encryption;
    const wireId = encrypted ? this.wireIdFor(path) : null;
    const doc = new Y.Doc();
    let markLoaded = () => {};
    const loaded = new Promise<void>((resolve) => {
      markLoaded = resolve;
    });
    const file: OpenFile = {
      path, doc, text: doc.getText('content'), wireId, copy: null, copyClosed: null, ready: false, loaded,
      updateHandler: (update, origin) => this.onFileUpdate(file, update, origin),
      awareness: null, awarenessHandler: null, pending: [], batchTimer: null, holders: 0,
    };
    this.files.set(path, file);
    if (wireId && this.key) this.registerWire(wireId, doc, false);
    doc.on('update', file.updateHandler);
    const carried = this.carried.get(path);
    this.carried.delete(path);
    if (carried) Y.applyUpdate(doc, carried, CARRIED_ORIGIN);
    void this.bindFile(file)
      .catch((error) => this.log(`[sync] could not load the local copy of ${path}: ${String(error)}`))
      .finally(markLoaded);
    return file.text;
  }

  private async bindFile(file: OpenFile): Promise<void> {
    const store = this.opts.store;
    const keyed = !!this.key && !!file.wireId;
    if (store) {
      const name = workspaceDbName(this.opts.workspaceId, file.path, this.opts.dbPrefix ?? 'qv');
      // An earlier document of this path may still be writing its markers.
      await this.closing.get(file.path);
      if (!this.isCurrent(file)) return;
      if (keyed) {
        const stored = await store.peek(name, FILE_ID_MARKER);
        if (!this.isCurrent(file)) return;
        // The copy belongs to an earlier file at this path. When the relay
        // acknowledged all of it, it stays out of the new file (that history
        // is the old file's); local edits never acknowledged are carried over
        // and reach the new file with its catch-up.
        if (typeof stored === 'string' && stored !== file.wireId) {
          const unacked = await store.peek(name, UNACKED_EDITS_MARKER);
          if (!this.isCurrent(file)) return;
          if (unacked !== true) await store.remove(name);
        }
        if (!this.isCurrent(file)) return;
      }
      const copy = store.open(name, file.doc);
      file.copy = copy;
      if (keyed) this.installMarkers(file.wireId!, copy);
      await copy.loaded;
      if (!this.isCurrent(file)) return;
      if (keyed) {
        const stored = await copy.get(FILE_ID_MARKER);
        if (!this.isCurrent(file)) return;
        if (stored !== file.wireId) {
          await copy.del(SYNCED_SV_MARKER);
          await copy.del(MAX_SEQ_MARKER);
          await copy.del(RESUME_SEQ_MARKER);
          await copy.set(FILE_ID_MARKER, file.wireId);
        } else {
          await this.adoptMarkers(file.wireId!, copy);
        }
        await this.adoptUnacked(file.wireId!, copy);
        if (!this.isCurrent(file)) return;
      }
    }
    if (keyed) {
      const wire = this.wires.get(file.wireId!);
      if (wire && wire.syncedSv === null && !wire.unacked && file.doc.store.clients.size === 0) wire.fromRelayOnly = true;
    }
    file.ready = true;
    if (keyed && this.socketOpen()) this.sendSub(file.wireId!);
  }

  private isCurrent(file: OpenFile): boolean {
    return !this.disposed && this.files.get(file.path) === file;
  }

  whenFileLoaded(path: string): Promise<void> {
    return this.files.get(path)?.loaded ?? Promise.resolve();
  }

  /** The meta document's local copy has loaded. */
  whenWorkspaceLoaded(): Promise<void> {
    return this.until(() => this.flags.workspaceLoaded);
  }

  /** The file's stream caught up with the relay at least once in this run. */
  isFileCaughtUp(path: string): boolean {
    const wireId = this.files.get(path)?.wireId;
    return !!wireId && this.caughtUpInRun.has(wireId);
  }

  /**
   * Resolves once the file's local copy loaded and its stream caught up, or
   * at once when this run cannot reach the relay (no key or signers yet,
   * disabled, the browser offline); after catchUpWaitMs at the latest.
   */
  async whenFileCaughtUp(path: string): Promise<void> {
    await this.whenFileLoaded(path);
    const file = this.files.get(path);
    const gone = () => this.disposed || this.files.get(path) !== file;
    const unreachable = () => !this.mayConnect() || this.core.syncDisabled || browserOffline();
    if (!file || gone() || this.isFileCaughtUp(path) || unreachable()) return;
    let timer: TimerHandle | null = null;
    const expired = new Promise<void>((resolve) => {
      timer = this.clock.setTimeout(resolve, this.timing.catchUpWaitMs);
    });
    await Promise.race([this.until(() => gone() || this.isFileCaughtUp(path) || unreachable()), expired]);
    if (timer !== null) this.clock.clearTimeout(timer);
  }

  /** Resolves when the condition holds, checked at every change of this run (and at teardown). */
  private until(condition: () => boolean): Promise<void> {
    if (condition() || this.disposed) return Promise.resolve();
    return new Promise((resolve) => {
      this.waiters.add(() => {
        if (!condition() && !this.disposed) return false;
        resolve();
        return true;
      });
    });
  }

  subscribeFileAwareness(path: string): awarenessProtocol.Awareness {
    this.openFile(path);
    const file = this.files.get(path)!;
    if (file.awareness) return file.awareness;
    const awareness = new awarenessProtocol.Awareness(file.doc);
    const handler = (change: AwarenessChange, origin: unknown) => {
      if (origin === 'remote' || !file.wireId || !this.key || !this.socketOpen()) return;
      const changed = [...change.added, ...change.updated, ...change.removed];
      const update = awarenessProtocol.encodeAwarenessUpdate(awareness, changed);
      this.send(encodeE2eeAwareness(file.wireId, sealPresence(this.key, file.wireId, update)));
    };
    awareness.on('update', handler);
    file.awareness = awareness;
    file.awarenessHandler = handler;
    const wire = file.wireId ? this.wires.get(file.wireId) : undefined;
    if (wire) wire.awareness = awareness;
    return awareness;
  }

  /** One holder lets go; the last one closes the file. */
  unsubscribeFile(path: string): void {
    const file = this.files.get(path);
    if (!file) return;
    file.holders = Math.max(0, file.holders - 1);
    if (file.holders === 0) this.closeFile(path);
  }

  /** Closes the file whoever holds it: its document is destroyed. */
  private closeFile(path: string): void {
    const file = this.files.get(path);
    if (!file) return;
    if (file.awareness) {
      awarenessProtocol.removeAwarenessStates(file.awareness, [file.awareness.clientID], 'local');
      if (file.awarenessHandler) file.awareness.off('update', file.awarenessHandler);
      file.awareness.destroy();
    }
    file.doc.off('update', file.updateHandler);
    if (file.batchTimer !== null) this.clock.clearTimeout(file.batchTimer);
    file.batchTimer = null;
    this.flushFileBatch(path);
    if (file.wireId) {
      if (this.socketOpen() && this.key) this.send(encodeFileUnsub(file.wireId));
      const wire = this.wires.get(file.wireId);
      if (wire) this.flushMarkers(wire);
      this.wires.delete(file.wireId);
      this.caughtUp.delete(file.wireId);
      this.caughtUpInRun.delete(file.wireId);
      this.failures.delete(file.wireId);
    }
    this.files.delete(path);
    this.checkWaiters();
    file.copyClosed = file.copy ? file.copy.close().catch(() => {}) : Promise.resolve();
    this.closing.set(path, file.copyClosed);
    file.doc.destroy();
  }

  async purgeFileLocal(path: string): Promise<void> {
    this.closeFile(path);
    await this.closing.get(path);
    this.closing.delete(path);
    if (this.opts.store) await this.opts.store.remove(workspaceDbName(this.opts.workspaceId, path, this.opts.dbPrefix ?? 'qv'));
  }

  /**
   * Open files among the changed paths whose entry is gone or now names another
   * file (deleted and created again, perhaps on another device). Only what the
   * event touched is looked at: a catch-up brings thousands of meta events.
   */
  private checkBindings(changed: Iterable<string>): void {
    for (const path of changed) {
      const file = this.files.get(path);
      if (!file?.wireId) continue;
      if (!fileMetaMap(this.core.doc).has(file.path)) {
        // Deleted (perhaps elsewhere): its stream is gone from the relay, and a
        // later catch-up of it would look like history rolled back.
        this.closeFile(file.path);
        this.core.notifyExternal(file.path);
        continue;
      }
      const current = readFileId(this.core.doc, file.path);
      if (current && current !== file.wireId) this.rebind(file);
    }
  }

  /**
   * The old wire's document must not be edited into the new file. When the
   * relay acknowledged all of it, it is closed and its copy discarded. When it
   * holds local edits never acknowledged (typed offline, say), or its copy is
   * not read yet, it is opened again under the new file id and carries those
   * edits into the new file's catch-up. Holders hear of it through the
   * outside-change notice and open the path again.
   */
  private rebind(file: OpenFile): void {
    const wire = this.wires.get(file.wireId!);
    if (wire?.unacked || !file.ready) {
      const unackedState = wire?.unacked ? Y.encodeStateAsUpdate(file.doc) : null;
      const holders = file.holders;
      this.closeFile(file.path);
      if (unackedState) this.carried.set(file.path, unackedState);
      this.openFile(file.path);
      this.files.get(file.path)!.holders = holders;
    } else {
      void this.purgeFileLocal(file.path);
    }
    this.core.notifyExternal(file.path);
  }

  // ---- presence --------------------------------------------------------------

  private onWorkspaceAwareness(change: AwarenessChange, _origin: unknown): void {
    if (!this.socketOpen()) return;
    const changed = [...change.added, ...change.updated, ...change.removed];
    this.send(encodeAwareness(awarenessProtocol.encodeAwarenessUpdate(this.core.awareness, changed)));
  }

  activeFileMarker(path: string): string {
    if (!this.encryption) return path;
    return this.wireIdFor(path);
  }

  resolveActiveFile(marker: string): string | null {
    if (!this.encryption) return marker;
    const open = this.pathOfWire(marker);
    if (open !== null) return open;
    const cached = this.resolvedMarkers.get(marker);
    if (cached !== undefined && readFileId(this.core.doc, cached) === marker) return cached;
    let found: string | null = null;
    fileMetaMap(this.core.doc).forEach((_value, path) => {
      if (found === null && readFileId(this.core.doc, path) === marker) found = path;
    });
    if (found !== null) this.resolvedMarkers.set(marker, found);
    return found;
  }

  // ---- test and diagnostics views ------------------------------------------

  /** The seq the next SUB of this wire would ask from. */
  resumeSeqOf(wireId: string): number | null {
    return this.wires.get(wireId)?.seq.contiguous ?? null;
  }

  syncedSvOf(wireId: string): Uint8Array | null {
    return this.wires.get(wireId)?.syncedSv ?? null;
  }

  isCaughtUp(wireId: string): boolean {
    return this.caughtUp.has(wireId);
  }

  /** Resolves when every wire's queued frames have been handled. */
  async settled(): Promise<void> {
    for (;;) {
      const queues = [...this.wires.values()].map((w) => w.queue);
      await Promise.all(queues.map((q) => q.idle()));
      if (queues.every((q) => q.size === 0)) return;
    }
  }
}

function browserOffline(): boolean {
  return typeof navigator !== 'undefined' && (navigator as { onLine?: boolean }).onLine === false;
}

function closeQuietly(socket: SyncSocket): void {
  try {
    socket.close();
  } catch {
    // Closing an unopened socket may throw; it is being dropped anyway.
  }
}
