// For the engine's tests: a clock moved by hand and a relay that lives in
// memory, answering like the real one unless a test takes over.
import * as Y from 'yjs';
import { e2eeUpdateCipher, openStoredFrame } from '../../../shared/crypto/frames.ts';
import { generateIdentity, type Identity } from '../../../shared/crypto/identity.ts';
import { randomKey, toBase64 } from '../../../shared/crypto/primitives.ts';
import {
  E2EE_KIND_UPDATE_SIGNED, MSG_E2EE_SUB, MSG_E2EE_SUBMIT, encodeE2eeAck, encodeE2eeDeliver, encodeE2eeNack,
  encodeE2eeSynced, readE2eeSub, readE2eeSubmit, readMessageType,
} from '../../../shared/protocol/relay-messages.ts';
import type { SyncClock, TimerHandle } from './clock.ts';
import type { SyncSocket } from './socket.ts';

interface Timer {
  id: number;
  at: number;
  run: () => void;
}

export class ManualClock implements SyncClock {
  time = 0;
  private timers: Timer[] = [];
  private nextId = 1;

  now(): number {
    return this.time;
  }
  setTimeout(run: () => void, ms: number): TimerHandle {
    const timer = { id: this.nextId++, at: this.time + Math.max(0, ms), run };
    this.timers.push(timer);
    return timer.id;
  }
  clearTimeout(handle: TimerHandle): void {
    this.timers = this.timers.filter((t) => t.id !== handle);
  }
  get pending(): number {
    return this.timers.length;
  }
  /** Runs every timer due within ms, in time order, moving the clock as it goes. */
  advance(ms: number): void {
    const end = this.time + ms;
    for (;;) {
      const due = this.timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at || a.id - b.id)[0];
      if (!due) break;
      this.timers = this.timers.filter((t) => t !== due);
      this.time = due.at;
      due.run();
    }
    this.time = end;
  }
}

export class MemorySocket implements SyncSocket {
  binaryType = 'blob';
  readyState = 0;
  readonly url: string;
  readonly sent: (Uint8Array | string)[] = [];
  closedByClient = false;
  onopen: ((event: unknown) => void) | null = null;
  onclose: ((event: { code: number; reason: string }) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  private relay: MemoryRelay;

  constructor(url: string, relay: MemoryRelay) {
    this.url = url;
    this.relay = relay;
  }

  send(data: Uint8Array | string): void {
    if (this.readyState !== 1) throw new Error('socket not open');
    this.sent.push(data);
    if (typeof data !== 'string') this.relay.received(this, data);
    else if (data === 'ping' && this.relay.answerPings) this.receive('pong');
  }
  close(): void {
    if (this.readyState === 3) return;
    this.closedByClient = true;
    this.readyState = 3;
    queueMicrotask(() => this.onclose?.({ code: 1000, reason: '' }));
  }
  /** The server side. */
  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }
  receive(message: Uint8Array | string): void {
    if (this.readyState !== 1) return;
    this.onmessage?.({ data: typeof message === 'string' ? message : message.slice().buffer });
  }
  serverClose(code: number, reason = ''): void {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onclose?.({ code, reason });
  }
  /** SUBMIT messages sent so far. */
  submits(): { fileId: string; kind: number; ciphertext: Uint8Array }[] {
    return this.binary().filter((m) => readMessageType(m) === MSG_E2EE_SUBMIT).map(readE2eeSubmit);
  }
  subs(): { fileId: string; sinceSeq: number }[] {
    return this.binary().filter((m) => readMessageType(m) === MSG_E2EE_SUB).map(readE2eeSub);
  }
  binary(): Uint8Array[] {
    return this.sent.filter((m): m is Uint8Array => typeof m !== 'string');
  }
}

interface StoredFrame {
  seq: number;
  kind: number;
  ciphertext: Uint8Array;
}

/**
 * Stores frames per wire and answers SUB and SUBMIT like the relay. With
 * `manual` set it answers nothing and the test replies by hand.
 */
export class MemoryRelay {
  readonly sockets: MemorySocket[] = [];
  readonly frames = new Map<string, StoredFrame[]>();
  manual = false;
  autoOpen = true;
  answerPings = true;
  /** Frames are stored, but their ACKs wait for releaseAcks(). */
  holdAcks = false;
  private heldAcks: (() => void)[] = [];

  factory = (url: string): SyncSocket => {
    const socket = new MemorySocket(url, this);
    this.sockets.push(socket);
    if (this.autoOpen) queueMicrotask(() => socket.open());
    return socket;
  };

  get last(): MemorySocket {
    return this.sockets[this.sockets.length - 1];
  }

  head(wire: string): number {
    return this.frames.get(wire)?.at(-1)?.seq ?? 0;
  }

  store(wire: string, kind: number, ciphertext: Uint8Array): number {
    const list = this.frames.get(wire) ?? [];
    const seq = (list.at(-1)?.seq ?? 0) + 1;
    list.push({ seq, kind, ciphertext });
    this.frames.set(wire, list);
    return seq;
  }

  received(socket: MemorySocket, message: Uint8Array): void {
    if (this.manual) return;
    const type = readMessageType(message);
    if (type === MSG_E2EE_SUB) {
      const { fileId, sinceSeq } = readE2eeSub(message);
      for (const f of this.frames.get(fileId) ?? []) {
        if (f.seq > sinceSeq) socket.receive(encodeE2eeDeliver(fileId, f.kind, f.seq, f.ciphertext));
      }
      socket.receive(encodeE2eeSynced(fileId, this.head(fileId)));
    } else if (type === MSG_E2EE_SUBMIT) {
      const { fileId, kind, ciphertext } = readE2eeSubmit(message);
      const ack = encodeE2eeAck(fileId, this.store(fileId, kind, ciphertext));
      if (this.holdAcks) this.heldAcks.push(() => socket.receive(ack));
      else socket.receive(ack);
    }
  }

  releaseAcks(): void {
    for (const send of this.heldAcks.splice(0)) send();
  }

  /** The text a wire's stored frames rebuild. */
  storedText(key: Uint8Array, wire: string): string {
    const doc = new Y.Doc();
    for (const f of this.frames.get(wire) ?? []) Y.applyUpdate(doc, openStoredFrame(key, wire, f.kind, f.ciphertext).payload);
    return doc.getText('content').toString();
  }
}

export interface Author {
  key: Uint8Array;
  identity: Identity;
  trusted: Set<string>;
}

export function newAuthor(key = randomKey()): Author {
  const identity = generateIdentity();
  return { key, identity, trusted: new Set([toBase64(identity.sign.publicKey)]) };
}

/** A DELIVER of one text insert, sealed by the given author. */
export function deliverOf(author: Author, wire: string, seq: number, text: string, client = 100 + seq): Uint8Array {
  const doc = new Y.Doc();
  doc.clientID = client;
  doc.getText('content').insert(0, text);
  const cipher = e2eeUpdateCipher(author.key, wire, Y.encodeStateAsUpdate(doc), author.identity);
  return encodeE2eeDeliver(wire, E2EE_KIND_UPDATE_SIGNED, seq, cipher);
}

export { encodeE2eeAck, encodeE2eeNack, encodeE2eeSynced };

/** Lets queued microtasks and promise chains run. */
export async function flushAsync(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise<void>((resolve) => setImmediate(resolve));
}
