// Identity operations against a real devservice over HTTP.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { freshLocalStorage, startKeyService, wipeDeviceStore, type TestPerson } from './test-helpers.ts';
import { initCrypto } from './sodium.ts';
import { setKeyServiceApi, type IdentityEnvelopeRecord } from './service.ts';
import { storeGet, storeKeys } from './device-store.ts';
import { loadDeviceIdentity } from './device-identity.ts';
import { publicIdentity, serializeIdentity } from './identity.ts';
import {
  changeIdentityPassphrase,
  changePassphraseOnServer,
  createIdentity,
  recoverIdentity,
  regenerateRecoveryKey,
  regenerateRecoveryKeyOnServer,
  unlockIdentity,
} from './identity-envelope.ts';
import { keysState } from '../../../../devservice/src/routes/keys.ts';

// Written once with moderate limits (3 passes, 256 MiB) and a bare salt, as
// envelopes were before the i1: form; passphrase "moderate passphrase".
const MODERATE_ENVELOPE: IdentityEnvelopeRecord = {
  boxPublicKey: 'GxtY3VDqFLYNoXt5DNAnVNlwybq4ZOuzwPMBb+UdP1c=',
  signPublicKey: 'gTl3Dqh9F19Wo1Rmw0x+zMuNipG07jeiXfYPW4/Js5Q=',
  wrappedSecret:
    'H57xsyGilqmyZEcFpfWFLWecrjJ1UjEpmUWT53dP/z8KaUS2m7ifDlksYSg30zcPBgtE4w1/DD0Ob79rqRwXhzvvm9CXuifONjMF58q92GFd8B3dFKbY/1Thmz4Qb2kvOKwZmmZA+l8ZOAWw0B03zyePFpmlVQ8vNd0iY/3fHsWcrXgyFbJgJ6slk7l5CeN4KUUiKOvvz7OFoc/Vi/QdPzTCS+uoQYmS5hHmkW90/UtrEtoHyTl3VCS+r3KDnajNx2HlHhky7ebdnLJ54LeSjS0s6QnJHJkjpl+zE6cCR/qqMDt29H9U87nCYu4K8mNs6RiwaJ5gX8wqa6NKr8H3tp7qTp5i4PI2dOc7eubvDwlirfIyKRF/IMF0tFsc6L/v8POqyrGIckaBAHPCR5trZwFIDmKiZnvA9aD3oQ7DgWwJV40HirQcyLHu0E1v08qkNA==',
  kdfSalt: 'AwMDAwMDAwMDAwMDAwMDAw==',
  recoveryWrappedSecret:
    '7Gr0lS3KV7TKC0+juRlwCbI1kdr865m0T3YUls+iXUElE3l/dOkz+fVz8r1Cdw5uYgWHhsLAKsMrX5bKxSmFb5mYhaWkzVw/1GiczGEXi5fRLt7Gav5JZo1dKq0/1p9alWApdwE1+ZyLIFKoNSWmuA7XPOluvCZ1nRj8gvrnuzDsX/iubzkKTniJKWGr7FETN6cAltXjlX3+3wmvD+Tf4QTkheyqc0R0sDtZxyYMtbpMgk5R9r5wOq8MGf/OBfbSOBPRNvNEYVVeH0pMzz7p/KjAbU28XrDHaUD/NUIXAWwV7G3Eq3SLIQoLqD3swgToDOx8jxS2peDHtA14v88h+pd753sxV+9Tlq9z+fpQYqk3mOLjtQrUPhIF3LQ1BunYrp18WogLHhTKQNeOtHbEwLdg3lTMHUDfRQNR6cycTO4TbqlUkq/WRVgXt+LAfEhdbw==',
};
const MODERATE_RECOVERY_KEY = 'BAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ=';

let service: Awaited<ReturnType<typeof startKeyService>>;
let me: TestPerson;
let n = 0;

beforeAll(async () => {
  await initCrypto();
  service = await startKeyService();
});
afterAll(() => service.svc.close());
beforeEach(async () => {
  freshLocalStorage();
  await wipeDeviceStore();
  me = service.person(`person${n++}@example.com`);
  setKeyServiceApi(me.api);
});

const serverEnvelope = async () => (await me.api.getMyIdentity()).identity!;

describe('identity against the service', () => {
  it('creates an identity, stores only public keys and wraps, and unlocks it again', async () => {
    const created = await createIdentity(me.userId, 'a good passphrase', null);
    expect(created.recoveryKey).toHaveLength(44);
    expect(created.envelope.kdfSalt.startsWith('i1:')).toBe(true);
    const onService = await serverEnvelope();
    expect(onService).toEqual({ ...created.envelope, signPublicKey: publicIdentity(created.identity).signPublicKey });
    expect(JSON.stringify(onService)).not.toContain(serializeIdentity(created.identity).slice(60, 100));
    expect(await storeKeys()).toContain(`identity:${me.userId}`);

    await wipeDeviceStore();
    const unlocked = await unlockIdentity(me.userId, onService, 'a good passphrase');
    expect(serializeIdentity(unlocked)).toBe(serializeIdentity(created.identity));
    expect(serializeIdentity((await loadDeviceIdentity(me.userId))!)).toBe(serializeIdentity(created.identity));
  });

  it('refuses short passphrases before any request', async () => {
    await expect(createIdentity(me.userId, '1234567', null)).rejects.toThrow('Passphrase must be at least 8 characters.');
    expect((await me.api.getMyIdentity()).identity).toBeNull();
  });

  it('answers a wrong passphrase, a bad salt or an altered wrap with "Wrong passphrase."', async () => {
    const { envelope } = await createIdentity(me.userId, 'a good passphrase', null);
    await wipeDeviceStore();
    const cases = [
      { ...envelope, kdfSalt: envelope.kdfSalt },
      { ...envelope, kdfSalt: 'i1:!!' },
      { ...envelope, wrappedSecret: envelope.wrappedSecret.slice(0, -8) + 'AAAAAAA=' },
    ];
    const passphrases = ['wrong passphrase', 'a good passphrase', 'a good passphrase'];
    for (let i = 0; i < cases.length; i++) {
      await expect(unlockIdentity(me.userId, cases[i], passphrases[i])).rejects.toThrow('Wrong passphrase.');
    }
    expect(await storeGet(`identity:${me.userId}`)).toBeUndefined();
  });

  it('refuses an envelope whose wrap holds someone else\'s identity', async () => {
    const mine = await createIdentity(me.userId, 'a good passphrase', null);
    const other = service.person(`other${n}@example.com`);
    setKeyServiceApi(other.api);
    const theirs = await createIdentity(other.userId, 'their passphrase', null);
    // The service swaps in another person's wrapped secret: it opens, but is not this envelope's identity.
    const swapped = { ...mine.envelope, wrappedSecret: theirs.envelope.wrappedSecret, kdfSalt: theirs.envelope.kdfSalt };
    await expect(unlockIdentity(me.userId, swapped, 'their passphrase')).rejects.toThrow('Wrong passphrase.');
  });

  it('unlocks a committed moderate-limits envelope without rewriting it', async () => {
    keysState(service.svc).identities.set(me.userId, { ...MODERATE_ENVELOPE, recoveryWrappedSecret: MODERATE_ENVELOPE.recoveryWrappedSecret! });
    const identity = await unlockIdentity(me.userId, await serverEnvelope(), 'moderate passphrase');
    expect(publicIdentity(identity)).toEqual({
      boxPublicKey: MODERATE_ENVELOPE.boxPublicKey,
      signPublicKey: MODERATE_ENVELOPE.signPublicKey,
    });
    expect(await serverEnvelope()).toEqual(MODERATE_ENVELOPE);

    // The next re-wrap moves it to the i1: form.
    const recovered = await recoverIdentity(me.userId, await serverEnvelope(), MODERATE_RECOVERY_KEY, 'a new passphrase');
    expect(recovered.envelope.kdfSalt.startsWith('i1:')).toBe(true);
    expect((await serverEnvelope()).recoveryWrappedSecret).toBe(MODERATE_ENVELOPE.recoveryWrappedSecret);
  });

  it('changing the passphrase keeps the recovery key working', async () => {
    const created = await createIdentity(me.userId, 'first passphrase', null);
    await expect(changeIdentityPassphrase(me.userId, created.envelope, 'not the passphrase', 'second passphrase')).rejects.toThrow(
      'Current passphrase is incorrect.',
    );
    await expect(changeIdentityPassphrase(me.userId, created.envelope, 'first passphrase', 'short')).rejects.toThrow(
      'Passphrase must be at least 8 characters.',
    );
    const changed = await changePassphraseOnServer(me.userId, 'first passphrase', 'second passphrase');
    expect(changed.recoveryWrappedSecret).toBe(created.envelope.recoveryWrappedSecret);
    const onService = await serverEnvelope();
    await expect(unlockIdentity(me.userId, onService, 'first passphrase')).rejects.toThrow('Wrong passphrase.');
    await unlockIdentity(me.userId, onService, 'second passphrase');
    // Pasted with surrounding white space.
    const recovered = await recoverIdentity(me.userId, onService, `  ${created.recoveryKey}\n`, 'third passphrase');
    expect(serializeIdentity(recovered.identity)).toBe(serializeIdentity(created.identity));
  });

  it('regenerating the recovery key kills the old one and keeps the passphrase', async () => {
    const created = await createIdentity(me.userId, 'first passphrase', null);
    await expect(regenerateRecoveryKey(me.userId, created.envelope, 'wrong one!')).rejects.toThrow('Current passphrase is incorrect.');
    const fresh = await regenerateRecoveryKeyOnServer(me.userId, 'first passphrase');
    expect(fresh).not.toBe(created.recoveryKey);
    const onService = await serverEnvelope();
    expect(onService.wrappedSecret).toBe(created.envelope.wrappedSecret);
    await expect(recoverIdentity(me.userId, onService, created.recoveryKey, 'new passphrase')).rejects.toThrow('Invalid recovery key.');
    await unlockIdentity(me.userId, onService, 'first passphrase');
    await recoverIdentity(me.userId, onService, fresh, 'new passphrase');
  });

  it.each([
    ['not base64', '!!!!'],
    ['wrong length', 'AAAA'],
    ['another key', 'BAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ='],
  ])('recovery with %s says "Invalid recovery key."', async (_what, text) => {
    const created = await createIdentity(me.userId, 'first passphrase', null);
    await expect(recoverIdentity(me.userId, created.envelope, text, 'new passphrase')).rejects.toThrow('Invalid recovery key.');
    await expect(
      recoverIdentity(me.userId, { ...created.envelope, recoveryWrappedSecret: undefined }, created.recoveryKey, 'new passphrase'),
    ).rejects.toThrow('No recovery key is set for this account.');
  });

  it('settings operations without an envelope say so', async () => {
    await expect(changePassphraseOnServer(me.userId, 'a', 'bbbbbbbb')).rejects.toThrow('No encryption identity is set up.');
    await expect(regenerateRecoveryKeyOnServer(me.userId, 'a')).rejects.toThrow('No encryption identity is set up.');
  });

  it('a 409 from the compare-and-swap leaves the device store untouched', async () => {
    const first = await createIdentity(me.userId, 'first passphrase', null);
    await wipeDeviceStore();
    // A second device still believes there is no identity.
    const refused = createIdentity(me.userId, 'second passphrase', null);
    await expect(refused).rejects.toMatchObject({ status: 409 });
    await expect(refused).rejects.toThrow(/^409: /);
    expect(await storeKeys()).not.toContain(`identity:${me.userId}`);
    expect((await serverEnvelope()).boxPublicKey).toBe(first.envelope.boxPublicKey);

    // A stale re-wrap (the service moved on to a fresh identity) is refused as well.
    const fresh = await createIdentity(me.userId, 'fresh passphrase', first.envelope.boxPublicKey);
    await wipeDeviceStore();
    await expect(changeIdentityPassphrase(me.userId, first.envelope, 'first passphrase', 'other passphrase')).rejects.toMatchObject({
      status: 409,
    });
    expect(await storeKeys()).not.toContain(`identity:${me.userId}`);
    expect((await serverEnvelope()).boxPublicKey).toBe(fresh.envelope.boxPublicKey);
  });
});
