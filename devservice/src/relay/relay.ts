// The relay WebSocket at /sync/<workspace id>?token=…: stores and forwards
// sealed frames per wire id, replays them on SUB, answers every submission
// with one ACK or NACK in order, and carries presence. It never sees plaintext.
// A stream filed under a locked scope exists only for the scope's members: to
// anyone else the relay neither replays it, relays it live, nor takes writes.
import type http from 'node:http';
import { WebSocketServer, type WebSocket } from 'ws';
import type { DevService } from '../server.ts';
import { scopeStoreOf } from '../routes/scopes.ts';
import {
  CLOSE_SYNC_DISABLED, NACK_OUT_OF_SCOPE, NACK_TOO_LARGE, NACK_TRANSFER_LOST, NACK_UNSIGNED,
  T_AWARENESS, T_CHUNK, T_FILE_UNSUB, T_PRESENCE, T_SUB, T_SUBMIT,
  ackMessage, chunkMessage, decodeClientMessage, deliverMessage, nackMessage, snapshotRequestMessage, syncedMessage,
} from './codec.ts';
import { FaultyOutbox, type RelayFaults } from './faults.ts';
import { CHUNK_PAYLOAD_BYTES, MAX_FRAME_MESSAGE_BYTES, MAX_STORED_FRAME_BYTES, SNAPSHOT_THRESHOLD_BYTES } from './limits.ts';
import { RunReassembly } from './reassembly.ts';
import { FrameStore, type StoredFrame } from './store.ts';

const KIND_UPDATE_SIGNED = 2;
/** A member removed or a seat revoked: the socket closes and is not let back in. */
export const CLOSE_ACCESS_REVOKED = 4403;
const KIND_SNAPSHOT_SIGNED = 3;

/** Who a relay token belongs to. */
export type RelayPrincipal = { type: 'user'; userId: string } | { type: 'seat'; seatId: string };

export class RelayConnection {
  readonly workspaceId: string;
  readonly principal: RelayPrincipal;
  readonly subscriptions = new Set<string>();
  readonly outbox: FaultyOutbox;
  readonly socket: WebSocket;
  readonly runs = new RunReassembly();
  private nextXferId = 1;

  constructor(socket: WebSocket, workspaceId: string, principal: RelayPrincipal, faults: RelayFaults) {
    this.socket = socket;
    this.workspaceId = workspaceId;
    this.principal = principal;
    this.outbox = new FaultyOutbox(socket, faults);
  }

  /** The id scope locks list: a person's user id, a seat's own id. */
  get memberId(): string {
    return this.principal.type === 'user' ? this.principal.userId : this.principal.seatId;
  }

  get faults(): RelayFaults {
    return this.outbox.faults;
  }

  set faults(next: RelayFaults) {
    this.outbox.faults = next;
  }

  /** A stored frame as one DELIVER, or as a CHUNK run carrying its seq when too large. */
  deliver(wire: string, kind: number, seq: number, ciphertext: Uint8Array): void {
    if (ciphertext.length <= CHUNK_PAYLOAD_BYTES) {
      this.outbox.send(deliverMessage(wire, kind, seq, ciphertext));
      return;
    }
    const xferId = this.nextXferId++;
    const total = Math.ceil(ciphertext.length / CHUNK_PAYLOAD_BYTES);
    for (let i = 0; i < total; i++) {
      const piece = ciphertext.subarray(i * CHUNK_PAYLOAD_BYTES, Math.min((i + 1) * CHUNK_PAYLOAD_BYTES, ciphertext.length));
      this.outbox.send(chunkMessage(wire, xferId, kind, seq, i, total, piece));
    }
  }

  close(code: number, reason = ''): void {
    this.socket.close(code, reason);
  }
}

/** Accepts a token that is not a session token; agent seats plug in here. */
export type SeatTokenCheck = (token: string, workspaceId: string) => { seatId: string } | null;

export class Relay {
  readonly store = new FrameStore();
  /** Delta bytes after which the relay asks for a snapshot. */
  snapshotThresholdBytes = SNAPSHOT_THRESHOLD_BYTES;
  /** The agent-seat hook: unset until seats exist. */
  seatTokenCheck: SeatTokenCheck | null = null;
  private service: DevService;
  private server = new WebSocketServer({ noServer: true, maxPayload: MAX_FRAME_MESSAGE_BYTES });
  private live = new Set<RelayConnection>();
  private pendingFaults = new Map<string, RelayFaults>();
  private standingFaults = new Map<string, RelayFaults>();
  private waiters: ((c: RelayConnection) => void)[] = [];

  constructor(service: DevService) {
    this.service = service;
  }

  connections(workspaceId?: string): RelayConnection[] {
    return [...this.live].filter((c) => workspaceId === undefined || c.workspaceId === workspaceId);
  }

  /** Faults for the next connection to this workspace. */
  faultNextConnection(workspaceId: string, faults: RelayFaults): void {
    this.pendingFaults.set(workspaceId, faults);
  }

  /** Faults for every connection to this workspace opened from now on, until cleared with null. */
  faultEveryConnection(workspaceId: string, faults: RelayFaults | null): void {
    if (faults) this.standingFaults.set(workspaceId, faults);
    else this.standingFaults.delete(workspaceId);
  }

  /** Resolves with the next connection that opens. */
  nextConnection(): Promise<RelayConnection> {
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  /** Turns sync off for a workspace and closes its sockets with 4405. */
  disableSync(workspaceId: string): void {
    const workspace = this.service.workspaces.get(workspaceId);
    if (workspace) workspace.syncEnabled = false;
    for (const c of this.connections(workspaceId)) c.close(CLOSE_SYNC_DISABLED, 'sync disabled');
  }

  /**
   * Cuts a member or seat off at once: its sockets leave the relay before they
   * finish closing, so no frame written from now on reaches them or is taken from them.
   */
  closePrincipal(workspaceId: string, memberId: string): void {
    for (const c of this.connections(workspaceId)) {
      if (c.memberId !== memberId) continue;
      this.live.delete(c);
      c.close(CLOSE_ACCESS_REVOKED, 'access revoked');
    }
  }

  closeAll(): void {
    for (const c of this.live) c.socket.terminate();
  }

  private authorize(token: string | null, workspaceId: string): RelayPrincipal | null {
    if (!token) return null;
    const user = this.service.userForToken(token);
    if (user) {
      const workspace = this.service.workspaces.get(workspaceId);
      return workspace?.members.has(user.id) ? { type: 'user', userId: user.id } : null;
    }
    const seat = this.seatTokenCheck?.(token, workspaceId);
    return seat ? { type: 'seat', seatId: seat.seatId } : null;
  }

  handleUpgrade(req: http.IncomingMessage, socket: any, head: Buffer): boolean {
    const url = new URL(req.url ?? '/', 'http://localhost');
    const match = /^\/sync\/([^/]+)$/.exec(url.pathname);
    if (!match) return false;
    let workspaceId: string;
    try {
      workspaceId = decodeURIComponent(match[1]);
    } catch {
      refuse(socket, 400, 'Bad Request');
      return true;
    }
    const principal = this.authorize(url.searchParams.get('token'), workspaceId);
    if (!principal) {
      refuse(socket, 401, 'Unauthorized');
      return true;
    }
    this.server.handleUpgrade(req, socket, head, (ws) => this.open(ws, workspaceId, principal));
    return true;
  }

  private open(ws: WebSocket, workspaceId: string, principal: RelayPrincipal): void {
    if (!this.service.workspaces.get(workspaceId)?.syncEnabled) {
      ws.on('error', () => ws.terminate());
      ws.close(CLOSE_SYNC_DISABLED, 'sync disabled');
      return;
    }
    const faults = this.pendingFaults.get(workspaceId) ?? { ...this.standingFaults.get(workspaceId) };
    this.pendingFaults.delete(workspaceId);
    const conn = new RelayConnection(ws, workspaceId, principal, faults);
    this.live.add(conn);
    ws.on('close', () => {
      this.live.delete(conn);
      conn.outbox.dispose();
      conn.runs.clear();
    });
    ws.on('error', () => ws.terminate());
    ws.on('message', (data, isBinary) => {
      try {
        if (!isBinary) {
          if (data.toString() === 'ping' && !conn.faults.ignorePings) conn.outbox.sendText('pong');
          return;
        }
        this.receive(conn, toBytes(data));
      } catch (error) {
        // One socket's message never ends the service: that socket goes instead.
        console.error(`[relay] closing a socket whose message failed: ${String(error)}`);
        ws.terminate();
      }
    });
    for (const waiter of this.waiters.splice(0)) waiter(conn);
  }

  private receive(conn: RelayConnection, bytes: Uint8Array): void {
    if (!this.live.has(conn)) return; // cut off, still closing
    let msg;
    try {
      msg = decodeClientMessage(bytes);
    } catch {
      return; // a message that does not decode is dropped; the socket stays
    }
    switch (msg.type) {
      case T_SUB: {
        // No SYNCED and no NACK: a NACK answers submissions only, and a SYNCED
        // would tell the client it holds the whole (empty) file.
        if (!this.mayReceive(conn, msg.wire)) {
          conn.subscriptions.delete(msg.wire);
          return;
        }
        conn.subscriptions.add(msg.wire);
        for (const f of this.store.since(conn.workspaceId, msg.wire, msg.sinceSeq)) conn.deliver(msg.wire, f.kind, f.seq, f.ciphertext);
        conn.outbox.send(syncedMessage(msg.wire, this.store.head(conn.workspaceId, msg.wire)));
        return;
      }
      case T_FILE_UNSUB:
        conn.subscriptions.delete(msg.wire);
        return;
      case T_SUBMIT:
        this.submit(conn, msg.wire, msg.kind, msg.ciphertext);
        return;
      case T_CHUNK: {
        const result = conn.runs.add(msg);
        if (result.kind === 'complete') this.submit(conn, msg.wire, result.frameKind, result.ciphertext);
        else if (result.kind === 'too-large') this.refuse(conn, msg.wire, NACK_TOO_LARGE);
        else if (result.kind === 'broken') this.refuse(conn, msg.wire, NACK_TRANSFER_LOST);
        return;
      }
      case T_AWARENESS:
        for (const other of this.connections(conn.workspaceId)) if (other !== conn) other.outbox.send(bytes);
        return;
      case T_PRESENCE:
        if (!this.mayReceive(conn, msg.wire)) return;
        for (const other of this.subscribers(conn.workspaceId, msg.wire)) if (other !== conn) other.outbox.send(bytes);
        return;
      default:
        return;
    }
  }

  /** Asked at every delivery, so a lock takes effect on live sockets at once. */
  private mayReceive(conn: RelayConnection, wire: string): boolean {
    return scopeStoreOf(this.service).mayReceive(conn.workspaceId, conn.memberId, wire);
  }

  /** The sockets subscribed to a wire that may still receive it. */
  private subscribers(workspaceId: string, wire: string): RelayConnection[] {
    return this.connections(workspaceId).filter((c) => c.subscriptions.has(wire) && this.mayReceive(c, wire));
  }

  private refuse(conn: RelayConnection, wire: string, reason: number): void {
    conn.outbox.send(nackMessage(wire, reason));
  }

  private submit(conn: RelayConnection, wire: string, kind: number, ciphertext: Uint8Array): void {
    const forced = conn.faults.nackNextSubmit;
    if (forced !== undefined) {
      conn.faults.nackNextSubmit = undefined;
      return this.refuse(conn, wire, forced);
    }
    if (!this.mayReceive(conn, wire)) return this.refuse(conn, wire, NACK_OUT_OF_SCOPE);
    if (kind !== KIND_UPDATE_SIGNED && kind !== KIND_SNAPSHOT_SIGNED) return this.refuse(conn, wire, NACK_UNSIGNED);
    if (ciphertext.length > MAX_STORED_FRAME_BYTES) return this.refuse(conn, wire, NACK_TOO_LARGE);
    // Acknowledged, and passed on, only once it is on disk: a restart must not lose a frame a device was told is stored.
    this.store.append(conn.workspaceId, wire, kind, ciphertext, (frame) => this.stored(conn, wire, frame));
  }

  private stored(conn: RelayConnection, wire: string, frame: StoredFrame): void {
    conn.outbox.send(ackMessage(wire, frame.seq));
    // Deleted while it was being written: nobody is to receive it.
    const stream = this.store.existing(conn.workspaceId, wire);
    if (!stream) return;
    // Snapshots are passed on too: one may hold an edit its sender never
    // sent as an update, and a device connected throughout would miss it.
    const subscribers = this.subscribers(conn.workspaceId, wire);
    for (const other of subscribers) if (other !== conn) other.deliver(wire, frame.kind, frame.seq, frame.ciphertext);
    if (frame.kind === KIND_SNAPSHOT_SIGNED) {
      stream.deltaBytes = 0;
      stream.snapshotRequested = false;
      return;
    }
    stream.deltaBytes += frame.ciphertext.length;
    if (stream.deltaBytes > this.snapshotThresholdBytes && !stream.snapshotRequested) {
      const asked = subscribers.find((c) => c === conn) ?? subscribers[0];
      if (asked) {
        stream.snapshotRequested = true;
        asked.outbox.send(snapshotRequestMessage(wire));
      }
    }
  }
}

function toBytes(data: unknown): Uint8Array {
  if (Array.isArray(data)) return new Uint8Array(Buffer.concat(data));
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  const b = data as Buffer;
  return new Uint8Array(b.buffer, b.byteOffset, b.byteLength);
}

function refuse(socket: any, status: number, text: string): void {
  socket.write(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
  socket.destroy();
}

export function closePrincipalSockets(service: DevService, workspaceId: string, memberId: string): void {
  relayOf(service).closePrincipal(workspaceId, memberId);
}

/** The relay of a service, created on first use. */
export function relayOf(service: DevService): Relay {
  return service.area('relay', () => new Relay(service));
}

export function registerRelay(service: DevService): void {
  const relay = relayOf(service);
  service.onUpgrade((req, socket, head) => relay.handleUpgrade(req, socket, head));
  // Upgraded sockets no longer belong to the HTTP server, so its close would
  // wait on them forever; end them first.
  const closeServer = service.close.bind(service);
  service.close = async () => {
    relay.closeAll();
    await closeServer();
  };
}
