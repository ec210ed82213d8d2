import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  ackMessage, chunkMessage, decodeClientMessage, deliverMessage, messageType, nackMessage, snapshotRequestMessage, syncedMessage,
} from '../src/relay/codec.ts';

const vectors = JSON.parse(readFileSync(new URL('../../client/src/shared/protocol/golden-vectors.json', import.meta.url), 'utf8'));
const hex = (b: Uint8Array) => Buffer.from(b).toString('hex');
const bytes = (h: string) => new Uint8Array(Buffer.from(h, 'hex'));
const vector = (type: number) => vectors.messages.find((v: any) => v.type === type);

test('relay encoders match the golden vectors', () => {
  const cases: [number, (f: any) => Uint8Array][] = [
    [9, (f) => deliverMessage(f.wireId, f.kind, f.seq, bytes(f.ciphertext))],
    [11, (f) => snapshotRequestMessage(f.wireId)],
    [12, (f) => nackMessage(f.wireId, f.reason)],
    [13, (f) => syncedMessage(f.wireId, f.seq)],
    [14, (f) => ackMessage(f.wireId, f.seq)],
    [15, (f) => chunkMessage(f.wireId, f.xferId, f.kind, f.seq, f.index, f.total, bytes(f.payload))],
  ];
  for (const [type, encode] of cases) {
    const v = vector(type);
    assert.equal(hex(encode(v.fields)), v.hex, v.name);
  }
});

test('the relay decodes client messages of the golden vectors', () => {
  const expected: Record<number, (f: any) => object> = {
    1: (f) => ({ type: 1, update: f.update }),
    4: (f) => ({ type: 4, wire: f.wireId }),
    7: (f) => ({ type: 7, wire: f.wireId, sinceSeq: f.sinceSeq }),
    8: (f) => ({ type: 8, wire: f.wireId, kind: f.kind, ciphertext: f.ciphertext }),
    10: (f) => ({ type: 10, wire: f.wireId, ciphertext: f.ciphertext }),
    15: (f) => ({ type: 15, wire: f.wireId, xferId: f.xferId, kind: f.kind, seq: f.seq, index: f.index, total: f.total, payload: f.payload }),
  };
  for (const v of vectors.messages) {
    const want = expected[v.type];
    if (!want) continue;
    const got: any = decodeClientMessage(bytes(v.hex));
    for (const k of ['update', 'ciphertext', 'payload']) if (got[k]) got[k] = hex(got[k]);
    assert.deepEqual(got, want(v.fields), v.name);
  }
  assert.ok(vector(7).fields.wireId.startsWith('\u0000meta:'));
});

test('malformed client messages throw lib0 errors and unknown types decode as other', () => {
  for (const v of vectors.invalid) {
    if (!['type', 'MSG_E2EE_SUBMIT', 'MSG_E2EE_CHUNK'].includes(v.read)) continue;
    assert.throws(() => decodeClientMessage(bytes(v.hex)), { message: v.error }, v.name);
  }
  assert.throws(() => decodeClientMessage(bytes('07026631ffffffffffffffff7f')), { message: 'Integer out of Range' });
  assert.deepEqual(decodeClientMessage(bytes(vectors.unknownType.hex)), { type: 'other', code: 99 });
  assert.equal(messageType(new Uint8Array()), -1);
});

test('refuses a wire id that is not UTF-8 like any other malformed message', () => {
  assert.throws(() => decodeClientMessage(bytes('0702ff6600')), { message: 'Malformed UTF-8 in a text field' });
});

test('fuzz: every decoded number is a safe non-negative integer, every failure a decode error', () => {
  let seed = 13;
  const rand = (n: number) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed % n;
  };
  const known = new Set(['Unexpected end of array', 'Integer out of Range', 'Malformed UTF-8 in a text field']);
  const seeds: Uint8Array[] = vectors.messages.map((v: any) => bytes(v.hex));
  const mutate = (base: Uint8Array): Uint8Array => {
    const out = [...base];
    for (let k = 1 + rand(3); k > 0; k--) {
      const at = rand(out.length + 1);
      switch (rand(4)) {
        case 0: out[at] = rand(256); break;
        case 1: out.splice(at, 0, ...new Array(1 + rand(160)).fill(0x80)); break;
        case 2: out.splice(at, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1 + rand(127)); break;
        default: out.length = Math.min(out.length, at);
      }
    }
    return new Uint8Array(out.filter((b) => b !== undefined));
  };
  let decoded = 0;
  for (let i = 0; i < 20_000; i++) {
    const message = mutate(seeds[rand(seeds.length)]);
    let got: Record<string, unknown>;
    try {
      got = decodeClientMessage(message);
    } catch (error) {
      assert.ok(known.has((error as Error).message), `${hex(message)}: ${(error as Error).message}`);
      continue;
    }
    decoded++;
    for (const [field, value] of Object.entries(got)) {
      if (typeof value === 'number') assert.ok(Number.isSafeInteger(value) && value >= 0, `${hex(message)}: ${field} = ${value}`);
    }
  }
  assert.ok(decoded > 1000, `only ${decoded} mutations decoded`);
});
