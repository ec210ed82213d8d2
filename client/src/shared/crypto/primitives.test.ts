import { beforeAll, describe, expect, it } from 'vitest';
import { initCrypto } from './sodium.ts';
import {
  boxKeyPair,
  decryptBlob,
  derivePassphraseKey,
  encryptBlob,
  encryptWithNonce,
  fromBase64,
  keyedHashHex,
  openSealedKey,
  randomKey,
  randomSalt,
  sealKey,
  sha512Key,
  signDetached,
  signKeyPair,
  toBase64,
  verifyDetached,
} from './primitives.ts';
import { sha256Hex } from './digest.ts';
import { hex, unhex } from './test-helpers.ts';

const bytes = (text: string) => new TextEncoder().encode(text);
const range = (from: number, n: number) => Uint8Array.from({ length: n }, (_, i) => from + i);

beforeAll(initCrypto);

describe('known answers', () => {
  it('Ed25519 signs RFC 8032 test 1', () => {
    const seed = unhex('9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60');
    const pub = unhex('d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a');
    const privateKey = new Uint8Array(64);
    privateKey.set(seed, 0);
    privateKey.set(pub, 32);
    const signature = signDetached(privateKey, new Uint8Array(0));
    expect(hex(signature)).toBe(
      'e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b',
    );
    expect(verifyDetached(pub, signature, new Uint8Array(0))).toBe(true);
  });

  it('XChaCha20-Poly1305-IETF matches the CFRG draft vector, laid out nonce ‖ ciphertext ‖ tag', () => {
    const plaintext = bytes(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.",
    );
    const ad = unhex('50515253c0c1c2c3c4c5c6c7');
    const key = range(0x80, 32);
    const nonce = range(0x40, 24);
    const ciphertext =
      'bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c68b13b52e';
    const tag = 'c0875924c1c7987947deafd8780acf49';
    const box = encryptWithNonce(key, plaintext, nonce, ad);
    expect(hex(box)).toBe(hex(nonce) + ciphertext + tag);
    expect(decryptBlob(key, box, ad)).toEqual(plaintext);
  });

  // Computed independently with another Argon2id implementation (parallelism 1).
  it.each([
    ['interactive', 'c05ce4c4dd7e0e45ee6011cc59d068ade47df1b01fc0cf9cd4678bdf68a5b7b0'],
    ['moderate', 'aad608b5866cef907f47d5cae529ed01a91301c92c5d5fef46e1a65e394e5742'],
  ])('Argon2id13 at %s limits', (limits, expected) => {
    expect(hex(derivePassphraseKey('correct horse battery staple', range(0, 16), limits))).toBe(expected);
  });

  it('keyed BLAKE2b gives 16 bytes of lowercase hex by default', () => {
    expect(keyedHashHex(range(0, 32), 'qv-scope:v1:hello')).toBe('7b5d387b91cd73b52a562abe8666105e');
  });

  it('SHA-256 and the truncated SHA-512 key', async () => {
    expect(await sha256Hex(bytes('abc'))).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
    expect(hex(sha512Key(bytes('abc')))).toBe('ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a');
  });
});

describe('AEAD box', () => {
  it.each([0, 1, 100, 4096])('a %i-byte plaintext boxes to n + 40 bytes', (n) => {
    const key = randomKey();
    const box = encryptBlob(key, new Uint8Array(n).fill(7));
    expect(box).toHaveLength(n + 40);
    expect(decryptBlob(key, box)).toEqual(new Uint8Array(n).fill(7));
  });

  it('binds the associated data: same opens, different or missing throws', () => {
    const key = randomKey();
    const box = encryptBlob(key, new Uint8Array(0), bytes('ad'));
    expect(decryptBlob(key, box, bytes('ad'))).toEqual(new Uint8Array(0));
    expect(() => decryptBlob(key, box, bytes('other'))).toThrow();
    expect(() => decryptBlob(key, box)).toThrow();
  });

  it('uses a fresh nonce every time and refuses wrong keys, altered and truncated boxes', () => {
    const key = randomKey();
    const a = encryptBlob(key, bytes('same'));
    const b = encryptBlob(key, bytes('same'));
    expect(hex(a)).not.toBe(hex(b));
    const altered = a.slice();
    altered[30] ^= 1;
    for (const [what, run] of [
      ['wrong key', () => decryptBlob(randomKey(), a)],
      ['altered', () => decryptBlob(key, altered)],
      ['truncated', () => decryptBlob(key, a.subarray(0, 30))],
      ['shorter than a nonce', () => decryptBlob(key, a.subarray(0, 10))],
    ] as const) {
      expect(run, what).toThrow();
    }
  });
});

describe('sealed boxes and signatures', () => {
  it.each([0, 32, 100])('a %i-byte message seals to n + 48 bytes that only the recipient opens', (n) => {
    const recipient = boxKeyPair();
    const sealed = sealKey(recipient.publicKey, new Uint8Array(n).fill(9));
    expect(sealed).toHaveLength(n + 48);
    expect(openSealedKey(recipient, sealed)).toEqual(new Uint8Array(n).fill(9));
    expect(() => openSealedKey(boxKeyPair(), sealed)).toThrow();
    const altered = sealed.slice();
    altered[sealed.length - 1] ^= 1;
    expect(() => openSealedKey(recipient, altered)).toThrow();
  });

  it('a sealed 32-byte key is 80 bytes and 108 base64 characters', () => {
    const sealed = sealKey(boxKeyPair().publicKey, randomKey());
    expect(sealed).toHaveLength(80);
    expect(toBase64(sealed)).toHaveLength(108);
  });

  it('verifyDetached answers false, never throws, for every bad input', () => {
    const pair = signKeyPair();
    const message = bytes('message');
    const signature = signDetached(pair.privateKey, message);
    expect(signature).toHaveLength(64);
    expect(verifyDetached(pair.publicKey, signature, message)).toBe(true);
    const flipped = signature.slice();
    flipped[0] ^= 1;
    const cases: [string, Uint8Array, Uint8Array, Uint8Array][] = [
      ['changed message', pair.publicKey, signature, bytes('messagE')],
      ['flipped signature bit', pair.publicKey, flipped, message],
      ['other signer', signKeyPair().publicKey, signature, message],
      ['short signature', pair.publicKey, signature.subarray(0, 63), message],
      ['long signature', pair.publicKey, new Uint8Array(65), message],
      ['short public key', pair.publicKey.subarray(0, 31), signature, message],
      ['empty public key', new Uint8Array(0), signature, message],
    ];
    for (const [what, pub, sig, msg] of cases) expect(verifyDetached(pub, sig, msg), what).toBe(false);
  });
});

describe('key derivation and keyed hashes', () => {
  it('derives the same key again, and different keys for other limits or salts', () => {
    const salt = randomSalt();
    expect(salt).toHaveLength(16);
    const a = derivePassphraseKey('passphrase', salt);
    expect(a).toHaveLength(32);
    expect(hex(derivePassphraseKey('passphrase', salt, 'interactive'))).toBe(hex(a));
    expect(hex(derivePassphraseKey('passphrase', salt, 'anything else'))).toBe(hex(a));
    expect(hex(derivePassphraseKey('passphrase', randomSalt()))).not.toBe(hex(a));
  });

  it('keyed hashes differ per key and honour the output length', () => {
    expect(keyedHashHex(randomKey(), 'm')).toHaveLength(32);
    expect(keyedHashHex(randomKey(), 'm')).not.toBe(keyedHashHex(randomKey(), 'm'));
    expect(keyedHashHex(randomKey(), 'm', 32)).toHaveLength(64);
  });
});

describe('base64', () => {
  it('writes standard base64 with padding', () => {
    const text = toBase64(new Uint8Array(32).fill(0xff));
    expect(text).toHaveLength(44);
    expect(text.endsWith('=') && !text.endsWith('==')).toBe(true);
    expect(text).toContain('/');
    expect(toBase64(new Uint8Array(64))).toHaveLength(88);
    expect(toBase64(new Uint8Array(16))).toHaveLength(24);
    expect(fromBase64(text)).toEqual(new Uint8Array(32).fill(0xff));
  });

  it.each(['a-b_', 'ab$=', 'not base64!'])('refuses %j', (bad) => {
    expect(() => fromBase64(bad)).toThrow();
  });
});
