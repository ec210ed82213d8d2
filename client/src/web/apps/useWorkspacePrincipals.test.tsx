// @vitest-environment happy-dom
import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { setApiBase, setApiToken, setServiceFetch } from '../../shared/api/request.ts';
import { loopbackService, nodeHttpFetch, type Reply } from '../signin/testHttp.ts';
import { useWorkspacePrincipals } from './useWorkspacePrincipals.ts';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

const people = {
  people: [
    { key: 'k1', email: 'ada@example.test', name: 'Ada', role: 'owner', pending: false, self: true, userId: 'u1' },
    { key: 'k2', email: 'bo@example.test', name: null, role: 'member', pending: false, self: false, userId: 'u2' },
    { key: 'k3', email: 'new@example.test', name: 'Invited', role: 'member', pending: true, self: false, userId: 'u3' },
    { key: 'k4', email: 'odd@example.test', name: 'No id', role: 'member', pending: false, self: false },
  ],
};
const seats = { seats: [{ id: 'seat1', name: 'Builder', userId: 's1', workspaceId: 'w1', tokenPrefix: 'qv_', lastUsedAt: null, hasKey: true }] };

let replies: Record<string, Reply> = {};
let service: Awaited<ReturnType<typeof loopbackService>>;
beforeAll(async () => {
  service = await loopbackService((_method, path) => replies[path] ?? { status: 404, body: '{"error":"Not found"}' });
  setServiceFetch(nodeHttpFetch);
  setApiBase(service.url);
  setApiToken('t');
});
afterAll(() => service.close());
afterEach(cleanup);

const ok = (body: unknown): Reply => ({ status: 200, body: JSON.stringify(body) });
const serve = (ws: string, peopleReply: Reply, seatsReply: Reply) => {
  replies[`/api/workspaces/${ws}/people`] = peopleReply;
  replies[`/api/workspaces/${ws}/agent-seats`] = seatsReply;
};

describe('useWorkspacePrincipals', () => {
  test('joined people (named, else by e-mail) and then agent seats; invitations and entries without a user id are left out', async () => {
    serve('w1', ok(people), ok(seats));
    const { result } = renderHook(() => useWorkspacePrincipals('w1', true));
    expect(result.current.loaded).toBe(false);
    await waitFor(() => expect(result.current.loaded).toBe(true));
    expect(result.current.principals).toEqual([
      { userId: 'u1', label: 'Ada', kind: 'person', self: true, role: 'owner', email: 'ada@example.test' },
      { userId: 'u2', label: 'bo@example.test', kind: 'person', self: false, role: 'member', email: 'bo@example.test' },
      { userId: 's1', label: 'Builder', kind: 'seat', self: false, role: 'seat' },
    ]);
    expect(['u1', 's1', 'gone'].map(result.current.nameOf)).toEqual(['Ada', 'Builder', 'gone']);
  });

  test('a seat list that fails counts as no seats; refresh picks up a change', async () => {
    serve('w2', ok(people), { status: 500, body: '{"error":"down"}' });
    const { result } = renderHook(() => useWorkspacePrincipals('w2', true));
    await waitFor(() => expect(result.current.loaded).toBe(true));
    expect(result.current.principals.map((p) => p.userId)).toEqual(['u1', 'u2']);
    serve('w2', ok(people), ok(seats));
    await act(() => result.current.refresh());
    expect(result.current.principals.map((p) => p.userId)).toEqual(['u1', 'u2', 's1']);
  });

  test('disabled asks nothing; switching workspaces never shows the previous one\'s people', async () => {
    serve('w3', ok(people), ok(seats));
    serve('w4', ok({ people: [{ key: 'k', email: 'zed@example.test', name: 'Zed', role: 'owner', pending: false, self: true, userId: 'z' }] }), ok({ seats: [] }));
    const before = service.requests.length;
    const { result, rerender } = renderHook(({ ws, on }) => useWorkspacePrincipals(ws, on), { initialProps: { ws: 'w3', on: false } });
    await new Promise((r) => setTimeout(r, 30));
    expect([service.requests.length - before, result.current.loaded]).toEqual([0, false]);
    rerender({ ws: 'w3', on: true });
    await waitFor(() => expect(result.current.loaded).toBe(true));
    rerender({ ws: 'w4', on: true });
    expect([result.current.loaded, result.current.principals]).toEqual([false, []]);
    await waitFor(() => expect(result.current.principals.map((p) => p.label)).toEqual(['Zed']));
  });
});
