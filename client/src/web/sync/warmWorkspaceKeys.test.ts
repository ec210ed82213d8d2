import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshLocalStorage, startKeyService, wipeDeviceStore, type MemoryStorage } from '../../shared/crypto/test-helpers.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { publicIdentity } from '../../shared/crypto/identity.ts';
import { getSealed } from '../../shared/crypto/device-store.ts';
import { saveDeviceIdentity } from '../../shared/crypto/device-identity.ts';
import { setKeyServiceApi } from '../../shared/crypto/service.ts';
import { enroll, until } from './hook-test-support.ts';
import { warmWorkspaceKeys } from './warmWorkspaceKeys.ts';

let service: Awaited<ReturnType<typeof startKeyService>>;
let storage: MemoryStorage;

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
  vi.useRealTimers();
});

describe('warmWorkspaceKeys', () => {
  it('after its delay, caches the key and the signers of every workspace in turn', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const owner = await enroll(service, 'owner');
    const a = service.svc.addWorkspace(owner.userId, 'A');
    const b = service.svc.addWorkspace(owner.userId, 'B');
    await saveDeviceIdentity(owner.userId, owner.identity);
    const listWorkspaces = vi.fn(async () => ({ workspaces: [{ id: a.id }, { id: b.id }] }));
    setKeyServiceApi({ ...owner.api, listWorkspaces });

    warmWorkspaceKeys(owner.userId);
    await vi.advanceTimersByTimeAsync(2_999);
    expect(listWorkspaces).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await until(() => storage.getItem(`qv:trusted:${b.id}`) !== null, 'both workspaces warmed');
    for (const ws of [a, b]) {
      expect(await getSealed(`wskey:${ws.id}`)).toHaveLength(32);
      expect(JSON.parse(storage.getItem(`qv:trusted:${ws.id}`)!)).toEqual([publicIdentity(owner.identity).signPublicKey]);
    }
  });

  it('does nothing when cancelled first or when this device has no identity', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const owner = await enroll(service, 'owner');
    const listWorkspaces = vi.fn(async () => [{ id: 'x' }]);
    setKeyServiceApi({ ...owner.api, listWorkspaces });
    warmWorkspaceKeys(owner.userId, 10);
    await vi.advanceTimersByTimeAsync(10);
    await new Promise((r) => setImmediate(r));
    expect(listWorkspaces).not.toHaveBeenCalled();

    await saveDeviceIdentity(owner.userId, owner.identity);
    const cancel = warmWorkspaceKeys(owner.userId, 10);
    cancel();
    await vi.advanceTimersByTimeAsync(100);
    await new Promise((r) => setImmediate(r));
    expect(listWorkspaces).not.toHaveBeenCalled();
  });
});
