// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, renderHook } from '@testing-library/react';
import { useKeyService } from '../../shared/crypto/test-helpers.ts';
import { randomKey } from '../../shared/crypto/primitives.ts';
import { publicIdentity } from '../../shared/crypto/identity.ts';
import { saveDeviceIdentity } from '../../shared/crypto/device-identity.ts';
import { setKeyServiceApi } from '../../shared/crypto/service.ts';
import { enroll, until } from './hook-test-support.ts';
import { useFrameSigners } from './useFrameSigners.ts';

const service = useKeyService();

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('useFrameSigners', () => {
  it('stays null without a key, a user or a device identity', async () => {
    const owner = await enroll(service, 'owner');
    setKeyServiceApi(owner.api);
    const { result: noKey } = renderHook(() => useFrameSigners('ws', null, owner.userId));
    const { result: noIdentity } = renderHook(() => useFrameSigners('ws', randomKey(), owner.userId));
    await new Promise((r) => setImmediate(r));
    expect(noKey.current.frameAuth).toBeNull();
    expect(noIdentity.current.frameAuth).toBeNull();
  });

  it('starts from the cached set, replaces it with the roster, and refreshes on demand', async () => {
    const owner = await enroll(service, 'owner');
    const member = await enroll(service, 'member');
    const ws = service.svc.addWorkspace(owner.userId, 'W');
    ws.members.add(member.userId);
    setKeyServiceApi(owner.api);
    await saveDeviceIdentity(owner.userId, owner.identity);
    localStorage.setItem(`qv:trusted:${ws.id}`, JSON.stringify(['cached-only']));

    const seen: string[][] = [];
    const key = randomKey();
    const { result } = renderHook(() => {
      const signers = useFrameSigners(ws.id, key, owner.userId);
      if (signers.frameAuth) seen.push([...signers.frameAuth.trusted]);
      return signers;
    });
    const ownerSign = publicIdentity(owner.identity).signPublicKey;
    const memberSign = publicIdentity(member.identity).signPublicKey;
    await until(() => !!result.current.frameAuth?.trusted.has(ownerSign), 'roster set');
    expect(seen[0]).toEqual(['cached-only']);
    expect([...result.current.frameAuth!.trusted].sort()).toEqual([ownerSign, memberSign].sort());
    expect(result.current.frameAuth!.author.sign.publicKey).toEqual(owner.identity.sign.publicKey);
    expect(JSON.parse(localStorage.getItem(`qv:trusted:${ws.id}`)!).sort()).toEqual([ownerSign, memberSign].sort());

    // A newcomer joins; the refresh sees them and updates the current set. A former member stays trusted.
    const newcomer = await enroll(service, 'newcomer');
    ws.members.add(newcomer.userId);
    ws.members.delete(member.userId);
    const refreshed = await result.current.refreshTrustedKeys();
    const newcomerSign = publicIdentity(newcomer.identity).signPublicKey;
    expect(refreshed.has(newcomerSign) && refreshed.has(memberSign)).toBe(true);
    await until(() => !!result.current.frameAuth?.trusted.has(newcomerSign), 'refreshed set');
  });

  it('offline without a cached set trusts nobody yet; with one it keeps it; a refresh rejects', async () => {
    const owner = await enroll(service, 'owner');
    await saveDeviceIdentity(owner.userId, owner.identity);
    const down = { ...owner.api, listWorkspaceKeys: () => Promise.reject(new Error('unreachable')) };
    setKeyServiceApi(down);
    const { result } = renderHook(() => useFrameSigners('ws-offline', randomKey(), owner.userId));
    await until(() => result.current.frameAuth !== null, 'empty set');
    expect(result.current.frameAuth!.trusted.size).toBe(0);
    await expect(result.current.refreshTrustedKeys()).rejects.toThrow('unreachable');

    localStorage.setItem('qv:trusted:ws-cached', JSON.stringify(['k1']));
    const { result: cached } = renderHook(() => useFrameSigners('ws-cached', randomKey(), owner.userId));
    await until(() => cached.current.frameAuth !== null, 'cached set');
    await new Promise((r) => setImmediate(r));
    expect([...cached.current.frameAuth!.trusted]).toEqual(['k1']);
  });

  it('keeps one refresh function per workspace across renders', async () => {
    const { result, rerender } = renderHook(({ id }) => useFrameSigners(id, null, null), { initialProps: { id: 'a' } });
    const first = result.current.refreshTrustedKeys;
    rerender({ id: 'a' });
    expect(result.current.refreshTrustedKeys).toBe(first);
    rerender({ id: 'b' });
    expect(result.current.refreshTrustedKeys).not.toBe(first);
  });
});
