import { describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { AckQueue } from './ack-queue.ts';
import { reconnectDelayMs } from './backoff.ts';
import { ManualClock } from './engine-test-support.ts';
import { DebouncedMarker } from './debounced-marker.ts';
import { userColor, userColorLight } from './presence.ts';
import { SeqTracker } from './seq-tracker.ts';
import { SerialQueue } from './serial-queue.ts';
import { BATCH_BYTE_CAP, groupUpdates, mergedBatches } from './update-batches.ts';
import { workspaceDbName } from './persistence.ts';
import { pageRelayUrl, restartKey } from './sync-engine.ts';

const bytes = (n: number) => new Uint8Array(n);

describe('update batches', () => {
  it('keeps the cap at 888,832 bytes', () => {
    expect(BATCH_BYTE_CAP).toBe(888_832);
  });
  it.each([
    ['all fit', [10, 20, 30], 100, [[10, 20, 30]]],
    ['exactly the cap', [50, 50], 100, [[50, 50]]],
    ['one over', [50, 51], 100, [[50], [51]]],
    ['an oversized update alone', [10, 300, 10], 100, [[10], [300], [10]]],
    ['nothing', [], 100, []],
  ])('%s', (_, sizes, cap, want) => {
    expect(groupUpdates(sizes.map(bytes), cap).map((g) => g.map((u) => u.length))).toEqual(want);
  });
  it('merges a group into one update that produces the same document', () => {
    const doc = new Y.Doc();
    const updates: Uint8Array[] = [];
    doc.on('update', (u: Uint8Array) => updates.push(u));
    for (const c of 'hello') doc.getText('content').insert(doc.getText('content').length, c);
    const merged = mergedBatches(updates);
    expect(merged).toHaveLength(1);
    const copy = new Y.Doc();
    Y.applyUpdate(copy, merged[0]);
    expect(copy.getText('content').toString()).toBe('hello');
  });
});

describe('ack queue', () => {
  it('moves through state vectors, blanks the rest on a refusal and stays frozen until reset', () => {
    const q = new AckQueue();
    const [a, b, c, d] = [1, 2, 3, 4].map((n) => ({ stateVector: new Uint8Array([n]), localEdits: n, frameId: `f${n}` }));
    q.push(a);
    q.push(b);
    q.push(c);
    expect(q.take()).toBe(a);
    q.refuse();
    q.push(d);
    // Each frame is still told apart when its ACK comes; none moves the synced state.
    expect([q.take(), q.take(), q.take()]).toEqual([{ ...c, stateVector: null }, { ...d, stateVector: null }, null]);
    q.reset();
    q.push(d);
    expect(q.take()).toBe(d);
  });
});

describe('seq tracker', () => {
  it('advances over contiguous frames', () => {
    const t = new SeqTracker();
    t.applied(2);
    expect(t.contiguous).toBe(0);
    t.applied(1);
    expect(t.contiguous).toBe(2);
    t.applied(4);
    t.applied(3);
    expect(t.contiguous).toBe(4);
  });
  it('steps back to the head of a relay that rolled back, forgetting frames counted above it', () => {
    const t = new SeqTracker();
    t.synced(5);
    t.applied(7);
    t.rolledBack(3);
    expect(t.contiguous).toBe(3);
    t.applied(4);
    t.applied(5);
    t.applied(6);
    expect(t.contiguous).toBe(6);
  });
  it('jumps to the catch-up point only when nothing failed on the socket', () => {
    const t = new SeqTracker();
    t.synced(7);
    expect(t.contiguous).toBe(7);
    t.failed();
    t.synced(9);
    expect(t.contiguous).toBe(7);
    t.newSocket();
    t.synced(9);
    expect(t.contiguous).toBe(9);
  });
});

describe('serial queue', () => {
  it('runs tasks one after another even when an earlier one waits, and survives a failing task', async () => {
    const errors: unknown[] = [];
    const q = new SerialQueue((e) => errors.push(e));
    const order: string[] = [];
    let release = () => {};
    void q.run(() => new Promise<void>((r) => { release = () => { order.push('slow'); r(); }; }));
    void q.run(() => { throw new Error('boom'); });
    void q.run(() => { order.push('fast'); });
    await new Promise((r) => setImmediate(r));
    expect(order).toEqual([]);
    release();
    await q.idle();
    expect(order).toEqual(['slow', 'fast']);
    expect(errors).toHaveLength(1);
    expect(q.size).toBe(0);
  });
});

describe('small helpers', () => {
  it.each([[1, 1000], [2, 2000], [3, 4000], [4, 8000], [5, 15000], [6, 15000], [60, 15000]])('back-off attempt %i waits %i ms', (n, ms) => {
    expect(reconnectDelayMs(n)).toBe(ms);
  });
  it('debounces a marker to one write per quiet second', () => {
    const clock = new ManualClock();
    const writes: number[] = [];
    const m = new DebouncedMarker<number>(clock, 1000, (v) => writes.push(v));
    m.set(1);
    clock.advance(500);
    m.set(2);
    clock.advance(999);
    expect(writes).toEqual([]);
    clock.advance(1);
    expect(writes).toEqual([2]);
  });
  it('colours a user by the 31-multiplier hash of the id', () => {
    // "a" hashes to 97.
    expect(userColor('a')).toBe('oklch(0.62 0.14 97)');
    expect(userColorLight('a')).toBe('oklch(0.62 0.14 97 / 0.3)');
    const long = 'user-with-a-long-id-0123456789';
    expect(userColor(long)).toMatch(/^oklch\(0\.62 0\.14 (\d|[1-9]\d|[12]\d\d|3[0-5]\d)\)$/);
  });
  it('names databases like the web client', () => {
    expect(workspaceDbName('w1', 'notes/a.md', 'qv-bg')).toBe('qv-bg:w1:notes/a.md');
    expect(workspaceDbName('w1')).toBe('qv:w1');
  });
  it('derives the relay URL from the page and restarts only on connection inputs', () => {
    expect(pageRelayUrl({ protocol: 'https:', host: 'x.test' }, 'w')).toBe('wss://x.test/sync/w');
    const key = new Uint8Array(32).fill(1);
    const base = restartKey({ workspaceId: 'w', encryption: { key, author: null, trustedSignKeys: new Set(['a']) } });
    expect(restartKey({ workspaceId: 'w', encryption: { key: key.slice(), author: null, trustedSignKeys: new Set(['b']) } })).toBe(base);
    expect(restartKey({ workspaceId: 'w', dbPrefix: 'qv-bg', encryption: { key } })).not.toBe(base);
  });
});
