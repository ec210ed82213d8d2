import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { MAX_REMEMBERED_FAILURES, MIN_RUN_COST_BYTES, RunReassembly, type Piece } from '../src/relay/reassembly.ts';
import { TRANSFER_BUFFER_BYTES } from '../src/relay/limits.ts';

const piece = (over: Partial<Piece>): Piece => ({ wire: 'f', xferId: 1, kind: 2, index: 0, total: 2, payload: new Uint8Array(1), ...over });

describe('run reassembly bounds', () => {
  test('counts runs without payload in the budget and evicts the oldest of a flood', () => {
    const runs = new RunReassembly();
    const flood = 80_000;
    for (let x = 1; x <= flood; x++) runs.add(piece({ xferId: x, payload: new Uint8Array(0) }));
    assert.equal(runs.openRuns, Math.floor(TRANSFER_BUFFER_BYTES / MIN_RUN_COST_BYTES));
    assert.deepEqual(runs.add(piece({ xferId: 1, index: 1 })), { kind: 'broken' });
    assert.equal(runs.add(piece({ xferId: flood, index: 1 })).kind, 'complete');
  });

  test('remembers a bounded number of failed runs, the latest ones', () => {
    const runs = new RunReassembly();
    const flood = MAX_REMEMBERED_FAILURES * 3;
    for (let x = 1; x <= flood; x++) runs.add(piece({ xferId: x, index: 1 }));
    assert.equal(runs.failedRuns, MAX_REMEMBERED_FAILURES);
    assert.deepEqual(runs.add(piece({ xferId: flood, index: 1 })), { kind: 'ignored' });
    assert.deepEqual(runs.add(piece({ xferId: 1, index: 1 })), { kind: 'broken' });
  });

  test('treats indices that are no safe integer as a broken run', () => {
    for (const index of [Number.NaN, Number.POSITIVE_INFINITY, -1, 0.5]) {
      const runs = new RunReassembly();
      runs.add(piece({ xferId: 9 }));
      assert.deepEqual(runs.add(piece({ xferId: 9, index })), { kind: 'broken' }, String(index));
    }
  });
});
