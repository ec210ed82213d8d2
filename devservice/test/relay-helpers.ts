// A bare test peer for the relay: encodes client messages and decodes relay
// messages with lib0 directly, and queues what arrives.
import * as encoding from 'lib0/encoding';
import * as decoding from 'lib0/decoding';
import { WebSocket } from 'ws';
import { startDevService } from '../src/app.ts';
import type { DevService } from '../src/server.ts';

export interface Peer {
  ws: WebSocket;
  /** Binary messages decoded, in arrival order. */
  inbox: Decoded[];
  texts: string[];
  send(bytes: Uint8Array): void;
  /** Waits for the next message matching the predicate (consumed from the inbox). */
  next(match?: (m: Decoded) => boolean, timeoutMs?: number): Promise<Decoded>;
  /** Waits until `n` binary messages arrived, then takes them all. */
  take(n: number, timeoutMs?: number): Promise<Decoded[]>;
  closed: Promise<{ code: number; reason: string }>;
}

export type Decoded = { type: number; wire?: string; [field: string]: any };

export function decodeRelayMessage(bytes: Uint8Array): Decoded {
  const d = decoding.createDecoder(bytes);
  const type = decoding.readVarUint(d);
  const s = () => decoding.readVarString(d);
  const u = () => decoding.readVarUint(d);
  const b = () => decoding.readVarUint8Array(d);
  switch (type) {
    case 1: return { type, update: b() };
    case 9: return { type, wire: s(), kind: u(), seq: u(), ciphertext: b() };
    case 10: return { type, wire: s(), ciphertext: b() };
    case 11: return { type, wire: s() };
    case 12: return { type, wire: s(), reason: u() };
    case 13: case 14: return { type, wire: s(), seq: u() };
    case 15: return { type, wire: s(), xferId: u(), kind: u(), seq: u(), index: u(), total: u(), payload: b() };
    default: return { type };
  }
}

function build(type: number, write: (e: encoding.Encoder) => void): Uint8Array {
  const e = encoding.createEncoder();
  encoding.writeVarUint(e, type);
  write(e);
  return encoding.toUint8Array(e);
}

export const sub = (wire: string, sinceSeq = 0) =>
  build(7, (e) => { encoding.writeVarString(e, wire); encoding.writeVarUint(e, sinceSeq); });
export const submit = (wire: string, kind: number, ct: Uint8Array) =>
  build(8, (e) => { encoding.writeVarString(e, wire); encoding.writeVarUint(e, kind); encoding.writeVarUint8Array(e, ct); });
export const unsub = (wire: string) => build(4, (e) => encoding.writeVarString(e, wire));
export const awareness = (update: Uint8Array) => build(1, (e) => encoding.writeVarUint8Array(e, update));
export const presence = (wire: string, ct: Uint8Array) =>
  build(10, (e) => { encoding.writeVarString(e, wire); encoding.writeVarUint8Array(e, ct); });
export const chunk = (wire: string, xferId: number, kind: number, index: number, total: number, payload: Uint8Array) =>
  build(15, (e) => {
    encoding.writeVarString(e, wire);
    for (const n of [xferId, kind, 0, index, total]) encoding.writeVarUint(e, n);
    encoding.writeVarUint8Array(e, payload);
  });

export function bytesOf(n: number, fill = 1): Uint8Array {
  return new Uint8Array(n).fill(fill);
}

export function connect(url: string): Promise<Peer> {
  const ws = new WebSocket(url);
  const inbox: Decoded[] = [];
  const texts: string[] = [];
  let wake: (() => void) | null = null;
  ws.on('message', (data, isBinary) => {
    if (isBinary) {
      const raw = new Uint8Array(data as Buffer);
      try {
        inbox.push(decodeRelayMessage(raw));
      } catch (err) {
        inbox.push({ type: -1, raw, error: (err as Error).message });
      }
    }
    else texts.push(data.toString());
    wake?.();
  });
  const closed = new Promise<{ code: number; reason: string }>((resolve) =>
    ws.on('close', (code, reason) => { resolve({ code, reason: reason.toString() }); wake?.(); }));
  const waitFor = async <T>(ready: () => T | undefined, timeoutMs: number, what: string): Promise<T> => {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = ready();
      if (value !== undefined) return value;
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`timed out waiting for ${what}; inbox: ${JSON.stringify(inbox.map((m) => m.type))}`);
      await new Promise<void>((resolve) => {
        const t = setTimeout(resolve, left);
        wake = () => { clearTimeout(t); wake = null; resolve(); };
      });
    }
  };
  const peer: Peer = {
    ws, inbox, texts, closed,
    send: (bytes) => ws.send(bytes),
    next: (match = () => true, timeoutMs = 2000) => waitFor(() => {
      const i = inbox.findIndex(match);
      return i < 0 ? undefined : inbox.splice(i, 1)[0];
    }, timeoutMs, 'a message'),
    take: (n, timeoutMs = 2000) => waitFor(() => (inbox.length >= n ? inbox.splice(0, n) : undefined), timeoutMs, `${n} messages`),
  };
  return new Promise((resolve, reject) => {
    ws.once('open', () => resolve(peer));
    ws.once('error', reject);
  });
}

export interface World {
  svc: DevService;
  token: string;
  workspaceId: string;
  url: (token?: string, workspaceId?: string) => string;
  close: () => Promise<void>;
}

/** A devservice with one user, one session and one workspace. */
export async function world(): Promise<World> {
  const svc = await startDevService();
  const user = svc.addUser({ email: 'ada@example.test' });
  const token = svc.createSession(user.id);
  const workspaceId = svc.addWorkspace(user.id, 'Relay').id;
  return {
    svc, token, workspaceId,
    url: (t = token, ws = workspaceId) => `${svc.url.replace(/^http/, 'ws')}/sync/${ws}?token=${encodeURIComponent(t)}`,
    close: () => svc.close(),
  };
}

/** Sends SUB and collects everything up to and including its SYNCED. */
export async function subscribe(peer: Peer, wire: string, sinceSeq = 0): Promise<{ delivered: Decoded[]; synced: Decoded }> {
  peer.send(sub(wire, sinceSeq));
  const delivered: Decoded[] = [];
  for (;;) {
    const m = await peer.next();
    if (m.type === 13 && m.wire === wire) return { delivered, synced: m };
    delivered.push(m);
  }
}
