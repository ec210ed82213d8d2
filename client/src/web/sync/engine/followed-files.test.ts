import 'fake-indexeddb/auto';
import { beforeAll, describe, expect, it } from 'vitest';
import { initCrypto } from '../../../shared/crypto/sodium.ts';
import { FILE_UNSUB, readFileUnsub, readMessageType } from '../../../shared/protocol/relay-messages.ts';
import { fileMetaMap, readFileId } from '../../../shared/files/workspace-meta.ts';
import { ManualClock, MemoryRelay, deliverOf, flushAsync, newAuthor } from './engine-test-support.ts';
import { indexedDbStore } from './persistence.ts';
import { SyncEngine } from './sync-engine.ts';

beforeAll(() => initCrypto());

let rigs = 0;

/** A hub with local copies over a relay in memory; its file a.md holds "v1" and is followed, then closed. */
async function followedAndClosed() {
  const relay = new MemoryRelay();
  const clock = new ManualClock();
  const author = newAuthor();
  const logs: string[] = [];
  const workspaceId = `f${++rigs}`;
  const engine = new SyncEngine({ socketFactory: relay.factory, store: indexedDbStore, clock, logError: (t) => logs.push(t) });
  engine.update({ workspaceId, wsUrl: `ws://relay/sync/${workspaceId}`, encryption: { key: author.key, author: author.identity, trustedSignKeys: author.trusted } });
  await flushAsync(40);
  const hub = engine.hub();
  const text = hub.subscribeFile('a.md');
  await hub.whenFileCaughtUp('a.md');
  const wire = readFileId(hub.doc, 'a.md')!;
  relay.last.receive(deliverOf(author, wire, relay.store(wire, 2, new Uint8Array([1])), 'v1'));
  await flushAsync(40);
  expect(text.toString()).toBe('v1');
  const unfollow = hub.followFile('a.md');
  hub.unsubscribeFile('a.md');
  clock.advance(2000);
  await flushAsync(40);
  const run = engine.current!;
  const unsubs = () => relay.last.binary().filter((m) => readMessageType(m) === FILE_UNSUB).map((m) => readFileUnsub(m).fileId);
  return { relay, clock, author, engine, hub, run, wire, unfollow, unsubs, logs };
}

describe('a followed file whose document is closed', () => {
  it('keeps its relay stream, and a frame for it opens the document on top of its local copy, which closes again', async () => {
    const r = await followedAndClosed();
    expect(r.run.openFileCount).toBe(0);
    expect(r.unsubs()).toEqual([]);
    const opened: string[] = [];
    r.hub.onFileOpen((path) => opened.push(path));
    r.relay.last.receive(deliverOf(r.author, r.wire, r.relay.store(r.wire, 2, new Uint8Array([2])), 'v2 '));
    expect(opened).toEqual(['a.md']);
    await r.hub.whenFileLoaded('a.md');
    const text = r.hub.getFileText('a.md')!;
    await flushAsync(40);
    // Nobody took it: once the frame is in, it closes again, and its stream stays.
    expect(text.toString()).toContain('v1');
    expect(text.toString()).toContain('v2');
    expect(r.run.openFileCount).toBe(0);
    expect(r.run.parkedCount).toBe(1);
    expect(r.unsubs()).toEqual([]);
  });

  it('ends its stream when the last follower lets go', async () => {
    const r = await followedAndClosed();
    r.unfollow();
    expect(r.unsubs()).toEqual([r.wire]);
    expect(r.run.parkedCount).toBe(0);
  });

  it('is not asked for again at a reconnect once its path was deleted, so no rollback is reported', async () => {
    const r = await followedAndClosed();
    fileMetaMap(r.hub.doc).delete('a.md');
    r.relay.last.serverClose(1006);
    await flushAsync(40);
    r.clock.advance(2000);
    await flushAsync(40);
    expect(r.relay.sockets.length).toBe(2);
    expect(r.relay.last.subs().map((sub) => sub.fileId)).not.toContain(r.wire);
    expect(r.engine.hub().rollbackDetected).toBe(false);
    expect(r.run.parkedCount).toBe(0);
  });

  it('sends edits the relay never acknowledged at the next catch-up, and closes once they are acknowledged', async () => {
    const r = await followedAndClosed();
    // Typed into, then closed while the relay answers nothing: the edit's ACK never comes.
    r.relay.manual = true;
    const text = r.hub.subscribeFile('a.md');
    await r.hub.whenFileLoaded('a.md');
    text.insert(text.length, ' typed');
    await flushAsync(40);
    r.hub.unsubscribeFile('a.md');
    r.clock.advance(2000);
    await flushAsync(40);
    expect(r.run.openFileCount).toBe(0);
    const storedBefore = r.relay.frames.get(r.wire)?.length ?? 0;
    // A new socket: the relay answers again, and the followed stream catches up.
    r.relay.manual = false;
    r.relay.last.serverClose(1006);
    await flushAsync(40);
    r.clock.advance(2000);
    await flushAsync(80);
    expect(r.relay.sockets.length).toBe(2);
    expect(r.relay.last.submits().map((submit) => submit.fileId)).toContain(r.wire);
    expect(r.relay.frames.get(r.wire)!.length).toBeGreaterThan(storedBefore);
    expect(r.run.openFileCount).toBe(0);
  });
});
