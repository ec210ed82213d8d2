// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/react';
import { useKeyService } from '../../shared/crypto/test-helpers.ts';
import { setKeyServiceApi } from '../../shared/crypto/service.ts';
import { enroll, until } from './hook-test-support.ts';
import { useWorkspaceKeyAdmin } from './useWorkspaceKeyAdmin.ts';

const service = useKeyService();

afterEach(cleanup);

describe('useWorkspaceKeyAdmin', () => {
  it('lists current members only, sets the policy and refreshes; a failed load keeps the lists', async () => {
    const owner = await enroll(service, 'owner');
    const member = await enroll(service, 'member');
    const gone = await enroll(service, 'gone');
    const ws = service.svc.addWorkspace(owner.userId, 'W');
    ws.members.add(member.userId);
    ws.members.add(gone.userId);
    setKeyServiceApi(owner.api);
    await owner.api.listWorkspaceKeys(ws.id);
    ws.members.delete(gone.userId);

    const { result: disabled } = renderHook(() => useWorkspaceKeyAdmin(ws.id, false));
    const { result } = renderHook(() => useWorkspaceKeyAdmin(ws.id, true));
    await until(() => result.current.members.length > 0 && !result.current.loading, 'members');
    expect(result.current.members.map((m) => m.userId).sort()).toEqual([owner.userId, member.userId].sort());
    expect(result.current.autoGrant).toBe(true);
    expect(disabled.current.members).toEqual([]);

    let pending: Promise<void> = Promise.resolve();
    act(() => {
      pending = result.current.setAutoGrant(false);
    });
    expect(result.current.autoGrant).toBe(false); // at once, before the service answers
    await act(() => pending);
    expect((await owner.api.listWorkspaceKeys(ws.id)).autoGrant).toBe(false);

    setKeyServiceApi({ ...owner.api, listWorkspaceKeys: () => Promise.reject(new Error('down')) });
    await act(() => result.current.refresh());
    expect(result.current.members).toHaveLength(2);
    expect(result.current.loading).toBe(false);
  });
});
