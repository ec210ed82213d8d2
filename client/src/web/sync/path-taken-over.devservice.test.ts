// Two web clients through the devservice's relay, when a path one of them
// holds comes to name another device's file: text never acknowledged moves
// into the winning file, acknowledged history stays with its old file.
import 'fake-indexeddb/auto';
import { describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { fileMetaMap, readFileId } from '../../shared/files/workspace-meta.ts';
import { eventually, textOnRelay, UNREACHABLE_RELAY, useRelayClients, type TestMember, type TestWorkspace } from '../../cli/hub-test-support.ts';
import type { HubInputs, SyncEngine } from './engine/sync-engine.ts';

const relay = useRelayClients();
const PATH = 'notes.md';

interface Device {
  engine: SyncEngine;
  inputs: HubInputs;
  online(): void;
  offline(): void;
  /** The path's text once its local copy is loaded. */
  open(): Promise<Y.Text>;
  caughtUp(): Promise<string>;
}

function device(w: TestWorkspace, member: TestMember, name: string, metaClientId: number): Device {
  const prefix = `${name}${Math.random().toString(36).slice(2)}`;
  const { engine, inputs } = relay.engine(w, member, prefix, name);
  // Of two entries made for one path at once, the one of the higher client id wins.
  engine.core.doc.clientID = metaClientId;
  return {
    engine, inputs,
    online: () => engine.update(inputs),
    offline: () => engine.update({ ...inputs, wsUrl: UNREACHABLE_RELAY }),
    async open() {
      const text = engine.hub().subscribeFile(PATH);
      await engine.hub().whenFileLoaded(PATH);
      return text;
    },
    async caughtUp() {
      const wire = readFileId(engine.hub().doc, PATH)!;
      await eventually(() => !!engine.current?.isCaughtUp(wire), `${name} caught up on ${PATH}`);
      return wire;
    },
  };
}

/** The relay holds everything the text holds. */
async function stored(w: TestWorkspace, wire: string, text: Y.Text): Promise<void> {
  const reader = await w.hub(w.members[0]);
  try {
    await eventually(() => w.relay.store.head(w.workspaceId, wire) > 0, 'a stored frame');
    const doc = await reader.openWire(wire);
    expect(doc.getText('content').toString()).toBe(text.toString());
  } finally {
    await reader.close();
  }
}

const settle = (ms = 150) => new Promise((resolve) => setTimeout(resolve, ms));

describe('a path that comes to name another file', () => {
  it('moves text typed offline into the file that won the path, on both devices and the relay', async () => {
    const w = await relay.workspace(2);
    const a = device(w, w.members[0], 'a', 1);
    const b = device(w, w.members[1], 'b', 2 ** 31 - 2);

    a.offline();
    (await a.open()).insert(0, '[typed on a plane]');
    await settle(30);
    a.engine.stop();

    b.online();
    const textB = await b.open();
    const winner = await b.caughtUp();
    textB.insert(0, '[from b]');
    await stored(w, winner, textB);

    // A comes back with the path open, as an editor would keep it.
    a.online();
    await a.open();
    await eventually(() => readFileId(a.engine.hub().doc, PATH) === winner, 'a to see the winning entry');
    const both = (t: string) => t.includes('[typed on a plane]') && t.includes('[from b]');
    const textA = await a.open();
    await eventually(() => both(textA.toString()), 'a to hold both texts');
    await eventually(() => both(textB.toString()), 'b to receive the offline text');
    expect(both(await textOnRelay(w, PATH))).toBe(true);
    expect(fileMetaMap(a.engine.hub().doc).size).toBe(1);
  }, 20_000);

  it('keeps the acknowledged text of the old file out of the file that took its path', async () => {
    const w = await relay.workspace(2);
    const a = device(w, w.members[0], 'a', 1);
    const b = device(w, w.members[1], 'b', 2);

    a.online();
    const first = await a.open();
    const oldWire = await a.caughtUp();
    first.insert(0, '[old file]');
    await stored(w, oldWire, first);
    await eventually(() => {
      const sv = a.engine.current?.syncedSvOf(oldWire);
      return !!sv && Y.encodeStateAsUpdate(first.doc!, sv).length <= 2;
    }, 'a to hold the acknowledgement');
    await settle(60);
    a.engine.stop();

    // B deletes the file and makes a new one at the same path.
    b.online();
    await eventually(() => readFileId(b.engine.hub().doc, PATH) === oldWire, 'b to see the old file');
    fileMetaMap(b.engine.hub().doc).delete(PATH);
    const textB = await b.open();
    const newWire = await b.caughtUp();
    expect(newWire).not.toBe(oldWire);
    textB.insert(0, '[new file]');
    await stored(w, newWire, textB);

    a.online();
    await a.open();
    await eventually(() => readFileId(a.engine.hub().doc, PATH) === newWire, 'a to see the new entry');
    const textA = await a.open();
    await eventually(() => textA.toString() === '[new file]', 'a to show the new file');
    await settle();
    expect([textA.toString(), textB.toString(), await textOnRelay(w, PATH)]).toEqual(['[new file]', '[new file]', '[new file]']);
  }, 20_000);
});
