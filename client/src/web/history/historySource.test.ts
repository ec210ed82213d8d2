// Fetching every page of a history, opening sealed frames, naming authors,
// and the rule that keeps a truncated version from being shown or restored.
import { beforeAll, describe, expect, it } from 'vitest';
import { e2eeSnapshotCipher, e2eeUpdateCipher } from '../../shared/crypto/frames.ts';
import { generateIdentity } from '../../shared/crypto/identity.ts';
import { encryptBlob, randomKey, toBase64 } from '../../shared/crypto/primitives.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { FrameLog } from './history-test-support.ts';
import { authorNames, fetchAllFrames, MISSING_BEFORE, openFrames, UNREADABLE_BEFORE, versionRefusal, type HistoryApi, type StoredFrame } from './historySource.ts';
import { replay } from './replayText.ts';

beforeAll(() => initCrypto());

const stored = (count: number): StoredFrame[] => Array.from({ length: count }, (_, i) => ({ seq: i + 1, kind: 2, blob: '' }));

/** A service holding the frames that answers pages, or ignores paging altogether. */
function pagingApi(frames: StoredFrame[], { honoursPaging = true, maxPage = Infinity } = {}) {
  const calls: { fromSeq?: number; limit?: number }[] = [];
  const api: HistoryApi = {
    async getFileHistory(_id, _fileId, options = {}) {
      calls.push(options);
      if (!honoursPaging) return { frames };
      const from = options.fromSeq ?? 0;
      const limit = Math.min(options.limit || Infinity, maxPage);
      return { frames: frames.filter((f) => f.seq >= from).slice(0, limit) };
    },
    async listWorkspaceKeys() {
      return { participants: [] };
    },
  };
  return { api, calls };
}

describe('fetchAllFrames', () => {
  it.each([
    ['fewer frames than a page', 3, {}, 1],
    ['exactly one page', 5, {}, 2],
    ['several pages', 12, {}, 3],
    ['a service that ignores paging', 12, { honoursPaging: false }, 2],
    ['a service whose pages are smaller than asked', 12, { maxPage: 2 }, 1],
  ])('%s', async (_what, count, behaviour, expectedCalls) => {
    const { api, calls } = pagingApi(stored(count), behaviour);
    const frames = await fetchAllFrames(api, 'w1', 'f1', 5);
    expect(calls.length).toBe(expectedCalls);
    if ((behaviour as { maxPage?: number }).maxPage) {
      // A short page ends the fetch: what the service answered is all it offers.
      expect(frames.map((f) => f.seq)).toEqual([1, 2]);
    } else {
      expect(frames.map((f) => f.seq)).toEqual(stored(count).map((f) => f.seq));
    }
  });

  it('asks for each page after the last seq it has', async () => {
    const { api, calls } = pagingApi(stored(7));
    await fetchAllFrames(api, 'w1', 'f1', 3);
    expect(calls).toEqual([{ fromSeq: 0, limit: 3 }, { fromSeq: 4, limit: 3 }, { fromSeq: 7, limit: 3 }]);
  });
});

describe('authorNames', () => {
  it('maps signing keys to names and survives a failed roster', async () => {
    const api: HistoryApi = {
      getFileHistory: async () => ({ frames: [] }),
      listWorkspaceKeys: async () => ({ participants: [{ signPublicKey: 'k1', name: 'Ada' }, { signPublicKey: null, name: 'Keyless' }] }),
    };
    expect([...(await authorNames(api, 'w'))]).toEqual([['k1', 'Ada']]);
    const failing: HistoryApi = { ...api, listWorkspaceKeys: async () => Promise.reject(new Error('503')) };
    expect((await authorNames(failing, 'w')).size).toBe(0);
  });
});

describe('openFrames', () => {
  it('opens signed, snapshot and legacy frames and counts the rest as skipped', () => {
    const key = randomKey();
    const ada = generateIdentity();
    const log = new FrameLog();
    const a = log.insert('x', 0, 'one');
    const b = log.insert('x', 3, ' two');
    const wire = 'file-1';
    const frames: StoredFrame[] = [
      { seq: 1, at: '2024-05-01T10:00:00Z', kind: 2, blob: toBase64(e2eeUpdateCipher(key, wire, a.payload, ada)) },
      { seq: 2, kind: 0, blob: toBase64(encryptBlob(key, b.payload, new TextEncoder().encode(wire))) },
      { seq: 3, kind: 3, blob: toBase64(e2eeSnapshotCipher(key, wire, log.snapshot('x').payload, ada)) },
      { seq: 4, kind: 2, blob: toBase64(e2eeUpdateCipher(randomKey(), wire, b.payload, ada)) },
      { seq: 5, kind: 2, blob: toBase64(e2eeUpdateCipher(key, 'another-file', b.payload, ada)) },
    ];
    const opened = openFrames(frames, key, wire);
    expect(opened.skipped).toEqual([4, 5]);
    expect(opened.frames.map((f) => [f.seq, f.isSnapshot, f.author, f.at])).toEqual([
      [1, false, toBase64(ada.sign.publicKey), '2024-05-01T10:00:00Z'],
      [2, false, null, null],
      [3, true, toBase64(ada.sign.publicKey), null],
    ]);
  });
});

describe('versionRefusal', () => {
  it.each([
    ['a clean version', [], 5, false, null],
    ['a frame skipped after it', [7], 5, false, null],
    ['a frame skipped at it', [5], 5, false, UNREADABLE_BEFORE],
    ['a frame skipped before it', [2], 5, false, UNREADABLE_BEFORE],
    ['a replay waiting for missing frames', [], 5, true, MISSING_BEFORE],
  ])('%s', (_what, skipped, seq, incomplete, expected) => {
    expect(versionRefusal(skipped, seq, incomplete)).toBe(expected);
  });

  it('a history whose first frames were pruned replays as incomplete', () => {
    const log = new FrameLog();
    log.insert('A', 0, 'kept from the start');
    log.insert('A', 4, ' only');
    expect(replay(log.frames.slice(1), 2).incomplete).toBe(true);
  });
});
