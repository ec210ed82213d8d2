// @vitest-environment happy-dom
import 'fake-indexeddb/auto';
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { getApiToken, setApiToken, setServiceFetch } from '../../shared/api/request.ts';
import { trackBodies } from '../../shared/api/testBodies.ts';
import { listDatabaseNames } from '../../shared/persistence/localPersistence.ts';
import { signOut, signOutAndReload, signOutDesktop } from './signOut.ts';
import { loopbackService, nodeHttpFetch } from './testHttp.ts';

let service: Awaited<ReturnType<typeof loopbackService>>;
beforeAll(async () => {
  service = await loopbackService(() => ({ status: 200, body: '{"success":true}' }));
});
afterAll(() => service.close());
afterEach(async () => {
  localStorage.clear();
  setServiceFetch(null);
  setApiToken(null);
  for (const name of await listDatabaseNames()) indexedDB.deleteDatabase(name);
});

async function createDb(name: string) {
  await new Promise<void>((resolve, reject) => {
    const r = indexedDB.open(name, 1);
    r.onsuccess = () => {
      r.result.close();
      resolve();
    };
    r.onerror = () => reject(r.error);
  });
}

async function seed() {
  localStorage.setItem('qv-server-url', service.url);
  localStorage.setItem('qv-desktop-session', JSON.stringify({ serverUrl: service.url, token: 'tok', userName: null, userEmail: null, userId: null }));
  for (const key of ['qv:last-user', 'qv-app-meta', 'qv:e2ee:state', 'qv:workspaces', 'qv:workspace:w1', 'qv-sync-folder', 'qv-mode'])
    localStorage.setItem(key, 'x');
  for (const db of ['qv-e2ee', 'qv-web-blob-cache', 'qv:w1', 'qv:w1:a.md']) await createDb(db);
  setServiceFetch(nodeHttpFetch);
  setApiToken('tok');
}

describe('signing out on the desktop', () => {
  test('the ordinary sign-out ends the session and clears the sign-out keys, keeping documents', async () => {
    await seed();
    const reload = vi.fn();
    await signOutAndReload('desktop', reload);
    expect(service.requests.at(-1)).toMatchObject({ method: 'POST', path: '/api/auth/sign-out' });
    expect(service.requests.at(-1)!.headers.authorization).toBe('Bearer tok');
    expect(getApiToken()).toBeNull();
    expect(Object.keys(localStorage).sort()).toEqual(['qv-mode', 'qv-server-url', 'qv-sync-folder']);
    expect((await listDatabaseNames()).sort()).toEqual(['qv:w1', 'qv:w1:a.md']);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  test('the full wipe leaves no qv- or qv: key and no such database', async () => {
    await seed();
    localStorage.setItem('not-ours', '1');
    await signOut('desktop', { full: true });
    expect(Object.keys(localStorage)).toEqual(['not-ours']);
    expect(await listDatabaseNames()).toEqual([]);
  });

  test('the sign-out reply is read to its end, so it holds no connection', async () => {
    await seed();
    const tracker = trackBodies(nodeHttpFetch);
    setServiceFetch(tracker.fetch);
    await signOut('desktop');
    expect(service.requests.at(-1)).toMatchObject({ method: 'POST', path: '/api/auth/sign-out' });
    expect(tracker.held()).toBe(0);
  });

  test('offline, the local session is removed all the same', async () => {
    await seed();
    setServiceFetch(() => Promise.reject(new TypeError('offline')));
    await signOut('desktop');
    expect(localStorage.getItem('qv-desktop-session')).toBeNull();
    expect(getApiToken()).toBeNull();
  });

  test('ending a named session leaves another stored session alone, and ends that one when it is stored', async () => {
    await seed();
    const before = service.requests.length;
    await signOutDesktop('an-older-token');
    expect(JSON.parse(localStorage.getItem('qv-desktop-session')!).token).toBe('tok');
    expect(getApiToken()).toBe('tok');
    expect(service.requests.length).toBe(before);

    await signOutDesktop('tok');
    expect(localStorage.getItem('qv-desktop-session')).toBeNull();
    expect(service.requests.at(-1)!.headers.authorization).toBe('Bearer tok');
  });
});
