import { beforeAll, describe, expect, it } from 'vitest';
import { initCrypto } from '../../../shared/crypto/sodium.ts';
import { MSG_E2EE_AWARENESS, readMessageType } from '../../../shared/protocol/relay-messages.ts';
import { readFileId } from '../../../shared/files/workspace-meta.ts';
import { ManualClock, MemoryRelay, flushAsync, newAuthor } from './engine-test-support.ts';
import { installReconnectTriggers } from './reconnect-triggers.ts';
import { SyncEngine } from './sync-engine.ts';

beforeAll(() => initCrypto());

async function connectedEngine() {
  const relay = new MemoryRelay();
  const clock = new ManualClock();
  const author = newAuthor();
  const engine = new SyncEngine({ socketFactory: relay.factory, store: null, clock, logError: () => {} });
  engine.update({
    workspaceId: 'w1', wsUrl: 'ws://relay/sync/w1?token=t',
    encryption: { key: author.key, author: author.identity, trustedSignKeys: author.trusted },
  });
  await flushAsync();
  return { relay, clock, engine };
}

describe('file presence on a new socket', () => {
  it.each([
    ['an empty own state is not sent', false, 0],
    ['a set own state is sent once', true, 1],
  ])('%s', async (_, setState, expected) => {
    const { relay, clock, engine } = await connectedEngine();
    const hub = engine.hub();
    hub.subscribeFile('a.md');
    await hub.whenFileLoaded('a.md');
    await flushAsync();
    const presence = hub.subscribeFileAwareness('a.md');
    if (setState) presence.setLocalStateField('cursor', 1);
    clock.advance(1000);
    engine.forceReconnect();
    await flushAsync();
    const sealed = relay.last.binary().filter((m) => readMessageType(m) === MSG_E2EE_AWARENESS);
    expect(sealed).toHaveLength(expected);
    expect(engine.current!.isCaughtUp(readFileId(hub.doc, 'a.md')!)).toBe(true);
    engine.dispose();
  });
});

describe('page events that force a new socket', () => {
  it.each([
    ['the network coming back', 'window', 'online', 'visible', true],
    ['the page being restored', 'window', 'pageshow', 'visible', true],
    ['the document becoming visible', 'document', 'visibilitychange', 'visible', true],
    ['the document being hidden', 'document', 'visibilitychange', 'hidden', false],
  ] as const)('%s', async (_, target, type, visibility, replaces) => {
    const { relay, clock, engine } = await connectedEngine();
    const hub = engine.hub();
    hub.subscribeFile('a.md');
    await hub.whenFileLoaded('a.md');
    await flushAsync();
    const wire = readFileId(hub.doc, 'a.md')!;
    const win = new EventTarget();
    const doc = Object.assign(new EventTarget(), { visibilityState: visibility });
    const remove = installReconnectTriggers(() => engine.forceReconnect(), { window: win, document: doc });
    clock.advance(1000);
    (target === 'window' ? win : doc).dispatchEvent(new Event(type));
    await flushAsync();
    expect(relay.sockets).toHaveLength(replaces ? 2 : 1);
    expect(relay.sockets[0].closedByClient).toBe(replaces);
    // Every open wire caught up again on the socket in use.
    expect(engine.current!.isCaughtUp(wire)).toBe(true);
    expect(relay.last.subs().map((s) => s.fileId)).toContain(wire);
    // Removed listeners force nothing.
    remove();
    clock.advance(1000);
    win.dispatchEvent(new Event('online'));
    expect(relay.sockets).toHaveLength(replaces ? 2 : 1);
    engine.dispose();
  });
});
