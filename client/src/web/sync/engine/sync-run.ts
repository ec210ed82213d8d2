// One run of a workspace hub's connection: local copies, the relay socket,
// catch-up, live edits, acknowledgements and presence. A run ends with
// teardown(); the hub starts a new one when its inputs change.
import * as Y from 'yjs';
import * as awarenessProtocol from 'y-protocols/awareness';
import {
  applyE2eeDeliver, changedOutsideNotice, e2eeSnapshotCipher, e2eeUpdateCipher, openPresence, sealPresence, type FrameOptions,
} from '../../../shared/crypto/frames.ts';
import type { IdentityVerdict } from '../../../shared/crypto/device-identity.ts';
import type { Identity } from '../../../shared/crypto/identity.ts';
import { ChunkAssembler, e2eeSubmitMessages } from '../../../shared/protocol/chunked-transfer.ts';
import { toBase64 } from '../../../shared/crypto/primitives.ts';
import { MAX_E2EE_STORED_BYTES } from '../../../shared/protocol/relay-limits.ts';
import {
  AWARENESS, E2EE_KIND_SNAPSHOT_SIGNED, E2EE_KIND_UPDATE_SIGNED, E2EE_NACK_TRANSFER_LOST, HEARTBEAT_PING, MSG_E2EE_ACK, MSG_E2EE_AWARENESS,
  MSG_E2EE_CHUNK, MSG_E2EE_DELIVER, MSG_E2EE_NACK, MSG_E2EE_SNAPSHOT_REQ, MSG_E2EE_SYNCED,
  SYNC_DISABLED_CLOSE_CODE, encodeAwareness, encodeE2eeAwareness, encodeE2eeDeliver, encodeE2eeSub,
  encodeFileUnsub, metaWireId, readAwareness, readE2eeAck, readE2eeChunk, readE2eeDeliver, readE2eeNack,
  readE2eeSnapshotReq, readE2eeSynced, readMessageType,
} from '../../../shared/protocol/relay-messages.ts';
import { scopeIdForPath, appOfPath } from '../../../shared/files/scope-id.ts';
import { changedMetaPaths, ensureFileId, fileMetaMap, patchFileMeta, readFileId } from '../../../shared/files/workspace-meta.ts';
import { byteLength } from '../../../shared/files/text-format.ts';
import { AckQueue } from './ack-queue.ts';
import { reconnectDelayMs } from './backoff.ts';
import { entryItemOf, raisedByRemote, replacedKnowingly, unknownToRelay } from './carry-over.ts';
import { systemClock, type SyncClock, type TimerHandle } from './clock.ts';
import { DebouncedMarker } from './debounced-marker.ts';
import { FollowedWires } from './followed-wires.ts';
import type { HubCore } from './hub-core.ts';
import {
  ACKED_FRAMES_MARKER, ENTRY_ITEM_MARKER, FILE_ID_MARKER, MAX_SEQ_MARKER, RESUME_SEQ_MARKER, SYNCED_SV_MARKER, UNACKED_EDITS_MARKER,
  workspaceDbName, type DocCopy, type DocStore,
} from './persistence.ts';
import { SeqTracker } from './seq-tracker.ts';
import { SerialQueue } from './serial-queue.ts';
import { monotonicNow, nextTask } from './next-task.ts';
import { SOCKET_OPEN, messageData, type SocketFactory, type SyncSocket } from './socket.ts';
import { BATCH_BYTE_CAP, mergedBatches } from './update-batches.ts';
import { splitUpdate } from './update-split.ts';

export interface SyncEncryption {
  key: Uint8Array | null;
  author?: Identity | null;
  /** Unknown until the roster (or its cache) was read; frames wait for it. */
  trustedSignKeys?: Set<string> | null;
  refreshTrustedKeys?: () => Promise<Set<string>>;
  /**
   * Asked on every new socket before anything is sent on it: whether the
   * author is still the account's identity. A replaced one signs frames no
   * other device accepts, so the run then sends nothing more.
   */
  checkAuthor?: (author: Identity) => Promise<IdentityVerdict>;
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
  /** Longest stretch of applying frames before the event loop gets a turn (socket reads, timers, drawing). */
  workSliceMs: number;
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
  workSliceMs: 15,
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
  /** A socket closed before it opened: the relay refused it (a rejected session) or was not reached. */
  onRefused?: () => void;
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
  /**
   * Seqs the relay gave this device's own frames, above the resume point, with
   * each frame's id. The resume point never moves on an ACK (the relay may
   * still lose the frame); these tell a relay that lost it from one that kept it.
   */
  acked: Map<number, string>;
  ackedMarker: DebouncedMarker<Map<number, string>> | null;
  /**
   * Per SUB on this socket, awaiting its SYNCED: the highest acknowledged seq
   * known when it was sent. A frame acknowledged after it may lie above the
   * head that SYNCED reports, so only these count against it.
   */
  ackedAtSub: number[];
  /** A rollback seen in this wire's catch-up, not yet answered at its SYNCED. */
  rollbackSeen: boolean;
  queue: SerialQueue;
  svMarker: DebouncedMarker<Uint8Array | null> | null;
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
  /** The path of a file opened again for its followed stream, which closes once nobody holds it. */
  reopenedPath: string | null;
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
  /** Edited here before it was ready: those edits are only in memory. */
  editedEarly: boolean;
  loaded: Promise<void>;
  updateHandler: (update: Uint8Array, origin: unknown, doc: Y.Doc, transaction: Y.Transaction) => void;
  awareness: awarenessProtocol.Awareness | null;
  awarenessHandler: ((change: AwarenessChange, origin: unknown) => void) | null;
  pending: Uint8Array[];
  batchTimer: TimerHandle | null;
  /** subscribeFile calls not yet matched by unsubscribeFile: the document lives while any remain. */
  holders: number;
  /** A write is in progress: its edits wait and leave together when it ends. */
  held: boolean;
  /** The meta map item of the entry this file was opened under (see carry-over). */
  entry: string | null;
  /** Opened again for a followed stream: it closes once nobody holds it. */
  reopened: boolean;
  /** Its local copy holds the stream up to where its live subscription goes on: no new SUB. */
  resumesStream: boolean;
}

/** An open file deleted elsewhere while it held edits the relay never acknowledged. */
interface DeletedFile {
  /** All of it, for the file brought back at its path. */
  whole: Uint8Array;
  /** What the relay never held, for a file made at its path since. */
  unknown: Uint8Array | null;
  sizeBytes: number;
  holders: number;
  entry: string | null;
}

interface AwarenessChange {
  added: number[];
  updated: number[];
  removed: number[];
}

const EMPTY_UPDATE_BYTES = 2;
/** Own acknowledged frames remembered per wire; beyond it the oldest are dropped (the highest is always kept). */
const ACKED_FRAMES_KEPT = 1024;
/** Bytes of a sealed frame that are its random nonce: unique to that frame. */
const FRAME_ID_BYTES = 24;

/** A frame sealed and packed into the messages that submit it. */
interface SealedFrame {
  messages: Uint8Array[];
  frameId: string;
}

function frameIdOf(ciphertext: Uint8Array): string {
  return toBase64(ciphertext.subarray(0, FRAME_ID_BYTES));
}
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
  /** When the relay was last heard from: any message, a backlog of deliveries included, proves the socket alive. */
  private lastHeard = 0;
  private sliceStart = 0;
  private reconnectTimer: TimerHandle | null = null;
  private heartbeatTimer: TimerHandle | null = null;
  private disposed = false;
  /** The generation of the last socket that opened, so a close before that reads as a refusal. */
  private openedGen = 0;
  /** The socket whose author check is still out: nothing is sent on it. */
  private checkingGen = 0;
  /** The socket whose author was found to be the account's identity. */
  private checkedGen = 0;
  /** The author was replaced on another device: this run connects no more. */
  private authorReplaced = false;
  private metaCopy: DocCopy | null = null;
  private listeners = new Set<() => void>();
  private resolvedMarkers = new Map<string, string>();
  private closing = new Map<string, Promise<void>>();
  /** State of a document whose path came to name another file, for its next open. */
  private carried = new Map<string, Uint8Array>();
  /** Paths whose earlier file's stored copy gave what it had from memory: discarded unread. */
  private copyReplaced = new Set<string>();
  /** Open files deleted during the meta catch-up, settled once it is over (a re-create may follow). */
  private deletedDuringCatchUp = new Map<string, DeletedFile>();
  /** Paths whose stored copy, not open here, may hold text that must not stay behind. */
  private copyChecks = new Set<string>();
  private copyChecksRunning = false;
  /** Streams kept subscribed while their documents are closed. */
  private followed = new FollowedWires();
  /** Wires a SUB went out for on the current socket. */
  private subscribedHere = new Set<string>();
  private metaUpdateHandler = (update: Uint8Array, origin: unknown) => this.onMetaUpdate(update, origin);
  private awarenessHandler = (change: AwarenessChange, origin: unknown) => this.onWorkspaceAwareness(change, origin);
  private metaObserver = (events: Y.YEvent<Y.AbstractType<unknown>>[], transaction: Y.Transaction) => this.checkBindings(events, transaction);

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
    return !!this.socket && this.socket.readyState === SOCKET_OPEN && this.checkingGen !== this.generation;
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
        await this.adoptUnacked(this.metaWire, copy);
        if (this.disposed) return;
        this.noteMetaFromRelayOnly();
        // The resume point and acknowledged state are known now: ask the relay from there.
        if (this.key && this.socketOpen()) this.sendSub(this.metaWire);
        this.setFlags({ workspaceLoaded: true });
      }).catch((error) => this.log(`[sync] could not load the local copy of the workspace: ${String(error)}`));
    } else {
      this.noteMetaFromRelayOnly();
      this.setFlags({ workspaceLoaded: true });
    }
    if (this.mayConnect() && !this.core.syncDisabled) this.connect();
    this.core.notifyRunStarted();
  }

  /**
   * A file list that starts empty, with nothing unacknowledged and no edit
   * made here, will hold only what the relay sends: its catch-up sends none
   * of it back. A list that holds anything without an acknowledged state
   * (a copy whose markers were never written, or the hub's list from an
   * earlier run) is sent whole, as before.
   */
  private noteMetaFromRelayOnly(): void {
    const wire = this.wires.get(this.metaWire);
    if (wire && wire.syncedSv === null && !wire.unacked && wire.localEdits === 0 && this.core.doc.store.clients.size === 0) {
      wire.fromRelayOnly = true;
    }
  }

  teardown(): void {
    if (this.disposed) return;
    // Edits waiting in a batch leave while the socket is still open, not with the run.
    for (const path of this.files.keys()) this.flushFileBatch(path);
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
    this.copyReplaced.clear();
    this.deletedDuringCatchUp.clear();
    this.followed.clear();
    this.subscribedHere.clear();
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
      acked: new Map(), ackedMarker: null, ackedAtSub: [], rollbackSeen: false,
      queue: new SerialQueue((error) => this.log(`[sync] ${String(error)}`)), svMarker: null, seqMarker: null,
      localEdits: 0, unacked: false, fromRelayOnly: false, unackedMarker: null, resumeMarker: null, storedResume: 0,
      reopenedPath: null,
    };
    this.wires.set(wireId, wire);
    return wire;
  }

  private installMarkers(wireId: string, copy: DocCopy): void {
    const wire = this.wires.get(wireId);
    if (!wire) return;
    const ms = this.timing.markerDebounceMs;
    wire.svMarker = new DebouncedMarker<Uint8Array | null>(this.clock, ms, (sv) => {
      void (sv ? copy.set(SYNCED_SV_MARKER, sv.slice().buffer) : copy.del(SYNCED_SV_MARKER)).catch(() => {});
    });
    wire.ackedMarker = new DebouncedMarker(this.clock, ms, (acked) => {
      void copy.set(ACKED_FRAMES_MARKER, [...acked]).catch(() => {});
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
    // Frames up to the resume point came back from the relay (or its catch-up
    // passed them): there is nothing left to check them against.
    let pruned = false;
    for (const acked of wire.acked.keys()) {
      if (acked > seq) break;
      wire.acked.delete(acked);
      pruned = true;
    }
    if (pruned) wire.ackedMarker?.set(wire.acked);
  }

  private rememberAcked(wire: WireState, seq: number, frameId: string): void {
    if (seq <= wire.seq.contiguous) return;
    wire.acked.set(seq, frameId);
    if (wire.acked.size > ACKED_FRAMES_KEPT) wire.acked.delete(wire.acked.keys().next().value!);
    wire.ackedMarker?.set(wire.acked);
  }

  private highestAcked(wire: WireState): number {
    let highest = 0;
    for (const seq of wire.acked.keys()) highest = Math.max(highest, seq);
    return highest;
  }

  /**
   * The relay lost frames it had acknowledged or delivered. What this device
   * holds may no longer be on the relay: nothing counts as acknowledged, and
   * the catch-up at its SYNCED sends the whole document (applying it twice
   * changes nothing).
   */
  private noteRollback(wireId: string, wire: WireState, text: string): void {
    if (!wire.rollbackSeen) this.log(`[sync] e2ee ROLLBACK detected for wire id ${wireId}: ${text}`);
    wire.rollbackSeen = true;
    wire.acked.clear();
    wire.ackedMarker?.set(wire.acked);
    this.setSyncedSv(wire, null);
    wire.fromRelayOnly = false;
    if (!wire.unacked) {
      wire.unacked = true;
      this.storeUnacked(wire);
    }
    if (!this.flags.rollbackDetected) this.setFlags({ rollbackDetected: true });
  }

  private flushMarkers(wire: WireState): void {
    wire.svMarker?.flush();
    wire.ackedMarker?.flush();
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
    const [sv, seq, resume, acked] = await Promise.all([
      copy.get(SYNCED_SV_MARKER), copy.get(MAX_SEQ_MARKER), copy.get(RESUME_SEQ_MARKER), copy.get(ACKED_FRAMES_MARKER),
    ]);
    const wire = this.wires.get(wireId);
    if (!wire) return;
    if (typeof resume === 'number' && Number.isSafeInteger(resume) && resume > wire.seq.contiguous) {
      wire.seq.contiguous = resume;
      wire.storedResume = resume;
    }
    if (Array.isArray(acked)) {
      for (const entry of acked) {
        if (!Array.isArray(entry) || !Number.isSafeInteger(entry[0]) || typeof entry[1] !== 'string') continue;
        if (entry[0] > wire.seq.contiguous && !wire.acked.has(entry[0])) wire.acked.set(entry[0], entry[1]);
      }
      wire.acked = new Map([...wire.acked].sort((a, b) => a[0] - b[0]));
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

  private setSyncedSv(wire: WireState, sv: Uint8Array | null): void {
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
    if (!factory || this.disposed || this.authorReplaced) return;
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
    this.openedGen = gen;
    if (this.awaitAuthorCheck(socket, gen)) return;
    this.attempts = 0;
    this.flags.connected = true;
    if (this.key) {
      this.caughtUp.clear();
      this.transferLost.clear();
      this.assembler.clear();
      this.subscribedHere.clear();
      for (const wire of this.wires.values()) {
        wire.ack.reset();
        wire.ackedAtSub = [];
        wire.seq.newSocket();
      }
      if (this.flags.workspaceLoaded) this.sendSub(this.metaWire);
      for (const file of this.files.values()) if (file.ready && file.wireId) this.sendSub(file.wireId);
      this.resubscribeParked();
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

  /**
   * Holds a new socket until its author check answers; true while it runs.
   * A check that cannot reach the service lets the socket go ahead, as the
   * device copy of the identity is trusted whenever the service cannot be asked.
   */
  private awaitAuthorCheck(socket: SyncSocket, gen: number): boolean {
    const check = this.encryption?.checkAuthor;
    const author = this.author;
    if (!check || !author || this.checkedGen === gen) return false;
    this.checkingGen = gen;
    void check(author)
      .catch((): IdentityVerdict => 'unknown')
      .then((verdict) => {
        if (this.checkingGen === gen) this.checkingGen = 0;
        if (gen !== this.generation || this.disposed) return;
        if (verdict === 'replaced') {
          this.authorReplaced = true;
          this.log("[sync] this device's identity was replaced on another device; nothing is sent until it is unlocked again");
          this.socket = null;
          this.generation += 1;
          closeQuietly(socket);
          this.emit();
          return;
        }
        this.checkedGen = gen;
        if (socket.readyState === SOCKET_OPEN) this.onOpen(socket, gen);
      });
    return true;
  }

  private onClose(gen: number, code: number): void {
    if (gen !== this.generation || this.disposed) return;
    const refused = this.openedGen !== gen;
    this.socket = null;
    this.stopHeartbeat();
    this.flags.connected = false;
    if (code === SYNC_DISABLED_CLOSE_CODE) {
      this.core.syncDisabled = true;
      this.emit();
      return;
    }
    this.emit();
    if (refused) this.opts.onRefused?.();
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
    if (this.disposed || this.core.syncDisabled || this.authorReplaced || !this.mayConnect()) return;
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
    this.lastHeard = this.clock.now();
    const tick = () => {
      this.heartbeatTimer = null;
      if (gen !== this.generation || this.disposed || !this.socketOpen()) return;
      if (this.clock.now() - this.lastHeard > this.timing.pongTimeoutMs) {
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
    if (wire && this.socketOpen()) wire.ackedAtSub.push(this.highestAcked(wire));
    const seq = wire?.seq.contiguous ?? this.followed.get(wireId)?.seq ?? 0;
    this.subscribedHere.add(wireId);
    this.send(encodeE2eeSub(wireId, seq));
  }

  private sendUnsub(wireId: string): void {
    this.subscribedHere.delete(wireId);
    if (this.socketOpen() && this.key) this.send(encodeFileUnsub(wireId));
  }

  private sendTracked(wireId: string, frame: SealedFrame, record = true): void {
    const wire = this.wires.get(wireId);
    if (!wire) return;
    wire.ack.push({ stateVector: record ? Y.encodeStateVector(wire.doc) : null, localEdits: wire.localEdits, frameId: frame.frameId });
    for (const message of frame.messages) this.send(message);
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

  private updateMessages(wireId: string, update: Uint8Array): SealedFrame {
    const cipher = e2eeUpdateCipher(this.key!, wireId, update, this.author!);
    return { messages: e2eeSubmitMessages(wireId, E2EE_KIND_UPDATE_SIGNED, cipher, this.core.nextXferId()), frameId: frameIdOf(cipher) };
  }

  private snapshotMessages(wireId: string, doc: Y.Doc): SealedFrame {
    const cipher = e2eeSnapshotCipher(this.key!, wireId, Y.encodeStateAsUpdate(doc), this.author!);
    return { messages: e2eeSubmitMessages(wireId, E2EE_KIND_SNAPSHOT_SIGNED, cipher, this.core.nextXferId()), frameId: frameIdOf(cipher) };
  }

  // ---- incoming ------------------------------------------------------------

  private onMessage(data: unknown, gen: number): void {
    const payload = messageData(data);
    if (payload === null) return;
    this.lastHeard = this.clock.now();
    if (typeof payload === 'string') return;
    try {
      this.dispatch(payload, gen);
    } catch {
      // A message that does not decode is dropped; the socket stays.
    }
    if (this.waiters.size > 0) this.checkWaiters();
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
          const parked = this.followed.get(result.fileId);
          if (parked) parked.failedOnSocket = true;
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
        if (!wire) {
          this.onParkedSynced(fileId, seq);
          return;
        }
        // A run still open here is a frame before this point that never arrived whole.
        if (this.assembler.holdsRunFor(fileId)) wire.seq.failed();
        void wire.queue.run(() => this.settleSynced(fileId, wire, seq, gen));
        return;
      }
      case MSG_E2EE_ACK: {
        const { fileId, seq } = readE2eeAck(message);
        const wire = this.wires.get(fileId);
        if (!wire) return;
        // The resume point stays: only frames applied from the relay move it,
        // so a frame the relay acknowledged and then lost is asked for again.
        const entry = wire.ack.take();
        if (!entry) return;
        this.rememberAcked(wire, seq, entry.frameId);
        if (!entry.stateVector) return;
        this.setSyncedSv(wire, entry.stateVector);
        if (entry.localEdits === wire.localEdits) this.noteAcknowledged(wire);
        if (!wire.unacked) this.closeWhenUnheld(fileId, wire);
        return;
      }
      case MSG_E2EE_SNAPSHOT_REQ: {
        const { fileId } = readE2eeSnapshotReq(message);
        const wire = this.wires.get(fileId);
        // Before its catch-up, or with frames still being applied, the document
        // holds part of the text: a snapshot of it would publish that as the whole.
        if (wire && this.canSend() && this.caughtUp.has(fileId) && wire.queue.size === 0) {
          // Edits waiting in the batch leave first, as an update: the relay
          // stores the snapshot, and its acknowledgement must not cover an
          // edit that no other device was sent.
          const path = wire.isMeta ? null : this.pathOfWire(fileId);
          if (path !== null) this.flushFileBatch(path);
          this.sendTracked(fileId, this.snapshotMessages(fileId, wire.doc));
        }
        return;
      }
      default:
        return;
    }
  }

  private enqueueDeliver(wireId: string, seq: number, message: Uint8Array): void {
    const wire = this.wires.get(wireId) ?? this.reopenParked(wireId);
    if (!wire || !this.key) return;
    const options = this.frameOptions();
    void wire.queue.run(async () => {
      if (this.wires.get(wireId) !== wire) return;
      const mine = wire.acked.get(seq);
      if (mine !== undefined && mine !== frameIdOf(readE2eeDeliver(message).ciphertext)) {
        this.noteRollback(wireId, wire, `seq ${seq} holds another frame than the one the server acknowledged to this device`);
      }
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
      await this.yieldAfterLongWork();
    });
    this.closeWhenUnheld(wireId, wire);
  }

  // ---- followed streams ------------------------------------------------------

  /**
   * Keeps the file's relay stream subscribed while its document is closed:
   * a frame for it opens the document again (and file-open listeners hear
   * of it), so a follower sees every remote change without holding the file
   * open. The follow ends with the returned function.
   */
  followFile(path: string): () => void {
    this.followed.follow(path);
    let followed = true;
    return () => {
      if (!followed || this.disposed) return;
      followed = false;
      const parked = this.followed.unfollow(path);
      if (parked !== null) this.forgetParked(parked);
    };
  }

  /** A parked stream still names its path's file: a deleted or re-created path leaves it stale. */
  private parkedStillCurrent(wireId: string, path: string): boolean {
    return readFileId(this.core.doc, path) === wireId && !this.files.has(path);
  }

  private forgetParked(wireId: string): void {
    this.followed.drop(wireId);
    this.caughtUp.delete(wireId);
    this.caughtUpInRun.delete(wireId);
    this.sendUnsub(wireId);
  }

  private resubscribeParked(): void {
    for (const [wireId, parked] of [...this.followed.entries()]) {
      parked.failedOnSocket = false;
      if (this.parkedStillCurrent(wireId, parked.path)) this.sendSub(wireId);
      else this.forgetParked(wireId);
    }
  }

  /** A frame for a parked stream: its file is opened again to take it. */
  private reopenParked(wireId: string): WireState | undefined {
    const parked = this.followed.get(wireId);
    if (!parked) return undefined;
    if (!this.parkedStillCurrent(wireId, parked.path)) {
      this.forgetParked(wireId);
      return undefined;
    }
    this.openFile(parked.path);
    return this.wires.get(wireId);
  }

  /** Nothing arrived before the SYNCED of a parked stream: its copy holds everything up to seq. */
  private onParkedSynced(wireId: string, seq: number): void {
    const parked = this.followed.get(wireId);
    if (!parked) return;
    if (!this.parkedStillCurrent(wireId, parked.path)) {
      this.forgetParked(wireId);
      return;
    }
    if (seq < parked.maxSeq) {
      this.log(`[sync] e2ee ROLLBACK detected for wire id ${wireId}: server caught up to seq ${seq} but this device has seen ${parked.maxSeq}`);
      this.setFlags({ rollbackDetected: true });
    } else {
      parked.maxSeq = seq;
    }
    if (parked.unacked) {
      // Edits the relay never acknowledged leave with this catch-up, as they would from an open file.
      const wire = this.reopenParked(wireId);
      if (wire) void wire.queue.run(() => this.settleSynced(wireId, wire, seq, this.generation));
      return;
    }
    if (!parked.failedOnSocket && seq > parked.seq) parked.seq = seq;
    this.caughtUp.add(wireId);
    this.caughtUpInRun.add(wireId);
  }

  /** A document opened only to take a parked stream's frames closes again once they are in, unless someone took it. */
  private closeWhenUnheld(wireId: string, wire: WireState): void {
    const file = wire.reopenedPath === null ? undefined : this.files.get(wire.reopenedPath);
    if (!file?.reopened || file.holders > 0) return;
    void wire.queue.idle().then(() => {
      // One holding unacknowledged edits stays open until the relay has them.
      if (!this.isCurrent(file) || file.holders > 0 || wire.queue.size > 0 || wire.unacked || this.wires.get(wireId) !== wire) return;
      this.closeFile(file.path);
    });
  }

  /**
   * A backlog of frames released at once (a roster fetch that held them, a
   * long catch-up) would otherwise be applied in one go, and nothing else the
   * socket brings, nor any timer, would run until it is done.
   */
  private async yieldAfterLongWork(): Promise<void> {
    if (monotonicNow() - this.sliceStart < this.timing.workSliceMs) return;
    await nextTask();
    this.sliceStart = monotonicNow();
  }

  /**
   * A file's stream that the relay holds less of than this device saw was
   * rolled back, unless the file was deleted or replaced meanwhile: its
   * stream went with it. The workspace's file list tells which, so such a
   * verdict waits for the list's catch-up (a file gone by then is closed).
   */
  private async settleSynced(wireId: string, wire: WireState, seq: number, gen: number): Promise<void> {
    const behind = seq < wire.maxSeq || seq < (wire.ackedAtSub[0] ?? 0);
    if (behind && !wire.isMeta && !this.caughtUp.has(this.metaWire)) {
      await this.until(() => this.caughtUp.has(this.metaWire) || gen !== this.generation || !this.socketOpen());
      if (!this.socketOpen()) return;
    }
    this.onSynced(wireId, wire, seq, gen);
  }

  private onSynced(wireId: string, wire: WireState, seq: number, gen: number): void {
    if (gen !== this.generation || this.disposed || this.wires.get(wireId) !== wire) return;
    const acked = wire.ackedAtSub.shift() ?? 0;
    if (seq < wire.maxSeq) {
      this.noteRollback(wireId, wire, `server caught up to seq ${seq} but this device has seen ${wire.maxSeq}`);
    } else if (seq < acked) {
      this.noteRollback(wireId, wire, `server caught up to seq ${seq} but acknowledged seq ${acked} to this device`);
    }
    if (wire.rollbackSeen) {
      // From here on the relay's history is the one to follow.
      wire.rollbackSeen = false;
      wire.seq.rolledBack(seq);
      wire.maxSeq = seq;
      wire.seqMarker?.set(seq);
    }
    this.raiseMaxSeq(wire, seq);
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
    if (origin === 'remote') return;
    const wire = this.wires.get(this.metaWire);
    if (wire && (!this.metaCopy || origin !== this.metaCopy.origin)) this.noteLocalEdit(wire);
    if (!this.canSend() || !this.caughtUp.has(this.metaWire)) return;
    this.sendTracked(this.metaWire, this.updateMessages(this.metaWire, update));
  }

  private onFileUpdate(file: OpenFile, update: Uint8Array, origin: unknown, transaction: Y.Transaction): void {
    if (origin === 'remote') {
      this.noteRelayHolds(file, transaction);
      return;
    }
    const wireId = file.wireId;
    const local = origin !== file.copy?.origin;
    if (local && !file.ready) file.editedEarly = true;
    const edited = wireId && local ? this.wires.get(wireId) : undefined;
    if (edited) this.noteLocalEdit(edited);
    if (!wireId || !this.canSend() || !this.caughtUp.has(wireId)) return;
    if (origin === 'disk') {
      this.flushFileBatch(file.path);
      this.sendTracked(wireId, this.updateMessages(wireId, update));
      this.send(encodeE2eeAwareness(wireId, changedOutsideNotice(this.key!, wireId)));
      return;
    }
    file.pending.push(update);
    if (file.held || file.batchTimer !== null) return;
    this.flushFileBatch(file.path);
    const tick = () => {
      file.batchTimer = null;
      if (this.files.get(file.path) !== file) return;
      if (this.flushFileBatch(file.path)) file.batchTimer = this.clock.setTimeout(tick, this.timing.batchMs);
    };
    file.batchTimer = this.clock.setTimeout(tick, this.timing.batchMs);
  }

  /**
   * Frames from the relay are on the relay: the known state grows with them,
   * so what was typed here stays apart from what others wrote (see carry-over).
   */
  private noteRelayHolds(file: OpenFile, transaction: Y.Transaction): void {
    const wire = file.wireId ? this.wires.get(file.wireId) : undefined;
    if (!wire?.syncedSv || !transaction) return;
    const raised = raisedByRemote(wire.syncedSv, transaction.beforeState, transaction.afterState);
    if (raised) this.setSyncedSv(wire, raised);
  }

  /**
   * Makes a write's edits with the file's batch held, then sends them at
   * once: a write's delete and inserts leave together, before the writer
   * hears it is done, and nothing of it waits for a batch tick a teardown
   * could come before.
   */
  editFile(path: string, edit: () => void): void {
    const file = this.files.get(path);
    if (!file) {
      edit();
      return;
    }
    file.held = true;
    try {
      edit();
    } finally {
      file.held = false;
    }
    this.flushFileBatch(path);
  }

  /**
   * Sends every waiting batch and resolves once the relay has stored every
   * local edit of the open documents, or when the run ends. A hub about to
   * be released waits for this (within its own time limit).
   */
  whenDrained(): Promise<void> {
    for (const path of this.files.keys()) this.flushFileBatch(path);
    return this.until(() => this.drained());
  }

  /** Nothing typed here waits for the relay (offline with nothing typed is drained too). */
  private drained(): boolean {
    for (const wire of this.wires.values()) if (wire.unacked || wire.ack.length > 0) return false;
    for (const file of this.files.values()) if (file.wireId && (!file.ready || file.pending.length > 0)) return false;
    return true;
  }

  /** Sends the file's pending edits; true when something left. */
  flushFileBatch(path: string): boolean {
    const file = this.files.get(path);
    if (!file) return false;
    const updates = file.pending;
    file.pending = [];
    // Not before the file caught up on this socket: the state recorded for the
    // frame would cover edits typed meanwhile that it does not carry. Its
    // catch-up sends everything since the acknowledged state instead.
    if (updates.length === 0 || !file.wireId || !this.canSend() || !this.caughtUp.has(file.wireId)) return false;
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
    // A guid of its own spares the random one Yjs would draw (dozens of random calls per document).
    const doc = new Y.Doc({ guid: `${this.opts.workspaceId}:${path}` });
    let markLoaded = () => {};
    const loaded = new Promise<void>((resolve) => {
      markLoaded = resolve;
    });
    const file: OpenFile = {
      path, doc, text: doc.getText('content'), wireId, copy: null, copyClosed: null, ready: false, editedEarly: false, loaded,
      updateHandler: (update, origin, _doc, transaction) => this.onFileUpdate(file, update, origin, transaction),
      awareness: null, awarenessHandler: null, pending: [], batchTimer: null, holders: 0, held: false, reopened: false, resumesStream: false,
      entry: wireId && readFileId(this.core.doc, path) === wireId ? entryItemOf(this.core.doc, path) : null,
    };
    this.files.set(path, file);
    const wire = wireId && this.key ? this.registerWire(wireId, doc, false) : null;
    const parked = wire ? this.followed.drop(wireId!) : undefined;
    if (wire && parked) {
      file.reopened = true;
      wire.reopenedPath = path;
      wire.maxSeq = parked.maxSeq;
      // Without a local copy the closed document kept nothing: it is asked for from the start.
      if (this.opts.store) {
        file.resumesStream = true;
        wire.seq.contiguous = parked.seq;
        if (parked.failedOnSocket) wire.seq.failed();
      }
      // Its relay subscription never ended: frames may come before the copy
      // has loaded, and wait for it so the catch-up sees the stored markers.
      void wire.queue.run(() => loaded);
    }
    doc.on('update', file.updateHandler);
    const carried = this.carried.get(path);
    this.carried.delete(path);
    if (carried) Y.applyUpdate(doc, carried, CARRIED_ORIGIN);
    void this.bindFile(file)
      .catch((error) => this.log(`[sync] could not load the local copy of ${path}: ${String(error)}`))
      .finally(markLoaded);
    this.core.notifyFileOpened(path);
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
        // The copy belongs to an earlier file at this path: what of it must
        // not stay behind moves into this document (and reaches the new file
        // with its catch-up), then the copy goes.
        if (typeof stored === 'string' && stored !== file.wireId) {
          if (!this.copyReplaced.delete(file.path)) await this.takeFromCopy(file, name);
          if (!this.isCurrent(file)) return;
          await store.remove(name);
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
          await copy.del(ACKED_FRAMES_MARKER);
          await copy.set(FILE_ID_MARKER, file.wireId);
        } else {
          await this.adoptMarkers(file.wireId!, copy);
        }
        await this.adoptUnacked(file.wireId!, copy);
        if (file.entry && (await copy.get(ENTRY_ITEM_MARKER)) !== file.entry) await copy.set(ENTRY_ITEM_MARKER, file.entry);
        if (!this.isCurrent(file)) return;
      }
    }
    if (keyed) {
      const wire = this.wires.get(file.wireId!);
      if (wire && wire.syncedSv === null && !wire.unacked && file.doc.store.clients.size === 0) wire.fromRelayOnly = true;
    }
    file.ready = true;
    if (keyed && this.socketOpen() && !(file.resumesStream && this.subscribedHere.has(file.wireId!))) this.sendSub(file.wireId!);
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
   * disabled, the browser offline); after waitMs at the latest (never, given
   * Infinity).
   */
  async whenFileCaughtUp(path: string, waitMs = this.timing.catchUpWaitMs): Promise<void> {
    await this.whenFileLoaded(path);
    const file = this.files.get(path);
    if (!file) return;
    await this.caughtUpOrUnreachable(() => this.files.get(path) !== file || this.isFileCaughtUp(path), waitMs);
  }

  /** The same for the file list: the meta document's local copy and its stream. */
  async whenFileListCaughtUp(waitMs = this.timing.catchUpWaitMs): Promise<void> {
    await this.whenWorkspaceLoaded();
    await this.caughtUpOrUnreachable(() => this.caughtUpInRun.has(this.metaWire), waitMs);
  }

  private async caughtUpOrUnreachable(settled: () => boolean, waitMs: number): Promise<void> {
    const unreachable = () => !this.mayConnect() || this.core.syncDisabled || browserOffline();
    const done = () => this.disposed || settled() || unreachable();
    if (done()) return;
    let timer: TimerHandle | null = null;
    const expired = new Promise<void>((resolve) => {
      if (waitMs !== Infinity) timer = this.clock.setTimeout(resolve, waitMs);
    });
    await Promise.race([this.until(done), expired]);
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
      const wireId = file.wireId;
      const wire = this.wires.get(wireId);
      if (wire) this.flushMarkers(wire);
      this.wires.delete(wireId);
      this.failures.delete(wireId);
      if (wire && this.followed.isFollowed(path) && readFileId(this.core.doc, path) === wireId) {
        const displaced = this.followed.park(wireId, {
          path, seq: wire.seq.contiguous, maxSeq: wire.maxSeq, failedOnSocket: wire.seq.failedOnSocket, unacked: wire.unacked,
        });
        if (displaced !== null) this.forgetParked(displaced);
        // Frames still waiting to be applied go with the document: ask for them again.
        if (wire.queue.size > 0 && this.subscribedHere.has(wireId)) this.sendSub(wireId);
      } else {
        this.sendUnsub(wireId);
        this.caughtUp.delete(wireId);
        this.caughtUpInRun.delete(wireId);
      }
    }
    this.files.delete(path);
    this.checkWaiters();
    file.copyClosed = file.copy ? file.copy.close().catch(() => {}) : Promise.resolve();
    const closed = file.copyClosed;
    this.closing.set(path, closed);
    void closed.then(() => {
      if (this.closing.get(path) === closed) this.closing.delete(path);
    });
    file.doc.destroy();
  }

  async purgeFileLocal(path: string): Promise<void> {
    this.closeFile(path);
    await this.closing.get(path);
    this.closing.delete(path);
    if (this.opts.store) await this.opts.store.remove(workspaceDbName(this.opts.workspaceId, path, this.opts.dbPrefix ?? 'qv'));
  }

  /**
   * Open files among the changed paths whose entry is gone or now names
   * another file: deleted, renamed or created again elsewhere, or taken by
   * another device's create. Only what the event touched is looked at: a
   * catch-up brings thousands of meta events.
   */
  private checkBindings(events: Y.YEvent<Y.AbstractType<unknown>>[], transaction: Y.Transaction): void {
    const map = fileMetaMap(this.core.doc);
    const elsewhere = transaction.origin === 'remote';
    if (elsewhere) {
      for (const event of events) {
        if (event.target !== map) continue;
        event.changes.keys.forEach((change, path) => {
          if (change.action !== 'add' && !this.files.has(path)) this.queueCopyCheck(path);
        });
      }
    }
    for (const path of changedMetaPaths(events, map)) {
      const file = this.files.get(path);
      if (!file?.wireId) continue;
      if (!map.has(file.path)) {
        if (elsewhere && this.restoreDeleted(file)) continue;
        // Deleted: its stream is gone from the relay, and a later catch-up
        // of it would look like history rolled back.
        this.closeFile(file.path);
        this.core.notifyExternal(file.path);
        continue;
      }
      const current = readFileId(this.core.doc, file.path);
      if (current && current !== file.wireId) this.rebind(file);
    }
  }

  /**
   * What of an earlier file's document goes into the file that holds its
   * path now. One that lost a race for the path (another device created the
   * same path meanwhile) goes in whole, acknowledged or not, so neither
   * device's text is dropped whichever entry won. One replaced knowingly
   * keeps its acknowledged history to itself: only what the relay never
   * acknowledged moves on.
   */
  private carryOf(path: string, doc: Y.Doc, unacked: boolean, known: Uint8Array | null, entry: string | null): Uint8Array | null {
    if (entry && !replacedKnowingly(this.core.doc, path, entry)) return unknownToRelay(doc, null);
    return unacked ? unknownToRelay(doc, known) : null;
  }

  /** Reads an earlier file's stored copy and carries what must not stay behind into the file opened at its path. */
  private async takeFromCopy(file: OpenFile, name: string): Promise<void> {
    const scratch = new Y.Doc();
    const copy = this.opts.store!.open(name, scratch);
    try {
      await copy.loaded;
      const [unacked, sv, entry] = await Promise.all([copy.get(UNACKED_EDITS_MARKER), copy.get(SYNCED_SV_MARKER), copy.get(ENTRY_ITEM_MARKER)]);
      if (!this.isCurrent(file)) return;
      const carry = this.carryOf(file.path, scratch, unacked === true, svBytes(sv), typeof entry === 'string' ? entry : null);
      if (carry) Y.applyUpdate(file.doc, carry, CARRIED_ORIGIN);
    } finally {
      await copy.close().catch(() => {});
      scratch.destroy();
    }
  }

  /**
   * The old wire's document must not be edited into the new file. What of
   * it must not be lost (see carryOf) is opened again under the new file id
   * and reaches the new file with its catch-up; otherwise it is closed and
   * its copy discarded. A copy not read yet decides when it is. Holders hear
   * of it through the outside-change notice and open the path again.
   */
  private rebind(file: OpenFile): void {
    const wire = this.wires.get(file.wireId!);
    const holders = file.holders;
    if (!file.ready) {
      // Edits made before the copy loaded are only in memory; the copy speaks for itself.
      const update = earlyEditsOf(file);
      this.closeFile(file.path);
      this.reopen(file.path, holders, update);
    } else {
      const update = this.carryOf(file.path, file.doc, !!wire?.unacked, wire?.syncedSv ?? null, file.entry);
      if (update) {
        this.closeFile(file.path);
        this.copyReplaced.add(file.path);
        this.reopen(file.path, holders, update);
      } else {
        void this.purgeFileLocal(file.path);
      }
    }
    this.core.notifyExternal(file.path);
  }

  private reopen(path: string, holders: number, carried: Uint8Array | null): void {
    if (carried) this.carried.set(path, carried);
    this.openFile(path);
    this.files.get(path)!.holders = holders;
  }

  /**
   * A file deleted (or renamed) elsewhere while this device held edits the
   * relay never acknowledged: the edit wins over the delete. The file comes
   * back at its path with all its text, under a new id (the old stream may
   * be gone from the relay). Seen during a catch-up, the delete is settled
   * once the catch-up is over: a re-create of the path may follow it there.
   */
  private restoreDeleted(file: OpenFile): boolean {
    const wire = this.wires.get(file.wireId!);
    if (!file.ready) {
      // Its copy speaks for it once closed; edits made before it loaded are only in memory.
      const typed = earlyEditsOf(file);
      this.closeFile(file.path);
      if (typed) this.carried.set(file.path, typed);
      this.queueCopyCheck(file.path);
      this.core.notifyExternal(file.path);
      return true;
    }
    if (!wire?.unacked) return false;
    const deleted: DeletedFile = {
      whole: Y.encodeStateAsUpdate(file.doc), unknown: unknownToRelay(file.doc, wire.syncedSv),
      sizeBytes: byteLength(file.text.toString()), holders: file.holders, entry: file.entry,
    };
    this.closeFile(file.path);
    this.copyReplaced.add(file.path);
    if (this.caughtUp.has(this.metaWire)) {
      this.settleDeleted(file.path, deleted);
    } else {
      if (this.deletedDuringCatchUp.size === 0) {
        void this.until(() => this.caughtUp.has(this.metaWire)).then(() => this.settleDeletedDuringCatchUp());
      }
      this.deletedDuringCatchUp.set(file.path, deleted);
    }
    this.core.notifyExternal(file.path);
    return true;
  }

  private settleDeletedDuringCatchUp(): void {
    if (this.disposed) return;
    const settled = [...this.deletedDuringCatchUp];
    this.deletedDuringCatchUp.clear();
    for (const [path, deleted] of settled) this.settleDeleted(path, deleted);
  }

  /**
   * Still no entry: it comes back whole. An entry made here since (a holder
   * opened the path again) takes it whole too; one made elsewhere after
   * the delete takes only what the relay never held; one that won a race
   * for the path takes it whole (see carryOf).
   */
  private settleDeleted(path: string, deleted: DeletedFile): void {
    const meta = this.core.doc;
    let carry: Uint8Array | null;
    if (!fileMetaMap(meta).has(path)) {
      this.recreateEntry(path, deleted.sizeBytes);
      carry = deleted.whole;
    } else {
      const ours = entryItemOf(meta, path)?.startsWith(`${meta.clientID}:`);
      const raced = !!deleted.entry && !replacedKnowingly(meta, path, deleted.entry);
      carry = ours || raced ? deleted.whole : deleted.unknown;
    }
    if (!carry) return;
    const open = this.files.get(path);
    if (open) Y.applyUpdate(open.doc, carry, CARRIED_ORIGIN);
    else this.reopen(path, deleted.holders, carry);
    this.core.notifyExternal(path);
  }

  /** A new entry with a new file id at a path that has none. */
  private recreateEntry(path: string, sizeBytes: number): void {
    const meta = this.core.doc;
    meta.transact(() => {
      ensureFileId(meta, path, scopeIdForPath(this.key, path));
      patchFileMeta(meta, path, { sizeBytes });
    });
  }

  // ---- stored copies of files not open -------------------------------------

  private queueCopyCheck(path: string): void {
    if (!this.opts.store || !this.key) return;
    this.copyChecks.add(path);
    if (this.copyChecksRunning) return;
    this.copyChecksRunning = true;
    void this.runCopyChecks()
      .catch((error) => this.log(`[sync] could not check the local copies of changed files: ${String(error)}`))
      .finally(() => {
        this.copyChecksRunning = false;
      });
  }

  private async runCopyChecks(): Promise<void> {
    const store = this.opts.store!;
    while (this.copyChecks.size > 0 && !this.disposed) {
      // After the meta catch-up: what a path ends as is known then, and one
      // look at which copies exist serves every path it touched.
      await this.until(() => this.caughtUp.has(this.metaWire));
      const byName = new Map([...this.copyChecks].map((path) => [this.copyName(path), path]));
      this.copyChecks.clear();
      const existing = await store.existing([...byName.keys()]);
      for (const [name, path] of byName) {
        if ((existing.has(name) || this.carried.has(path)) && !this.disposed) await this.checkCopy(path, name);
      }
    }
  }

  private copyName(path: string): string {
    return workspaceDbName(this.opts.workspaceId, path, this.opts.dbPrefix ?? 'qv');
  }

  /**
   * The stored copy of a file not open here whose entry went or changed
   * hands elsewhere. Edits in it the relay never acknowledged bring the file
   * back at its path (deleted) or move into the file that holds it now; a
   * copy that lost a race for its path moves in whole. Opening the path does
   * the moving (see bindFile), so it also reaches the relay now.
   */
  private async checkCopy(path: string, name: string): Promise<void> {
    await this.closing.get(path);
    if (this.disposed || this.files.has(path) || this.copyReplaced.has(path)) return;
    let release = () => {};
    this.closing.set(path, new Promise<void>((resolve) => {
      release = resolve;
    }));
    const meta = this.core.doc;
    // Edits a closing document held in memory only, waiting for this path's next open.
    const stashed = this.carried.get(path);
    let restore = false;
    let carries = false;
    let size = 0;
    const scratch = new Y.Doc();
    const copy = this.opts.store!.open(name, scratch);
    try {
      await copy.loaded;
      const [fileId, unacked, entry] = await Promise.all([copy.get(FILE_ID_MARKER), copy.get(UNACKED_EDITS_MARKER), copy.get(ENTRY_ITEM_MARKER)]);
      const stale = typeof fileId === 'string' && fileId !== readFileId(meta, path);
      if (this.disposed || (!stale && !stashed)) return;
      const typed = stashed || (stale && unacked === true);
      if (!fileMetaMap(meta).has(path)) {
        if (!typed) return;
        // Nothing of it is on a stream any more: all of it comes back.
        if (stale) await copy.del(SYNCED_SV_MARKER);
        const restored = new Y.Doc();
        if (stale) Y.applyUpdate(restored, Y.encodeStateAsUpdate(scratch));
        if (stashed) Y.applyUpdate(restored, stashed);
        size = byteLength(restored.getText('content').toString());
        restored.destroy();
        restore = true;
      } else {
        carries = !!typed || (stale && typeof entry === 'string' && !replacedKnowingly(meta, path, entry));
      }
    } finally {
      await copy.close().catch(() => {});
      scratch.destroy();
      release();
    }
    if (this.disposed || this.files.has(path) || !(restore || carries)) return;
    if (restore && !fileMetaMap(meta).has(path)) this.recreateEntry(path, size);
    this.openFile(path);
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

  /** Frames sent on the current socket whose answer has not come yet. */
  awaitingAnswers(wireId: string): number {
    return this.wires.get(wireId)?.ack.length ?? 0;
  }

  syncedSvOf(wireId: string): Uint8Array | null {
    return this.wires.get(wireId)?.syncedSv ?? null;
  }

  /** File documents open now, and closed files whose streams stay followed. */
  get openFileCount(): number {
    return this.files.size;
  }

  get parkedCount(): number {
    return this.followed.parkedCount;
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

/**
 * What of a file not yet ready must move on from memory: nothing unless it
 * was edited here (its copy speaks for itself, markers and all, even when
 * already loaded into the document); else all of it, since such an edit may
 * build on what the copy loaded.
 */
function earlyEditsOf(file: OpenFile): Uint8Array | null {
  return file.editedEarly ? unknownToRelay(file.doc, null) : null;
}

function svBytes(value: unknown): Uint8Array | null {
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (value instanceof Uint8Array) return new Uint8Array(value);
  return null;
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
