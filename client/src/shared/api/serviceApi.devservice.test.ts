// serviceApi over real HTTP against the devservice, started in-process.
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { startDevService } from '../../../../devservice/src/app.ts';
import type { DevService } from '../../../../devservice/src/server.ts';
import { apiErrorMessage, serviceApi, serviceFetch, setApiBase, setApiToken } from './index.ts';

let svc: DevService;

beforeAll(async () => {
  svc = await startDevService();
});
afterAll(() => svc.close());
afterEach(() => setApiToken(null));

async function signUp(email: string): Promise<string> {
  const res = await serviceFetch(`${svc.url}/api/auth/sign-up/email`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ name: email.split('@')[0], email, password: 'pw-test' }),
  });
  return (await res.json()).token;
}

describe('serviceApi against the devservice', () => {
  test('health needs no session; signed-out calls get the service error', async () => {
    setApiBase(`${svc.url}/`);
    expect(await serviceApi.health()).toEqual({ ok: true });
    const err = await serviceApi.getMe().catch((e) => e);
    expect([err.status, err.message, apiErrorMessage(err)]).toEqual([401, '401: {"error":"Unauthorized"}', 'Unauthorized']);
  });

  test('user record and preferences', async () => {
    setApiBase(svc.url);
    setApiToken(await signUp('pat@example.test'));
    const me = await serviceApi.getMe();
    expect(me).toMatchObject({ email: 'pat@example.test', emailVerified: true, preferences: {} });
    await serviceApi.updatePreferences({ mode: 'dark', workspaceOrder: ['b', 'a'] });
    expect((await serviceApi.getMe()).preferences).toEqual({ mode: 'dark', workspaceOrder: ['b', 'a'] });
    const profile = await serviceApi.updateProfile('Patricia');
    expect(profile.status).toBe(200);
    expect((await serviceApi.getMe()).name).toBe('Patricia');
    const badPassword = await serviceApi.changePassword('wrong', 'next-pw');
    expect([badPassword.status, (await badPassword.json()).error]).toEqual([403, 'Current password is incorrect']);
  });

  test('workspaces: create (raw), list, read, rename, delete', async () => {
    setApiBase(svc.url);
    setApiToken(await signUp('wes@example.test'));
    const created = await serviceApi.createWorkspace({ name: 'Field notes' });
    expect(created.status).toBe(201);
    const { id } = await created.json();
    expect(await serviceApi.listWorkspaces()).toEqual([
      expect.objectContaining({ id, name: 'Field notes', slug: null, logo: null, canSync: true, role: 'owner' }),
    ]);
    expect((await serviceApi.renameWorkspace(id, 'Notes')).status).toBe(200);
    expect(await serviceApi.getWorkspace(id)).toMatchObject({ id, name: 'Notes' });
    expect((await serviceApi.deleteWorkspace(id)).status).toBe(200);
    const gone = await serviceApi.getWorkspace(id).catch((e) => e);
    expect([gone.status, apiErrorMessage(gone)]).toEqual([404, 'Workspace not found']);
    const bad = await serviceApi.createWorkspace({ name: ' ' });
    expect([bad.status, await bad.json()]).toEqual([400, { error: 'Workspace name is required' }]);
  });

  test('sessions: list and revoke another of my sessions', async () => {
    setApiBase(svc.url);
    const first = await signUp('sid@example.test');
    const second = await (
      await serviceFetch(`${svc.url}/api/auth/sign-in/email`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email: 'sid@example.test', password: 'pw-test' }),
      })
    ).json();
    setApiToken(first);
    const sessions = await serviceApi.listSessions();
    expect(sessions.map((s: { token: string }) => s.token).sort()).toEqual([first, second.token].sort());
    await serviceApi.revokeSession(second.token);
    setApiToken(second.token);
    expect((await serviceApi.getMe().catch((e) => e)).status).toBe(401);
  });
});
