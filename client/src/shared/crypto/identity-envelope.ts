// Creating, unlocking, recovering and re-wrapping the identity envelope the
// service keeps. The service only ever receives public keys and wrapped secrets.
import { initCrypto } from './sodium.ts';
import { derivePassphraseKey, fromBase64, randomKey, randomSalt, toBase64 } from './primitives.ts';
import {
  assertMatchesEnvelope,
  assertPassphrase,
  generateIdentity,
  kdfSaltText,
  passphraseKey,
  publicIdentity,
  unwrapIdentity,
  wrapIdentity,
  type Identity,
  type IdentityEnvelope,
  type PublicIdentity,
} from './identity.ts';
import { saveDeviceIdentity } from './device-identity.ts';
import { keyServiceApi, type IdentityEnvelopeRecord } from './service.ts';

export const WRONG_PASSPHRASE = 'Wrong passphrase.';
export const NO_RECOVERY_KEY = 'No recovery key is set for this account.';
export const INVALID_RECOVERY_KEY = 'Invalid recovery key.';
export const CURRENT_PASSPHRASE_INCORRECT = 'Current passphrase is incorrect.';
export const NO_IDENTITY = 'No encryption identity is set up.';

function envelopeOf(fields: { wrappedSecret: string; kdfSalt: string; recoveryWrappedSecret?: string | null; boxPublicKey: string }): IdentityEnvelope {
  return {
    wrappedSecret: fields.wrappedSecret,
    kdfSalt: fields.kdfSalt,
    recoveryWrappedSecret: fields.recoveryWrappedSecret,
    boxPublicKey: fields.boxPublicKey,
  };
}

/** Opens the passphrase wrap and checks it is the envelope's own identity; any failure throws `failure`. */
function openWithPassphrase(envelope: IdentityEnvelope, passphrase: string, failure: string): Identity {
  try {
    const identity = unwrapIdentity(envelope.wrappedSecret, passphraseKey(passphrase, envelope.kdfSalt));
    assertMatchesEnvelope(identity, envelope);
    return identity;
  } catch {
    throw new Error(failure);
  }
}

/**
 * Stores the wraps on the service, then the identity on this device: a refused
 * compare-and-swap leaves the device as it was. Returns the public half.
 */
async function publishIdentity(
  userId: string,
  identity: Identity,
  wraps: { wrappedSecret: string; kdfSalt: string; recoveryWrappedSecret: string | null; expectedBoxPublicKey: string | null },
): Promise<PublicIdentity> {
  const pub = publicIdentity(identity);
  await keyServiceApi().setupIdentity({ boxPublicKey: pub.boxPublicKey, signPublicKey: pub.signPublicKey, ...wraps });
  await saveDeviceIdentity(userId, identity);
  return pub;
}

export async function createIdentity(
  userId: string,
  passphrase: string,
  expectedBoxPublicKey: string | null,
): Promise<{ identity: Identity; envelope: IdentityEnvelope; recoveryKey: string }> {
  await initCrypto();
  assertPassphrase(passphrase);
  const identity = generateIdentity();
  const salt = randomSalt();
  const wrappedSecret = wrapIdentity(identity, derivePassphraseKey(passphrase, salt, 'interactive'));
  const recovery = randomKey();
  const recoveryWrappedSecret = wrapIdentity(identity, recovery);
  const kdfSalt = kdfSaltText(salt);
  const pub = await publishIdentity(userId, identity, { wrappedSecret, kdfSalt, recoveryWrappedSecret, expectedBoxPublicKey });
  return {
    identity,
    envelope: envelopeOf({ wrappedSecret, kdfSalt, recoveryWrappedSecret, boxPublicKey: pub.boxPublicKey }),
    recoveryKey: toBase64(recovery),
  };
}

/** Never rewrites the envelope, so an old moderate-limits salt stays until the next re-wrap. */
export async function unlockIdentity(userId: string, envelope: IdentityEnvelope, passphrase: string): Promise<Identity> {
  await initCrypto();
  const identity = openWithPassphrase(envelope, passphrase, WRONG_PASSPHRASE);
  await saveDeviceIdentity(userId, identity);
  return identity;
}

export async function rewrapIdentity(
  userId: string,
  identity: Identity,
  envelope: IdentityEnvelope,
  options: { passphrase: string; keepRecovery: string | null | undefined },
): Promise<IdentityEnvelope> {
  await initCrypto();
  const salt = randomSalt();
  const wrappedSecret = wrapIdentity(identity, derivePassphraseKey(options.passphrase, salt, 'interactive'));
  const kdfSalt = kdfSaltText(salt);
  const pub = await publishIdentity(userId, identity, {
    wrappedSecret,
    kdfSalt,
    recoveryWrappedSecret: options.keepRecovery ?? null,
    expectedBoxPublicKey: envelope.boxPublicKey,
  });
  return envelopeOf({ wrappedSecret, kdfSalt, recoveryWrappedSecret: options.keepRecovery, boxPublicKey: pub.boxPublicKey });
}

export async function recoverIdentity(
  userId: string,
  envelope: IdentityEnvelope,
  recoveryKeyText: string,
  newPassphrase: string,
): Promise<{ identity: Identity; envelope: IdentityEnvelope }> {
  await initCrypto();
  assertPassphrase(newPassphrase);
  if (!envelope.recoveryWrappedSecret) throw new Error(NO_RECOVERY_KEY);
  let identity: Identity;
  try {
    const key = fromBase64(recoveryKeyText.trim());
    if (key.length !== 32) throw new Error('recovery key has the wrong length');
    identity = unwrapIdentity(envelope.recoveryWrappedSecret, key);
    assertMatchesEnvelope(identity, envelope);
  } catch {
    throw new Error(INVALID_RECOVERY_KEY);
  }
  const next = await rewrapIdentity(userId, identity, envelope, {
    passphrase: newPassphrase,
    keepRecovery: envelope.recoveryWrappedSecret,
  });
  return { identity, envelope: next };
}

export async function changeIdentityPassphrase(
  userId: string,
  envelope: IdentityEnvelope,
  currentPassphrase: string,
  newPassphrase: string,
): Promise<IdentityEnvelope> {
  await initCrypto();
  assertPassphrase(newPassphrase);
  const identity = openWithPassphrase(envelope, currentPassphrase, CURRENT_PASSPHRASE_INCORRECT);
  return rewrapIdentity(userId, identity, envelope, {
    passphrase: newPassphrase,
    keepRecovery: envelope.recoveryWrappedSecret,
  });
}

/** The old recovery key dies because the service no longer holds anything it opens. */
export async function regenerateRecoveryKey(
  userId: string,
  envelope: IdentityEnvelope,
  currentPassphrase: string,
): Promise<{ envelope: IdentityEnvelope; recoveryKey: string }> {
  await initCrypto();
  const identity = openWithPassphrase(envelope, currentPassphrase, CURRENT_PASSPHRASE_INCORRECT);
  const recovery = randomKey();
  const recoveryWrappedSecret = wrapIdentity(identity, recovery);
  await publishIdentity(userId, identity, {
    wrappedSecret: envelope.wrappedSecret,
    kdfSalt: envelope.kdfSalt,
    recoveryWrappedSecret,
    expectedBoxPublicKey: envelope.boxPublicKey,
  });
  return {
    envelope: envelopeOf({ ...envelope, recoveryWrappedSecret }),
    recoveryKey: toBase64(recovery),
  };
}

export async function requireServerIdentity(): Promise<IdentityEnvelopeRecord> {
  const reply = await keyServiceApi().getMyIdentity();
  if (!reply?.identity) throw new Error(NO_IDENTITY);
  return reply.identity;
}

export async function changePassphraseOnServer(userId: string, currentPassphrase: string, newPassphrase: string): Promise<IdentityEnvelope> {
  const envelope = await requireServerIdentity();
  return changeIdentityPassphrase(userId, envelope, currentPassphrase, newPassphrase);
}

export async function regenerateRecoveryKeyOnServer(userId: string, currentPassphrase: string): Promise<string> {
  const envelope = await requireServerIdentity();
  return (await regenerateRecoveryKey(userId, envelope, currentPassphrase)).recoveryKey;
}
