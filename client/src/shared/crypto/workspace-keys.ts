// Resolving the workspace key for the signed-in user: fetch and verify the
// grant, mint the first key, read legacy organisation keys, pin the key on this
// device and cache it for offline use; and granting it to others.
import { initCrypto } from './sodium.ts';
import { randomKey, toBase64 } from './primitives.ts';
import { sha256 } from './digest.ts';
import { getSealed, putSealed } from './device-store.ts';
import { loadDeviceIdentity } from './device-identity.ts';
import { type Identity, type PublicIdentity } from './identity.ts';
import { openLegacyWrappedKey, openOrgGrant, openWorkspaceKeyGrant, selfGrant, workspaceGrant } from './grants.ts';
import { errorStatus, isOffline, keyServiceApi, localStore, type Participant, type WorkspaceKeysReply } from './service.ts';
import { keysChangedSinceSeen, noteParticipantKeys, rememberAcceptedKeys } from './peer-keys.ts';

export const PIN_MISMATCH =
  "This workspace's encryption key changed unexpectedly on this device. If you weren't told to expect this, contact the workspace owner before continuing.";
export const NOT_A_PARTICIPANT = 'Workspace-key grant was signed by a key that belongs to no participant of this workspace.';
export const ORG_NOT_A_PARTICIPANT = 'Org-key grant was signed by a key that belongs to no participant.';
export const MEMBER_WITHOUT_KEYS = 'This member has not set up encryption yet.';

export const pinStorageKey = (workspaceId: string) => `qv:e2ee:wspin:${workspaceId}`;
export const workspaceKeyRecord = (workspaceId: string) => `wskey:${workspaceId}`;

export type ResolvedWorkspaceKey = { kind: 'ready'; wsKey: Uint8Array } | { kind: 'waiting' };

/** Base64 of the first 16 bytes of SHA-256 of the key. */
export async function workspaceKeyPin(key: Uint8Array): Promise<string> {
  await initCrypto();
  return toBase64((await sha256(key)).subarray(0, 16));
}

function readPin(workspaceId: string): string | null {
  try {
    return localStore()?.getItem(pinStorageKey(workspaceId)) ?? null;
  } catch {
    return null;
  }
}

/** First use pins the key; any later key must match the pin. */
export async function pinWorkspaceKey(workspaceId: string, key: Uint8Array): Promise<void> {
  const pin = await workspaceKeyPin(key);
  const stored = readPin(workspaceId);
  if (stored !== null && stored !== pin) throw new Error(PIN_MISMATCH);
  try {
    localStore()?.setItem(pinStorageKey(workspaceId), pin);
  } catch {
    // An unwritable pin only means the next device check starts afresh.
  }
}

export async function cachedWorkspaceKey(workspaceId: string): Promise<Uint8Array | null> {
  try {
    return await getSealed(workspaceKeyRecord(workspaceId));
  } catch {
    return null;
  }
}

async function cacheWorkspaceKey(workspaceId: string, key: Uint8Array): Promise<void> {
  try {
    await putSealed(workspaceKeyRecord(workspaceId), key);
  } catch {
    // Without a cache the key is fetched again next time.
  }
}

/** The participants' sign keys: members and former members, empty values dropped. */
export function participantSignKeys(reply: WorkspaceKeysReply): string[] {
  const keys: string[] = [];
  for (const p of reply.participants ?? []) if (p.signPublicKey) keys.push(p.signPublicKey);
  return keys;
}

/** The roster, with every participant's keys noted as seen by this device. */
export async function listRoster(workspaceId: string): Promise<WorkspaceKeysReply> {
  const reply = await keyServiceApi().listWorkspaceKeys(workspaceId);
  noteParticipantKeys(reply.participants ?? []);
  return reply;
}

export async function openGrantForWorkspace(workspaceId: string, identity: Identity, grantText: string): Promise<Uint8Array> {
  const { wsKey, granterSignPub } = openWorkspaceKeyGrant(identity, grantText, workspaceId);
  const roster = await listRoster(workspaceId);
  if (!participantSignKeys(roster).includes(granterSignPub)) throw new Error(NOT_A_PARTICIPANT);
  await pinWorkspaceKey(workspaceId, wsKey);
  return wsKey;
}

async function acceptKey(workspaceId: string, key: Uint8Array): Promise<ResolvedWorkspaceKey> {
  await cacheWorkspaceKey(workspaceId, key);
  return { kind: 'ready', wsKey: key };
}

async function resolveLegacy(workspaceId: string, userId: string, identity: Identity, wrappedKey: string, orgId: string): Promise<ResolvedWorkspaceKey> {
  const api = keyServiceApi();
  const { grant } = await api.getLegacyOrgGrant(workspaceId);
  if (!grant) return { kind: 'waiting' };
  const opened = openOrgGrant(identity, grant, orgId);
  if (opened.granterSignPub !== null) {
    const roster = await listRoster(workspaceId);
    if (!participantSignKeys(roster).includes(opened.granterSignPub)) throw new Error(ORG_NOT_A_PARTICIPANT);
  }
  const wsKey = openLegacyWrappedKey(opened.orgKey, wrappedKey, workspaceId);
  if (opened.legacy) {
    // Anyone who knows our public key, the service included, can make an
    // unsigned grant; only trust it to confirm the key this device already pinned.
    const stored = readPin(workspaceId);
    if (stored === null || stored !== (await workspaceKeyPin(wsKey))) {
      console.warn('[e2ee] unsigned legacy org grant does not match this device\'s pinned key; waiting for a grant', workspaceId);
      return { kind: 'waiting' };
    }
  }
  await pinWorkspaceKey(workspaceId, wsKey);
  const ready = await acceptKey(workspaceId, wsKey);
  api
    .putWorkspaceKeyGrants(workspaceId, [{ userId, wrappedKey: selfGrant(workspaceId, wsKey, identity) }])
    .catch((err: unknown) => console.warn('[e2ee] self-grant failed (will retry on next open):', err));
  return ready;
}

async function resolveOnline(workspaceId: string, userId: string, identity: Identity): Promise<ResolvedWorkspaceKey> {
  const api = keyServiceApi();
  const mine = await api.getMyWorkspaceKey(workspaceId);
  if (mine.grant) return acceptKey(workspaceId, await openGrantForWorkspace(workspaceId, identity, mine.grant));
  if (!mine.keyExists) {
    const key = randomKey();
    try {
      await api.putWorkspaceKeyGrants(workspaceId, [{ userId, wrappedKey: selfGrant(workspaceId, key, identity) }], { mint: true });
    } catch (err) {
      if (errorStatus(err) !== 409) throw err;
      const again = await api.getMyWorkspaceKey(workspaceId);
      if (!again.grant) return { kind: 'waiting' };
      return acceptKey(workspaceId, await openGrantForWorkspace(workspaceId, identity, again.grant));
    }
    await pinWorkspaceKey(workspaceId, key);
    return acceptKey(workspaceId, key);
  }
  if (mine.wrappedKey && mine.orgId) return resolveLegacy(workspaceId, userId, identity, mine.wrappedKey, mine.orgId);
  return { kind: 'waiting' };
}

export async function resolveWorkspaceKey(workspaceId: string, userId: string, identity: Identity): Promise<ResolvedWorkspaceKey> {
  await initCrypto();
  if (isOffline()) {
    const cached = await cachedWorkspaceKey(workspaceId);
    if (cached) return { kind: 'ready', wsKey: cached };
  }
  try {
    return await resolveOnline(workspaceId, userId, identity);
  } catch (err) {
    const cached = await cachedWorkspaceKey(workspaceId);
    if (!cached) throw err;
    if (err instanceof Error && err.message === PIN_MISMATCH) {
      console.warn('[e2ee] workspace key does not match the pin; using the cached key', workspaceId);
    }
    return { kind: 'ready', wsKey: cached };
  }
}

export async function grantWorkspaceKey(
  workspaceId: string,
  key: Uint8Array,
  member: { userId: string; boxPublicKey?: string | null; signPublicKey?: string | null },
  granter: Identity,
): Promise<void> {
  if (!member.boxPublicKey || !member.signPublicKey) throw new Error(MEMBER_WITHOUT_KEYS);
  await initCrypto();
  const recipient: PublicIdentity = { boxPublicKey: member.boxPublicKey, signPublicKey: member.signPublicKey };
  await keyServiceApi().putWorkspaceKeyGrants(workspaceId, [
    { userId: member.userId, wrappedKey: workspaceGrant(key, recipient, workspaceId, granter) },
  ]);
  // Granting by hand is how a person's new keys become accepted on this device.
  rememberAcceptedKeys(member.userId, recipient);
}

/** Participants eligible for an automatic grant: current, ungranted, with keys this device has not seen change. */
export function waitingParticipants(roster: WorkspaceKeysReply): Participant[] {
  return (roster.participants ?? []).filter(
    (p) => p.via !== 'former' && !p.hasGrant && !!p.boxPublicKey && !!p.signPublicKey && !keysChangedSinceSeen(p),
  );
}

export async function grantWaitingParticipants(
  workspaceId: string,
  key: Uint8Array,
  granter: Identity,
  roster?: WorkspaceKeysReply,
): Promise<number> {
  await initCrypto();
  const list = roster ?? (await listRoster(workspaceId));
  const waiting = waitingParticipants(list);
  if (waiting.length === 0) return 0;
  const grants = waiting.map((p) => ({
    userId: p.userId,
    wrappedKey: workspaceGrant(key, { boxPublicKey: p.boxPublicKey!, signPublicKey: p.signPublicKey! }, workspaceId, granter),
  }));
  const { stored } = await keyServiceApi().putWorkspaceKeyGrants(workspaceId, grants);
  return stored;
}

/** The automatic grant on becoming ready; honours the workspace's policy. */
export async function autoGrantWaiting(workspaceId: string, key: Uint8Array, granter: Identity): Promise<number> {
  const roster = await listRoster(workspaceId);
  if (!roster.autoGrant) return 0;
  return grantWaitingParticipants(workspaceId, key, granter, roster);
}

/** Grants the key to a person just invited, when the policy allows; never throws. */
export async function grantInvitee(workspaceId: string, userId: string, email: string): Promise<boolean> {
  try {
    const api = keyServiceApi();
    const roster = await listRoster(workspaceId);
    if (!roster.autoGrant) return false;
    const invitee = await api.getInviteeKey(workspaceId, email);
    if (!invitee.found || !invitee.userId) return false;
    const identity = await loadDeviceIdentity(userId);
    if (!identity) return false;
    const resolved = await resolveWorkspaceKey(workspaceId, userId, identity);
    if (resolved.kind !== 'ready') return false;
    const member = { userId: invitee.userId, boxPublicKey: invitee.boxPublicKey, signPublicKey: invitee.signPublicKey };
    if (member.boxPublicKey && member.signPublicKey) {
      noteParticipantKeys([member]);
      if (keysChangedSinceSeen(member)) return false;
    }
    await grantWorkspaceKey(workspaceId, resolved.wsKey, member, identity);
    return true;
  } catch {
    return false;
  }
}

/** Fills the device cache and the trusted-signer cache of one workspace for offline use. */
export async function warmWorkspace(
  workspaceId: string,
  userId: string,
  identity: Identity,
  storeTrusted: (workspaceId: string, keys: string[]) => void,
): Promise<void> {
  try {
    await resolveWorkspaceKey(workspaceId, userId, identity);
  } catch {
    // Warming is best effort.
  }
  try {
    storeTrusted(workspaceId, participantSignKeys(await listRoster(workspaceId)));
  } catch {
    // Same.
  }
}
