// A device that joins a workspace through devservice's relay: it sends the
// file list back only when it changed the list itself.
import 'fake-indexeddb/auto';
import { describe, expect, it } from 'vitest';
import { fileMetaMap } from '../../shared/files/workspace-meta.ts';
import { metaWireId } from '../../shared/protocol/relay-messages.ts';
import { eventually, UNREACHABLE_RELAY, useRelayClients, type TestWorkspace } from '../../cli/hub-test-support.ts';

const relay = useRelayClients();

async function seeded(): Promise<{ w: TestWorkspace; metaHead: () => number }> {
  const w = await relay.workspace(2);
  const seat = await w.hub(w.members[0]);
  for (const name of ['a', 'b', 'c']) await seat.files.writeFile(`${name}.md`, `text of ${name}`);
  await seat.close();
  return { w, metaHead: () => w.relay.store.head(w.workspaceId, metaWireId(w.workspaceId)) };
}

describe('a new device', () => {
  it('sends no file-list frame when it changed nothing in the list', async () => {
    const { w, metaHead } = await seeded();
    const before = metaHead();
    const { engine, inputs } = relay.engine(w, w.members[1], `n${Math.random().toString(36).slice(2)}`, 'new');
    engine.update(inputs);
    const meta = metaWireId(w.workspaceId);
    await eventually(() => !!engine.current?.isCaughtUp(meta) && fileMetaMap(engine.hub().doc).size === 3, 'the new device to list the files');
    // And again on a second connection.
    engine.forceReconnect();
    await eventually(() => engine.hub().connected && !!engine.current?.isCaughtUp(meta), 'a second catch-up');
    expect(engine.current!.awaitingAnswers(meta)).toBe(0);
    expect(metaHead()).toBe(before);
  });

  it('still sends the file it created offline', async () => {
    const { w, metaHead } = await seeded();
    const before = metaHead();
    const { engine, inputs } = relay.engine(w, w.members[1], `n${Math.random().toString(36).slice(2)}`, 'new');
    engine.update({ ...inputs, wsUrl: UNREACHABLE_RELAY });
    await engine.hub().whenWorkspaceLoaded();
    engine.hub().subscribeFile('offline.md').insert(0, 'typed offline');
    await engine.hub().whenFileLoaded('offline.md');
    engine.update(inputs);
    await eventually(() => metaHead() > before, 'the file list to grow');
    const seat = await w.hub(w.members[0]);
    try {
      expect(seat.listPaths()).toEqual(['a.md', 'b.md', 'c.md', 'offline.md']);
    } finally {
      await seat.close();
    }
  });
});
