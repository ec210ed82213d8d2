import { beforeAll, describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { initCrypto } from '../shared/crypto/sodium.ts';
import { generateIdentity } from '../shared/crypto/identity.ts';
import { randomKey } from '../shared/crypto/primitives.ts';
import { encodeE2eeAck, encodeE2eeChunk, encodeE2eeNack, encodeE2eeSynced } from '../shared/protocol/relay-messages.ts';
import { ManualClock, MemoryRelay, deliverOf, newAuthor } from '../web/sync/engine/engine-test-support.ts';
import { HeadlessHub, type HeadlessHubOptions } from './headless-hub.ts';
import { bearerHttp } from './hub-test-support.ts';

beforeAll(() => initCrypto());

function options(extra: Partial<HeadlessHubOptions>): HeadlessHubOptions {
  return {
    http: bearerHttp('http://service.test', 't'), workspaceId: 'w', socketToken: 't', key: randomKey(),
    author: generateIdentity(), trustedSignKeys: new Set(), clock: new ManualClock(), ...extra,
  };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

function updateOf(text: string): Uint8Array {
  const doc = new Y.Doc();
  doc.getText('content').insert(0, text);
  return Y.encodeStateAsUpdate(doc);
}

describe('headless hub connection', () => {
  it('reports a socket that cannot even be constructed as a failed connection', async () => {
    const refuse = () => {
      throw new SyntaxError('Invalid URL');
    };
    await expect(HeadlessHub.open(options({ http: bearerHttp('localhost:9', 't'), connect: refuse }))).rejects.toThrow(
      'could not connect to localhost:9',
    );
  });
});

describe('headless hub refusals', () => {
  // The relay answers in the order it receives, so a resent submission is
  // answered after those already in flight.
  it('matches the answer of a resend after the submissions sent before it', async () => {
    const relay = new MemoryRelay();
    const hub = await HeadlessHub.open(options({ connect: relay.factory }));
    relay.manual = true;
    const wire = hub.metaWireId;
    const outcomes: string[] = [];
    const track = (name: string, p: Promise<void>) => p.then(() => outcomes.push(`${name} ok`), (e: Error) => outcomes.push(`${name}: ${e.message}`));
    const first = track('first', hub.submit(wire, updateOf('a'), 'update'));
    const second = track('second', hub.submit(wire, updateOf('b'), 'update'));
    const socket = relay.last;
    const sentBefore = socket.submits().length;
    socket.receive(encodeE2eeNack(wire, 3)); // first: resent once
    expect(socket.submits()).toHaveLength(sentBefore + 1);
    socket.receive(encodeE2eeAck(wire, 1)); // second stored
    socket.receive(encodeE2eeNack(wire, 3)); // the resend of first lost again
    await Promise.all([first, second]);
    expect(outcomes.sort()).toEqual(['first: the server rejected a write to \0meta:w (nack 3)', 'second ok']);
    await expect(hub.flush()).resolves.toBeUndefined();
  });
});

/** A hub on a relay that answers nothing by itself any more, on a hand-moved clock. */
async function quietRelayHub(extra: Partial<HeadlessHubOptions> = {}) {
  const relay = new MemoryRelay();
  const clock = new ManualClock();
  const hub = await HeadlessHub.open(options({ connect: relay.factory, clock, timeoutMs: 50, ...extra }));
  relay.manual = true;
  return { relay, clock, hub };
}

/** Opens each wire; each entry says how its catch-up ended so far: 'pending', 'open' or the error. */
function openAll(hub: HeadlessHub, wires: string[]): Record<string, string> {
  const outcomes: Record<string, string> = {};
  for (const wire of wires) {
    outcomes[wire] = 'pending';
    hub.openWire(wire).then(() => (outcomes[wire] = 'open'), (e: Error) => (outcomes[wire] = e.message));
  }
  return outcomes;
}

describe('headless hub catch-up', () => {
  it('fails only the file the relay went silent on; frames waiting to be opened never count against a file', async () => {
    const stranger = newAuthor();
    let release: (keys: Set<string>) => void = () => {};
    const refresh = () => new Promise<Set<string>>((resolve) => {
      release = resolve;
    });
    const { relay, clock, hub } = await quietRelayHub({ trustedSignKeys: new Set(), refreshTrustedKeys: refresh, key: stranger.key });
    const outcomes = openAll(hub, ['waits', 'silent', 'answered']);
    // The first file's frame needs a member list fetched first; its SYNCED comes right after.
    relay.last.receive(deliverOf(stranger, 'waits', 1, 'text'));
    relay.last.receive(encodeE2eeSynced('waits', 1));
    clock.advance(200);
    await settle();
    expect(outcomes).toEqual({ waits: 'pending', silent: 'pending', answered: 'pending' });
    release(stranger.trusted);
    await settle();
    expect(outcomes.waits).toBe('open');
    // The relay answers the third file, never the second.
    relay.last.receive(encodeE2eeSynced('answered', 0));
    await settle();
    clock.advance(49);
    await settle();
    expect(outcomes).toEqual({ waits: 'open', silent: 'pending', answered: 'open' });
    clock.advance(1);
    await settle();
    expect(outcomes.silent).toBe('timed out catching up a file');
    expect(hub.frameFailures).toEqual([]);
  });

  it('starts a file\'s time again with every piece of a chunked frame that arrives', async () => {
    const { relay, clock, hub } = await quietRelayHub();
    const outcomes = openAll(hub, ['big']);
    for (let index = 0; index < 3; index++) {
      clock.advance(40);
      relay.last.receive(encodeE2eeChunk('big', 1, 2, 1, index, 4, new Uint8Array(8)));
    }
    clock.advance(49);
    await settle();
    expect(outcomes.big).toBe('pending');
    clock.advance(1);
    await settle();
    expect(outcomes.big).toBe('timed out catching up a file');
  });

  it('times out a file catch-up after the configured time, not before', async () => {
    const { clock, hub } = await quietRelayHub();
    const outcomes = openAll(hub, ['file-1']);
    clock.advance(49);
    await settle();
    expect(outcomes['file-1']).toBe('pending');
    clock.advance(1);
    await settle();
    expect(outcomes['file-1']).toBe('timed out catching up a file');
  });

  it('runs a file\'s time from when it is first in line, not from its subscription', async () => {
    const { relay, clock, hub } = await quietRelayHub();
    const outcomes = openAll(hub, ['first', 'second', 'third']);
    clock.advance(40);
    relay.last.receive(encodeE2eeSynced('first', 0));
    await settle();
    clock.advance(40);
    await settle();
    expect(outcomes).toEqual({ first: 'open', second: 'pending', third: 'pending' });
    clock.advance(10);
    await settle();
    expect(outcomes).toMatchObject({ second: 'timed out catching up a file', third: 'pending' });
    clock.advance(50);
    await settle();
    expect(outcomes.third).toBe('timed out catching up a file');
  });
});
