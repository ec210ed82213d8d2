// Edits waiting in a device's 250 ms batch when its connection drops or the
// relay asks for a snapshot: through devservice's relay, every device and the
// relay end with every typed marker, once. The typing device runs on a clock
// moved by hand, so the batch ticks exactly where each case needs it.
import 'fake-indexeddb/auto';
import { describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { readFileId } from '../../shared/files/workspace-meta.ts';
import { eventually, textOnRelay, useRelayClients, type TestWorkspace } from '../../cli/hub-test-support.ts';
import type { RelayConnection } from '../../../../devservice/src/relay/relay.ts';
import { ManualClock } from './engine/engine-test-support.ts';
import type { SyncEngine } from './engine/sync-engine.ts';

const relay = useRelayClients();
const PATH = 'notes.md';
const BATCH = { batchMs: 250, backoffBaseMs: 10, backoffCapMs: 10 };

function connectionOf(w: TestWorkspace, userId: string): RelayConnection {
  const conn = w.relay.connections(w.workspaceId).find((c) => c.principal.type === 'user' && c.principal.userId === userId);
  if (!conn) throw new Error(`no connection for ${userId}`);
  return conn;
}

/** Each marker exactly once. */
const holdsOnce = (text: string, markers: string[]) => markers.every((m) => text.split(m).length === 2);

async function converged(w: TestWorkspace, texts: Y.Text[], markers: string[]): Promise<void> {
  await eventually(() => texts.every((t) => holdsOnce(t.toString(), markers)), `every device to hold ${markers.join('')}`, 10_000);
  await eventually(() => texts.every((t) => t.toString() === texts[0].toString()), 'the devices to agree');
  expect(await textOnRelay(w, PATH)).toBe(texts[0].toString());
}

/** A typing device on a hand-moved clock, with its file open and caught up, and a reader device. */
async function twoDevices(w: TestWorkspace, options: { trusted?: Set<string>; refresh?: () => Promise<Set<string>> } = {}) {
  const prefix = `e${Math.random().toString(36).slice(2)}`;
  const clock = new ManualClock();
  const a = relay.engine(w, w.members[0], `${prefix}-a`, 'a', {
    clock, timing: BATCH, trustedSignKeys: options.trusted, refreshTrustedKeys: options.refresh,
  });
  const b = relay.engine(w, w.members[1], `${prefix}-b`, 'b');
  a.engine.update(a.inputs);
  const textA = a.engine.hub().subscribeFile(PATH);
  const wire = readFileId(a.engine.hub().doc, PATH)!;
  await eventually(() => !!a.engine.current?.isCaughtUp(wire), 'a caught up');
  textA.insert(0, 'base ');
  clock.advance(BATCH.batchMs);
  b.engine.update(b.inputs);
  await eventually(() => readFileId(b.engine.hub().doc, PATH) === wire, 'b sees the file');
  const textB = b.engine.hub().subscribeFile(PATH);
  await eventually(() => textB.toString() === 'base ', 'b has the base');
  return { a: a.engine, b: b.engine, clock, textA, textB, wire };
}

async function dropConnection(w: TestWorkspace, engine: SyncEngine, userId: string): Promise<void> {
  connectionOf(w, userId).socket.terminate();
  await eventually(() => !engine.hub().connected, 'the connection to drop');
}

describe('an edit typed while a file catches up after a dropped connection', () => {
  it.each([
    ['the relay acknowledges the leftover batch before the file\'s SYNCED', 'held-synced'],
    ['the catch-up waits for a member list fetched for a new signer', 'new-signer'],
  ])('leaves with the catch-up when %s', async (_, mode) => {
    const w = await relay.workspace(3);
    const [ma, mb, mc] = w.members;
    let openGate = () => {};
    const gate = new Promise<void>((resolve) => (openGate = resolve));
    let asked = false;
    const refresh = async () => {
      asked = true;
      await gate;
      return w.trusted;
    };
    const newSigner = mode === 'new-signer';
    const { a, b, clock, textA, textB, wire } = await twoDevices(w, newSigner ? { trusted: new Set([ma.signKey, mb.signKey]), refresh } : {});

    // [A1] leaves at once; [A2] waits for the batch tick.
    textA.insert(textA.length, '[A1]');
    const sentA1 = Y.encodeStateVector(textA.doc!);
    textA.insert(textA.length, '[A2]');
    await eventually(() => {
      const sv = a.current?.syncedSvOf(wire);
      return !!sv && Y.encodeStateAsUpdate(textA.doc!, sv).length === Y.encodeStateAsUpdate(textA.doc!, sentA1).length;
    }, 'the relay to acknowledge [A1]');

    await dropConnection(w, a, ma.userId);
    // Meanwhile a third member writes.
    const seat = await w.hub(mc);
    const seatDoc = await seat.openWire(wire);
    seatDoc.getText('content').insert(0, '[C]');
    await seat.close();
    const reconnected = w.relay.nextConnection();
    if (!newSigner) w.relay.faultNextConnection(w.workspaceId, { holdSynced: true });

    // Back before the batch ticks; the file's catch-up is slow.
    clock.advance(BATCH.backoffBaseMs);
    const conn = await reconnected;
    await eventually(() => a.hub().connected && conn.subscriptions.has(wire), 'a to ask for the file again');
    if (newSigner) await eventually(() => asked, 'a to look the new signer up');
    else await eventually(() => conn.outbox.heldSyncedCount >= 2, 'the relay to hold the SYNCEDs');
    expect(a.current!.isCaughtUp(wire)).toBe(false);
    textA.insert(textA.length, '[A3]');
    clock.advance(BATCH.batchMs);
    // Whatever the tick sent is answered before the catch-up ends.
    await eventually(() => a.current!.awaitingAnswers(wire) === 0, 'answers to what the tick sent');

    if (newSigner) openGate();
    else conn.outbox.releaseSynced();
    await converged(w, [textA, textB], ['base ', '[A1]', '[A2]', '[A3]', '[C]']);
    void b;
  }, 30_000);
});

describe('a snapshot asked for while an edit waits in the batch', () => {
  it('never hides that edit from a device connected throughout', async () => {
    const w = await relay.workspace(2);
    const { a, clock, textA, textB, wire } = await twoDevices(w);
    // Any further update makes the relay ask its writer for a snapshot.
    w.relay.snapshotThresholdBytes = 1;
    textA.insert(textA.length, '[A1]');
    textA.insert(textA.length, '[A2]');
    await eventually(() => w.relay.store.since(w.workspaceId, wire, 0).some((f) => f.kind === 3), 'a to answer with a snapshot');
    w.relay.snapshotThresholdBytes = 8 * 1024 * 1024;

    // The connection drops before the batch ticks.
    await dropConnection(w, a, w.members[0].userId);
    clock.advance(BATCH.batchMs);
    await eventually(() => a.hub().connected && !!a.current?.isCaughtUp(wire), 'a back and caught up');
    textA.insert(textA.length, '[A3]');
    await converged(w, [textA, textB], ['base ', '[A1]', '[A2]', '[A3]']);
  }, 30_000);
});
