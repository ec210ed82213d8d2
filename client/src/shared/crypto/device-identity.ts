// The unlocked identity kept on this device, sealed under the device key, so
// the passphrase is asked once per device until a relock.
import { initCrypto } from './sodium.ts';
import { deviceOpenText, deviceSealText, storeDelete, storeDeleteByPrefix, storeGet, storePut, type DeviceSealed } from './device-store.ts';
import { deserializeIdentity, publicIdentity, serializeIdentity, type Identity } from './identity.ts';
import { isOffline, keyServiceApi, localStore } from './service.ts';

export const identityRecordKey = (userId: string) => `identity:${userId}`;
export const legacyIdentityStorageKey = (userId: string) => `qv:e2ee:identity:${userId}`;

/** Writes the device copy; a store that cannot be written leaves the device without one. */
export async function saveDeviceIdentity(userId: string, identity: Identity): Promise<void> {
  try {
    await storePut(identityRecordKey(userId), await deviceSealText(serializeIdentity(identity)));
  } catch {
    // The identity still works for this page; the next load asks again.
  }
}

function takeLegacyIdentity(userId: string): string | null {
  const storage = localStore();
  if (!storage) return null;
  try {
    return storage.getItem(legacyIdentityStorageKey(userId));
  } catch {
    return null;
  }
}

function removeLegacyIdentity(userId: string): void {
  try {
    localStore()?.removeItem(legacyIdentityStorageKey(userId));
  } catch {
    // Nothing more can be done about a storage that refuses.
  }
}

export async function loadDeviceIdentity(userId: string): Promise<Identity | null> {
  try {
    await initCrypto();
    const record = await storeGet<DeviceSealed>(identityRecordKey(userId));
    if (record) return deserializeIdentity(await deviceOpenText(record));
  } catch {
    // Unreadable counts as absent; fall through to the legacy copy.
  }
  const legacy = takeLegacyIdentity(userId);
  if (legacy === null) return null;
  try {
    const identity = deserializeIdentity(legacy);
    await storePut(identityRecordKey(userId), await deviceSealText(serializeIdentity(identity)));
    return identity;
  } catch {
    return null;
  } finally {
    // A plaintext secret must not linger because the move failed.
    removeLegacyIdentity(userId);
  }
}

/** Relock: the identity and every cached workspace key leave the device; never fails. */
export async function forgetDeviceIdentity(userId: string): Promise<void> {
  try {
    await storeDelete(identityRecordKey(userId));
  } catch {
    /* store unusable */
  }
  try {
    await storeDeleteByPrefix('orgkey:');
  } catch {
    /* store unusable */
  }
  try {
    await storeDeleteByPrefix('wskey:');
  } catch {
    /* store unusable */
  }
  removeLegacyIdentity(userId);
}

/** Whether an identity is still the account's on the service; 'unknown' when the service cannot be asked. */
export type IdentityVerdict = 'current' | 'replaced' | 'unknown';

export async function identityVerdict(identity: Identity): Promise<IdentityVerdict> {
  let reply;
  try {
    reply = await keyServiceApi().getMyIdentity();
  } catch {
    return 'unknown';
  }
  const envelope = reply?.identity;
  if (!envelope) return 'replaced';
  return envelope.boxPublicKey === publicIdentity(identity).boxPublicKey ? 'current' : 'replaced';
}

/** The device identity while it still matches the service; the service is not asked while offline. */
export async function checkDeviceIdentity(userId: string): Promise<Identity | null> {
  const identity = await loadDeviceIdentity(userId);
  if (!identity) return null;
  if (isOffline()) return identity;
  return (await identityVerdict(identity)) === 'replaced' ? null : identity;
}
