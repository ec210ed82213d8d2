import { describe, expect, it } from 'vitest';
import {
  ChunkAssembler, chunkCountFor, e2eeSubmitMessages, encodeE2eeChunks, MIN_RUN_COST_BYTES,
  LOST_DISAGREES, LOST_MALFORMED, LOST_NO_TRANSFER, LOST_TOO_LARGE,
} from './chunked-transfer.ts';
import { E2EE_CHUNK_PAYLOAD_BYTES, MAX_E2EE_FRAME_BYTES, MAX_E2EE_STORED_BYTES } from './relay-limits.ts';
import { MSG_E2EE_CHUNK, MSG_E2EE_SUBMIT, readE2eeChunk, readE2eeSubmit, readMessageType, type E2eeChunk } from './relay-messages.ts';

const MiB = 1024 * 1024;

function chunk(over: Partial<E2eeChunk> = {}): E2eeChunk {
  return { fileId: 'f', xferId: 1, kind: 2, seq: 0, index: 0, total: 3, payload: new Uint8Array([1]), ...over };
}

describe('chunkCountFor and e2eeSubmitMessages', () => {
  it.each([
    [0, 1], [1, 1], [E2EE_CHUNK_PAYLOAD_BYTES, 1], [E2EE_CHUNK_PAYLOAD_BYTES + 1, 2], [3 * E2EE_CHUNK_PAYLOAD_BYTES, 3],
  ])('chunkCountFor(%i) = %i', (len, count) => {
    expect(chunkCountFor(len)).toBe(count);
  });

  it('sends 921,088 bytes as one SUBMIT', () => {
    const ct = new Uint8Array(E2EE_CHUNK_PAYLOAD_BYTES).fill(7);
    const msgs = e2eeSubmitMessages('f', 2, ct, 9);
    expect(msgs).toHaveLength(1);
    expect(readMessageType(msgs[0])).toBe(MSG_E2EE_SUBMIT);
    expect(Buffer.from(readE2eeSubmit(msgs[0]).ciphertext).equals(ct)).toBe(true);
    expect(msgs[0].length).toBeLessThanOrEqual(MAX_E2EE_FRAME_BYTES);
  });

  it('sends 921,089 bytes as two CHUNKs of 921,088 and 1 with total 2 and seq 0', () => {
    const ct = new Uint8Array(E2EE_CHUNK_PAYLOAD_BYTES + 1);
    ct[E2EE_CHUNK_PAYLOAD_BYTES] = 0x5a;
    const msgs = e2eeSubmitMessages('f', 3, ct, 9);
    expect(msgs.map(readMessageType)).toEqual([MSG_E2EE_CHUNK, MSG_E2EE_CHUNK]);
    const read = msgs.map(readE2eeChunk);
    expect(read.map((c) => [c.xferId, c.kind, c.seq, c.index, c.total, c.payload.length])).toEqual([
      [9, 3, 0, 0, 2, E2EE_CHUNK_PAYLOAD_BYTES],
      [9, 3, 0, 1, 2, 1],
    ]);
    expect(read[1].payload[0]).toBe(0x5a);
    for (const msg of msgs) expect(msg.length).toBeLessThanOrEqual(MAX_E2EE_FRAME_BYTES);
  });

  it('reassembles its own run into the original ciphertext', () => {
    const ct = new Uint8Array(2 * E2EE_CHUNK_PAYLOAD_BYTES + 10).map((_, i) => i % 251);
    const asm = new ChunkAssembler(MAX_E2EE_STORED_BYTES);
    const results = encodeE2eeChunks('f', 4, 2, 17, ct).map((msg) => asm.accept(readE2eeChunk(msg)));
    expect(results.slice(0, 2)).toEqual([{ status: 'incomplete' }, { status: 'incomplete' }]);
    const done = results[2];
    expect(done).toMatchObject({ status: 'complete', fileId: 'f', kind: 2, seq: 17 });
    expect(done.status === 'complete' && Buffer.from(done.ciphertext).equals(ct)).toBe(true);
    expect(asm.inFlight).toBe(0);
    expect(asm.bufferedBytes).toBe(0);
  });
});

describe('ChunkAssembler', () => {
  it('completes pieces 0, 2, 1 in index order', () => {
    const asm = new ChunkAssembler(MAX_E2EE_STORED_BYTES);
    expect(asm.accept(chunk({ index: 0, payload: new Uint8Array([0]) })).status).toBe('incomplete');
    expect(asm.accept(chunk({ index: 2, payload: new Uint8Array([2, 2]) })).status).toBe('incomplete');
    const done = asm.accept(chunk({ index: 1, payload: new Uint8Array([1]) }));
    expect(done).toEqual({ status: 'complete', fileId: 'f', kind: 2, seq: 0, ciphertext: new Uint8Array([0, 1, 2, 2]) });
  });

  it('loses a piece that comes before its index 0, and the later start cannot complete alone', () => {
    const asm = new ChunkAssembler(MAX_E2EE_STORED_BYTES);
    expect(asm.accept(chunk({ index: 1, total: 2 }))).toEqual({ status: 'lost', fileId: 'f', reason: LOST_NO_TRANSFER, fatal: false });
    expect(asm.accept(chunk({ index: 0, total: 2 })).status).toBe('incomplete');
    expect(asm.inFlight).toBe(1);
    expect(asm.accept(chunk({ index: 1, total: 2 })).status).toBe('complete');
  });

  it('completes a one-piece run at once without holding it', () => {
    const asm = new ChunkAssembler(MAX_E2EE_STORED_BYTES);
    const r = asm.accept(chunk({ total: 1, seq: 4, payload: new Uint8Array([9]) }));
    expect(r).toEqual({ status: 'complete', fileId: 'f', kind: 2, seq: 4, ciphertext: new Uint8Array([9]) });
    expect(asm.inFlight).toBe(0);
  });

  it('ignores a repeated piece', () => {
    const asm = new ChunkAssembler(MAX_E2EE_STORED_BYTES);
    asm.accept(chunk({ index: 0 }));
    asm.accept(chunk({ index: 1, payload: new Uint8Array([5]) }));
    const before = asm.bufferedBytes;
    expect(asm.accept(chunk({ index: 1, payload: new Uint8Array([6, 6]) }))).toEqual({ status: 'incomplete' });
    expect(asm.bufferedBytes).toBe(before);
    const done = asm.accept(chunk({ index: 2 }));
    expect(done.status === 'complete' && [...done.ciphertext]).toEqual([1, 5, 1]);
  });

  it.each([
    ['kind', { kind: 3 }],
    ['wire id', { fileId: 'other' }],
    ['total', { total: 4 }],
  ])('drops the transfer when a piece disagrees in its %s', (_, over) => {
    const asm = new ChunkAssembler(MAX_E2EE_STORED_BYTES);
    asm.accept(chunk({ index: 0 }));
    const r = asm.accept(chunk({ index: 1, ...over }));
    expect(r).toMatchObject({ status: 'lost', reason: LOST_DISAGREES, fatal: false });
    expect(asm.inFlight).toBe(0);
    expect(asm.bufferedBytes).toBe(0);
  });

  it('does not compare seq between pieces', () => {
    const asm = new ChunkAssembler(MAX_E2EE_STORED_BYTES);
    asm.accept(chunk({ index: 0, total: 2, seq: 5 }));
    expect(asm.accept(chunk({ index: 1, total: 2, seq: 6 }))).toMatchObject({ status: 'complete', seq: 5 });
  });

  it.each([
    [{ total: 0, index: 0 }],
    [{ total: 2, index: 2 }],
  ])('reports malformed indices %o as fatal', (over) => {
    const asm = new ChunkAssembler(MAX_E2EE_STORED_BYTES);
    expect(asm.accept(chunk(over))).toEqual({ status: 'lost', fileId: 'f', reason: LOST_MALFORMED, fatal: true });
  });

  it('evicts the oldest transfer past the buffer budget and keeps the one being appended to', () => {
    const asm = new ChunkAssembler(MAX_E2EE_STORED_BYTES);
    const twelve = new Uint8Array(12 * MiB);
    asm.accept(chunk({ xferId: 1, index: 0, total: 2, payload: twelve }));
    asm.accept(chunk({ xferId: 2, index: 0, total: 2, payload: twelve }));
    expect(asm.inFlight).toBe(2);
    expect(asm.bufferedBytes).toBe(24 * MiB);
    asm.accept(chunk({ xferId: 3, index: 0, total: 2, payload: new Uint8Array(1) }));
    expect(asm.inFlight).toBe(2);
    expect(asm.bufferedBytes).toBe(12 * MiB + 1);
    expect(asm.accept(chunk({ xferId: 1, index: 1, total: 2 }))).toMatchObject({ status: 'lost', reason: LOST_NO_TRANSFER });
    expect(asm.accept(chunk({ xferId: 2, index: 1, total: 2 })).status).toBe('complete');
  });

  it('lets one transfer hold up to the frame ceiling even beyond the remaining budget', () => {
    const asm = new ChunkAssembler(MAX_E2EE_STORED_BYTES, 4 * MiB);
    asm.accept(chunk({ xferId: 1, index: 0, total: 3, payload: new Uint8Array(3 * MiB) }));
    asm.accept(chunk({ xferId: 2, index: 0, total: 3, payload: new Uint8Array(3 * MiB) }));
    expect(asm.inFlight).toBe(1);
    asm.accept(chunk({ xferId: 2, index: 1, total: 3, payload: new Uint8Array(3 * MiB) }));
    expect(asm.bufferedBytes).toBe(6 * MiB);
    expect(asm.accept(chunk({ xferId: 2, index: 2, total: 3, payload: new Uint8Array(1) }))).toMatchObject({ status: 'complete' });
  });

  it('loses a run at the piece that crosses 16 MiB', () => {
    const asm = new ChunkAssembler(MAX_E2EE_STORED_BYTES);
    expect(asm.accept(chunk({ index: 0, total: 3, payload: new Uint8Array(8 * MiB) })).status).toBe('incomplete');
    expect(asm.accept(chunk({ index: 1, total: 3, payload: new Uint8Array(8 * MiB) })).status).toBe('incomplete');
    expect(asm.accept(chunk({ index: 2, total: 3, payload: new Uint8Array(1) }))).toEqual({
      status: 'lost', fileId: 'f', reason: LOST_TOO_LARGE, fatal: true,
    });
    expect(asm.inFlight).toBe(0);
    expect(asm.bufferedBytes).toBe(0);
  });

  it('keeps transfers of the same xferId apart by scope', () => {
    const asm = new ChunkAssembler(MAX_E2EE_STORED_BYTES);
    asm.accept(chunk({ index: 0, total: 2 }), 'a');
    asm.accept(chunk({ index: 0, total: 2, payload: new Uint8Array([2, 2]) }), 'b');
    expect(asm.inFlight).toBe(2);
    asm.dropScope('a');
    expect(asm.inFlight).toBe(1);
    expect(asm.bufferedBytes).toBe(2);
    expect(asm.accept(chunk({ index: 1, total: 2 }), 'a').status).toBe('lost');
    expect(asm.accept(chunk({ index: 1, total: 2 }), 'b')).toMatchObject({ status: 'complete', ciphertext: new Uint8Array([2, 2, 1]) });
  });

  it('holds a run whose total is absurdly large without allocating for it', () => {
    const asm = new ChunkAssembler(MAX_E2EE_STORED_BYTES);
    expect(asm.accept(chunk({ total: Number.MAX_SAFE_INTEGER }))).toEqual({ status: 'incomplete' });
    expect(asm.accept(chunk({ index: Number.MAX_SAFE_INTEGER - 1, total: Number.MAX_SAFE_INTEGER }))).toEqual({ status: 'incomplete' });
    expect(asm.inFlight).toBe(1);
  });

  it('counts runs without payload in the budget, so a flood of them evicts the oldest', () => {
    const asm = new ChunkAssembler(MAX_E2EE_STORED_BYTES);
    const runs = 80_000;
    for (let x = 1; x <= runs; x++) asm.accept(chunk({ xferId: x, index: 0, total: 2, payload: new Uint8Array(0) }));
    const kept = Math.floor(asm.maxBufferBytes / MIN_RUN_COST_BYTES);
    expect(asm.inFlight).toBe(kept);
    expect(asm.accept(chunk({ xferId: 1, index: 1, total: 2 }))).toMatchObject({ status: 'lost', reason: LOST_NO_TRANSFER });
    expect(asm.accept(chunk({ xferId: runs, index: 1, total: 2 }))).toMatchObject({ status: 'complete' });
    // A real frame still fits: the empty runs give way to it.
    const big = new Uint8Array(4 * MiB);
    expect(asm.accept(chunk({ xferId: runs + 1, index: 0, total: 2, payload: big })).status).toBe('incomplete');
    expect(asm.accept(chunk({ xferId: runs + 1, index: 1, total: 2, payload: big }))).toMatchObject({ status: 'complete' });
  });

  it('knows which wire ids have a run open', () => {
    const asm = new ChunkAssembler(MAX_E2EE_STORED_BYTES);
    asm.accept(chunk({ fileId: 'a', xferId: 1, index: 0, total: 2 }));
    asm.accept(chunk({ fileId: 'a', xferId: 2, index: 0, total: 2 }));
    asm.accept(chunk({ fileId: 'b', xferId: 3, index: 0, total: 2 }));
    asm.accept(chunk({ fileId: 'a', xferId: 1, index: 1, total: 2 }));
    expect([asm.holdsRunFor('a'), asm.holdsRunFor('b'), asm.holdsRunFor('c')]).toEqual([true, true, false]);
    asm.drop(' 2');
    asm.dropScope('');
    expect([asm.holdsRunFor('a'), asm.holdsRunFor('b')]).toEqual([false, false]);
  });

  it('clear drops everything and drop subtracts one transfer', () => {
    const asm = new ChunkAssembler(MAX_E2EE_STORED_BYTES);
    asm.accept(chunk({ xferId: 7, index: 0 }));
    asm.accept(chunk({ xferId: 8, index: 0, payload: new Uint8Array(4) }));
    asm.drop(' 7');
    expect([asm.inFlight, asm.bufferedBytes]).toEqual([1, 4]);
    asm.clear();
    expect([asm.inFlight, asm.bufferedBytes]).toEqual([0, 0]);
  });
});
