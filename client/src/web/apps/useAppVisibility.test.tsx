// @vitest-environment happy-dom
import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { startDevService } from '../../../../devservice/src/app.ts';
import type { DevService } from '../../../../devservice/src/server.ts';
import { serviceScopesApi, useScopesApi } from '../../shared/apps/scope-cache.ts';
import { setApiBase, setApiToken, setServiceFetch } from '../../shared/api/request.ts';
import { randomKey } from '../../shared/crypto/primitives.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { scopeIdForApp } from '../../shared/files/scope-id.ts';
import { nodeHttpFetch } from '../signin/testHttp.ts';
import { useAppVisibility } from './useAppVisibility.ts';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

let svc: DevService;
let ownerId: string;
let memberId: string;
let ownerToken: string;
let workspaceId: string;
let key: Uint8Array;
const APPS = ['notes', 'tasks'];

beforeAll(async () => {
  await initCrypto();
  key = randomKey();
  svc = await startDevService();
  const owner = svc.addUser({ email: 'owner@example.test' });
  const member = svc.addUser({ email: 'member@example.test' });
  const workspace = svc.addWorkspace(owner.id, 'Acme');
  workspace.members.add(member.id);
  [ownerId, memberId, workspaceId, ownerToken] = [owner.id, member.id, workspace.id, svc.createSession(owner.id)];
});
afterAll(() => svc.close());
beforeEach(() => {
  setServiceFetch(nodeHttpFetch);
  setApiBase(svc.url);
  setApiToken(ownerToken);
  useScopesApi(serviceScopesApi);
});
afterEach(async () => {
  cleanup();
  await lockOnService('notes', false);
});

async function lockOnService(app: string, locked: boolean, members: string[] = []) {
  const res = await nodeHttpFetch(`${svc.url}/api/workspaces/${workspaceId}/scopes/${scopeIdForApp(key, app)}`, {
    method: 'PUT', headers: { authorization: `Bearer ${ownerToken}`, 'content-type': 'application/json' },
    body: JSON.stringify({ locked, members }),
  });
  expect(res.status).toBe(200);
}

describe('useAppVisibility', () => {
  test('every app is open until the service lists a lock; a lock set elsewhere arrives on the next focus', async () => {
    const { result } = renderHook(() => useAppVisibility(workspaceId, key, [...APPS]));
    await waitFor(() => expect(result.current.loaded).toBe(true));
    expect([...result.current.byApp]).toEqual(APPS.map((app) => [app, { scopeId: scopeIdForApp(key, app), locked: false, members: [] }]));
    expect(result.current.scopeIdFor('notes')).toBe(scopeIdForApp(key, 'notes'));
    expect(result.current.canSee('notes', memberId)).toBe(true);

    await lockOnService('notes', true, [ownerId]);
    expect(result.current.canSee('notes', memberId)).toBe(true);
    act(() => void window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(result.current.canSee('notes', memberId)).toBe(false));
    expect(result.current.canSee('notes', ownerId)).toBe(true);
    expect(result.current.canSee('tasks', memberId)).toBe(true);
    expect(result.current.byApp.get('notes')).toEqual({ scopeId: scopeIdForApp(key, 'notes'), locked: true, members: [ownerId] });
    expect(result.current.canSee('not-listed', memberId)).toBe(true);
  });

  test('an unreachable scope list shows every app to everyone; a later answer narrows it', async () => {
    await lockOnService('notes', true, [ownerId]);
    setApiBase('http://127.0.0.1:9');
    const { result } = renderHook(() => useAppVisibility(workspaceId, key, APPS));
    await waitFor(() => expect(result.current.loaded).toBe(true));
    expect(result.current.canSee('notes', memberId)).toBe(true);
    setApiBase(svc.url);
    await act(() => result.current.refresh());
    expect(result.current.canSee('notes', memberId)).toBe(false);
  });

  test('without the workspace key nothing has a scope id, so nothing is hidden', async () => {
    await lockOnService('notes', true, [ownerId]);
    const { result } = renderHook(() => useAppVisibility(workspaceId, null, APPS));
    await waitFor(() => expect(result.current.loaded).toBe(true));
    expect([result.current.byApp.size, result.current.scopeIdFor('notes'), result.current.canSee('notes', memberId)]).toEqual([0, null, true]);
  });

  test('disabled, it asks the service nothing, also on focus, and counts as loaded once the library is ready', async () => {
    const seen: string[] = [];
    setServiceFetch((input, init) => {
      seen.push(String(input));
      return nodeHttpFetch(input, init);
    });
    const { result } = renderHook(() => useAppVisibility(workspaceId, key, APPS, false));
    await waitFor(() => expect(result.current.loaded).toBe(true));
    act(() => void window.dispatchEvent(new Event('focus')));
    await new Promise((r) => setTimeout(r, 50));
    expect(seen).toEqual([]);
  });

  test('a stable answer: the same names in a new array keep the same object', async () => {
    const { result, rerender } = renderHook(({ names }) => useAppVisibility(workspaceId, key, names), { initialProps: { names: [...APPS] } });
    await waitFor(() => expect(result.current.loaded).toBe(true));
    const first = result.current;
    rerender({ names: [...APPS] });
    expect(result.current).toBe(first);
    rerender({ names: ['notes'] });
    expect([...result.current.byApp.keys()]).toEqual(['notes']);
  });
});
