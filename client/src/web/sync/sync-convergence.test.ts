// Two web clients and an agent seat editing one file through the real relay
// over real sockets, with the relay duplicating, reordering and dropping.
import 'fake-indexeddb/auto';
import { describe, expect, it } from 'vitest';
import { readFileId } from '../../shared/files/workspace-meta.ts';
import { eventually, UNREACHABLE_RELAY, useRelayClients, type TestMember, type TestWorkspace } from '../../cli/hub-test-support.ts';
import type { RelayConnection } from '../../../../devservice/src/relay/relay.ts';
import type { SyncEngine, HubInputs } from './engine/sync-engine.ts';

const relay = useRelayClients();

function engineFor(w: TestWorkspace, member: TestMember, dbPrefix: string): { engine: SyncEngine; inputs: HubInputs } {
  return relay.engine(w, member, dbPrefix, dbPrefix.slice(-1));
}

const rand = (() => {
  let seed = 7;
  return (n: number) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed % n;
  };
})();

describe('convergence through the relay', () => {
  it('ends with identical texts holding every edit despite duplicates, reordering, a dropped socket and offline typing', async () => {
    const w = await relay.workspace(3);
    const [ma, mb, mc] = w.members;
    const prefix = `c${Math.random().toString(36).slice(2)}`;

    w.relay.faultNextConnection(w.workspaceId, { duplicateDelivers: true });
    const a = engineFor(w, ma, `${prefix}-a`);
    a.engine.update(a.inputs);
    await eventually(() => a.engine.hub().connected, 'a connected');
    const textA = a.engine.hub().subscribeFile('doc.md');
    const wire = readFileId(a.engine.hub().doc, 'doc.md')!;
    await eventually(() => !!a.engine.current?.isCaughtUp(wire), 'a caught up');
    textA.insert(0, '[a0]');

    w.relay.faultNextConnection(w.workspaceId, { reorderDelivers: true });
    const b = engineFor(w, mb, `${prefix}-b`);
    b.engine.update(b.inputs);
    await eventually(() => readFileId(b.engine.hub().doc, 'doc.md') === wire, 'b sees the file');
    const bConnection = w.relay.connections(w.workspaceId).at(-1)!;
    const textB = b.engine.hub().subscribeFile('doc.md');
    await eventually(() => textB.toString().includes('[a0]'), 'b has a0');

    // B's reconnection is the one the drop fault is meant for.
    const bReconnect: { conn: RelayConnection | null } = { conn: null };
    const tokens: string[] = ['[a0]'];
    // Tokens go between tokens, never inside one, so each stays findable.
    const type = (text: typeof textA, token: string) => {
      const value = text.toString();
      const gaps = [0];
      for (let i = 0; i < value.length; i++) if (value[i] === ']') gaps.push(i + 1);
      text.insert(gaps[rand(gaps.length)], token);
      tokens.push(token);
    };
    for (let i = 1; i <= 30; i++) {
      type(textA, `[a${i}]`);
      type(textB, `[b${i}]`);
      if (i % 5 === 0) await new Promise((resolve) => setTimeout(resolve, 5));
      if (i === 12) {
        // The relay cuts B's socket; B keeps typing offline, then reconnects.
        w.relay.faultNextConnection(w.workspaceId, { dropAfterMessages: 6 });
        void w.relay.nextConnection().then((conn) => (bReconnect.conn = conn));
        bConnection.socket.terminate();
        await eventually(() => !b.engine.hub().connected, 'b disconnected');
        for (let j = 0; j < 5; j++) type(textB, `[off${j}]`);
      }
    }

    // The fault goes to whichever socket opens next: the seat must not open
    // before B has taken it, or the seat's socket is the one dropped.
    await eventually(() => bReconnect.conn !== null, 'b to reconnect');
    expect(bReconnect.conn!.principal).toEqual({ type: 'user', userId: mb.userId });

    // An agent seat appends through the headless hub meanwhile.
    // (An edit of the shared text, not a read-then-write, which would undo
    // whatever arrives in between.)
    const seat = await w.hub(mc);
    const seatDoc = await seat.openWire(wire);
    seatDoc.getText('content').insert(seatDoc.getText('content').length, '[seat]');
    await seat.flush();
    tokens.push('[seat]');
    await seat.close();

    try {
      await eventually(() => {
        const left = textA.toString();
        return left === textB.toString() && tokens.every((t) => left.includes(t));
      }, 'the two clients to converge', 15_000);
    } catch (error) {
      const missing = (t: string) => tokens.filter((k) => !t.includes(k));
      console.log('DIAG', JSON.stringify({ equal: textA.toString() === textB.toString(), missingA: missing(textA.toString()), missingB: missing(textB.toString()),
        aConn: a.engine.hub().connected, bConn: b.engine.hub().connected, head: w.relay.store.head(w.workspaceId, wire),
        aResume: a.engine.current?.resumeSeqOf(wire), bResume: b.engine.current?.resumeSeqOf(wire),
        aCaught: a.engine.current?.isCaughtUp(wire), bCaught: b.engine.current?.isCaughtUp(wire), logs: relay.logs }));
      throw error;
    }

    const reader = await w.hub(ma);
    expect(await reader.files.readFile('doc.md')).toBe(textA.toString());
    expect(reader.frameFailures).toEqual([]);
    await reader.close();
    for (const t of tokens) expect(textA.toString().split(t)).toHaveLength(2);
  }, 30_000);

  it('sends edits typed while the relay is unreachable at the first catch-up, live to a peer already subscribed', async () => {
    const w = await relay.workspace(2);
    const [ma, mb] = w.members;
    const prefix = `o${Math.random().toString(36).slice(2)}`;
    const a = engineFor(w, ma, `${prefix}-a`);
    // Offline: a relay URL nobody answers.
    a.engine.update({ ...a.inputs, wsUrl: UNREACHABLE_RELAY });
    const text = a.engine.hub().subscribeFile('offline.md');
    await a.engine.hub().whenFileLoaded('offline.md');
    text.insert(0, 'written on a plane');
    await new Promise((resolve) => setTimeout(resolve, 30));
    a.engine.stop();
    // A peer is already watching the empty workspace when A comes back online.
    const b = engineFor(w, mb, `${prefix}-b`);
    b.engine.update(b.inputs);
    await eventually(() => !!b.engine.current?.isCaughtUp(b.engine.current.metaWire), 'b caught up');
    a.engine.update(a.inputs);
    a.engine.hub().subscribeFile('offline.md');
    await eventually(() => readFileId(b.engine.hub().doc, 'offline.md') !== null, 'b sees the file');
    const textB = b.engine.hub().subscribeFile('offline.md');
    await eventually(() => textB.toString() === 'written on a plane', 'the offline edit');
  }, 20_000);

  it('carries a paste larger than one socket message as a chunk run both ways', async () => {
    const w = await relay.workspace(2);
    const [ma, mb] = w.members;
    const prefix = `k${Math.random().toString(36).slice(2)}`;
    const a = engineFor(w, ma, `${prefix}-a`);
    const b = engineFor(w, mb, `${prefix}-b`);
    a.engine.update(a.inputs);
    b.engine.update(b.inputs);
    await eventually(() => a.engine.hub().connected && b.engine.hub().connected, 'both connected');
    const text = a.engine.hub().subscribeFile('big.md');
    const wire = readFileId(a.engine.hub().doc, 'big.md')!;
    await eventually(() => !!a.engine.current?.isCaughtUp(wire), 'a caught up');
    await eventually(() => readFileId(b.engine.hub().doc, 'big.md') === wire, 'b sees the file');
    const textB = b.engine.hub().subscribeFile('big.md');
    await eventually(() => !!b.engine.current?.isCaughtUp(wire), 'b caught up');
    const paste = 'p'.repeat(1_500_000);
    text.insert(0, paste);
    await eventually(() => textB.length === paste.length, 'the paste at b', 10_000);
    const seat = await w.hub(mb);
    expect((await seat.files.readFile('big.md')).length).toBe(paste.length);
    await seat.close();
  }, 20_000);
});
