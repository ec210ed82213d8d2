// Fault hooks of one relay connection, for tests of the sync clients. Every
// outgoing message passes through `FaultyOutbox`.
import { T_DELIVER, T_SYNCED, messageType, messageWire } from './codec.ts';

export interface RelayFaults {
  /** Cut the socket (no close frame) instead of sending message number N + 1. */
  dropAfterMessages?: number;
  /** Send every DELIVER twice. */
  duplicateDelivers?: boolean;
  /** Swap each pair of consecutive DELIVERs. */
  reorderDelivers?: boolean;
  /** Hold every message of a type for a number of milliseconds. */
  delayTypes?: Record<number, number>;
  /** Refuse the next submission with this reason (nothing stored). */
  nackNextSubmit?: number;
  /** Never send SYNCED. */
  withholdSynced?: boolean;
  /** Keep every SYNCED back until `releaseSynced` is called. */
  holdSynced?: boolean;
  /** Do not answer the client's "ping". */
  ignorePings?: boolean;
  /** Flip one bit of every DELIVER's ciphertext, as a relay that damages frames would. */
  corruptDelivers?: boolean;
  /**
   * Hold back every DELIVER, CHUNK and SYNCED of these wires (a file's
   * catch-up and the edits others make to it) until `releaseWires`.
   */
  holdWires?: Set<string>;
}

/** A DELIVER whose last byte (the ciphertext's tag) has its lowest bit flipped. */
export function corruptedDeliver(message: Uint8Array): Uint8Array {
  const copy = new Uint8Array(message);
  copy[copy.length - 1] ^= 1;
  return copy;
}

export interface RawSocket {
  send(data: Uint8Array | string): void;
  terminate(): void;
  readonly readyState: number;
}

const OPEN = 1;

export class FaultyOutbox {
  faults: RelayFaults;
  private socket: RawSocket;
  private sent = 0;
  private held: Uint8Array | null = null;
  private heldTimer: ReturnType<typeof setTimeout> | null = null;
  private heldSynced: Uint8Array[] = [];

  constructor(socket: RawSocket, faults: RelayFaults) {
    this.socket = socket;
    this.faults = faults;
  }

  private heldByWire: Uint8Array[] = [];

  send(message: Uint8Array): void {
    const wire = this.faults.holdWires?.size ? messageWire(message) : null;
    if (wire !== null && this.faults.holdWires!.has(wire)) {
      this.heldByWire.push(message);
      return;
    }
    const type = messageType(message);
    const delay = this.faults.delayTypes?.[type];
    if (delay !== undefined) {
      setTimeout(() => this.route(type, message), delay);
      return;
    }
    this.route(type, message);
  }

  /** Stops holding these wires and sends what was held of them, in order. */
  releaseWires(wires: Iterable<string>): void {
    const held = this.faults.holdWires;
    if (!held) return;
    for (const wire of wires) held.delete(wire);
    const waiting = this.heldByWire;
    this.heldByWire = [];
    for (const message of waiting) this.send(message);
  }

  sendText(text: string): void {
    this.flushHeld();
    this.write(text);
  }

  /** Bytes exactly as given: truncated or unknown messages for tests. */
  sendRaw(bytes: Uint8Array): void {
    this.write(bytes);
  }

  /** SYNCED messages kept back by `holdSynced`. */
  get heldSyncedCount(): number {
    return this.heldSynced.length;
  }

  /** Sends the SYNCED messages kept back, in order, and keeps none from now on. */
  releaseSynced(): void {
    this.faults.holdSynced = false;
    for (const message of this.heldSynced.splice(0)) this.route(T_SYNCED, message);
  }

  private route(type: number, message: Uint8Array): void {
    if (type === T_SYNCED && this.faults.withholdSynced) return;
    if (type === T_SYNCED && this.faults.holdSynced) {
      this.heldSynced.push(message);
      return;
    }
    if (type !== T_DELIVER) {
      this.flushHeld();
      this.write(message);
      return;
    }
    if (this.faults.reorderDelivers) {
      if (this.held) {
        const earlier = this.held;
        this.held = null;
        this.emitDeliver(message);
        this.emitDeliver(earlier);
      } else {
        this.held = message;
        this.heldTimer = setTimeout(() => this.flushHeld(), 0);
      }
      return;
    }
    this.emitDeliver(message);
  }

  private emitDeliver(message: Uint8Array): void {
    if (this.faults.corruptDelivers) message = corruptedDeliver(message);
    this.write(message);
    if (this.faults.duplicateDelivers) this.write(message);
  }

  private flushHeld(): void {
    if (this.heldTimer) clearTimeout(this.heldTimer);
    this.heldTimer = null;
    const held = this.held;
    this.held = null;
    if (held) this.emitDeliver(held);
  }

  private write(data: Uint8Array | string): void {
    if (this.socket.readyState !== OPEN) return;
    const limit = this.faults.dropAfterMessages;
    if (limit !== undefined && this.sent >= limit) {
      this.socket.terminate();
      return;
    }
    this.sent++;
    this.socket.send(data);
  }

  dispose(): void {
    if (this.heldTimer) clearTimeout(this.heldTimer);
    this.held = null;
    this.heldByWire = [];
    this.heldSynced = [];
  }
}
