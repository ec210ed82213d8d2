// The library's standard constructions, wrapped with the sizes and argument
// conventions every caller relies on. All synchronous; `initCrypto` first.
import { lib } from './sodium.ts';

export interface KeyPair {
  publicKey: Uint8Array;
  privateKey: Uint8Array;
}

export const NONCE_BYTES = 24;
export const SIGNATURE_BYTES = 64;
export const SIGN_PUBLIC_KEY_BYTES = 32;

export type KdfLimits = 'interactive' | 'moderate';

export function boxKeyPair(): KeyPair {
  const pair = lib().crypto_box_keypair();
  return { publicKey: pair.publicKey, privateKey: pair.privateKey };
}

export function signKeyPair(): KeyPair {
  const pair = lib().crypto_sign_keypair();
  return { publicKey: pair.publicKey, privateKey: pair.privateKey };
}

/** 32 random bytes: workspace keys and recovery keys. */
export function randomKey(): Uint8Array {
  return lib().crypto_aead_xchacha20poly1305_ietf_keygen();
}

/** nonce ‖ ciphertext ‖ tag; absent associated data goes in as null, not as an empty array. */
export function encryptBlob(key: Uint8Array, plaintext: Uint8Array, associatedData?: Uint8Array | null): Uint8Array {
  const sodium = lib();
  const nonce = sodium.randombytes_buf(sodium.crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  return encryptWithNonce(key, plaintext, nonce, associatedData);
}

/** The AEAD box with a given nonce; only known-answer tests call it directly. */
export function encryptWithNonce(
  key: Uint8Array,
  plaintext: Uint8Array,
  nonce: Uint8Array,
  associatedData?: Uint8Array | null,
): Uint8Array {
  const sealed = lib().crypto_aead_xchacha20poly1305_ietf_encrypt(plaintext, associatedData ?? null, null, nonce, key);
  const out = new Uint8Array(nonce.length + sealed.length);
  out.set(nonce, 0);
  out.set(sealed, nonce.length);
  return out;
}

/** Throws the library's error on a wrong key, wrong associated data or altered bytes. */
export function decryptBlob(key: Uint8Array, box: Uint8Array, associatedData?: Uint8Array | null): Uint8Array {
  const sodium = lib();
  if (box.length < NONCE_BYTES) throw new Error('ciphertext cannot be decrypted using that key');
  const nonce = box.subarray(0, NONCE_BYTES);
  const rest = box.subarray(NONCE_BYTES);
  return sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(null, rest, associatedData ?? null, nonce, key);
}

export function sealKey(recipientBoxPublicKey: Uint8Array, message: Uint8Array): Uint8Array {
  return lib().crypto_box_seal(message, recipientBoxPublicKey);
}

/** Throws when the box is not addressed to this pair or was altered. */
export function openSealedKey(pair: KeyPair, sealed: Uint8Array): Uint8Array {
  return lib().crypto_box_seal_open(sealed, pair.publicKey, pair.privateKey);
}

export function signDetached(signPrivateKey: Uint8Array, message: Uint8Array): Uint8Array {
  return lib().crypto_sign_detached(message, signPrivateKey);
}

/** False for a bad signature, and for a key or signature of the wrong length rather than a throw. */
export function verifyDetached(signPublicKey: Uint8Array, signature: Uint8Array, message: Uint8Array): boolean {
  if (signPublicKey.length !== SIGN_PUBLIC_KEY_BYTES || signature.length !== SIGNATURE_BYTES) return false;
  try {
    return lib().crypto_sign_verify_detached(signature, message, signPublicKey);
  } catch (err) {
    if (err instanceof Error && err.message.startsWith('crypto not initialized')) throw err;
    return false;
  }
}

export function randomSalt(): Uint8Array {
  const sodium = lib();
  return sodium.randombytes_buf(sodium.crypto_pwhash_SALTBYTES);
}

/** Argon2id13 to 32 bytes; "moderate" for old salts, anything else is "interactive". */
export function derivePassphraseKey(passphrase: string, salt: Uint8Array, limits: string = 'interactive'): Uint8Array {
  const sodium = lib();
  const moderate = limits === 'moderate';
  const ops = moderate ? sodium.crypto_pwhash_OPSLIMIT_MODERATE : sodium.crypto_pwhash_OPSLIMIT_INTERACTIVE;
  const mem = moderate ? sodium.crypto_pwhash_MEMLIMIT_MODERATE : sodium.crypto_pwhash_MEMLIMIT_INTERACTIVE;
  return sodium.crypto_pwhash(32, passphrase, salt, ops, mem, sodium.crypto_pwhash_ALG_ARGON2ID13);
}

export function keyedHashHex(key: Uint8Array, message: string, outLen = 16): string {
  const sodium = lib();
  return sodium.to_hex(sodium.crypto_generichash(outLen, new TextEncoder().encode(message), key));
}

/** BLAKE2b-256 of the bytes as hex: a content fingerprint, computed at once. */
export function contentHashHex(bytes: Uint8Array): string {
  const sodium = lib();
  return sodium.to_hex(sodium.crypto_generichash(32, bytes, null));
}

/** SHA-512 cut to 32 bytes; only the test page's demo key source uses it. */
export function sha512Key(bytes: Uint8Array): Uint8Array {
  return lib().crypto_hash(bytes).slice(0, 32);
}

export function toBase64(bytes: Uint8Array): string {
  const sodium = lib();
  return sodium.to_base64(bytes, sodium.base64_variants.ORIGINAL);
}

/** Throws on text that is not valid standard base64. */
export function fromBase64(text: string): Uint8Array {
  const sodium = lib();
  return sodium.from_base64(text, sodium.base64_variants.ORIGINAL);
}
