import { beforeAll, describe, expect, it } from 'vitest';
import { initCrypto } from './sodium.ts';
import { encryptBlob, fromBase64, randomKey, sealKey, toBase64 } from './primitives.ts';
import { generateIdentity, publicIdentity } from './identity.ts';
import {
  grantMessage,
  openLegacyWrappedKey,
  openOrgGrant,
  openWorkspaceKeyGrant,
  orgGrant,
  selfGrant,
  workspaceGrant,
} from './grants.ts';

beforeAll(initCrypto);

describe('workspace-key grants', () => {
  it('round-trips with members v, s, g, k in order', () => {
    const granter = generateIdentity();
    const recipient = generateIdentity();
    const key = randomKey();
    const text = workspaceGrant(key, publicIdentity(recipient), 'ws1', granter);
    const parsed = JSON.parse(text);
    expect(Object.keys(parsed)).toEqual(['v', 's', 'g', 'k']);
    expect(parsed.v).toBe(1);
    expect(parsed.s).toHaveLength(108);
    expect(parsed.g).toBe(publicIdentity(granter).signPublicKey);
    expect(parsed.k).toHaveLength(88);
    expect(openWorkspaceKeyGrant(recipient, text, 'ws1')).toEqual({ wsKey: key, granterSignPub: parsed.g });
    expect(openWorkspaceKeyGrant(granter, selfGrant('ws1', key, granter), 'ws1').wsKey).toEqual(key);
  });

  it('signs the context text followed by the raw sealed bytes', () => {
    const message = grantMessage('qv-ws-grant:v1:ws1:', new Uint8Array([0, 255]));
    expect(new TextDecoder().decode(message.subarray(0, 19))).toBe('qv-ws-grant:v1:ws1:');
    expect([...message.subarray(19)]).toEqual([0, 255]);
  });

  it('refuses every forgery with its own outcome', () => {
    const granter = generateIdentity();
    const recipient = generateIdentity();
    const key = randomKey();
    const good = JSON.parse(workspaceGrant(key, publicIdentity(recipient), 'ws1', granter));
    const other = JSON.parse(workspaceGrant(randomKey(), publicIdentity(recipient), 'ws1', granter));
    const flip = (b64: string, index: number) => {
      const bytes = fromBase64(b64);
      bytes[index] ^= 1;
      return toBase64(bytes);
    };
    const malformed = 'Malformed workspace-key grant.';
    const unverified = 'Workspace-key grant failed signature verification.';
    const cases: [string, string, string, string | RegExp][] = [
      ['opened as a grant of another workspace', JSON.stringify(good), 'ws2', unverified],
      ['flipped signature bit', JSON.stringify({ ...good, k: flip(good.k, 5) }), 'ws1', unverified],
      ['flipped bit in the sealed box', JSON.stringify({ ...good, s: flip(good.s, 40) }), 'ws1', unverified],
      ['swapped sealed box', JSON.stringify({ ...good, s: other.s }), 'ws1', unverified],
      ['signer key swapped', JSON.stringify({ ...good, g: publicIdentity(generateIdentity()).signPublicKey }), 'ws1', unverified],
      ['short signature', JSON.stringify({ ...good, k: toBase64(fromBase64(good.k).subarray(0, 63)) }), 'ws1', unverified],
      ['not JSON', 'v=1', 'ws1', malformed],
      ['JSON null', 'null', 'ws1', malformed],
      ['v is 2', JSON.stringify({ ...good, v: 2 }), 'ws1', malformed],
      ['v is text', JSON.stringify({ ...good, v: '1' }), 'ws1', malformed],
      ['missing signature', JSON.stringify({ v: 1, s: good.s, g: good.g }), 'ws1', malformed],
      ['empty sealed box', JSON.stringify({ ...good, s: '' }), 'ws1', malformed],
      ['signer not text', JSON.stringify({ ...good, g: 5 }), 'ws1', malformed],
      ['sealed box not base64', JSON.stringify({ ...good, s: '%%%%' }), 'ws1', malformed],
    ];
    for (const [what, text, workspaceId, expected] of cases) {
      expect(() => openWorkspaceKeyGrant(recipient, text, workspaceId), what).toThrow(expected);
    }
  });

  it('a grant addressed to another identity verifies but does not open', () => {
    const granter = generateIdentity();
    const text = workspaceGrant(randomKey(), publicIdentity(generateIdentity()), 'ws1', granter);
    let caught: unknown;
    try {
      openWorkspaceKeyGrant(generateIdentity(), text, 'ws1');
    } catch (err) {
      caught = err;
    }
    expect(caught).toBeInstanceOf(Error);
    expect((caught as Error).message).not.toMatch(/Malformed|signature verification/);
  });
});

describe('legacy organisation grants', () => {
  it('reads signed org grants with their own label and context', () => {
    const granter = generateIdentity();
    const me = generateIdentity();
    const orgKey = randomKey();
    const text = orgGrant(orgKey, publicIdentity(me), 'org1', granter);
    expect(openOrgGrant(me, text, 'org1')).toEqual({ orgKey, granterSignPub: publicIdentity(granter).signPublicKey, legacy: false });
    expect(() => openOrgGrant(me, text, 'org2')).toThrow('Org-key grant failed signature verification.');
    expect(() => openOrgGrant(me, JSON.stringify({ ...JSON.parse(text), v: 0 }), 'org1')).toThrow('Malformed org-key grant.');
    // A workspace grant is not an org grant: the contexts differ.
    const wsText = workspaceGrant(orgKey, publicIdentity(me), 'org1', granter);
    expect(() => openOrgGrant(me, wsText, 'org1')).toThrow('Org-key grant failed signature verification.');
  });

  it('reads a bare sealed box as an unsigned grant', () => {
    const me = generateIdentity();
    const orgKey = randomKey();
    const bare = toBase64(sealKey(me.box.publicKey, orgKey));
    expect(openOrgGrant(me, bare, 'org1')).toEqual({ orgKey, granterSignPub: null, legacy: true });
    expect(() => openOrgGrant(generateIdentity(), bare, 'org1')).toThrow();
    expect(() => openOrgGrant(me, '{not json', 'org1')).toThrow();
  });

  it('opens the org-wrapped workspace key under its context, without a trailing colon', () => {
    const orgKey = randomKey();
    const wsKey = randomKey();
    const wrapped = toBase64(encryptBlob(orgKey, wsKey, new TextEncoder().encode('qv-ws-key:v1:ws1')));
    expect(openLegacyWrappedKey(orgKey, wrapped, 'ws1')).toEqual(wsKey);
    expect(() => openLegacyWrappedKey(orgKey, wrapped, 'ws2')).toThrow();
    const withColon = toBase64(encryptBlob(orgKey, wsKey, new TextEncoder().encode('qv-ws-key:v1:ws1:')));
    expect(() => openLegacyWrappedKey(orgKey, withColon, 'ws1')).toThrow();
  });
});
