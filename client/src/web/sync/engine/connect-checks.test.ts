// What a new relay socket waits for before it sends anything (the author
// check), and how a socket that never opened is told apart from a lost one.
import { beforeAll, describe, expect, it } from 'vitest';
import type { IdentityVerdict } from '../../../shared/crypto/device-identity.ts';
import { initCrypto } from '../../../shared/crypto/sodium.ts';
import { readFileId } from '../../../shared/files/workspace-meta.ts';
import { ManualClock, MemoryRelay, flushAsync, newAuthor } from './engine-test-support.ts';
import { SyncEngine } from './sync-engine.ts';

beforeAll(() => initCrypto());

/** An engine whose author check answers only when the test says so. */
async function engineWithCheck() {
  const relay = new MemoryRelay();
  const clock = new ManualClock();
  const author = newAuthor();
  const logs: string[] = [];
  const asked: ((verdict: IdentityVerdict) => void)[] = [];
  const checkAuthor = () => new Promise<IdentityVerdict>((resolve) => asked.push(resolve));
  const engine = new SyncEngine({ socketFactory: relay.factory, store: null, clock, logError: (t) => logs.push(t) });
  engine.update({
    workspaceId: 'w1', wsUrl: 'ws://relay/sync/w1?token=t',
    encryption: { key: author.key, author: author.identity, trustedSignKeys: author.trusted, checkAuthor },
  });
  await flushAsync();
  return { relay, clock, engine, asked, logs };
}

/** Answers the newest check and lets the engine act on it. */
async function answer(asked: ((verdict: IdentityVerdict) => void)[], verdict: IdentityVerdict) {
  asked.at(-1)!(verdict);
  await flushAsync();
}

describe('the author check on a new socket', () => {
  it('sends nothing, typed edits included, until the author is found current', async () => {
    const { relay, engine, asked } = await engineWithCheck();
    const hub = engine.hub();
    const text = hub.subscribeFile('a.md');
    await flushAsync();
    expect(asked).toHaveLength(1);
    text.insert(0, 'typed while the check runs');
    hub.awareness.setLocalStateField('cursor', 1);
    await flushAsync();
    expect(relay.last.sent).toEqual([]);
    expect(hub.connected).toBe(false);

    await answer(asked, 'current');
    expect(engine.hub().connected).toBe(true);
    const wire = readFileId(hub.doc, 'a.md')!;
    expect(relay.last.subs().map((s) => s.fileId)).toContain(wire);
    // The catch-up carries what was typed.
    expect(relay.last.submits().some((s) => s.fileId === wire)).toBe(true);
    engine.dispose();
  });

  it.each([
    ['cannot be asked (the device copy is trusted, as whenever the service is out of reach)', 'unknown', true],
    ['is still the account identity', 'current', true],
    ['was replaced on another device', 'replaced', false],
  ] as const)('an author that %s', async (_n, verdict, sends) => {
    const { relay, clock, engine, asked, logs } = await engineWithCheck();
    const hub = engine.hub();
    hub.subscribeFile('a.md').insert(0, 'offline words');
    await flushAsync();
    await answer(asked, verdict);
    expect(relay.last.sent.length > 0).toBe(sends);
    if (!sends) {
      expect(relay.last.closedByClient).toBe(true);
      expect(logs.some((l) => l.includes('identity was replaced on another device'))).toBe(true);
      // No reconnect and no forced one: the run waits for the unlock that replaces it.
      clock.advance(60_000);
      clock.advance(1000);
      engine.forceReconnect();
      await flushAsync();
      expect(relay.sockets).toHaveLength(1);
      expect(engine.hub().connected).toBe(false);
      hub.subscribeFile('a.md').insert(0, 'more ');
      await flushAsync();
      expect(relay.sockets.every((s) => s.sent.length === 0)).toBe(true);
    }
    engine.dispose();
  });

  it('asks again on every new socket: an identity replaced while the connection was down sends nothing on the next', async () => {
    const { relay, clock, engine, asked } = await engineWithCheck();
    const hub = engine.hub();
    const text = hub.subscribeFile('a.md');
    await flushAsync();
    await answer(asked, 'current');
    const first = relay.last;
    expect(first.sent.length).toBeGreaterThan(0);

    first.serverClose(1006);
    text.insert(0, 'typed while the relay was away');
    clock.advance(1000);
    await flushAsync();
    expect(relay.sockets).toHaveLength(2);
    expect(asked).toHaveLength(2);
    await answer(asked, 'replaced');
    expect(relay.last.sent).toEqual([]);
    engine.dispose();
  });
});

describe('a socket that never opened', () => {
  async function engineWith(onRefused: () => void) {
    const relay = new MemoryRelay();
    relay.autoOpen = false;
    const clock = new ManualClock();
    const author = newAuthor();
    const engine = new SyncEngine({ socketFactory: relay.factory, store: null, clock, logError: () => {}, onRefused });
    engine.update({
      workspaceId: 'w1', wsUrl: 'ws://relay/sync/w1?token=t',
      encryption: { key: author.key, author: author.identity, trustedSignKeys: author.trusted },
    });
    await flushAsync();
    return { relay, clock, engine };
  }

  it.each([
    ['refused before it opened (a rejected session, or no relay)', false, 1006, 1],
    ['lost after it opened', true, 1006, 0],
    ['closed after opening because access was revoked', true, 4403, 0],
    ['closed after opening because sync is off', true, 4405, 0],
  ] as const)('%s', async (_n, opens, code, reported) => {
    let refusals = 0;
    const { relay, engine } = await engineWith(() => refusals++);
    if (opens) relay.last.open();
    relay.last.serverClose(code);
    await flushAsync();
    expect(refusals).toBe(reported);
    engine.dispose();
  });

  it('every refused reconnect is reported, so a session rejected after a restart is noticed at the first one', async () => {
    let refusals = 0;
    const { relay, clock, engine } = await engineWith(() => refusals++);
    relay.last.open();
    relay.last.serverClose(1006); // the service went away
    clock.advance(1000);
    await flushAsync();
    relay.last.serverClose(1006); // back, but it no longer knows the token
    expect(refusals).toBe(1);
    clock.advance(2000);
    await flushAsync();
    relay.last.serverClose(1006);
    expect(refusals).toBe(2);
    engine.dispose();
  });
});
