// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderHook, cleanup } from '@testing-library/react';
import { useKeyService, wipeDeviceStore } from '../../shared/crypto/test-helpers.ts';
import { enroll as enrollIn, until } from './hook-test-support.ts';
import { randomKey, toBase64 } from '../../shared/crypto/primitives.ts';
import { publicIdentity } from '../../shared/crypto/identity.ts';
import { saveDeviceIdentity } from '../../shared/crypto/device-identity.ts';
import { putSealed } from '../../shared/crypto/device-store.ts';
import { setKeyServiceApi } from '../../shared/crypto/service.ts';
import { grantWaitingParticipants, resolveWorkspaceKey, workspaceKeyPin } from '../../shared/crypto/workspace-keys.ts';
import { keysState } from '../../../../devservice/src/routes/keys.ts';
import { LOCKED, NO_WORKSPACE, OFFLINE_LOCKED, OFFLINE_UNAVAILABLE, useWorkspaceKey, WAITING_TEXT } from './useWorkspaceKey.ts';
import type { KeyServiceApi } from '../../shared/crypto/service.ts';

const service = useKeyService();
const enroll = (name: string) => enrollIn(service, name);

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('useWorkspaceKey', () => {
  it('errors without ids or without an unlocked identity', async () => {
    const { result: noIds } = renderHook(() => useWorkspaceKey(null, 'u'));
    await until(() => noIds.current.status === 'error', 'error');
    expect(noIds.current.message).toBe(NO_WORKSPACE);

    const owner = await enroll('locked');
    setKeyServiceApi(owner.api);
    const { result } = renderHook(() => useWorkspaceKey('ws', owner.userId));
    await until(() => result.current.status === 'error', 'locked');
    expect(result.current.message).toBe(LOCKED);

    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    const { result: offline } = renderHook(() => useWorkspaceKey('ws', owner.userId));
    await until(() => offline.current.status === 'error', 'offline');
    expect(offline.current.message).toBe(OFFLINE_LOCKED);
  });

  it('mints for the first member, and on becoming ready grants whoever waits', async () => {
    const owner = await enroll('owner');
    const member = await enroll('member');
    const ws = service.svc.addWorkspace(owner.userId, 'W');
    ws.members.add(member.userId);
    setKeyServiceApi(member.api);
    await saveDeviceIdentity(member.userId, member.identity);
    // The member's device opens first: it mints, then grants the owner, who has keys but no grant.
    const { result: memberState } = renderHook(() => useWorkspaceKey(ws.id, member.userId));
    await until(() => memberState.current.status === 'ready', 'member ready');
    await until(() => !!keysState(service.svc).grants.get(ws.id)?.has(owner.userId), 'automatic grant to the owner');
    cleanup();

    localStorage.clear();
    await wipeDeviceStore();
    setKeyServiceApi(owner.api);
    await saveDeviceIdentity(owner.userId, owner.identity);
    const { result } = renderHook(() => useWorkspaceKey(ws.id, owner.userId));
    await until(() => result.current.status === 'ready', 'owner ready');
    expect(result.current.fingerprint).toBe(publicIdentity(owner.identity).boxPublicKey.slice(0, 8));
    expect(result.current.wsKey).toEqual(memberState.current.wsKey);
    expect(result.current.message).toBeNull();
  });

  it('waits for a grant, polls with fake timers and becomes ready once granted', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const owner = await enroll('owner');
    const member = await enroll('member');
    const ws = service.svc.addWorkspace(owner.userId, 'W');
    ws.members.add(member.userId);
    setKeyServiceApi(owner.api);
    const { wsKey } = (await resolveWorkspaceKey(ws.id, owner.userId, owner.identity)) as { wsKey: Uint8Array };
    localStorage.clear();
    await wipeDeviceStore();

    setKeyServiceApi(member.api);
    await saveDeviceIdentity(member.userId, member.identity);
    const { result } = renderHook(() => useWorkspaceKey(ws.id, member.userId));
    await until(() => result.current.status === 'waiting-for-grant', 'waiting');
    expect(result.current.message).toBe(WAITING_TEXT);

    const reads = () => keysState(service.svc).grants.get(ws.id)?.has(member.userId);
    await vi.advanceTimersByTimeAsync(3_000);
    // The first attempt runs on real HTTP; granting before it has answered
    // would let it see the grant, and the poll under test would never run.
    await until(() => vi.getTimerCount() === 1, 'the first attempt to answer and schedule the next');
    expect(result.current.status).toBe('waiting-for-grant');

    setKeyServiceApi(owner.api);
    expect(await grantWaitingParticipants(ws.id, wsKey, owner.identity)).toBe(1);
    expect(reads()).toBe(true);
    setKeyServiceApi(member.api);
    await vi.advanceTimersByTimeAsync(6_000);
    await until(() => result.current.status === 'ready', 'ready after the poll');
    expect(result.current.wsKey).toEqual(wsKey);
  });

  it('opens from the device cache at once and switches when the service holds another key', async () => {
    const owner = await enroll('owner');
    const ws = service.svc.addWorkspace(owner.userId, 'W');
    setKeyServiceApi(owner.api);
    const { wsKey } = (await resolveWorkspaceKey(ws.id, owner.userId, owner.identity)) as { wsKey: Uint8Array };
    await saveDeviceIdentity(owner.userId, owner.identity);
    const stale = randomKey();
    await putSealed(`wskey:${ws.id}`, stale);

    const seen: (string | null)[] = [];
    const { result } = renderHook(() => {
      const state = useWorkspaceKey(ws.id, owner.userId);
      seen.push(state.wsKey ? toBase64(state.wsKey) : null);
      return state;
    });
    await until(() => seen.includes(toBase64(stale)), 'cached key');
    await until(() => result.current.wsKey !== null && toBase64(result.current.wsKey) === toBase64(wsKey), 'service key');
    expect(result.current.status).toBe('ready');
  });

  it('offline: ready at once from the device cache without a single request, else the offline text', async () => {
    const owner = await enroll('owner');
    const ws = service.svc.addWorkspace(owner.userId, 'W');
    setKeyServiceApi(owner.api);
    const { wsKey } = (await resolveWorkspaceKey(ws.id, owner.userId, owner.identity)) as { wsKey: Uint8Array };
    await saveDeviceIdentity(owner.userId, owner.identity);
    const calls: string[] = [];
    const counting = new Proxy(owner.api, {
      get: (target, name) => {
        const value = target[name as keyof KeyServiceApi];
        return typeof value === 'function' ? (...args: unknown[]) => { calls.push(String(name)); return (value as (...a: unknown[]) => unknown).apply(target, args); } : value;
      },
    });
    setKeyServiceApi(counting);
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);

    const { result } = renderHook(() => useWorkspaceKey(ws.id, owner.userId));
    await until(() => result.current.status === 'ready', 'ready offline');
    expect(result.current.wsKey).toEqual(wsKey);
    for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
    expect(calls).toEqual([]);

    const other = service.svc.addWorkspace(owner.userId, 'Never opened');
    const down = new Proxy(owner.api, { get: () => () => Promise.reject(new TypeError('Load failed')) });
    setKeyServiceApi(down);
    const { result: uncached } = renderHook(() => useWorkspaceKey(other.id, owner.userId));
    await until(() => uncached.current.status === 'error', 'offline error');
    expect(uncached.current.message).toBe(OFFLINE_UNAVAILABLE);
  });

  it('restarts when the workspace changes and keeps the newer workspace\'s key', async () => {
    const owner = await enroll('owner');
    const a = service.svc.addWorkspace(owner.userId, 'A');
    const b = service.svc.addWorkspace(owner.userId, 'B');
    setKeyServiceApi(owner.api);
    await saveDeviceIdentity(owner.userId, owner.identity);
    const { result, rerender } = renderHook(({ id }) => useWorkspaceKey(id, owner.userId), { initialProps: { id: a.id } });
    rerender({ id: b.id });
    await until(() => result.current.status === 'ready', 'ready');
    expect(await workspaceKeyPin(result.current.wsKey!)).toBe(localStorage.getItem(`qv:e2ee:wspin:${b.id}`));
    rerender({ id: a.id });
    await until(() => result.current.status === 'ready' && localStorage.getItem(`qv:e2ee:wspin:${a.id}`) !== null, 'ready again');
    expect(await workspaceKeyPin(result.current.wsKey!)).toBe(localStorage.getItem(`qv:e2ee:wspin:${a.id}`));
  });
});
