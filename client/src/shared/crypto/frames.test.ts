import { describe, expect, it, vi } from 'vitest';
import * as Y from 'yjs';
import * as awarenessProtocol from 'y-protocols/awareness';
import { initCrypto, lib } from './sodium.ts';
import { encryptBlob, encryptWithNonce, randomKey, toBase64 } from './primitives.ts';
import { generateIdentity, publicIdentity, type Identity } from './identity.ts';
import {
  applyE2eeDeliver,
  changedOutsideNotice,
  e2eeSnapshotCipher,
  e2eeUpdateCipher,
  frameMessage,
  frameOptionsFor,
  openEnvelope,
  openPresence,
  openStoredFrame,
  sealEnvelope,
  sealPresence,
} from './frames.ts';
import {
  encodeE2eeAwareness as encodePresence,
  encodeE2eeDeliver as encodeDeliver,
  readE2eeDeliver as readDeliver,
} from '../protocol/relay-messages.ts';
import { hex, unhex } from './test-helpers.ts';

const utf8 = (text: string) => new TextEncoder().encode(text);

// A frame sealed once from fixed keys and a fixed nonce: kind 2, wire id "file-1",
// the Yjs update that inserts "hello" into the text "content" (client id 1).
const GOLDEN_PAYLOAD = '01010100040107636f6e74656e740568656c6c6f00';
const GOLDEN_FRAME =
  'a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7df2aebf070fe506f680e3e9f99972aab42d6b4f052a02f4141df0e6f6c67f44ba1bd076bce34ce5c3fa01ac2d51b585776f9739c3170811d6a498f3ed68aefd0640397608138ce1a00b0de81c78375a1d16a2c9a2471895a308bb135fcc781ffb0b279c5ba11bfebdff880745f7710e927b49230714d3d8d6a866ef9b3a02c1ea619f4d502';
const goldenKey = () => Uint8Array.from({ length: 32 }, (_, i) => 0x10 + i);
const goldenNonce = () => Uint8Array.from({ length: 24 }, (_, i) => 0xa0 + i);
function goldenAuthor(): Identity {
  const sign = lib().crypto_sign_seed_keypair(new Uint8Array(32).fill(2));
  const box = lib().crypto_box_seed_keypair(new Uint8Array(32).fill(1));
  return { box: { publicKey: box.publicKey, privateKey: box.privateKey }, sign: { publicKey: sign.publicKey, privateKey: sign.privateKey } };
}

function textUpdate(text: string): Uint8Array {
  const doc = new Y.Doc();
  doc.getText('content').insert(0, text);
  return Y.encodeStateAsUpdate(doc);
}

await initCrypto();

describe('frame layout', () => {
  it('the committed golden frame opens to its payload and is reproduced byte for byte', async () => {
    const frame = unhex(GOLDEN_FRAME);
    const author = goldenAuthor();
    const opened = openStoredFrame(goldenKey(), 'file-1', 2, frame);
    expect(hex(opened.payload)).toBe(GOLDEN_PAYLOAD);
    expect(opened.signerPub).toBe(toBase64(author.sign.publicKey));

    const doc = new Y.Doc();
    const outcome = await applyE2eeDeliver(goldenKey(), encodeDeliver('file-1', 2, 7, frame), () => doc);
    expect(outcome).toEqual({ status: 'applied', fileId: 'file-1', seq: 7, signed: true });
    expect(doc.getText('content').toString()).toBe('hello');

    const rebuilt = encryptWithNonce(goldenKey(), sealEnvelope(author, 'file-1', 2, unhex(GOLDEN_PAYLOAD)), goldenNonce(), utf8('file-1'));
    expect(hex(rebuilt)).toBe(GOLDEN_FRAME);
  });

  it('signs "qv-frame:v1:<wireId>:<kind>:" followed by the payload', () => {
    expect(new TextDecoder().decode(frameMessage('\0meta:ws1', 3, utf8('xy')))).toBe('qv-frame:v1:\0meta:ws1:3:xy');
  });

  it('lays the envelope out as signature, signer, payload', () => {
    const author = generateIdentity();
    const payload = utf8('payload');
    const envelope = sealEnvelope(author, 'w', 2, payload);
    expect(envelope).toHaveLength(96 + payload.length);
    expect(envelope.subarray(64, 96)).toEqual(author.sign.publicKey);
    expect(envelope.subarray(96)).toEqual(payload);
    expect(openEnvelope('w', 2, envelope)).toEqual({ payload, signerPub: publicIdentity(author).signPublicKey });
    expect(openEnvelope('w', 3, envelope)).toBeNull();
    expect(openEnvelope('v', 2, envelope)).toBeNull();
    expect(openEnvelope('w', 2, envelope.subarray(0, 95))).toBeNull();
  });

  it.each([0, 100, 4096, 65536])('a %i-byte update seals to n + 136 bytes, snapshots too', (size) => {
    const key = randomKey();
    const author = generateIdentity();
    expect(e2eeUpdateCipher(key, 'w', new Uint8Array(size), author)).toHaveLength(size + 136);
    expect(e2eeSnapshotCipher(key, 'w', new Uint8Array(size), author)).toHaveLength(size + 136);
  });
});

describe('delivering frames', () => {
  const key = randomKey();
  const author = () => generateIdentity();

  it('gives the outcome of every tampering', async () => {
    const me = author();
    const update = textUpdate('hi');
    const good = e2eeUpdateCipher(key, 'A', update, me);
    const altered = good.slice();
    altered[50] ^= 1;
    const short = encryptBlob(key, new Uint8Array(95), utf8('A'));
    const legacy = encryptBlob(key, update, utf8('A'));
    const garbage = e2eeUpdateCipher(key, 'A', new Uint8Array([0xff, 0xff, 0xff, 0xff, 0x0f]), me);
    const cases: [string, Uint8Array, string][] = [
      ['sealed for A, delivered as B', encodeDeliver('B', 2, 1, good), 'decrypt-failed'],
      ['kind changed from 2 to 3', encodeDeliver('A', 3, 1, good), 'verify-failed'],
      ['under another key', encodeDeliver('A', 2, 1, e2eeUpdateCipher(randomKey(), 'A', update, me)), 'decrypt-failed'],
      ['altered ciphertext', encodeDeliver('A', 2, 1, altered), 'decrypt-failed'],
      ['truncated ciphertext', encodeDeliver('A', 2, 1, good.subarray(0, good.length - 1)), 'decrypt-failed'],
      ['envelope shorter than 96 bytes', encodeDeliver('A', 2, 1, short), 'verify-failed'],
      ['legacy unsigned kind 0', encodeDeliver('A', 0, 1, legacy), 'verify-failed'],
      ['legacy unsigned kind 1', encodeDeliver('A', 1, 1, legacy), 'verify-failed'],
      ['payload Yjs cannot apply', encodeDeliver('A', 2, 1, garbage), 'decrypt-failed'],
      ['intact', encodeDeliver('A', 2, 1, good), 'applied'],
    ];
    for (const [what, message, status] of cases) {
      const docs: Record<string, Y.Doc> = { A: new Y.Doc(), B: new Y.Doc() };
      const outcome = await applyE2eeDeliver(key, message, (id) => docs[id]);
      expect(outcome.status, what).toBe(status);
      expect(docs.A.getText('content').toString(), what).toBe(status === 'applied' ? 'hi' : '');
    }
    expect(await applyE2eeDeliver(key, encodeDeliver('C', 2, 4, good), () => null)).toEqual({ status: 'no-doc', fileId: 'C' });
  });

  it('applies with origin "remote" and reports the seq', async () => {
    const doc = new Y.Doc();
    const origins: unknown[] = [];
    doc.on('update', (_u: Uint8Array, origin: unknown) => origins.push(origin));
    const outcome = await applyE2eeDeliver(key, encodeDeliver('A', 3, 42, e2eeSnapshotCipher(key, 'A', textUpdate('s'), author())), () => doc);
    expect(outcome).toEqual({ status: 'applied', fileId: 'A', seq: 42, signed: true });
    expect(origins).toEqual(['remote']);
  });

  it('an unlisted signer is refused after exactly one refresh, and applied once the roster lists it', async () => {
    const listed = author();
    const newcomer = author();
    const frame = encodeDeliver('A', 2, 1, e2eeUpdateCipher(key, 'A', textUpdate('x'), newcomer));
    const roster = new Set([publicIdentity(listed).signPublicKey]);
    const refresh = vi.fn(async () => new Set(roster));
    const options = { key, author: listed, trustedSignKeys: new Set(roster), refreshTrustedKeys: refresh };
    expect((await applyE2eeDeliver(key, frame, () => new Y.Doc(), options)).status).toBe('verify-failed');
    expect(refresh).toHaveBeenCalledTimes(1);

    roster.add(publicIdentity(newcomer).signPublicKey);
    const doc = new Y.Doc();
    expect((await applyE2eeDeliver(key, frame, () => doc, options)).status).toBe('applied');
    expect(refresh).toHaveBeenCalledTimes(2);
    expect(doc.getText('content').toString()).toBe('x');
  });

  it('concurrent frames from an unlisted signer share one refresh', async () => {
    const newcomer = author();
    let release: (set: Set<string>) => void = () => {};
    const refresh = vi.fn(() => new Promise<Set<string>>((resolve) => (release = resolve)));
    const options = { key, trustedSignKeys: new Set<string>(), refreshTrustedKeys: refresh };
    const frames = ['a', 'b', 'c'].map((t, i) => encodeDeliver('A', 2, i + 1, e2eeUpdateCipher(key, 'A', textUpdate(t), newcomer)));
    const doc = new Y.Doc();
    const pending = frames.map((f) => applyE2eeDeliver(key, f, () => doc, options));
    await new Promise((r) => setTimeout(r, 0));
    release(new Set([publicIdentity(newcomer).signPublicKey]));
    const outcomes = await Promise.all(pending);
    expect(outcomes.map((o) => o.status)).toEqual(['applied', 'applied', 'applied']);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it('a frame that asked while an older refresh was under way is judged by a roster fetched after it asked', async () => {
    const [early, late] = [author(), author()];
    const releases: ((set: Set<string>) => void)[] = [];
    const refresh = vi.fn(() => new Promise<Set<string>>((resolve) => releases.push(resolve)));
    const options = { key, trustedSignKeys: new Set<string>(), refreshTrustedKeys: refresh };
    const frameBy = (who: Identity, text: string) => encodeDeliver('A', 2, 1, e2eeUpdateCipher(key, 'A', textUpdate(text), who));
    const doc = new Y.Doc();
    const first = applyE2eeDeliver(key, frameBy(early, 'e'), () => doc, options);
    // The later signer joins after the first fetch began; its frame asks now.
    const second = applyE2eeDeliver(key, frameBy(late, 'l'), () => doc, options);
    await new Promise((r) => setTimeout(r, 0));
    const [earlyKey, lateKey] = [early, late].map((who) => publicIdentity(who).signPublicKey);
    releases[0](new Set([earlyKey]));
    await new Promise((r) => setTimeout(r, 0));
    expect(refresh).toHaveBeenCalledTimes(2);
    releases[1](new Set([earlyKey, lateKey]));
    expect([(await first).status, (await second).status]).toEqual(['applied', 'applied']);
  });

  it('without a signer set any valid signature is applied; with a set and no refresh, strangers are refused; a failing refresh rejects', async () => {
    const stranger = author();
    const frame = encodeDeliver('A', 2, 1, e2eeUpdateCipher(key, 'A', textUpdate('z'), stranger));
    expect((await applyE2eeDeliver(key, frame, () => new Y.Doc(), { key })).status).toBe('applied');
    expect((await applyE2eeDeliver(key, frame, () => new Y.Doc(), { key, trustedSignKeys: new Set() })).status).toBe('verify-failed');
    const failing = () => Promise.reject(new Error('roster unavailable'));
    await expect(applyE2eeDeliver(key, frame, () => new Y.Doc(), { key, trustedSignKeys: new Set(), refreshTrustedKeys: failing })).rejects.toThrow(
      'roster unavailable',
    );
  });

  it('frame options carry the signer set only once it is known', () => {
    const auth = { author: author(), trusted: new Set(['x']) };
    const refresh = async () => new Set<string>();
    expect(frameOptionsFor(key, null, refresh)).toEqual({ key });
    expect(frameOptionsFor(key, auth, refresh)).toEqual({ key, author: auth.author, trustedSignKeys: auth.trusted, refreshTrustedKeys: refresh });
  });

  it('reads the DELIVER fields in order, the meta wire id with its NUL intact', () => {
    const message = encodeDeliver('\0meta:ws1', 3, 300, new Uint8Array([1, 2]));
    expect(message[0]).toBe(9);
    expect(readDeliver(message)).toEqual({ fileId: '\0meta:ws1', kind: 3, seq: 300, ciphertext: new Uint8Array([1, 2]) });
    expect(() => readDeliver(message.subarray(0, 5))).toThrow();
  });
});

describe('stored frames for history', () => {
  const key = randomKey();

  it('legacy kinds have no author, signed kinds must verify', () => {
    const me = generateIdentity();
    expect(openStoredFrame(key, 'A', 0, encryptBlob(key, utf8('old'), utf8('A')))).toEqual({ payload: utf8('old'), signerPub: null });
    const frame = e2eeUpdateCipher(key, 'A', utf8('new'), me);
    expect(openStoredFrame(key, 'A', 2, frame)).toEqual({ payload: utf8('new'), signerPub: publicIdentity(me).signPublicKey });
    expect(() => openStoredFrame(key, 'A', 3, frame)).toThrow('stored frame failed signature verification');
    const envelope = sealEnvelope(me, 'A', 2, utf8('new'));
    envelope[3] ^= 1;
    expect(() => openStoredFrame(key, 'A', 2, encryptBlob(key, envelope, utf8('A')))).toThrow('stored frame failed signature verification');
    expect(() => openStoredFrame(randomKey(), 'A', 2, frame)).toThrow();
    expect(() => openStoredFrame(key, 'B', 2, frame)).toThrow();
  });
});

describe('presence', () => {
  const key = randomKey();

  function awarenessPair() {
    const from = new awarenessProtocol.Awareness(new Y.Doc());
    const to = new awarenessProtocol.Awareness(new Y.Doc());
    from.setLocalState({ cursor: 5 });
    const update = awarenessProtocol.encodeAwarenessUpdate(from, [from.clientID]);
    return { from, to, update, done: () => (from.destroy(), to.destroy()) };
  }

  it('applies a sealed awareness update to the awareness of its wire id', () => {
    const { from, to, update, done } = awarenessPair();
    const changed = vi.fn();
    openPresence(key, encodePresence('A', sealPresence(key, 'A', update)), (id) => (id === 'A' ? to : null), changed);
    expect(to.getStates().get(from.clientID)).toEqual({ cursor: 5 });
    expect(changed).not.toHaveBeenCalled();
    done();
  });

  it('announces a change made outside', () => {
    const changed = vi.fn();
    const notice = changedOutsideNotice(key, 'A');
    expect(notice).toHaveLength(1 + 40);
    openPresence(key, encodePresence('A', notice), () => null, changed);
    expect(changed).toHaveBeenCalledWith('A');
  });

  it('drops without a trace what does not open, is empty, has another tag or has no awareness', () => {
    const { to, update, done } = awarenessPair();
    const changed = vi.fn();
    const cases: [string, Uint8Array][] = [
      ['another key', encodePresence('A', sealPresence(randomKey(), 'A', update))],
      ['another wire id', encodePresence('A', sealPresence(key, 'B', update))],
      ['empty plaintext', encodePresence('A', encryptBlob(key, new Uint8Array(0), utf8('A')))],
      ['unknown tag', encodePresence('A', encryptBlob(key, new Uint8Array([7, 1]), utf8('A')))],
      ['malformed awareness update', encodePresence('A', encryptBlob(key, new Uint8Array([0, 0xff]), utf8('A')))],
      ['truncated message', encodePresence('A', sealPresence(key, 'A', update)).subarray(0, 4)],
    ];
    for (const [what, message] of cases) {
      expect(() => openPresence(key, message, () => to, changed), what).not.toThrow();
    }
    expect(() => openPresence(key, encodePresence('A', sealPresence(key, 'A', update)), () => null, changed)).not.toThrow();
    expect(to.getStates().size).toBe(1); // only its own state
    expect(changed).not.toHaveBeenCalled();
    done();
  });
});
