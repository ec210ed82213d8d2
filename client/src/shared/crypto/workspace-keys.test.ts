// Key resolution and granting against a real devservice over HTTP.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshLocalStorage, startKeyService, wipeDeviceStore, type MemoryStorage, type TestPerson } from './test-helpers.ts';
import { initCrypto } from './sodium.ts';
import { encryptBlob, randomKey, randomSalt, sealKey, toBase64 } from './primitives.ts';
import { generateIdentity, kdfSaltText, publicIdentity, wrapIdentity, type Identity } from './identity.ts';
import { orgGrant, selfGrant, workspaceGrant } from './grants.ts';
import { getSealed, putSealed } from './device-store.ts';
import { saveDeviceIdentity } from './device-identity.ts';
import { setKeyServiceApi, type KeyServiceApi } from './service.ts';
import {
  autoGrantWaiting,
  grantInvitee,
  grantWaitingParticipants,
  grantWorkspaceKey,
  listRoster,
  NOT_A_PARTICIPANT,
  ORG_NOT_A_PARTICIPANT,
  PIN_MISMATCH,
  resolveWorkspaceKey,
  workspaceKeyPin,
} from './workspace-keys.ts';
import { keysState, setLegacyOrgKey } from '../../../../devservice/src/routes/keys.ts';
import type { Workspace } from '../../../../devservice/src/server.ts';

let service: Awaited<ReturnType<typeof startKeyService>>;
let storage: MemoryStorage;
let n = 0;

interface Member extends TestPerson {
  identity: Identity;
}

beforeAll(async () => {
  await initCrypto();
  service = await startKeyService();
});
afterAll(() => service.svc.close());
beforeEach(async () => {
  storage = freshLocalStorage();
  await wipeDeviceStore();
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

/** A person with a published identity (no passphrase work: the wrap is never opened here). */
async function enroll(name: string): Promise<Member> {
  const person = service.person(`${name}${n++}@example.com`);
  const identity = generateIdentity();
  await person.api.setupIdentity({
    ...publicIdentity(identity),
    wrappedSecret: wrapIdentity(identity, randomKey()),
    kdfSalt: kdfSaltText(randomSalt()),
    recoveryWrappedSecret: null,
    expectedBoxPublicKey: null,
  });
  return { ...person, identity };
}

function workspaceOf(owner: Member, ...members: Member[]): Workspace {
  const ws = service.svc.addWorkspace(owner.userId, 'W');
  for (const m of members) ws.members.add(m.userId);
  return ws;
}

const as = (m: Member) => setKeyServiceApi(m.api);
const pinKey = (workspaceId: string) => `qv:e2ee:wspin:${workspaceId}`;

describe('resolving a workspace key', () => {
  it('the first member mints, pins and caches; the next device opens the grant', async () => {
    const owner = await enroll('owner');
    const ws = workspaceOf(owner);
    as(owner);
    const first = await resolveWorkspaceKey(ws.id, owner.userId, owner.identity);
    if (first.kind !== 'ready') throw new Error('expected ready');
    expect(first.wsKey).toHaveLength(32);
    expect(storage.getItem(pinKey(ws.id))).toBe(await workspaceKeyPin(first.wsKey));
    expect(storage.getItem(pinKey(ws.id))).toHaveLength(24);
    expect(await getSealed(`wskey:${ws.id}`)).toEqual(first.wsKey);

    await wipeDeviceStore();
    const again = await resolveWorkspaceKey(ws.id, owner.userId, owner.identity);
    expect(again).toEqual({ kind: 'ready', wsKey: first.wsKey });
  });

  it('a member without a grant waits', async () => {
    const owner = await enroll('owner');
    const member = await enroll('member');
    const ws = workspaceOf(owner, member);
    as(owner);
    await resolveWorkspaceKey(ws.id, owner.userId, owner.identity);
    freshLocalStorage();
    await wipeDeviceStore();
    as(member);
    expect(await resolveWorkspaceKey(ws.id, member.userId, member.identity)).toEqual({ kind: 'waiting' });
  });

  it.each([
    ['the winner did not grant us yet', false, 'waiting'],
    ['the winner granted us too', true, 'ready'],
  ])('a mint lost to a concurrent mint re-reads: %s', async (_what, winnerGrants, outcome) => {
    const a = await enroll('a');
    const b = await enroll('b');
    const ws = workspaceOf(a, b);
    const bKey = randomKey();
    // B mints between A's read and A's mint.
    const racing: KeyServiceApi = {
      ...a.api,
      async putWorkspaceKeyGrants(id, grants, extra) {
        if (extra?.mint) {
          const theirs = [{ userId: b.userId, wrappedKey: selfGrant(ws.id, bKey, b.identity) }];
          if (winnerGrants) theirs.push({ userId: a.userId, wrappedKey: workspaceGrant(bKey, publicIdentity(a.identity), ws.id, b.identity) });
          await b.api.putWorkspaceKeyGrants(id, theirs, { mint: true });
        }
        return a.api.putWorkspaceKeyGrants(id, grants, extra);
      },
    };
    setKeyServiceApi(racing);
    const result = await resolveWorkspaceKey(ws.id, a.userId, a.identity);
    expect(result.kind).toBe(outcome);
    if (result.kind === 'ready') expect(result.wsKey).toEqual(bKey);
    // Exactly one key exists: A's own grant was never stored.
    const grants = keysState(service.svc).grants.get(ws.id)!;
    expect(grants.get(b.userId)).toBeTruthy();
    expect(grants.has(a.userId)).toBe(winnerGrants);
  });

  it('refuses a valid grant signed by somebody outside the workspace', async () => {
    const owner = await enroll('owner');
    const ws = workspaceOf(owner);
    const outsider = generateIdentity();
    as(owner);
    await owner.api.putWorkspaceKeyGrants(ws.id, [
      { userId: owner.userId, wrappedKey: workspaceGrant(randomKey(), publicIdentity(owner.identity), ws.id, outsider) },
    ]);
    await expect(resolveWorkspaceKey(ws.id, owner.userId, owner.identity)).rejects.toThrow(NOT_A_PARTICIPANT);

    // With a cached key the failure is silent.
    const cached = randomKey();
    await putSealed(`wskey:${ws.id}`, cached);
    expect(await resolveWorkspaceKey(ws.id, owner.userId, owner.identity)).toEqual({ kind: 'ready', wsKey: cached });
  });

  it('a former participant\'s grant still counts', async () => {
    const owner = await enroll('owner');
    const member = await enroll('member');
    const ws = workspaceOf(owner, member);
    const key = randomKey();
    as(member);
    await member.api.putWorkspaceKeyGrants(ws.id, [
      { userId: owner.userId, wrappedKey: workspaceGrant(key, publicIdentity(owner.identity), ws.id, member.identity) },
    ], { mint: true });
    ws.members.delete(member.userId);
    as(owner);
    expect(await resolveWorkspaceKey(ws.id, owner.userId, owner.identity)).toEqual({ kind: 'ready', wsKey: key });
  });

  it('a key that differs from the pin raises the pin text, or falls back to the cached key with a warning', async () => {
    const owner = await enroll('owner');
    const ws = workspaceOf(owner);
    as(owner);
    const { wsKey } = (await resolveWorkspaceKey(ws.id, owner.userId, owner.identity)) as { wsKey: Uint8Array };
    storage.setItem(pinKey(ws.id), toBase64(new Uint8Array(16)));
    await wipeDeviceStore();
    await expect(resolveWorkspaceKey(ws.id, owner.userId, owner.identity)).rejects.toThrow(PIN_MISMATCH);

    const cached = randomKey();
    await putSealed(`wskey:${ws.id}`, cached);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await resolveWorkspaceKey(ws.id, owner.userId, owner.identity)).toEqual({ kind: 'ready', wsKey: cached });
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('[e2ee]'), ws.id);
    expect(wsKey).not.toEqual(cached);
  });

  it('offline: the cached key without a request, else the failure', async () => {
    const owner = await enroll('owner');
    vi.stubGlobal('navigator', { onLine: false });
    const unreachable: KeyServiceApi = { ...owner.api, getMyWorkspaceKey: vi.fn(() => Promise.reject(new TypeError('fetch failed'))) };
    setKeyServiceApi(unreachable);
    const cached = randomKey();
    await putSealed('wskey:wsx', cached);
    expect(await resolveWorkspaceKey('wsx', owner.userId, owner.identity)).toEqual({ kind: 'ready', wsKey: cached });
    expect(unreachable.getMyWorkspaceKey).not.toHaveBeenCalled();
    await expect(resolveWorkspaceKey('wsy', owner.userId, owner.identity)).rejects.toThrow('fetch failed');
  });
});

describe('legacy organisation keys', () => {
  async function legacySetup(grantFor: (me: Member, orgKey: Uint8Array, other: Member) => string) {
    const owner = await enroll('owner');
    const me = await enroll('me');
    const ws = workspaceOf(owner, me);
    const orgKey = randomKey();
    const wsKey = randomKey();
    const wrappedKey = toBase64(encryptBlob(orgKey, wsKey, new TextEncoder().encode(`qv-ws-key:v1:${ws.id}`)));
    setLegacyOrgKey(service.svc, ws.id, { orgId: 'org1', wrappedKey, orgGrants: new Map([[me.userId, grantFor(me, orgKey, owner)]]) });
    as(me);
    return { ws, me, wsKey };
  }

  // The self-grant is sent without being awaited; its HTTP round trip takes
  // what it takes on a busy machine, so the wait is bounded by time, not turns.
  const waitForSelfGrant = async (wsId: string, userId: string) => {
    const end = Date.now() + 5_000;
    while (!keysState(service.svc).grants.get(wsId)?.has(userId) && Date.now() < end) await new Promise((r) => setTimeout(r, 2));
    return keysState(service.svc).grants.get(wsId)?.get(userId);
  };

  it('a signed org grant from a participant opens the workspace key and leaves a self-grant behind', async () => {
    const { ws, me, wsKey } = await legacySetup((m, orgKey, owner) => orgGrant(orgKey, publicIdentity(m.identity), 'org1', owner.identity));
    expect(await resolveWorkspaceKey(ws.id, me.userId, me.identity)).toEqual({ kind: 'ready', wsKey });
    expect(await waitForSelfGrant(ws.id, me.userId)).toBeTruthy();
    await wipeDeviceStore();
    expect(await resolveWorkspaceKey(ws.id, me.userId, me.identity)).toEqual({ kind: 'ready', wsKey });
  });

  it('a signed org grant from a non-participant is refused', async () => {
    const { ws, me } = await legacySetup((m, orgKey) => orgGrant(orgKey, publicIdentity(m.identity), 'org1', generateIdentity()));
    await expect(resolveWorkspaceKey(ws.id, me.userId, me.identity)).rejects.toThrow(ORG_NOT_A_PARTICIPANT);
  });

  it.each([
    ['no pin on this device', 'none', 'waiting'],
    ['a pin of another key', 'other', 'waiting'],
    ['the pin of this very key', 'same', 'ready'],
  ])('an unsigned org grant with %s: %s', async (_what, pin, outcome) => {
    const { ws, me, wsKey } = await legacySetup((m, orgKey) => toBase64(sealKey(m.identity.box.publicKey, orgKey)));
    if (pin === 'same') storage.setItem(pinKey(ws.id), await workspaceKeyPin(wsKey));
    if (pin === 'other') storage.setItem(pinKey(ws.id), await workspaceKeyPin(randomKey()));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const result = await resolveWorkspaceKey(ws.id, me.userId, me.identity);
    expect(result.kind).toBe(outcome);
    if (outcome === 'waiting') {
      expect(warn.mock.calls.some((args) => String(args[0]).startsWith('[e2ee]'))).toBe(true);
      expect(await getSealed(`wskey:${ws.id}`)).toBeNull();
    } else {
      expect(result).toEqual({ kind: 'ready', wsKey });
      expect(await waitForSelfGrant(ws.id, me.userId)).toBeTruthy();
    }
  });
});

describe('granting', () => {
  it('grants waiting members only: not former ones, not those without keys, not those whose keys changed', async () => {
    const owner = await enroll('owner');
    const waiting = await enroll('waiting');
    const former = await enroll('former');
    const keyless = service.person(`keyless${n++}@example.com`);
    const rekeyed = await enroll('rekeyed');
    const ws = workspaceOf(owner, waiting, former, rekeyed);
    ws.members.add(keyless.userId);
    as(owner);
    const { wsKey } = (await resolveWorkspaceKey(ws.id, owner.userId, owner.identity)) as { wsKey: Uint8Array };
    ws.members.delete(former.userId);
    // This device sees the rekeyed member's first keys, then they change.
    await listRoster(ws.id);
    const fresh = generateIdentity();
    await rekeyed.api.setupIdentity({
      ...publicIdentity(fresh), wrappedSecret: wrapIdentity(fresh, randomKey()), kdfSalt: kdfSaltText(randomSalt()),
      recoveryWrappedSecret: null, expectedBoxPublicKey: publicIdentity(rekeyed.identity).boxPublicKey,
    });

    expect(await grantWaitingParticipants(ws.id, wsKey, owner.identity)).toBe(1);
    const grants = keysState(service.svc).grants.get(ws.id)!;
    expect([...grants.keys()].sort()).toEqual([owner.userId, waiting.userId].sort());

    // After comparing codes, the owner grants the rekeyed member by hand; from then on the new keys are the known ones.
    await expect(grantWorkspaceKey(ws.id, wsKey, { userId: keyless.userId }, owner.identity)).rejects.toThrow(
      'This member has not set up encryption yet.',
    );
    await grantWorkspaceKey(ws.id, wsKey, { userId: rekeyed.userId, ...publicIdentity(fresh) }, owner.identity);
    as(rekeyed);
    freshLocalStorage();
    await wipeDeviceStore();
    expect(await resolveWorkspaceKey(ws.id, rekeyed.userId, fresh)).toEqual({ kind: 'ready', wsKey });
  });

  it('the automatic grant and the invitation grant follow the policy', async () => {
    const owner = await enroll('owner');
    const member = await enroll('member');
    const invitee = await enroll('invitee');
    const ws = workspaceOf(owner, member);
    as(owner);
    await saveDeviceIdentity(owner.userId, owner.identity);
    const { wsKey } = (await resolveWorkspaceKey(ws.id, owner.userId, owner.identity)) as { wsKey: Uint8Array };

    await owner.api.setWorkspaceEncryptionPolicy(ws.id, false);
    expect(await autoGrantWaiting(ws.id, wsKey, owner.identity)).toBe(0);
    ws.members.add(invitee.userId);
    expect(await grantInvitee(ws.id, owner.userId, invitee.email)).toBe(false);
    // By hand it still works.
    expect(await grantWaitingParticipants(ws.id, wsKey, owner.identity)).toBe(2);
    await owner.api.revokeWorkspaceKeyGrant(ws.id, member.userId);
    await owner.api.revokeWorkspaceKeyGrant(ws.id, invitee.userId);

    await owner.api.setWorkspaceEncryptionPolicy(ws.id, true);
    expect(await grantInvitee(ws.id, owner.userId, 'nobody@example.com')).toBe(false);
    expect(await grantInvitee(ws.id, owner.userId, invitee.email)).toBe(true);
    expect(await autoGrantWaiting(ws.id, wsKey, owner.identity)).toBe(1);
    as(member);
    freshLocalStorage();
    await wipeDeviceStore();
    expect(await resolveWorkspaceKey(ws.id, member.userId, member.identity)).toEqual({ kind: 'ready', wsKey });
  });

  it('an invitee whose keys changed since this device saw them is not granted at invitation', async () => {
    const owner = await enroll('owner');
    const invitee = await enroll('invitee');
    const ws = workspaceOf(owner, invitee);
    as(owner);
    await saveDeviceIdentity(owner.userId, owner.identity);
    await resolveWorkspaceKey(ws.id, owner.userId, owner.identity);
    await listRoster(ws.id); // this device sees the invitee's first keys
    const fresh = generateIdentity();
    await invitee.api.setupIdentity({
      ...publicIdentity(fresh), wrappedSecret: wrapIdentity(fresh, randomKey()), kdfSalt: kdfSaltText(randomSalt()),
      recoveryWrappedSecret: null, expectedBoxPublicKey: publicIdentity(invitee.identity).boxPublicKey,
    });
    expect(await grantInvitee(ws.id, owner.userId, invitee.email)).toBe(false);
    expect(keysState(service.svc).grants.get(ws.id)?.has(invitee.userId)).toBe(false);
  });
});
