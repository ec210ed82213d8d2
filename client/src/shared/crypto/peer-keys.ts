// The public keys this device has seen for each person. A person whose keys
// change (a new device identity, or a service that lies about them) is granted
// only by hand, after the codes were compared.
import type { PublicIdentity } from './identity.ts';
import { localStore } from './service.ts';

export const peerKeysStorageKey = (userId: string) => `qv:e2ee:peerkeys:${userId}`;

interface KeyedPerson {
  userId: string;
  boxPublicKey?: string | null;
  signPublicKey?: string | null;
}

function readSeen(userId: string): PublicIdentity | null {
  try {
    const text = localStore()?.getItem(peerKeysStorageKey(userId));
    if (!text) return null;
    const value = JSON.parse(text) as PublicIdentity;
    return typeof value?.boxPublicKey === 'string' && typeof value?.signPublicKey === 'string' ? value : null;
  } catch {
    return null;
  }
}

function writeSeen(userId: string, keys: PublicIdentity): void {
  try {
    localStore()?.setItem(
      peerKeysStorageKey(userId),
      JSON.stringify({ boxPublicKey: keys.boxPublicKey, signPublicKey: keys.signPublicKey }),
    );
  } catch {
    // Without storage every sighting is a first one.
  }
}

/** Records the keys of people seen for the first time; keys already on record stay. */
export function noteParticipantKeys(people: KeyedPerson[]): void {
  for (const p of people) {
    if (!p.userId || !p.boxPublicKey || !p.signPublicKey) continue;
    if (!readSeen(p.userId)) writeSeen(p.userId, { boxPublicKey: p.boxPublicKey, signPublicKey: p.signPublicKey });
  }
}

/** True when this device saw other keys for the person before. */
export function keysChangedSinceSeen(p: KeyedPerson): boolean {
  const seen = readSeen(p.userId);
  if (!seen || !p.boxPublicKey || !p.signPublicKey) return false;
  return seen.boxPublicKey !== p.boxPublicKey || seen.signPublicKey !== p.signPublicKey;
}

/** A manual grant accepts the person's current keys. */
export function rememberAcceptedKeys(userId: string, keys: PublicIdentity): void {
  writeSeen(userId, keys);
}
