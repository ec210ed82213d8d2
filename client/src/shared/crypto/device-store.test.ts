import { beforeEach, describe, expect, it, vi } from 'vitest';
import { wipeDeviceStore } from './test-helpers.ts';
import {
  deviceKey,
  deviceOpen,
  deviceOpenText,
  deviceSeal,
  deviceSealText,
  getSealed,
  putSealed,
  storeDelete,
  storeDeleteByPrefix,
  storeGet,
  storeKeys,
  storePut,
} from './device-store.ts';

beforeEach(wipeDeviceStore);

describe('device key store', () => {
  it('keeps plain records and lists, deletes and prefix-deletes them', async () => {
    await storePut('wskey:a', 1);
    await storePut('wskey:b', 2);
    await storePut('identity:u', 3);
    expect(await storeGet('wskey:a')).toBe(1);
    expect(await storeGet('missing')).toBeUndefined();
    await storeDelete('wskey:a');
    expect((await storeKeys()).sort()).toEqual(['identity:u', 'wskey:b']);
    await storeDeleteByPrefix('wskey:');
    expect(await storeKeys()).toEqual(['identity:u']);
  });

  it('seals under a non-extractable AES-GCM key as plain number arrays', async () => {
    const key = await deviceKey();
    expect(key.extractable).toBe(false);
    expect(key.algorithm).toMatchObject({ name: 'AES-GCM', length: 256 });
    const record = await deviceSeal(new Uint8Array([1, 2, 3]));
    expect(Array.isArray(record.iv) && record.iv.length === 12).toBe(true);
    expect(Array.isArray(record.ct) && record.ct.length === 3 + 16).toBe(true);
    expect(await deviceOpen(record)).toEqual(new Uint8Array([1, 2, 3]));
    expect(await deviceOpenText(await deviceSealText('héllo'))).toBe('héllo');
    expect(await storeGet('device-key')).toBeInstanceOf(CryptoKey);
  });

  it('reads absent, foreign and unreadable records as null', async () => {
    expect(await getSealed('wskey:x')).toBeNull();
    await putSealed('wskey:x', new Uint8Array([5]));
    expect(await getSealed('wskey:x')).toEqual(new Uint8Array([5]));
    await storePut('wskey:junk', { iv: 'no', ct: 3 });
    expect(await getSealed('wskey:junk')).toBeNull();

    const sealed = await storeGet('wskey:x');
    await wipeDeviceStore();
    expect(await getSealed('wskey:x')).toBeNull();
    // The next device key is a new one, so the old record no longer opens.
    await storePut('wskey:x', sealed);
    expect(await getSealed('wskey:x')).toBeNull();
    await expect(deviceOpen(sealed as never)).rejects.toBeTruthy();
  });

  it('never makes two device keys, within one page or across two at once', async () => {
    const [a, b] = await Promise.all([deviceKey(), deviceKey()]);
    expect(a).toBe(b);
    await wipeDeviceStore();

    vi.resetModules();
    const pageOne = await import('./device-store.ts');
    vi.resetModules();
    const pageTwo = await import('./device-store.ts');
    expect(pageOne.deviceKey).not.toBe(pageTwo.deviceKey);
    const [one, two] = await Promise.all([pageOne.deviceSeal(new Uint8Array([1])), pageTwo.deviceSeal(new Uint8Array([2]))]);
    // Whichever page won, both seals open under the one stored key.
    expect(await pageTwo.deviceOpen(one)).toEqual(new Uint8Array([1]));
    expect(await pageOne.deviceOpen(two)).toEqual(new Uint8Array([2]));
  });
});
