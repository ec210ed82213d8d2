import 'fake-indexeddb/auto';
import { beforeAll, describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { initCrypto } from '../../../shared/crypto/sodium.ts';
import { randomKey, toBase64 } from '../../../shared/crypto/primitives.ts';
import { e2eeUpdateCipher, openStoredFrame } from '../../../shared/crypto/frames.ts';
import {
  E2EE_KIND_SNAPSHOT_SIGNED, E2EE_KIND_UPDATE_SIGNED, FILE_UNSUB, MSG_E2EE_AWARENESS, MSG_E2EE_SUBMIT,
  encodeE2eeChunk, encodeE2eeDeliver, readE2eeDeliver, readFileUnsub, readMessageType, metaWireId,
} from '../../../shared/protocol/relay-messages.ts';
import { FILE_META_KEY, patchFileMeta, readFileId } from '../../../shared/files/workspace-meta.ts';
import {
  ManualClock, MemoryRelay, deliverOf, encodeE2eeAck, encodeE2eeNack, encodeE2eeSynced, flushAsync, newAuthor, type Author,
} from './engine-test-support.ts';
import { indexedDbStore, type DocStore } from './persistence.ts';
import { SyncEngine, type HubInputs } from './sync-engine.ts';
import type { SyncTiming } from './sync-run.ts';

beforeAll(() => initCrypto());

const WS = 'w1';
const META = metaWireId(WS);

interface Rig {
  relay: MemoryRelay;
  clock: ManualClock;
  engine: SyncEngine;
  author: Author;
  logs: string[];
  inputs: HubInputs;
}

async function rig(options: {
  store?: DocStore | null; autoOpen?: boolean; trusted?: Set<string> | null; refresh?: () => Promise<Set<string>>; author?: Author;
  timing?: Partial<SyncTiming>; manual?: boolean;
} = {}): Promise<Rig> {
  const relay = new MemoryRelay();
  relay.autoOpen = options.autoOpen ?? true;
  relay.manual = options.manual ?? false;
  const clock = new ManualClock();
  const logs: string[] = [];
  const author = options.author ?? newAuthor();
  const engine = new SyncEngine({ socketFactory: relay.factory, store: options.store ?? null, clock, timing: options.timing, logError: (t) => logs.push(t) });
  const inputs: HubInputs = {
    workspaceId: WS, wsUrl: 'ws://relay/sync/w1?token=t',
    encryption: {
      key: author.key, author: author.identity,
      trustedSignKeys: options.trusted === undefined ? author.trusted : options.trusted,
      refreshTrustedKeys: options.refresh,
    },
  };
  engine.update(inputs);
  await flushAsync();
  return { relay, clock, engine, author, logs, inputs };
}

/** Opens a file and waits until its wire has caught up. */
async function openFile(r: Rig, path = 'a.md'): Promise<{ text: Y.Text; wire: string }> {
  const hub = r.engine.hub();
  const text = hub.subscribeFile(path);
  await hub.whenFileLoaded(path);
  await flushAsync();
  return { text, wire: readFileId(hub.doc, path)! };
}

const submitsTo = (r: Rig, wire: string) => r.relay.sockets.flatMap((s) => s.submits()).filter((s) => s.fileId === wire);

describe('catch-up', () => {
  // An empty stream gets an update frame too: the relay never relays snapshots live.
  it.each([
    ['the relay has nothing', 0, E2EE_KIND_UPDATE_SIGNED],
    ['the relay has frames', 2, E2EE_KIND_UPDATE_SIGNED],
  ])('sends offline typing as one update frame of the delta when %s', async (_, stored, kind) => {
    const r = await rig({ autoOpen: false });
    const text = r.engine.hub().subscribeFile('a.md');
    const wire = readFileId(r.engine.hub().doc, 'a.md')!;
    text.insert(0, 'typed offline');
    text.insert(0, '>> ');
    // Frames another device stored meanwhile.
    for (let seq = 1; seq <= stored; seq++) {
      const doc = new Y.Doc();
      doc.getText('content').insert(0, `remote ${seq}`);
      r.relay.store(wire, E2EE_KIND_UPDATE_SIGNED, e2eeUpdateCipher(r.author.key, wire, Y.encodeStateAsUpdate(doc), r.author.identity));
    }
    r.relay.last.open();
    await flushAsync();
    await r.engine.current!.settled();
    await flushAsync();
    const sent = submitsTo(r, wire);
    expect(sent.map((s) => s.kind)).toEqual([kind]);
    expect(r.engine.current!.isCaughtUp(wire)).toBe(true);
    expect(text.toString()).toContain('>> typed offline');
    // Acknowledged: the relay has everything this device holds.
    expect(Array.from(r.engine.current!.syncedSvOf(wire)!)).toEqual(Array.from(Y.encodeStateVector(text.doc!)));
  });

  it('a new device that only reads sends nothing back at its catch-up, and later only its own edits', async () => {
    const r = await rig({ autoOpen: false });
    const text = r.engine.hub().subscribeFile('a.md');
    const wire = readFileId(r.engine.hub().doc, 'a.md')!;
    const remote = new Y.Doc();
    remote.getText('content').insert(0, 'x'.repeat(5000));
    r.relay.store(wire, E2EE_KIND_UPDATE_SIGNED, e2eeUpdateCipher(r.author.key, wire, Y.encodeStateAsUpdate(remote), r.author.identity));
    r.relay.last.open();
    await flushAsync();
    await r.engine.current!.settled();
    await flushAsync();
    expect(text.toString()).toBe('x'.repeat(5000));
    expect(r.engine.current!.isCaughtUp(wire)).toBe(true);
    // Everything it holds came from the relay: nothing to send, and that is its acknowledged state.
    expect(submitsTo(r, wire)).toEqual([]);
    expect(Array.from(r.engine.current!.syncedSvOf(wire)!)).toEqual(Array.from(Y.encodeStateVector(text.doc!)));
    text.insert(0, '!');
    await flushAsync();
    const sent = submitsTo(r, wire);
    expect(sent.length).toBe(1);
    expect(sent[0].ciphertext.length).toBeLessThan(500);
  });

  it('a wait without a limit outlasts the catch-up wait and ends at the catch-up, for a file and for the file list', async () => {
    const r = await rig({ manual: true, timing: { catchUpWaitMs: 1000 } });
    const hub = r.engine.hub();
    hub.subscribeFile('a.md');
    const wire = readFileId(hub.doc, 'a.md')!;
    const ended: string[] = [];
    void hub.whenFileCaughtUp('a.md').then(() => ended.push('file, bounded'));
    void hub.whenFileCaughtUp('a.md', Infinity).then(() => ended.push('file'));
    void hub.whenFileListCaughtUp().then(() => ended.push('list, bounded'));
    void hub.whenFileListCaughtUp(Infinity).then(() => ended.push('list'));
    await flushAsync();
    r.clock.advance(1000);
    await flushAsync();
    expect(ended.sort()).toEqual(['file, bounded', 'list, bounded']);
    r.relay.last.receive(encodeE2eeSynced(META, 0));
    await flushAsync();
    r.relay.last.receive(encodeE2eeSynced(wire, 0));
    await flushAsync();
    expect(ended.slice(2)).toEqual(['list', 'file']);
  });

  it('subscribes the meta wire first and every ready file after it, from their resume seqs', async () => {
    const r = await rig();
    const { wire } = await openFile(r);
    r.clock.advance(1000);
    r.engine.forceReconnect();
    await flushAsync();
    expect(r.relay.last.subs().map((s) => s.fileId)).toEqual([META, wire]);
  });
});

describe('batching', () => {
  it('sends the first keystroke at once, then one merged frame per 250 ms tick, and stops when quiet', async () => {
    const r = await rig();
    const { text, wire } = await openFile(r);
    const count = () => submitsTo(r, wire).length;
    for (let i = 0; i < 10; i++) {
      text.insert(text.length, String(i));
      if (i === 0) expect(count()).toBe(1);
      r.clock.advance(10);
    }
    expect(count()).toBe(1);
    r.clock.advance(150);
    expect(count()).toBe(2);
    text.insert(0, 'x');
    r.clock.advance(249);
    expect(count()).toBe(2);
    r.clock.advance(1);
    expect(count()).toBe(3);
    r.clock.advance(250); // quiet tick: nothing sent, timer stops
    expect(count()).toBe(3);
    expect(r.clock.pending).toBeLessThanOrEqual(2); // heartbeat and marker timers only
    text.insert(0, 'y');
    expect(count()).toBe(4);
  });

  it('sends an edit from disk as its own frame after the pending batch, then the changed-outside notice', async () => {
    const r = await rig();
    const { text, wire } = await openFile(r);
    text.insert(0, 'a');
    text.insert(0, 'b');
    const before = r.relay.last.binary().length;
    text.doc!.transact(() => text.insert(0, 'from disk'), 'disk');
    const after = r.relay.last.binary().slice(before).map(readMessageType);
    expect(after).toEqual([MSG_E2EE_SUBMIT, MSG_E2EE_SUBMIT, MSG_E2EE_AWARENESS]);
    expect(submitsTo(r, wire)).toHaveLength(3);
  });

  it('sends a batch still waiting when the run ends, before the socket closes', async () => {
    const r = await rig();
    const { text, wire } = await openFile(r);
    text.insert(0, 'first');
    text.insert(text.length, ' and second');
    expect(r.relay.storedText(r.author.key, wire)).toBe('first');
    r.engine.stop();
    expect(r.relay.storedText(r.author.key, wire)).toBe('first and second');
  });

  it('does not send edits before the wire caught up; the catch-up carries them', async () => {
    const r = await rig();
    r.relay.manual = true;
    const text = r.engine.hub().subscribeFile('a.md');
    const wire = readFileId(r.engine.hub().doc, 'a.md')!;
    await flushAsync();
    text.insert(0, 'early');
    expect(submitsTo(r, wire)).toHaveLength(0);
    r.relay.last.receive(encodeE2eeSynced(wire, 0));
    await flushAsync();
    expect(submitsTo(r, wire).map((s) => s.kind)).toEqual([E2EE_KIND_UPDATE_SIGNED]);
  });
});

describe('a batch left over from a dropped connection', () => {
  it('is not sent before the file catches up on the new socket; the catch-up carries it and what was typed meanwhile', async () => {
    const r = await rig();
    const { text, wire } = await openFile(r);
    r.clock.advance(1000);
    text.insert(0, '[1]');
    text.insert(text.length, '[2]');
    expect(submitsTo(r, wire)).toHaveLength(1);
    // Back within the batch's 250 ms; the relay holds the file's SYNCED back
    // but stores and acknowledges whatever is sent.
    r.relay.manual = true;
    r.engine.forceReconnect();
    await flushAsync();
    r.relay.manual = false;
    text.insert(text.length, '[3]');
    r.clock.advance(250);
    expect(r.relay.last.submits()).toEqual([]);
    r.relay.last.receive(encodeE2eeSynced(wire, 1));
    await flushAsync();
    const sent = r.relay.last.submits().filter((f) => f.fileId === wire);
    expect(sent).toHaveLength(1);
    // With the first frame, the one it sent holds both edits made since the acknowledged state.
    expect(relayText(r, wire)).toBe('[1][2][3]');
  });
});

describe('snapshots', () => {
  it('sends edits waiting in the batch as an update before the snapshot it is asked for', async () => {
    const r = await rig();
    const { text, wire } = await openFile(r);
    text.insert(0, '[1]');
    text.insert(text.length, '[2]');
    const { encodeE2eeSnapshotReq } = await import('../../../shared/protocol/relay-messages.ts');
    r.relay.last.receive(encodeE2eeSnapshotReq(wire));
    const sent = submitsTo(r, wire);
    expect(sent.map((s) => s.kind)).toEqual([E2EE_KIND_UPDATE_SIGNED, E2EE_KIND_UPDATE_SIGNED, E2EE_KIND_SNAPSHOT_SIGNED]);
    // The updates alone, as a device that gets no snapshot live sees them, hold every edit.
    const live = new Y.Doc();
    for (const f of sent.slice(0, 2)) Y.applyUpdate(live, openStoredFrame(r.author.key, wire, f.kind, f.ciphertext).payload);
    expect(live.getText('content').toString()).toBe('[1][2]');
    r.clock.advance(250);
    expect(submitsTo(r, wire)).toHaveLength(3);
  });

  it('answers a snapshot request with the whole state as a kind 3 frame', async () => {
    const r = await rig();
    const { text, wire } = await openFile(r);
    text.insert(0, 'state');
    const { encodeE2eeSnapshotReq } = await import('../../../shared/protocol/relay-messages.ts');
    r.relay.last.receive(encodeE2eeSnapshotReq(wire));
    expect(submitsTo(r, wire).map((s) => s.kind)).toEqual([E2EE_KIND_UPDATE_SIGNED, E2EE_KIND_SNAPSHOT_SIGNED]);
  });
});

describe('connection', () => {
  it('reconnects after 1, 2, 4, 8, 15, 15 s when the socket keeps failing', async () => {
    const r = await rig({ autoOpen: false });
    const delays: number[] = [];
    let last = r.clock.now();
    for (let i = 0; i < 6; i++) {
      const sockets = r.relay.sockets.length;
      r.relay.last.serverClose(1006);
      while (r.relay.sockets.length === sockets) r.clock.advance(1);
      delays.push(r.clock.now() - last);
      last = r.clock.now();
    }
    expect(delays).toEqual([1000, 2000, 4000, 8000, 15000, 15000]);
  });

  it('pings every 10 s and replaces a socket whose pong is missing for over 25 s', async () => {
    const r = await rig();
    r.relay.answerPings = false;
    const first = r.relay.last;
    r.clock.advance(20_000);
    expect(first.sent.filter((m) => m === 'ping')).toHaveLength(2);
    expect(r.relay.sockets).toHaveLength(1);
    r.clock.advance(10_000);
    expect(r.relay.sockets).toHaveLength(2);
    expect(first.closedByClient).toBe(true);
  });

  it('keeps a socket that delivers frames for 60 s without a single pong', async () => {
    const r = await rig();
    const { wire } = await openFile(r);
    r.relay.answerPings = false;
    for (let seq = 1; seq <= 60; seq++) {
      r.clock.advance(1000);
      r.relay.last.receive(deliverOf(r.author, wire, seq, `[${seq}]`));
    }
    await r.engine.current!.settled();
    expect(r.relay.sockets).toHaveLength(1);
    expect(r.relay.last.sent.filter((m) => m === 'ping').length).toBeGreaterThanOrEqual(5);
    // Silence is still noticed.
    r.clock.advance(30_000);
    expect(r.relay.sockets).toHaveLength(2);
  });

  it('lets the socket and timers in while it works through a backlog of frames', async () => {
    const stranger = newAuthor();
    let roster: Set<string> | null = null;
    let release: (keys: Set<string>) => void = () => {};
    const refresh = () => roster ? Promise.resolve(roster) : new Promise<Set<string>>((resolve) => {
      release = (keys) => resolve((roster = keys));
    });
    const r = await rig({ refresh, author: newAuthor(stranger.key), timing: { workSliceMs: 0 } });
    const { text, wire } = await openFile(r);
    // The first frame waits for a roster fetch; 40 more pile up behind it.
    for (let seq = 1; seq <= 41; seq++) r.relay.last.receive(deliverOf(stranger, wire, seq, `[${seq}]`));
    await flushAsync();
    let appliedWhenOtherWorkRan = -1;
    setImmediate(() => {
      appliedWhenOtherWorkRan = text.toString().split('[').length - 1;
    });
    release(new Set([...stranger.trusted, ...r.author.trusted]));
    await r.engine.current!.settled();
    expect(text.toString().split('[').length - 1).toBe(41);
    expect(appliedWhenOtherWorkRan).toBeGreaterThanOrEqual(0);
    expect(appliedWhenOtherWorkRan).toBeLessThan(41);
  });

  it('keeps a socket whose pongs arrive', async () => {
    const r = await rig();
    r.clock.advance(120_000);
    expect(r.relay.sockets).toHaveLength(1);
  });

  it('starts one socket for two "online" events within 500 ms of a connect', async () => {
    const r = await rig();
    r.clock.advance(1000);
    r.engine.forceReconnect();
    r.clock.advance(100);
    r.engine.forceReconnect();
    expect(r.relay.sockets).toHaveLength(2);
    r.clock.advance(500);
    r.engine.forceReconnect();
    expect(r.relay.sockets).toHaveLength(3);
  });

  it('replaces a healthy socket when forced, and every open wire catches up again', async () => {
    const r = await rig();
    const { wire } = await openFile(r);
    r.clock.advance(1000);
    r.engine.forceReconnect();
    await flushAsync();
    expect(r.relay.sockets[0].closedByClient).toBe(true);
    expect(r.engine.hub().connected).toBe(true);
    expect(r.engine.current!.isCaughtUp(META)).toBe(true);
    expect(r.engine.current!.isCaughtUp(wire)).toBe(true);
  });

  it('stops for good on 4405 with syncDisabled', async () => {
    const r = await rig();
    r.relay.last.serverClose(4405, 'sync disabled');
    r.clock.advance(120_000);
    r.engine.forceReconnect();
    expect(r.relay.sockets).toHaveLength(1);
    expect(r.engine.hub()).toMatchObject({ connected: false, syncDisabled: true });
  });

  it('waits for the trusted signers before it connects', async () => {
    const r = await rig({ trusted: null });
    expect(r.relay.sockets).toHaveLength(0);
    r.engine.update({ ...r.inputs, encryption: { ...r.inputs.encryption!, trustedSignKeys: r.author.trusted } });
    await flushAsync();
    expect(r.relay.sockets).toHaveLength(1);
    expect(r.engine.hub().connected).toBe(true);
  });

  it('ignores a socket of an older generation that opens late', async () => {
    const r = await rig({ autoOpen: false });
    const first = r.relay.last;
    r.clock.advance(1000);
    r.engine.forceReconnect();
    // A late open event of the replaced socket.
    first.closedByClient = false;
    first.readyState = 1;
    first.onopen?.({});
    expect(first.closedByClient).toBe(true);
    await flushAsync();
    expect(r.engine.hub().connected).toBe(false);
  });
});

describe('acknowledgements and refusals', () => {
  async function threeFramesPending(r: Rig) {
    const { text, wire } = await openFile(r);
    r.relay.manual = true;
    const svs: Uint8Array[] = [];
    for (const word of ['one', 'two', 'three']) {
      text.doc!.transact(() => text.insert(text.length, word), 'disk');
      svs.push(Y.encodeStateVector(text.doc!));
    }
    return { text, wire, svs, socket: r.relay.last };
  }

  it('drops the refused head and keeps later ACKs, even of frames sent after the refusal, from moving syncedSv', async () => {
    const r = await rig();
    const { text, wire, svs, socket } = await threeFramesPending(r);
    const run = r.engine.current!;
    socket.receive(encodeE2eeAck(wire, 1));
    expect(Array.from(run.syncedSvOf(wire)!)).toEqual(Array.from(svs[0]));
    socket.receive(encodeE2eeNack(wire, 0));
    socket.receive(encodeE2eeAck(wire, 2));
    text.doc!.transact(() => text.insert(0, 'after'), 'disk');
    socket.receive(encodeE2eeAck(wire, 3));
    expect(Array.from(run.syncedSvOf(wire)!)).toEqual(Array.from(svs[0]));
    expect(r.engine.hub()).toMatchObject({ submitRejected: true, submitRejectedFile: 'a.md', submitRejectedReason: 0 });
    expect(r.logs).toContain('[sync] server rejected an encrypted submit for a.md (reason 0) — this change did not sync');
    // The next catch-up sends everything since the last acknowledged state.
    r.relay.manual = false;
    r.clock.advance(1000);
    r.engine.forceReconnect();
    await flushAsync();
    expect(Array.from(run.syncedSvOf(wire)!)).toEqual(Array.from(Y.encodeStateVector(text.doc!)));
    r.engine.hub().clearSubmitRejected();
    expect(r.engine.hub().submitRejected).toBe(false);
  });

  it('answers one transfer-lost NACK per wire and socket with a resend, and flags the second', async () => {
    const r = await rig();
    const { wire, socket } = await threeFramesPending(r);
    socket.receive(encodeE2eeNack(wire, 3));
    expect(submitsTo(r, wire)).toHaveLength(4);
    expect(r.engine.hub().submitRejected).toBe(false);
    socket.receive(encodeE2eeNack(wire, 3));
    expect(submitsTo(r, wire)).toHaveLength(4);
    expect(r.engine.hub()).toMatchObject({ submitRejected: true, submitRejectedReason: 3 });
  });

  it('flags a transfer-lost NACK at once when there is nothing to resend', async () => {
    const r = await rig();
    const { wire } = await openFile(r);
    r.relay.last.receive(encodeE2eeNack(wire, 3));
    expect(r.engine.hub()).toMatchObject({ submitRejected: true, submitRejectedFile: 'a.md', submitRejectedReason: 3 });
  });

  it('names the wire id of a refusal on a wire it does not know', async () => {
    const r = await rig();
    r.relay.last.receive(encodeE2eeNack('zz', 0));
    expect(r.logs.at(-1)).toBe('[sync] server rejected an encrypted submit for wire id zz (reason 0) — this change did not sync');
    expect(r.engine.hub().submitRejectedFile).toBeNull();
  });
});

describe('incoming frames', () => {
  it('raises rollbackDetected when the relay caught up below what this device has seen', async () => {
    const r = await rig();
    r.relay.manual = true;
    for (let seq = 1; seq <= 9; seq++) r.relay.last.receive(deliverOf(r.author, META, seq, `m${seq}`));
    await r.engine.current!.settled();
    r.clock.advance(1000);
    r.engine.forceReconnect();
    await flushAsync();
    r.relay.last.receive(encodeE2eeSynced(META, 5));
    await r.engine.current!.settled();
    expect(r.engine.hub().rollbackDetected).toBe(true);
    expect(r.logs).toContain(`[sync] e2ee ROLLBACK detected for wire id ${META}: server caught up to seq 5 but this device has seen 9`);
    r.engine.hub().clearRollbackDetected();
    expect(r.engine.hub().rollbackDetected).toBe(false);
  });

  it('raises decryptFailed at the third failure in a row and lowers it on a good frame', async () => {
    const r = await rig();
    r.relay.manual = true;
    const stranger = newAuthor(randomKey());
    const seen: boolean[] = [];
    for (let seq = 1; seq <= 3; seq++) {
      r.relay.last.receive(deliverOf(stranger, META, seq, 'x'));
      await r.engine.current!.settled();
      seen.push(r.engine.hub().decryptFailed);
    }
    expect(seen).toEqual([false, false, true]);
    expect(r.logs).toContain(`[sync] e2ee decrypt-failed for wire id ${META} (seq 3, 3 consecutive)`);
    r.relay.last.receive(deliverOf(r.author, META, 4, 'ok'));
    await r.engine.current!.settled();
    expect(r.engine.hub().decryptFailed).toBe(false);
  });

  it('applies frames of one wire in arrival order and declares the catch-up only after they are in', async () => {
    let release: (keys: Set<string>) => void = () => {};
    const newcomer = newAuthor();
    const r0 = newAuthor();
    const shared = { ...newcomer, key: r0.key };
    const r = await rig({ author: r0, refresh: () => new Promise((resolve) => { release = resolve; }) });
    r.relay.manual = true;
    const text = r.engine.hub().subscribeFile('a.md');
    const wire = readFileId(r.engine.hub().doc, 'a.md')!;
    await flushAsync();
    r.relay.last.receive(deliverOf(shared, wire, 1, 'first'));
    r.relay.last.receive(deliverOf(r0, wire, 2, 'second'));
    r.relay.last.receive(encodeE2eeSynced(wire, 2));
    await flushAsync();
    expect(r.engine.current!.isCaughtUp(wire)).toBe(false);
    expect(text.toString()).toBe('');
    release(new Set([...r0.trusted, toBase64(newcomer.identity.sign.publicKey)]));
    await r.engine.current!.settled();
    expect(text.toString()).toContain('first');
    expect(text.toString()).toContain('second');
    expect(r.engine.current!.isCaughtUp(wire)).toBe(true);
    expect(r.engine.current!.resumeSeqOf(wire)).toBe(2);
  });

  it.each([
    ['a frame that failed to open', [[1, true], [2, false], [3, true]], 1],
    ['a frame reordered ahead of one the socket lost', [[2, true]], 0],
    ['an unbroken run', [[1, true], [2, true], [3, true]], 3],
  ] as const)('resubscribes from before %s', async (_, frames, resume) => {
    const r = await rig();
    r.relay.manual = true;
    const stranger = newAuthor(randomKey());
    for (const [seq, good] of frames) r.relay.last.receive(deliverOf(good ? r.author : stranger, META, seq, `s${seq}`));
    await r.engine.current!.settled();
    r.clock.advance(1000);
    r.engine.forceReconnect();
    await flushAsync();
    expect(r.relay.last.subs()[0]).toEqual({ fileId: META, sinceSeq: resume });
  });
});

describe('chunked frames', () => {
  const frameChunks = (author: Author, seq: number) => {
    const cipher = readE2eeDeliver(deliverOf(author, META, seq, `chunked ${seq}`)).ciphertext;
    const half = Math.ceil(cipher.length / 2);
    return [cipher.subarray(0, half), cipher.subarray(half)].map((piece, index) =>
      encodeE2eeChunk(META, 40 + seq, E2EE_KIND_UPDATE_SIGNED, seq, index, 2, piece));
  };

  it.each([
    ['a run whose first piece was lost', [1], 0],
    ['a run still open at the catch-up', [0], 0],
    ['a whole run', [0, 1], 1],
  ] as const)('resubscribes from before %s', async (_, pieces, resume) => {
    const r = await rig();
    r.relay.manual = true;
    const chunks = frameChunks(r.author, 1);
    for (const index of pieces) r.relay.last.receive(chunks[index]);
    r.relay.last.receive(encodeE2eeSynced(META, 1));
    await r.engine.current!.settled();
    expect(r.engine.current!.resumeSeqOf(META)).toBe(resume);
    r.clock.advance(1000);
    r.engine.forceReconnect();
    await flushAsync();
    expect(r.relay.last.subs()[0]).toEqual({ fileId: META, sinceSeq: resume });
  });
});

describe('files', () => {
  it('refuses an app path before the workspace key exists and creates no entry', async () => {
    const r = await rig();
    const engine = new SyncEngine({ socketFactory: r.relay.factory, store: null, clock: r.clock });
    engine.update({ workspaceId: 'w2', encryption: { key: null } });
    const hub = engine.hub();
    expect(() => hub.subscribeFile('_qvApps/notes/data/a.json')).toThrow(
      '[sync] the workspace key is not ready; cannot create _qvApps/notes/data/a.json yet',
    );
    expect(hub.getFilePaths()).toEqual([]);
    expect(hub.getFileText('_qvApps/notes/data/a.json')).toBeUndefined();
  });

  it('re-binds an open path whose file id changed: the old wire is unsubscribed and its document dropped', async () => {
    const r = await rig();
    const { wire } = await openFile(r);
    const noticed: string[] = [];
    r.engine.hub().onFileExternal((p) => noticed.push(p));
    // Another device deleted and re-created the path.
    const other = new Y.Doc();
    Y.applyUpdate(other, Y.encodeStateAsUpdate(r.engine.hub().doc));
    other.getMap(FILE_META_KEY).delete('a.md');
    patchFileMeta(other, 'a.md', { fileId: 'new-id' });
    Y.applyUpdate(r.engine.hub().doc, Y.encodeStateAsUpdate(other), 'remote');
    await flushAsync();
    const unsubs = r.relay.last.binary().filter((m) => readMessageType(m) === FILE_UNSUB).map(readFileUnsub);
    expect(unsubs).toEqual([{ fileId: wire }]);
    expect(noticed).toEqual(['a.md']);
    expect(r.engine.hub().getFileText('a.md')).toBeUndefined();
    r.engine.hub().subscribeFile('a.md');
    await flushAsync();
    expect(r.relay.last.subs().at(-1)).toEqual({ fileId: 'new-id', sinceSeq: 0 });
  });

  it('looks only at the paths a meta event changed, however many files are open', async () => {
    const r = await rig();
    const open = Array.from({ length: 30 }, (_, i) => `open/${i}.md`);
    for (const path of open) await openFile(r, path);
    const map = r.engine.hub().doc.getMap(FILE_META_KEY);
    const looked: string[] = [];
    const has = map.has.bind(map);
    const get = map.get.bind(map);
    map.has = (key: string) => (looked.push(key), has(key));
    map.get = (key: string) => (looked.push(key), get(key));
    const other = new Y.Doc();
    Y.applyUpdate(other, Y.encodeStateAsUpdate(r.engine.hub().doc));
    other.on('update', (update: Uint8Array) => Y.applyUpdate(r.engine.hub().doc, update, 'remote'));
    patchFileMeta(other, 'elsewhere.md', { fileId: 'another', sizeBytes: 3 });
    patchFileMeta(other, 'open/7.md', { sizeBytes: 9 });
    await flushAsync();
    expect(looked.filter((path) => open.includes(path))).toEqual(['open/7.md', 'open/7.md']);
    expect(r.engine.hub().getFileText('open/7.md')).toBeDefined();
  });

  it('carries the unacknowledged edits of an open path into the file that took it, and sends them at its catch-up', async () => {
    const r = await rig();
    r.relay.manual = true;
    const { text, wire } = await openFile(r);
    text.insert(0, 'typed offline');
    const noticed: string[] = [];
    r.engine.hub().onFileExternal((p) => noticed.push(p));
    const other = new Y.Doc();
    Y.applyUpdate(other, Y.encodeStateAsUpdate(r.engine.hub().doc));
    other.getMap(FILE_META_KEY).delete('a.md');
    patchFileMeta(other, 'a.md', { fileId: 'winner' });
    Y.applyUpdate(r.engine.hub().doc, Y.encodeStateAsUpdate(other), 'remote');
    await flushAsync();
    expect(noticed).toEqual(['a.md']);
    const carried = r.engine.hub().getFileText('a.md')!;
    expect(carried.toString()).toBe('typed offline');
    expect(r.relay.last.subs().at(-1)).toEqual({ fileId: 'winner', sinceSeq: 0 });
    r.relay.last.receive(encodeE2eeSynced('winner', 0));
    await r.engine.current!.settled();
    const [sent] = submitsTo(r, 'winner');
    const remote = new Y.Doc();
    Y.applyUpdate(remote, openStoredFrame(r.author.key, 'winner', sent.kind, sent.ciphertext).payload);
    expect(remote.getText('content').toString()).toBe('typed offline');
    expect(submitsTo(r, wire)).toHaveLength(0);
  });

  it.each([
    ['keeps the local copy of the same file', false, true, 'old text', 0],
    ['discards the local copy of an earlier file at the same path, all of it acknowledged', true, true, '', 0],
    ['carries edits never acknowledged over to the file that took the path', true, false, 'old text', 1],
  ])('%s', async (_, recreate, acknowledged, want, sentToNewFile) => {
    const prefix = `t${Math.random().toString(36).slice(2)}`;
    const r = await rig({ store: indexedDbStore });
    const inputs = { ...r.inputs, dbPrefix: prefix };
    r.engine.update(inputs);
    await flushAsync();
    // Unanswered, the file never catches up and the edit stays local.
    r.relay.manual = !acknowledged;
    const first = await openFile(r);
    first.text.insert(0, 'old text');
    await flushAsync(40);
    r.engine.stop();
    await flushAsync(40);
    r.relay.manual = false;
    if (recreate) {
      const meta = r.engine.hub().doc;
      meta.getMap(FILE_META_KEY).delete('a.md');
      patchFileMeta(meta, 'a.md', { fileId: 'second-file' });
    }
    r.engine.update(inputs);
    await flushAsync(40);
    const again = await openFile(r);
    await flushAsync(40);
    expect(again.text.toString()).toBe(want);
    expect(submitsTo(r, 'second-file')).toHaveLength(recreate ? sentToNewFile : 0);
    r.engine.stop();
  });

  it('stores the markers 1 s after their last change and adopts them in the next run', async () => {
    const prefix = `m${Math.random().toString(36).slice(2)}`;
    const r = await rig({ store: indexedDbStore });
    const inputs = { ...r.inputs, dbPrefix: prefix };
    r.engine.update(inputs);
    await flushAsync(40);
    const { text, wire } = await openFile(r);
    text.insert(0, 'acknowledged');
    await flushAsync();
    const sv = r.engine.current!.syncedSvOf(wire)!;
    r.clock.advance(1000);
    await flushAsync(40);
    r.engine.stop();
    await flushAsync(40);
    r.relay.manual = true;
    r.engine.update(inputs);
    await flushAsync(40);
    r.engine.hub().subscribeFile('a.md');
    await r.engine.hub().whenFileLoaded('a.md');
    await flushAsync(40);
    expect(Array.from(r.engine.current!.syncedSvOf(wire)!)).toEqual(Array.from(sv));
    r.engine.stop();
  });
});

describe('presence', () => {
  it('publishes the user with colours and lists the other clients as peers', async () => {
    const r = await rig();
    r.engine.update({ ...r.inputs, user: { id: 'u1', name: 'Ann' } });
    const hub = r.engine.hub();
    expect(hub.awareness.getLocalState()?.user).toMatchObject({ id: 'u1', name: 'Ann', color: expect.stringMatching(/^oklch\(0\.62 0\.14 \d+\)$/) });
    expect(r.relay.last.binary().some((m) => readMessageType(m) === 1)).toBe(true);
    const peer = new Y.Doc();
    const { Awareness, encodeAwarenessUpdate } = await import('y-protocols/awareness');
    const other = new Awareness(peer);
    other.setLocalStateField('user', { id: 'u2' });
    const { encodeAwareness } = await import('../../../shared/protocol/relay-messages.ts');
    r.relay.last.receive(encodeAwareness(encodeAwarenessUpdate(other, [other.clientID])));
    expect(r.engine.hub().peers).toEqual([{ user: { id: 'u2' }, clientId: other.clientID }]);
  });

  it('seals file presence both ways and reports a changed-outside notice with the path', async () => {
    const r = await rig();
    const { wire } = await openFile(r);
    const hub = r.engine.hub();
    const noticed: string[] = [];
    hub.onFileExternal((p) => noticed.push(p));
    const mine = hub.subscribeFileAwareness('a.md');
    mine.setLocalStateField('cursor', 3);
    const sealed = r.relay.last.binary().filter((m) => readMessageType(m) === MSG_E2EE_AWARENESS);
    expect(sealed.length).toBeGreaterThan(0);
    expect(Buffer.from(sealed.at(-1)!).includes(Buffer.from('cursor'))).toBe(false);
    const { changedOutsideNotice, sealPresence } = await import('../../../shared/crypto/frames.ts');
    const { encodeE2eeAwareness } = await import('../../../shared/protocol/relay-messages.ts');
    const { Awareness, encodeAwarenessUpdate } = await import('y-protocols/awareness');
    const peer = new Awareness(new Y.Doc());
    peer.setLocalStateField('cursor', 9);
    r.relay.last.receive(encodeE2eeAwareness(wire, sealPresence(r.author.key, wire, encodeAwarenessUpdate(peer, [peer.clientID]))));
    expect(mine.getStates().get(peer.clientID)).toEqual({ cursor: 9 });
    r.relay.last.receive(encodeE2eeAwareness(wire, changedOutsideNotice(r.author.key, wire)));
    expect(noticed).toEqual(['a.md']);
  });

  it('publishes file ids, never paths, as the active-file marker and resolves them back', async () => {
    const r = await rig();
    const { wire } = await openFile(r, 'notes/secret plan.md');
    const hub = r.engine.hub();
    expect(hub.activeFileMarker('notes/secret plan.md')).toBe(wire);
    expect(hub.resolveActiveFile(wire)).toBe('notes/secret plan.md');
    hub.unsubscribeFile('notes/secret plan.md');
    expect(hub.resolveActiveFile(wire)).toBe('notes/secret plan.md');
    expect(hub.resolveActiveFile('unknown')).toBeNull();
  });
});

describe('snapshot requests', () => {
  const snapshotsTo = (r: Rig, wire: string) => submitsTo(r, wire).filter((s) => s.kind === E2EE_KIND_SNAPSHOT_SIGNED);

  it('are not answered for a wire still catching up', async () => {
    const r = await rig();
    r.relay.manual = true;
    const { wire } = await openFile(r);
    const { encodeE2eeSnapshotReq } = await import('../../../shared/protocol/relay-messages.ts');
    r.relay.last.receive(encodeE2eeSnapshotReq(wire));
    expect(snapshotsTo(r, wire)).toHaveLength(0);
    r.relay.last.receive(encodeE2eeSynced(wire, 0));
    await flushAsync();
    r.relay.last.receive(encodeE2eeSnapshotReq(wire));
    expect(snapshotsTo(r, wire)).toHaveLength(1);
  });

  it('are not answered while delivered frames are still being applied', async () => {
    const stranger = newAuthor();
    let release: (keys: Set<string>) => void = () => {};
    const refresh = () => new Promise<Set<string>>((resolve) => {
      release = resolve;
    });
    const r = await rig({ refresh, author: newAuthor(stranger.key) });
    const { wire } = await openFile(r);
    // A frame by a signer not yet known: opening it waits for the roster.
    r.relay.last.receive(deliverOf(stranger, wire, 1, 'remote'));
    await flushAsync();
    const { encodeE2eeSnapshotReq } = await import('../../../shared/protocol/relay-messages.ts');
    r.relay.last.receive(encodeE2eeSnapshotReq(wire));
    expect(snapshotsTo(r, wire)).toHaveLength(0);
    release(new Set([...stranger.trusted, ...r.author.trusted]));
    await r.engine.current!.settled();
    r.relay.last.receive(encodeE2eeSnapshotReq(wire));
    expect(snapshotsTo(r, wire)).toHaveLength(1);
  });
});

describe('files deleted elsewhere', () => {
  it('unsubscribes the wire of a path whose entry another device removed', async () => {
    const r = await rig();
    const { wire } = await openFile(r);
    const hub = r.engine.hub();
    const other = new Y.Doc();
    Y.applyUpdate(other, Y.encodeStateAsUpdate(hub.doc));
    const before = Y.encodeStateVector(other);
    other.getMap(FILE_META_KEY).delete('a.md');
    Y.applyUpdate(hub.doc, Y.encodeStateAsUpdate(other, before), 'remote');
    const unsubs = r.relay.last.binary().filter((m) => readMessageType(m) === FILE_UNSUB).map((m) => readFileUnsub(m).fileId);
    expect(unsubs).toEqual([wire]);
    expect(hub.getFileText('a.md')).toBeUndefined();
    // The relay forgot the stream; a later catch-up of it is no rollback because nobody asks.
    r.relay.last.receive(encodeE2eeSynced(wire, 0));
    await flushAsync();
    expect(r.engine.hub().rollbackDetected).toBe(false);
  });
});

describe('files deleted elsewhere while this device typed', () => {
  /** Another device's meta document, with what it changes sent here as frames would be. */
  function otherDevice(r: Rig) {
    const other = new Y.Doc();
    other.clientID = 2 ** 31 - 2;
    Y.applyUpdate(other, Y.encodeStateAsUpdate(r.engine.hub().doc));
    return (change: (meta: Y.Map<unknown>) => void) => {
      const before = Y.encodeStateVector(other);
      other.transact(() => change(other.getMap(FILE_META_KEY)));
      Y.applyUpdate(r.engine.hub().doc, Y.encodeStateAsUpdate(other, before), 'remote');
    };
  }

  it('brings the file back at its path, whole and under a new id, when the delete comes live', async () => {
    const r = await rig();
    const { text, wire } = await openFile(r);
    text.insert(0, 'base line\n');
    r.relay.manual = true;
    text.insert(text.length, '[typed]');
    otherDevice(r)((meta) => meta.delete('a.md'));
    await flushAsync();
    const back = readFileId(r.engine.hub().doc, 'a.md');
    expect(back).not.toBeNull();
    expect(back).not.toBe(wire);
    expect(r.engine.hub().subscribeFile('a.md').toString()).toBe('base line\n[typed]');
  });

  it('settles a delete seen during a catch-up once it is over: a re-create that followed gets only what the relay never held', async () => {
    const r = await rig();
    const { text } = await openFile(r);
    text.insert(0, 'base line\n');
    r.relay.manual = true;
    r.clock.advance(1000);
    r.engine.forceReconnect();
    await flushAsync();
    text.insert(text.length, '[typed]');
    // The relay replays a delete and then a new file at the path, made by a device that saw the delete.
    const other = otherDevice(r);
    other((meta) => meta.delete('a.md'));
    other((meta) => {
      const entry = new Y.Map<unknown>();
      entry.set('fileId', 'f-new');
      meta.set('a.md', entry);
    });
    r.relay.last.receive(encodeE2eeSynced(META, r.relay.head(META)));
    await flushAsync();
    expect(readFileId(r.engine.hub().doc, 'a.md')).toBe('f-new');
    expect(r.engine.hub().subscribeFile('a.md').toString()).toBe('[typed]');
  });
});

describe('document holders', () => {
  it('destroys a document only when its last holder lets go', async () => {
    const r = await rig();
    const hub = r.engine.hub();
    const { text, wire } = await openFile(r);
    hub.subscribeFile('a.md');
    hub.unsubscribeFile('a.md');
    expect(text.doc!.isDestroyed).toBe(false);
    expect(r.relay.last.binary().some((m) => readMessageType(m) === FILE_UNSUB)).toBe(false);
    hub.unsubscribeFile('a.md');
    expect(text.doc!.isDestroyed).toBe(true);
    expect(r.relay.last.binary().filter((m) => readMessageType(m) === FILE_UNSUB).map((m) => readFileUnsub(m).fileId)).toEqual([wire]);
  });
});

describe('large catch-up deltas', () => {
  it('go as several update frames under the frame ceiling that together rebuild the text', async () => {
    const cap = 40_000;
    const r = await rig({ autoOpen: false, timing: { catchUpFrameBytes: cap } });
    const text = r.engine.hub().subscribeFile('a.md');
    const wire = readFileId(r.engine.hub().doc, 'a.md')!;
    const big = Array.from({ length: 3000 }, (_, i) => `line ${i} typed offline\n`).join('');
    text.insert(0, big);
    r.relay.last.open();
    await flushAsync(40);
    const sent = submitsTo(r, wire);
    expect(sent.length).toBeGreaterThan(1);
    const remote = new Y.Doc();
    for (const frame of sent) {
      const payload = openStoredFrame(r.author.key, wire, frame.kind, frame.ciphertext).payload;
      expect(payload.length).toBeLessThanOrEqual(cap);
      Y.applyUpdate(remote, payload);
    }
    expect(remote.getText('content').toString()).toBe(big);
    // Stored whole: the acknowledged state covers everything, so nothing is sent again.
    expect(Y.encodeStateAsUpdate(text.doc!, r.engine.current!.syncedSvOf(wire)!).length).toBeLessThanOrEqual(2);
  });
});

/** A frame of another device's text, stored by the relay and, when live, delivered. */
function storeRemote(r: Rig, wire: string, text: string, client: number, live = true): void {
  const doc = new Y.Doc();
  doc.clientID = client;
  doc.getText('content').insert(0, text);
  const cipher = e2eeUpdateCipher(r.author.key, wire, Y.encodeStateAsUpdate(doc), r.author.identity);
  const seq = r.relay.store(wire, E2EE_KIND_UPDATE_SIGNED, cipher);
  if (live) r.relay.last.receive(encodeE2eeDeliver(wire, E2EE_KIND_UPDATE_SIGNED, seq, cipher));
}

/** The text every frame the relay holds for a wire adds up to. */
function relayText(r: Rig, wire: string): string {
  const doc = new Y.Doc();
  for (const f of r.relay.frames.get(wire) ?? []) Y.applyUpdate(doc, openStoredFrame(r.author.key, wire, f.kind, f.ciphertext).payload);
  return doc.getText('content').toString();
}

/** a.md holds another device's "base " (seq 1) and this device's acknowledged "[typed]" (seq 2). */
async function typedOnRemoteBase(r: Rig): Promise<{ text: Y.Text; wire: string }> {
  const { text, wire } = await openFile(r);
  storeRemote(r, wire, 'base ', 7);
  await r.engine.current!.settled();
  text.insert(text.length, '[typed]');
  await flushAsync();
  expect(r.relay.head(wire)).toBe(2);
  return { text, wire };
}

describe('a relay that loses acknowledged frames', () => {
  it.each([
    ['cuts the stream back with no new writes', { reuse: false, restart: false }],
    ['gives the lost seq to another frame', { reuse: true, restart: false }],
    ['cuts the stream back while the device is closed', { reuse: false, restart: true }],
    ['gives the lost seq to another frame while the device is closed', { reuse: true, restart: true }],
  ])('raises rollbackDetected and sends the whole text again when it %s', async (_, { reuse, restart }) => {
    const r = await rig({ store: indexedDbStore });
    const inputs = { ...r.inputs, dbPrefix: `lost${Math.random().toString(36).slice(2)}` };
    r.engine.update(inputs);
    await flushAsync(40);
    const { text, wire } = await typedOnRemoteBase(r);
    expect(r.engine.current!.resumeSeqOf(wire)).toBe(1);
    if (restart) {
      r.engine.stop();
      await flushAsync(40);
    }
    // The relay comes back from a copy taken before it stored the edit.
    r.relay.frames.get(wire)!.splice(1);
    if (reuse) storeRemote(r, wire, '[other]', 8, false);
    r.clock.advance(1000);
    if (restart) {
      r.engine.update(inputs);
      await flushAsync(40);
      r.engine.hub().subscribeFile('a.md');
      await r.engine.hub().whenFileLoaded('a.md');
    } else {
      r.engine.forceReconnect();
    }
    await flushAsync(40);
    await r.engine.current!.settled();
    await flushAsync();
    const shown = r.engine.hub().getFileText('a.md')!.toString();
    expect(r.engine.hub().rollbackDetected).toBe(true);
    expect(r.logs.filter((l) => l.includes('ROLLBACK'))).toHaveLength(1);
    expect(shown).toContain('[typed]');
    if (reuse) expect(shown).toContain('[other]');
    // One update frame of the whole document: every text is on the relay again.
    const resent = r.relay.last.submits().filter((f) => f.fileId === wire);
    expect(resent.map((f) => f.kind)).toEqual([E2EE_KIND_UPDATE_SIGNED]);
    expect(relayText(r, wire)).toBe(shown);
    // Nothing left to send: the resend was acknowledged.
    const sv = r.engine.current!.syncedSvOf(wire)!;
    expect(Y.encodeStateAsUpdate(r.engine.hub().getFileText('a.md')!.doc!, sv).length).toBeLessThanOrEqual(2);
    r.engine.stop();
  });

  it('finds nothing amiss when a file deleted elsewhere took its stream with it, whatever the relay answers first', async () => {
    const r = await rig();
    const { wire } = await typedOnRemoteBase(r);
    // Another device deletes the file; its stream goes from the relay.
    const elsewhere = new Y.Doc();
    Y.applyUpdate(elsewhere, Y.encodeStateAsUpdate(r.engine.hub().doc));
    const before = Y.encodeStateVector(elsewhere);
    elsewhere.getMap(FILE_META_KEY).delete('a.md');
    const deletion = e2eeUpdateCipher(r.author.key, META, Y.encodeStateAsUpdate(elsewhere, before), r.author.identity);
    const metaSeq = r.relay.store(META, E2EE_KIND_UPDATE_SIGNED, deletion);
    r.relay.frames.delete(wire);
    // Back again: the file's catch-up comes before the file list's.
    r.relay.manual = true;
    r.clock.advance(1000);
    r.engine.forceReconnect();
    await flushAsync();
    r.relay.last.receive(encodeE2eeSynced(wire, 0));
    await flushAsync();
    r.relay.last.receive(encodeE2eeDeliver(META, E2EE_KIND_UPDATE_SIGNED, metaSeq, deletion));
    r.relay.last.receive(encodeE2eeSynced(META, metaSeq));
    await r.engine.current!.settled();
    await flushAsync();
    expect(r.engine.hub().getFilePaths()).toEqual([]);
    expect(r.engine.hub().rollbackDetected).toBe(false);
    expect(r.logs.filter((l) => l.includes('ROLLBACK'))).toEqual([]);
  });

  it('finds nothing amiss in a relay that kept what it acknowledged', async () => {
    const r = await rig();
    const { text, wire } = await openFile(r);
    text.insert(0, '[typed]');
    await flushAsync();
    storeRemote(r, wire, '[other]', 8);
    await r.engine.current!.settled();
    r.clock.advance(1000);
    r.engine.forceReconnect();
    await flushAsync();
    await r.engine.current!.settled();
    await flushAsync();
    // Its own frame comes back at the seq it was acknowledged at, and the catch-up passes it.
    expect(r.relay.last.subs().filter((s) => s.fileId === wire).map((s) => s.sinceSeq)).toEqual([0]);
    expect(r.engine.hub().rollbackDetected).toBe(false);
    expect(r.logs.filter((l) => l.includes('ROLLBACK'))).toEqual([]);
    expect(r.engine.current!.resumeSeqOf(wire)).toBe(2);
  });
});

describe('resume across restarts', () => {
  it('subscribes from the last applied seq stored by the previous run', async () => {
    const prefix = `r${Math.random().toString(36).slice(2)}`;
    const r = await rig({ store: indexedDbStore });
    const inputs = { ...r.inputs, dbPrefix: prefix };
    r.engine.update(inputs);
    await flushAsync(40);
    const { wire } = await openFile(r);
    for (let seq = 1; seq <= 3; seq++) {
      r.relay.store(wire, E2EE_KIND_UPDATE_SIGNED, new Uint8Array(0));
      r.relay.last.receive(deliverOf(r.author, wire, seq, `frame ${seq}`));
    }
    await r.engine.current!.settled();
    r.clock.advance(1000);
    await flushAsync(40);
    r.engine.stop();
    await flushAsync(40);
    r.relay.manual = true;
    r.engine.update(inputs);
    await flushAsync(40);
    r.engine.hub().subscribeFile('a.md');
    await r.engine.hub().whenFileLoaded('a.md');
    await flushAsync(40);
    expect(r.relay.last.subs().filter((s) => s.fileId === wire).map((s) => s.sinceSeq)).toEqual([3]);
    r.engine.stop();
  });
});
