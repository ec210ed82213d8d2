import { describe, expect, it } from 'vitest';
import vectors from './golden-vectors.json';
import * as m from './relay-messages.ts';
import { MAX_E2EE_FRAME_BYTES, E2EE_CHUNK_PAYLOAD_BYTES } from './relay-limits.ts';

const hex = (b: Uint8Array) => Buffer.from(b).toString('hex');
const bytes = (h: string) => new Uint8Array(Buffer.from(h, 'hex'));

type Fields = Record<string, string | number>;
const b = (f: Fields, k: string) => bytes(f[k] as string);
const n = (f: Fields, k: string) => f[k] as number;
const s = (f: Fields, k: string) => f[k] as string;

// Per message type: build from the vector's fields, and read back into the same field names.
const codecs: Record<number, { encode: (f: Fields) => Uint8Array; read: (msg: Uint8Array) => Fields }> = {
  [m.AWARENESS]: {
    encode: (f) => m.encodeAwareness(b(f, 'update')),
    read: (x) => ({ update: hex(m.readAwareness(x).update) }),
  },
  [m.FILE_UNSUB]: {
    encode: (f) => m.encodeFileUnsub(s(f, 'wireId')),
    read: (x) => ({ wireId: m.readFileUnsub(x).fileId }),
  },
  [m.MSG_E2EE_SUB]: {
    encode: (f) => m.encodeE2eeSub(s(f, 'wireId'), n(f, 'sinceSeq')),
    read: (x) => { const r = m.readE2eeSub(x); return { wireId: r.fileId, sinceSeq: r.sinceSeq }; },
  },
  [m.MSG_E2EE_SUBMIT]: {
    encode: (f) => m.encodeE2eeSubmit(s(f, 'wireId'), n(f, 'kind'), b(f, 'ciphertext')),
    read: (x) => { const r = m.readE2eeSubmit(x); return { wireId: r.fileId, kind: r.kind, ciphertext: hex(r.ciphertext) }; },
  },
  [m.MSG_E2EE_DELIVER]: {
    encode: (f) => m.encodeE2eeDeliver(s(f, 'wireId'), n(f, 'kind'), n(f, 'seq'), b(f, 'ciphertext')),
    read: (x) => { const r = m.readE2eeDeliver(x); return { wireId: r.fileId, kind: r.kind, seq: r.seq, ciphertext: hex(r.ciphertext) }; },
  },
  [m.MSG_E2EE_AWARENESS]: {
    encode: (f) => m.encodeE2eeAwareness(s(f, 'wireId'), b(f, 'ciphertext')),
    read: (x) => { const r = m.readE2eeAwareness(x); return { wireId: r.fileId, ciphertext: hex(r.ciphertext) }; },
  },
  [m.MSG_E2EE_SNAPSHOT_REQ]: {
    encode: (f) => m.encodeE2eeSnapshotReq(s(f, 'wireId')),
    read: (x) => ({ wireId: m.readE2eeSnapshotReq(x).fileId }),
  },
  [m.MSG_E2EE_NACK]: {
    encode: (f) => m.encodeE2eeNack(s(f, 'wireId'), n(f, 'reason')),
    read: (x) => { const r = m.readE2eeNack(x); return { wireId: r.fileId, reason: r.reason }; },
  },
  [m.MSG_E2EE_SYNCED]: {
    encode: (f) => m.encodeE2eeSynced(s(f, 'wireId'), n(f, 'seq')),
    read: (x) => { const r = m.readE2eeSynced(x); return { wireId: r.fileId, seq: r.seq }; },
  },
  [m.MSG_E2EE_ACK]: {
    encode: (f) => m.encodeE2eeAck(s(f, 'wireId'), n(f, 'seq')),
    read: (x) => { const r = m.readE2eeAck(x); return { wireId: r.fileId, seq: r.seq }; },
  },
  [m.MSG_E2EE_CHUNK]: {
    encode: (f) => m.encodeE2eeChunk(s(f, 'wireId'), n(f, 'xferId'), n(f, 'kind'), n(f, 'seq'), n(f, 'index'), n(f, 'total'), b(f, 'payload')),
    read: (x) => {
      const r = m.readE2eeChunk(x);
      return { wireId: r.fileId, xferId: r.xferId, kind: r.kind, seq: r.seq, index: r.index, total: r.total, payload: hex(r.payload) };
    },
  },
};

const readers: Record<string, (x: Uint8Array) => unknown> = {
  type: m.readMessageType,
  MSG_E2EE_DELIVER: m.readE2eeDeliver,
  MSG_E2EE_SUBMIT: m.readE2eeSubmit,
  MSG_E2EE_SYNCED: m.readE2eeSynced,
  MSG_E2EE_CHUNK: m.readE2eeChunk,
};

describe('relay messages against the golden vectors', () => {
  it('covers every message type of the relay socket', () => {
    const types = new Set(vectors.messages.map((v) => v.type));
    expect([...types].sort((a, z) => a - z)).toEqual([1, 4, 7, 8, 9, 10, 11, 12, 13, 14, 15]);
  });

  it.each(vectors.messages)('$name encodes and reads byte for byte', (v) => {
    const codec = codecs[v.type];
    expect(hex(codec.encode(v.fields as unknown as Fields))).toBe(v.hex);
    expect(m.readMessageType(bytes(v.hex))).toBe(v.type);
    expect(codec.read(bytes(v.hex))).toEqual(v.fields);
  });

  it('keeps the NUL at the head of the meta wire id', () => {
    const wire = m.metaWireId('w1');
    expect(wire.charCodeAt(0)).toBe(0);
    expect(wire).toBe('\u0000meta:w1');
    expect(m.readE2eeSynced(m.encodeE2eeSynced(wire, 5)).fileId).toBe(wire);
  });

  it.each(vectors.invalid)('$name throws "$error"', (v) => {
    expect(() => readers[v.read](bytes(v.hex))).toThrow(v.error);
  });

  it('ignores bytes after the last field and reads an unknown type without failing', () => {
    const extra = bytes(`${vectors.messages.find((v) => v.type === m.MSG_E2EE_ACK)!.hex}ffff`);
    expect(m.readE2eeAck(extra)).toEqual({ fileId: 'f1', seq: 16384 });
    expect(m.readMessageType(bytes(vectors.unknownType.hex))).toBe(99);
  });
});

describe('message sizes', () => {
  it('keeps a full CHUNK with large header values within the frame limit', () => {
    const scoped = `s.${'a'.repeat(32)}.12345678-1234-1234-1234-123456789abc`;
    const max = Number.MAX_SAFE_INTEGER;
    const chunk = m.encodeE2eeChunk(scoped, max, 3, max, max - 1, max, new Uint8Array(E2EE_CHUNK_PAYLOAD_BYTES));
    expect(chunk.length).toBeLessThanOrEqual(MAX_E2EE_FRAME_BYTES);
    const submit = m.encodeE2eeSubmit(m.metaWireId('ws_' + 'x'.repeat(64)), 2, new Uint8Array(E2EE_CHUNK_PAYLOAD_BYTES));
    expect(submit.length).toBeLessThanOrEqual(MAX_E2EE_FRAME_BYTES);
  });
});

describe('relaySocketUrl', () => {
  it.each([
    ['http://localhost:8080', 'ws_1', 'tok', 'ws://localhost:8080/sync/ws_1?token=tok'],
    ['https://qv.example', 'ws_1', 'a+b/c=', 'wss://qv.example/sync/ws_1?token=a%2Bb%2Fc%3D'],
    ['https://qv.example/', 'ws_1', 't', 'wss://qv.example/sync/ws_1?token=t'],
  ])('%s for %s', (base, ws, token, want) => {
    expect(m.relaySocketUrl(base, ws, token)).toBe(want);
  });
});

describe('decoding fuzz', () => {
  const allReaders: [string, (x: Uint8Array) => unknown][] = [
    ['type', m.readMessageType], ['awareness', m.readAwareness], ['unsub', m.readFileUnsub], ['sub', m.readE2eeSub],
    ['submit', m.readE2eeSubmit], ['deliver', m.readE2eeDeliver], ['presence', m.readE2eeAwareness],
    ['snapshot request', m.readE2eeSnapshotReq], ['nack', m.readE2eeNack], ['synced', m.readE2eeSynced],
    ['ack', m.readE2eeAck], ['chunk', m.readE2eeChunk],
  ];
  const known = new Set(['Unexpected end of array', 'Integer out of Range', 'Malformed UTF-8 in a text field']);

  it('reads only safe non-negative integers and fails only with decode errors', () => {
    let seed = 29;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    const seeds = vectors.messages.map((v) => bytes(v.hex));
    const mutate = (base: Uint8Array): Uint8Array => {
      const out = [...base];
      for (let k = 1 + rand(3); k > 0; k--) {
        const at = rand(out.length + 1);
        const op = rand(4);
        if (op === 0) out[at] = rand(256);
        else if (op === 1) out.splice(at, 0, ...new Array(1 + rand(160)).fill(0x80));
        else if (op === 2) out.splice(at, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1 + rand(127));
        else out.length = Math.min(out.length, at);
      }
      return new Uint8Array(out.filter((x) => x !== undefined));
    };
    const bad: string[] = [];
    let decoded = 0;
    for (let i = 0; i < 20_000; i++) {
      const message = mutate(seeds[rand(seeds.length)]);
      const [name, read] = allReaders[rand(allReaders.length)];
      let got: unknown;
      try {
        got = read(message);
      } catch (error) {
        if (!known.has((error as Error).message)) bad.push(`${name} ${hex(message)}: ${(error as Error).message}`);
        continue;
      }
      decoded++;
      const values = typeof got === 'number' ? [got] : Object.values(got as object);
      for (const v of values) if (typeof v === 'number' && !(Number.isSafeInteger(v) && v >= 0)) bad.push(`${name} ${hex(message)}: ${v}`);
    }
    expect(bad.slice(0, 5)).toEqual([]);
    expect(decoded).toBeGreaterThan(1000);
  });
});
