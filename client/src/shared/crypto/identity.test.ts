import { beforeAll, describe, expect, it } from 'vitest';
import { initCrypto } from './sodium.ts';
import { randomKey, toBase64 } from './primitives.ts';
import {
  assertConsistentIdentity,
  assertPassphrase,
  deserializeIdentity,
  generateIdentity,
  identityCode,
  identityFingerprint,
  kdfSaltText,
  parseKdfSalt,
  passphraseProblem,
  publicIdentity,
  serializeIdentity,
  unwrapIdentity,
  wrapIdentity,
  type Identity,
} from './identity.ts';

beforeAll(initCrypto);

const range = (from: number, n: number) => Uint8Array.from({ length: n }, (_, i) => from + i);

describe('serialized identity', () => {
  it('writes the four members in order without white space and reads them back in any order', () => {
    const identity = generateIdentity();
    const text = serializeIdentity(identity);
    const parsed = JSON.parse(text);
    expect(Object.keys(parsed)).toEqual(['boxPublicKey', 'boxPrivateKey', 'signPublicKey', 'signPrivateKey']);
    expect(text).not.toMatch(/\s/);
    expect(parsed.signPrivateKey).toHaveLength(88);
    const reordered = JSON.stringify({
      signPrivateKey: parsed.signPrivateKey, boxPrivateKey: parsed.boxPrivateKey,
      signPublicKey: parsed.signPublicKey, boxPublicKey: parsed.boxPublicKey,
    });
    expect(serializeIdentity(deserializeIdentity(reordered))).toBe(text);
  });

  it('refuses identities whose keys do not belong together', () => {
    const a = JSON.parse(serializeIdentity(generateIdentity()));
    const b = JSON.parse(serializeIdentity(generateIdentity()));
    const cases: [string, Record<string, string | undefined>][] = [
      ['missing member', { signPublicKey: undefined }],
      ['bad base64', { boxPublicKey: '***' }],
      ['short box private key', { boxPrivateKey: toBase64(new Uint8Array(31)) }],
      ['sign private key of 32 bytes', { signPrivateKey: toBase64(new Uint8Array(32)) }],
      ['box public key of another identity', { boxPublicKey: b.boxPublicKey }],
      ['sign public key of another identity', { signPublicKey: b.signPublicKey }],
      ['sign private key of another identity', { signPrivateKey: b.signPrivateKey }],
    ];
    for (const [what, change] of cases) {
      expect(() => deserializeIdentity(JSON.stringify({ ...a, ...change })), what).toThrow();
    }
    expect(() => deserializeIdentity('not json')).toThrow();
    expect(() => deserializeIdentity('null')).toThrow();
  });

  it('wraps under a key and refuses the wrong key or altered text', () => {
    const identity = generateIdentity();
    const key = randomKey();
    const wrapped = wrapIdentity(identity, key);
    expect(serializeIdentity(unwrapIdentity(wrapped, key))).toBe(serializeIdentity(identity));
    expect(() => unwrapIdentity(wrapped, randomKey())).toThrow();
    const altered = wrapped.slice(0, 40) + (wrapped[40] === 'A' ? 'B' : 'A') + wrapped.slice(41);
    expect(() => unwrapIdentity(altered, key)).toThrow();
  });

  it('checks a wrapped identity too: a consistent envelope around mismatched keys is refused', () => {
    const good = generateIdentity();
    const mixed: Identity = { box: good.box, sign: { publicKey: generateIdentity().sign.publicKey, privateKey: good.sign.privateKey } };
    expect(() => assertConsistentIdentity(mixed)).toThrow();
    const key = randomKey();
    expect(() => unwrapIdentity(wrapIdentity(mixed, key), key)).toThrow();
  });
});

describe('salts, codes and passphrases', () => {
  it('reads i1: salts as interactive and bare salts as moderate', () => {
    const salt = range(0, 16);
    expect(kdfSaltText(salt)).toBe('i1:AAECAwQFBgcICQoLDA0ODw==');
    expect(parseKdfSalt('i1:AAECAwQFBgcICQoLDA0ODw==')).toEqual({ salt, limits: 'interactive' });
    expect(parseKdfSalt('AAECAwQFBgcICQoLDA0ODw==')).toEqual({ salt, limits: 'moderate' });
    expect(() => parseKdfSalt('i1:???')).toThrow();
  });

  it('gives the known verification code and fingerprint', async () => {
    const pub = {
      boxPublicKey: 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=',
      signPublicKey: 'ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=',
    };
    expect(await identityCode(pub)).toBe('FDEA B9AC F371 0362 BD26 58CD C9A2 9E8F');
    expect(identityFingerprint(pub.boxPublicKey)).toBe('AAECAwQF');
  });

  it('codes are stable per identity, differ between identities and have 8 groups', async () => {
    const one = publicIdentity(generateIdentity());
    const code = await identityCode(one);
    expect(code).toMatch(/^[0-9A-F]{4}( [0-9A-F]{4}){7}$/);
    expect(code).toHaveLength(39);
    expect(await identityCode(one)).toBe(code);
    expect(await identityCode(publicIdentity(generateIdentity()))).not.toBe(code);
  });

  it.each([
    ['', false],
    ['1234567', false],
    ['12345678', true],
    ['😀😀😀😀', true], // 8 UTF-16 code units
  ])('passphrase %j accepted: %s', (passphrase, ok) => {
    expect(passphraseProblem(passphrase)).toBe(ok ? null : 'Passphrase must be at least 8 characters.');
    if (ok) expect(() => assertPassphrase(passphrase)).not.toThrow();
    else expect(() => assertPassphrase(passphrase)).toThrow('Passphrase must be at least 8 characters.');
  });
});
