// The harness's leak check on crafted frames, and two harnesses syncing the
// scratch document through a real devservice relay.
import WebSocket from 'ws';
import * as Y from 'yjs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDevService } from '../../../../devservice/src/app.ts';
import type { DevService } from '../../../../devservice/src/server.ts';
import { sha512Key, toBase64 } from '../../shared/crypto/primitives.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { relaySocketUrl } from '../../shared/protocol/relay-messages.ts';
import { E2eeHarness, SCRATCH_WIRE_ID, colourFor, hexPreview, keyFingerprintOf } from './e2eeHarness.ts';
import { MIN_LEAK_PROBE_BYTES, insertedRuns, plaintextLeak } from './leakCheck.ts';
import type { RelaySocket } from './verifyClient.ts';

const bytes = (text: string) => new TextEncoder().encode(text);
function frameWith(inside: string): Uint8Array {
  const noise = crypto.getRandomValues(new Uint8Array(40)).map((b) => b | 0x80);
  const out = new Uint8Array(80 + bytes(inside).length);
  out.set(noise, 0);
  out.set(bytes(inside), 40);
  out.set(noise, 40 + bytes(inside).length);
  return out;
}

describe('the leak check', () => {
  const long = 'x'.repeat(500);
  it.each([
    ['the whole text', frameWith('secret plan'), 'secret plan', [], true],
    ['the inserted text of a long document', frameWith('typed secret'), `${long}typed secret`, ['typed secret'], true],
    ['neither', frameWith('unrelated'), `${long}typed secret`, ['typed secret'], false],
    ['an inserted run shorter than the probe', frameWith('abc'), `${long}abc`, ['abc'], false],
    ['an empty text', frameWith(''), '', [''], false],
  ])('on a frame carrying %s', (_what, frame, whole, runs, leaks) => {
    expect(plaintextLeak(frame, whole, runs as string[])).toBe(leaks);
  });

  it('collects what one transaction inserted', () => {
    const text = new Y.Doc().getText('content');
    text.insert(0, 'existing text ');
    const seen: string[][] = [];
    text.observe((event) => seen.push(insertedRuns(event)));
    text.doc!.transact(() => {
      text.insert(0, 'head ');
      text.insert(text.length, 'tail');
    });
    expect(seen).toEqual([['head ', 'tail']]);
    expect(MIN_LEAK_PROBE_BYTES).toBe(8);
  });

  it('shows keys by a prefix of their pin, never their bytes; colours and previews', async () => {
    await initCrypto();
    const key = sha512Key(bytes('demo passphrase'));
    const shown = await keyFingerprintOf(key);
    expect(shown).toHaveLength(8);
    expect(toBase64(key).startsWith(shown)).toBe(false);
    expect(toBase64(key.subarray(0, 4))).not.toBe(shown);
    expect(hexPreview(new Uint8Array(13))).toBe(`${'00'.repeat(12)}…`);
    expect(hexPreview(new Uint8Array([1, 255]))).toBe('01ff');
    expect(colourFor('')).toBe('#e8590c');
    expect(colourFor('b')).toBe(['#e8590c', '#2f9e44', '#1971c2', '#9c36b5', '#c2255c', '#0c8599'][98 % 6]);
  });
});

describe('two harnesses through the relay', () => {
  let svc: DevService;
  let url = '';
  const open: E2eeHarness[] = [];
  beforeAll(async () => {
    await initCrypto();
    svc = await startDevService();
    const user = svc.addUser({ email: 'op@example.test' });
    const ws = svc.addWorkspace(user.id, 'Ops');
    url = relaySocketUrl(svc.url, ws.id, svc.createSession(user.id));
  });
  afterAll(async () => {
    for (const h of open) h.destroy();
    await svc.close();
  });

  function harness(passphrase: string, name: string): E2eeHarness {
    const h = new E2eeHarness({
      wireId: SCRATCH_WIRE_ID, key: sha512Key(bytes(passphrase)), wsUrl: url, user: { id: name, name },
      socket: (u) => new WebSocket(u) as unknown as RelaySocket, onChange: () => {},
    });
    open.push(h);
    return h;
  }
  async function until(condition: () => boolean, what: string) {
    const end = Date.now() + 6000;
    while (!condition()) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  it('a typed line is sealed, relayed and opened; a wrong key shows undecryptable', async () => {
    const a = harness('shared demo', 'Ada');
    const b = harness('shared demo', 'Bo');
    const c = harness('another demo', 'Cy');
    await until(() => a.connected && b.connected && c.connected, 'three sockets');
    // The relay keeps no presence: Bo's, sent before Ada subscribed, reaches
    // Ada at Bo's next renewal, which the wait brings forward.
    let polls = 0;
    await until(() => {
      if (++polls % 10 === 0) b.awareness.setLocalStateField('user', b.awareness.getLocalState()?.user);
      return a.peers.some((p) => p.name === 'Bo');
    }, 'presence of Bo at Ada');
    a.ytext.insert(0, 'a typed line');
    await until(() => b.ytext.toString() === 'a typed line', 'B to converge');
    const sent = a.frames.find((f) => f.dir === 'send' && f.kind === 'update')!;
    expect(sent).toMatchObject({ plaintextLeak: false });
    expect(sent.bytes).toBeGreaterThan(136);
    expect(b.frames.find((f) => f.dir === 'recv' && f.kind === 'update')).toMatchObject({ decrypted: true, seq: 1 });
    await until(() => c.frames.some((f) => f.dir === 'recv' && f.kind === 'update'), 'C to receive');
    expect(c.frames.find((f) => f.dir === 'recv' && f.kind === 'update')).toMatchObject({ decrypted: false });
    expect(c.ytext.toString()).toBe('');
    expect(a.frames.length).toBeLessThanOrEqual(16);
  });
});
