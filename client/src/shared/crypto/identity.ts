// A person's (or seat's) key material: X25519 to receive sealed workspace keys,
// Ed25519 to sign grants and frames. Pure functions; the service and device
// sides live in identity-envelope.ts and device-identity.ts.
import { lib } from './sodium.ts';
import {
  boxKeyPair,
  decryptBlob,
  derivePassphraseKey,
  encryptBlob,
  fromBase64,
  signKeyPair,
  toBase64,
  type KeyPair,
} from './primitives.ts';
import { sha256 } from './digest.ts';

export interface Identity {
  box: KeyPair;
  sign: KeyPair;
}

export interface PublicIdentity {
  boxPublicKey: string;
  signPublicKey: string;
}

/** The client's copy of the service's envelope; `signPublicKey` is present on the service's record. */
export interface IdentityEnvelope {
  wrappedSecret: string;
  kdfSalt: string;
  recoveryWrappedSecret?: string | null;
  boxPublicKey: string;
  signPublicKey?: string;
}

export const MIN_PASSPHRASE_LENGTH = 8;
const SALT_PREFIX = 'i1:';

export function generateIdentity(): Identity {
  return { box: boxKeyPair(), sign: signKeyPair() };
}

export function serializeIdentity(identity: Identity): string {
  return JSON.stringify({
    boxPublicKey: toBase64(identity.box.publicKey),
    boxPrivateKey: toBase64(identity.box.privateKey),
    signPublicKey: toBase64(identity.sign.publicKey),
    signPrivateKey: toBase64(identity.sign.privateKey),
  });
}

function equalBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i++) diff |= a[i] ^ b[i];
  return diff === 0;
}

/**
 * Throws unless the four keys belong together: a wrapped or stored identity is
 * only as good as its consistency, and a swapped half would sign or open as
 * somebody else.
 */
export function assertConsistentIdentity(identity: Identity): void {
  const { box, sign } = identity;
  if (box.publicKey.length !== 32 || box.privateKey.length !== 32 || sign.publicKey.length !== 32 || sign.privateKey.length !== 64) {
    throw new Error('identity keys have the wrong length');
  }
  if (!equalBytes(lib().crypto_scalarmult_base(box.privateKey), box.publicKey)) {
    throw new Error('identity box keys do not belong together');
  }
  if (!equalBytes(sign.privateKey.subarray(32), sign.publicKey)) {
    throw new Error('identity sign keys do not belong together');
  }
}

/** Reads a serialized identity in any member order and checks that its keys belong together. */
export function deserializeIdentity(text: string): Identity {
  const raw = JSON.parse(text) as Record<string, unknown>;
  if (!raw || typeof raw !== 'object') throw new Error('identity is not an object');
  const member = (name: string): Uint8Array => {
    const value = raw[name];
    if (typeof value !== 'string') throw new Error(`identity member ${name} is missing`);
    return fromBase64(value);
  };
  const identity: Identity = {
    box: { publicKey: member('boxPublicKey'), privateKey: member('boxPrivateKey') },
    sign: { publicKey: member('signPublicKey'), privateKey: member('signPrivateKey') },
  };
  assertConsistentIdentity(identity);
  return identity;
}

export function publicIdentity(identity: Identity): PublicIdentity {
  return { boxPublicKey: toBase64(identity.box.publicKey), signPublicKey: toBase64(identity.sign.publicKey) };
}

/** Throws when the identity is not the one the envelope publishes. */
export function assertMatchesEnvelope(identity: Identity, envelope: { boxPublicKey?: string; signPublicKey?: string }): void {
  const pub = publicIdentity(identity);
  if (envelope.boxPublicKey !== pub.boxPublicKey) throw new Error('identity does not match the envelope');
  if (envelope.signPublicKey !== undefined && envelope.signPublicKey !== pub.signPublicKey) {
    throw new Error('identity does not match the envelope');
  }
}

export function wrapIdentity(identity: Identity, key: Uint8Array): string {
  return toBase64(encryptBlob(key, new TextEncoder().encode(serializeIdentity(identity))));
}

/** Throws on a wrong key, altered text or an inconsistent identity. */
export function unwrapIdentity(text: string, key: Uint8Array): Identity {
  const plain = decryptBlob(key, fromBase64(text));
  return deserializeIdentity(new TextDecoder().decode(plain));
}

export function kdfSaltText(salt: Uint8Array): string {
  return SALT_PREFIX + toBase64(salt);
}

/** `i1:` salts carry interactive limits; bare salts predate it and carry moderate ones. */
export function parseKdfSalt(text: string): { salt: Uint8Array; limits: 'interactive' | 'moderate' } {
  if (text.startsWith(SALT_PREFIX)) return { salt: fromBase64(text.slice(SALT_PREFIX.length)), limits: 'interactive' };
  return { salt: fromBase64(text), limits: 'moderate' };
}

export function passphraseKey(passphrase: string, kdfSalt: string): Uint8Array {
  const { salt, limits } = parseKdfSalt(kdfSalt);
  return derivePassphraseKey(passphrase, salt, limits);
}

/** What two people read to each other before one grants the other a key: 8 groups of 4 hex digits. */
export async function identityCode(pub: PublicIdentity): Promise<string> {
  const box = fromBase64(pub.boxPublicKey);
  const sign = fromBase64(pub.signPublicKey);
  const joined = new Uint8Array(box.length + sign.length);
  joined.set(box, 0);
  joined.set(sign, box.length);
  const digest = (await sha256(joined)).subarray(0, 16);
  let hex = '';
  for (const b of digest) hex += b.toString(16).padStart(2, '0');
  return hex.toUpperCase().match(/.{4}/g)!.join(' ');
}

/** A short label of an identity shown beside key states. */
export function identityFingerprint(boxPublicKey: string): string {
  return boxPublicKey.slice(0, 8);
}

export function passphraseProblem(passphrase: string): string | null {
  return passphrase.length < MIN_PASSPHRASE_LENGTH
    ? `Passphrase must be at least ${MIN_PASSPHRASE_LENGTH} characters.`
    : null;
}

export function assertPassphrase(passphrase: string): void {
  const problem = passphraseProblem(passphrase);
  if (problem) throw new Error(problem);
}
