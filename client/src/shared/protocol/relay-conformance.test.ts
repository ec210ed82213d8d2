// The client's codec, chunking and sealing against the devservice relay over
// real sockets.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { WebSocket } from 'ws';
import * as Y from 'yjs';
import { startDevService } from '../../../../devservice/src/app.ts';
import { relayOf } from '../../../../devservice/src/relay/relay.ts';
import type { DevService } from '../../../../devservice/src/server.ts';
import { initCrypto } from '../crypto/sodium.ts';
import { randomKey, toBase64 } from '../crypto/primitives.ts';
import { generateIdentity, type Identity } from '../crypto/identity.ts';
import { applyE2eeDeliver } from '../crypto/frames.ts';
import { ChunkAssembler, e2eeSubmitMessages } from './chunked-transfer.ts';
import { e2eeSnapshotMessages, e2eeUpdateMessages } from './sealed-submit.ts';
import { E2EE_CHUNK_PAYLOAD_BYTES, MAX_E2EE_STORED_BYTES } from './relay-limits.ts';
import * as m from './relay-messages.ts';

interface Received { type: number; bytes: Uint8Array }

class TestClient {
  ws: WebSocket;
  inbox: Received[] = [];
  texts: string[] = [];
  closed: Promise<number>;
  private wake: (() => void) | null = null;

  constructor(ws: WebSocket) {
    this.ws = ws;
    ws.binaryType = 'arraybuffer';
    ws.on('message', (data, isBinary) => {
      if (isBinary) {
        const bytes = new Uint8Array(data as ArrayBuffer);
        this.inbox.push({ type: m.readMessageType(bytes), bytes });
      } else {
        this.texts.push(String(data));
      }
      this.wake?.();
    });
    this.closed = new Promise((resolve) => ws.on('close', (code) => { resolve(code); this.wake?.(); }));
  }

  static open(url: string): Promise<TestClient> {
    const ws = new WebSocket(url);
    const client = new TestClient(ws);
    return new Promise((resolve, reject) => {
      ws.once('open', () => resolve(client));
      ws.once('error', reject);
    });
  }

  send(messages: Uint8Array[]): void {
    for (const msg of messages) this.ws.send(msg);
  }

  async next(match: (r: Received) => boolean = () => true, timeoutMs = 5000): Promise<Received> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const i = this.inbox.findIndex(match);
      if (i >= 0) return this.inbox.splice(i, 1)[0];
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no matching message; inbox types ${this.inbox.map((r) => r.type)}`);
      await new Promise<void>((resolve) => {
        const t = setTimeout(resolve, left);
        this.wake = () => { clearTimeout(t); this.wake = null; resolve(); };
      });
    }
  }

  /** SUB, then everything up to this wire's SYNCED. */
  async subscribe(wire: string, sinceSeq = 0): Promise<{ frames: Received[]; seq: number }> {
    this.send([m.encodeE2eeSub(wire, sinceSeq)]);
    const frames: Received[] = [];
    for (;;) {
      const r = await this.next();
      if (r.type === m.MSG_E2EE_SYNCED && m.readE2eeSynced(r.bytes).fileId === wire) return { frames, seq: m.readE2eeSynced(r.bytes).seq };
      frames.push(r);
    }
  }
}

let svc: DevService;
let workspaceId: string;
let url: string;
let key: Uint8Array;
let author: Identity;
let xfer = 0;

beforeAll(async () => {
  await initCrypto();
  key = randomKey();
  author = generateIdentity();
  svc = await startDevService();
  const user = svc.addUser({ email: 'sync@example.test' });
  workspaceId = svc.addWorkspace(user.id, 'Sync').id;
  url = m.relaySocketUrl(svc.url, workspaceId, svc.createSession(user.id));
});
afterAll(() => svc.close());

function update(text: string): Uint8Array {
  const doc = new Y.Doc();
  doc.getText('content').insert(0, text);
  return Y.encodeStateAsUpdate(doc);
}

describe('client codec against the devservice relay', () => {
  it('answers SUB on an empty meta stream with SYNCED 0 only', async () => {
    const c = await TestClient.open(url);
    const { frames, seq } = await c.subscribe(m.metaWireId(workspaceId));
    expect([frames, seq]).toEqual([[], 0]);
    c.ws.close();
  });

  it('ACKs sealed submissions in order, replays above sinceSeq and opens what it replays', async () => {
    const wire = crypto.randomUUID();
    const c = await TestClient.open(url);
    for (const word of ['a', 'b', 'c']) c.send(e2eeUpdateMessages(key, wire, update(word), author, ++xfer));
    const acks = [await c.next(), await c.next(), await c.next()].map((r) => [r.type, m.readE2eeAck(r.bytes)]);
    expect(acks).toEqual([1, 2, 3].map((seq) => [m.MSG_E2EE_ACK, { fileId: wire, seq }]));

    const { frames, seq } = await c.subscribe(wire, 1);
    expect(seq).toBe(3);
    expect(frames.map((f) => m.readE2eeDeliver(f.bytes).seq)).toEqual([2, 3]);
    const doc = new Y.Doc();
    const outcomes = [];
    for (const f of frames) outcomes.push(await applyE2eeDeliver(key, f.bytes, (w) => (w === wire ? doc : null), {
      key, trustedSignKeys: new Set([toBase64(author.sign.publicKey)]),
    }));
    expect(outcomes.map((o) => o.status)).toEqual(['applied', 'applied']);
    c.ws.close();
  });

  it('delivers a live update to a second connection only', async () => {
    const wire = crypto.randomUUID();
    const a = await TestClient.open(url);
    const b = await TestClient.open(url);
    const bystander = await TestClient.open(url);
    await a.subscribe(wire);
    await b.subscribe(wire);
    a.send(e2eeUpdateMessages(key, wire, update('live'), author, ++xfer));
    expect((await a.next()).type).toBe(m.MSG_E2EE_ACK);
    const got = m.readE2eeDeliver((await b.next((r) => r.type === m.MSG_E2EE_DELIVER)).bytes);
    expect([got.fileId, got.kind, got.seq]).toEqual([wire, m.E2EE_KIND_UPDATE_SIGNED, 1]);
    a.send(e2eeSnapshotMessages(key, wire, update('snap'), author, ++xfer));
    expect(m.readE2eeAck((await a.next()).bytes).seq).toBe(2);
    await b.subscribe(wire, 2);
    expect([a.inbox, b.inbox, bystander.inbox]).toEqual([[], [], []]);
    for (const c of [a, b, bystander]) c.ws.close();
  });

  it('refuses a kind-0 submit with NACK 2 and an oversized CHUNK run with NACK 0', async () => {
    const wire = crypto.randomUUID();
    const c = await TestClient.open(url);
    c.send(e2eeSubmitMessages(wire, m.E2EE_KIND_UPDATE, new Uint8Array(10), ++xfer));
    expect(m.readE2eeNack((await c.next()).bytes)).toEqual({ fileId: wire, reason: m.E2EE_NACK_UNSIGNED });
    const oversized = e2eeSubmitMessages(wire, m.E2EE_KIND_UPDATE_SIGNED, new Uint8Array(MAX_E2EE_STORED_BYTES + 1), ++xfer);
    expect(oversized.length).toBe(19);
    c.send(oversized);
    c.send(e2eeSubmitMessages(wire, m.E2EE_KIND_UPDATE_SIGNED, new Uint8Array(5), ++xfer));
    expect(m.readE2eeNack((await c.next()).bytes)).toEqual({ fileId: wire, reason: m.E2EE_NACK_TOO_LARGE });
    expect(m.readE2eeAck((await c.next()).bytes)).toEqual({ fileId: wire, seq: 1 });
    c.ws.close();
  });

  it('carries a frame larger than one message as CHUNK runs both ways', async () => {
    const wire = crypto.randomUUID();
    const big = new Y.Doc();
    big.getText('content').insert(0, 'x'.repeat(E2EE_CHUNK_PAYLOAD_BYTES + 5000));
    const messages = e2eeUpdateMessages(key, wire, Y.encodeStateAsUpdate(big), author, ++xfer);
    expect(messages.map(m.readMessageType)).toEqual([m.MSG_E2EE_CHUNK, m.MSG_E2EE_CHUNK]);
    const a = await TestClient.open(url);
    a.send(messages);
    expect(m.readE2eeAck((await a.next()).bytes).seq).toBe(1);

    const b = await TestClient.open(url);
    const { frames } = await b.subscribe(wire);
    const assembler = new ChunkAssembler(MAX_E2EE_STORED_BYTES);
    const results = frames.map((f) => assembler.accept(m.readE2eeChunk(f.bytes)));
    const done = results.at(-1)!;
    expect(done.status).toBe('complete');
    if (done.status !== 'complete') return;
    const doc = new Y.Doc();
    const outcome = await applyE2eeDeliver(key, m.encodeE2eeDeliver(done.fileId, done.kind, done.seq, done.ciphertext), () => doc);
    expect(outcome).toEqual({ status: 'applied', fileId: wire, seq: 1, signed: true });
    expect(doc.getText('content').length).toBe(E2EE_CHUNK_PAYLOAD_BYTES + 5000);
    a.ws.close(); b.ws.close();
  });

  it('answers "ping" with "pong" and survives messages it cannot decode', async () => {
    const c = await TestClient.open(url);
    c.ws.send(m.HEARTBEAT_PING);
    c.send([new Uint8Array([m.MSG_E2EE_SUBMIT, 5, 1]), new Uint8Array([99])]);
    expect((await c.subscribe('still-here')).seq).toBe(0);
    expect(c.texts).toEqual([m.HEARTBEAT_PONG]);
    c.ws.close();
  });

  it('closes with 4405 when sync is turned off', async () => {
    const c = await TestClient.open(url);
    await c.subscribe(m.metaWireId(workspaceId));
    relayOf(svc).disableSync(workspaceId);
    expect(await c.closed).toBe(m.SYNC_DISABLED_CLOSE_CODE);
    const again = new TestClient(new WebSocket(url));
    expect(await again.closed).toBe(m.SYNC_DISABLED_CLOSE_CODE);
  });
});
