import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshLocalStorage, startKeyService, wipeDeviceStore, type MemoryStorage, type TestPerson } from './test-helpers.ts';
import { initCrypto } from './sodium.ts';
import { putSealed, storeGet, storeKeys, storePut } from './device-store.ts';
import { generateIdentity, serializeIdentity } from './identity.ts';
import { checkDeviceIdentity, forgetDeviceIdentity, identityVerdict, loadDeviceIdentity, saveDeviceIdentity } from './device-identity.ts';
import { setKeyServiceApi } from './service.ts';
import { createIdentity } from './identity-envelope.ts';

let service: Awaited<ReturnType<typeof startKeyService>>;
let storage: MemoryStorage;
let me: TestPerson;
let n = 0;

beforeAll(async () => {
  await initCrypto();
  service = await startKeyService();
});
afterAll(() => service.svc.close());
beforeEach(async () => {
  storage = freshLocalStorage();
  await wipeDeviceStore();
  me = service.person(`device${n++}@example.com`);
  setKeyServiceApi(me.api);
});
afterEach(() => {
  vi.unstubAllGlobals();
});

function brokenIndexedDb() {
  return {
    open() {
      const request: Record<string, unknown> = { error: new Error('store unusable') };
      queueMicrotask(() => (request.onerror as () => void)?.());
      return request;
    },
  };
}

describe('device identity', () => {
  it('saves, loads and forgets, taking every cached workspace key of every workspace with it', async () => {
    const identity = generateIdentity();
    await saveDeviceIdentity('u1', identity);
    expect(serializeIdentity((await loadDeviceIdentity('u1'))!)).toBe(serializeIdentity(identity));
    expect(await loadDeviceIdentity('u2')).toBeNull();
    await putSealed('wskey:ws1', new Uint8Array(32));
    await putSealed('wskey:ws2', new Uint8Array(32));
    await storePut('orgkey:o', 1);
    await storePut('other', 1);
    await forgetDeviceIdentity('u1');
    expect(await storeKeys()).toEqual(expect.arrayContaining(['device-key', 'other']));
    expect((await storeKeys()).filter((k) => k !== 'device-key' && k !== 'other')).toEqual([]);
    expect(await loadDeviceIdentity('u1')).toBeNull();
  });

  it('moves the legacy plaintext identity into the store once', async () => {
    const identity = generateIdentity();
    storage.setItem('qv:e2ee:identity:u1', serializeIdentity(identity));
    expect(serializeIdentity((await loadDeviceIdentity('u1'))!)).toBe(serializeIdentity(identity));
    expect(storage.getItem('qv:e2ee:identity:u1')).toBeNull();
    expect(await storeGet('identity:u1')).toMatchObject({ iv: expect.any(Array), ct: expect.any(Array) });
    expect(serializeIdentity((await loadDeviceIdentity('u1'))!)).toBe(serializeIdentity(identity));
  });

  it('removes the legacy plaintext identity even when it cannot be moved or read', async () => {
    storage.setItem('qv:e2ee:identity:u1', serializeIdentity(generateIdentity()));
    vi.stubGlobal('indexedDB', brokenIndexedDb());
    expect(await loadDeviceIdentity('u1')).toBeNull();
    expect(storage.getItem('qv:e2ee:identity:u1')).toBeNull();
    vi.unstubAllGlobals();

    storage.setItem('qv:e2ee:identity:u2', '{"boxPublicKey":"broken"}');
    expect(await loadDeviceIdentity('u2')).toBeNull();
    expect(storage.getItem('qv:e2ee:identity:u2')).toBeNull();
  });

  it('treats an unusable store as empty: loads are null, saves and forgets are skipped', async () => {
    vi.stubGlobal('indexedDB', brokenIndexedDb());
    await expect(saveDeviceIdentity('u1', generateIdentity())).resolves.toBeUndefined();
    expect(await loadDeviceIdentity('u1')).toBeNull();
    await expect(forgetDeviceIdentity('u1')).resolves.toBeUndefined();
  });

  it('a stored identity whose keys do not belong together reads as absent', async () => {
    const a = JSON.parse(serializeIdentity(generateIdentity()));
    const b = JSON.parse(serializeIdentity(generateIdentity()));
    const { deviceSealText } = await import('./device-store.ts');
    await storePut('identity:u1', await deviceSealText(JSON.stringify({ ...a, boxPublicKey: b.boxPublicKey })));
    expect(await loadDeviceIdentity('u1')).toBeNull();
  });

  it('checks the device identity against the service, except while offline', async () => {
    expect(await checkDeviceIdentity(me.userId)).toBeNull();
    const { identity } = await createIdentity(me.userId, 'a good passphrase', null);
    expect(serializeIdentity((await checkDeviceIdentity(me.userId))!)).toBe(serializeIdentity(identity));

    // The service holds another identity than this device: the copy here is stale.
    const other = generateIdentity();
    await saveDeviceIdentity(me.userId, other);
    expect(await checkDeviceIdentity(me.userId)).toBeNull();

    vi.stubGlobal('navigator', { onLine: false });
    const failing = { ...me.api, getMyIdentity: vi.fn(() => Promise.reject(new Error('offline'))) };
    setKeyServiceApi(failing);
    expect(serializeIdentity((await checkDeviceIdentity(me.userId))!)).toBe(serializeIdentity(other));
    expect(failing.getMyIdentity).not.toHaveBeenCalled();

    // Online but the request fails: keep the device identity.
    vi.unstubAllGlobals();
    expect(serializeIdentity((await checkDeviceIdentity(me.userId))!)).toBe(serializeIdentity(other));
    expect(failing.getMyIdentity).toHaveBeenCalledOnce();
  });

  it('tells a sync client whether the identity it signs with is still the account identity', async () => {
    const lone = generateIdentity();
    expect(await identityVerdict(lone)).toBe('replaced'); // the service has none
    const { identity } = await createIdentity(me.userId, 'a good passphrase', null);
    expect(await identityVerdict(identity)).toBe('current');
    expect(await identityVerdict(lone)).toBe('replaced');
    setKeyServiceApi({ ...me.api, getMyIdentity: () => Promise.reject(new TypeError('Load failed')) });
    expect(await identityVerdict(identity)).toBe('unknown');
    setKeyServiceApi(null);
    expect(await identityVerdict(identity)).toBe('unknown');
  });
});
