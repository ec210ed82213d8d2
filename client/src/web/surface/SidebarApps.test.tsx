// @vitest-environment happy-dom
// The sidebar's app rows against a real devservice: the versions list, one
// list open per app, the lock, and the locked apps a member is not shown.
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { startDevService } from '../../../../devservice/src/app.ts';
import type { DevService } from '../../../../devservice/src/server.ts';
import { setApiBase, setApiToken, setServiceFetch } from '../../shared/api/request.ts';
import { createApp, pushDraft, saveDraftAsVersion } from '../../shared/apps/draft-assets.ts';
import { listAppFiles, listInstalledApps } from '../../shared/apps/installed-apps.ts';
import { serviceScopesApi, useScopesApi } from '../../shared/apps/scope-cache.ts';
import { randomKey } from '../../shared/crypto/primitives.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { scopeIdForApp } from '../../shared/files/scope-id.ts';
import { MemoryAppsHub } from '../apps/apps-screen-test-support.ts';
import { PlatformContext } from '../shell/PlatformContext.tsx';
import { AuthProvider } from '../signin/AuthProvider.tsx';
import { nodeHttpFetch } from '../signin/testHttp.ts';
import { SidebarApps } from './SidebarApps.tsx';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

let svc: DevService;
let key: Uint8Array;
let workspaceId: string;
const people: Record<'owner' | 'member', { id: string; token: string; record: Record<string, unknown> }> = {} as never;
const bytes = (t: string) => new TextEncoder().encode(t);

beforeAll(async () => {
  await initCrypto();
  key = randomKey();
  svc = await startDevService();
  const owner = svc.addUser({ email: 'owner@example.test', name: 'Olga Owner' });
  const member = svc.addUser({ email: 'member@example.test', name: 'Mo Member' });
  const workspace = svc.addWorkspace(owner.id, 'Acme');
  workspace.members.add(member.id);
  workspaceId = workspace.id;
  for (const [who, user] of [['owner', owner], ['member', member]] as const) {
    const token = svc.createSession(user.id);
    const record = await nodeHttpFetch(`${svc.url}/api/user/me`, { headers: { Authorization: `Bearer ${token}` } }).then((r) => r.json());
    people[who] = { id: user.id, token, record };
  }
  await lock('vault', true, [people.owner.id]);
  await lock('ledger', true, [people.owner.id, people.member.id]);
});
afterAll(() => svc.close());
afterEach(() => {
  cleanup();
  localStorage.clear();
  setServiceFetch(null);
  setApiToken(null);
});

async function lock(app: string, locked: boolean, members: string[]) {
  const res = await nodeHttpFetch(`${svc.url}/api/workspaces/${workspaceId}/scopes/${scopeIdForApp(key, app)}`, {
    method: 'PUT', headers: { authorization: `Bearer ${people.owner.token}`, 'content-type': 'application/json' },
    body: JSON.stringify({ locked, members }),
  });
  expect(res.status).toBe(200);
}

async function appWith(hub: MemoryAppsHub, name: string, versions: string[], draftFiles = 0) {
  await createApp(hub, { name, displayName: name[0].toUpperCase() + name.slice(1) });
  for (const v of versions) {
    await pushDraft(hub, { name, assets: new Map([['index.html', bytes(`<p>${v}</p>`)]]) });
    await saveDraftAsVersion(hub, { name, version: v, files: listAppFiles(hub, name) });
  }
  if (draftFiles > 0) await pushDraft(hub, { name, assets: new Map([['index.html', bytes('<p>next</p>')]]) });
}

function mount(hub: MemoryAppsHub, who: 'owner' | 'member', at = `/w/${workspaceId}`) {
  const person = people[who];
  localStorage.setItem('qv-server-url', svc.url);
  localStorage.setItem('qv-desktop-session', JSON.stringify({ serverUrl: svc.url, token: person.token, userId: person.id }));
  localStorage.setItem('qv:last-user', JSON.stringify(person.record));
  setServiceFetch(nodeHttpFetch);
  setApiBase(svc.url);
  setApiToken(person.token);
  useScopesApi(serviceScopesApi);
  render(
    <MemoryRouter initialEntries={[at]}>
      <PlatformContext.Provider value="desktop">
        <AuthProvider>
          <SidebarApps wsId={workspaceId} apps={listInstalledApps(hub)} files={listInstalledApps(hub).flatMap((a) => listAppFiles(hub, a.name))} keyReady hub={hub} workspaceKey={key} admin={who === 'owner'} />
        </AuthProvider>
      </PlatformContext.Provider>
    </MemoryRouter>,
  );
}

const row = (app: string) => document.querySelector(`.qv-app-row[data-app="${app}"]`);
const versionRows = () => [...document.querySelectorAll('.qv-side-subrow')].map((a) => [a.textContent, a.getAttribute('href'), a.getAttribute('aria-current')]);

describe('the versions list of an app row', () => {
  test('the draft, then the saved versions newest first; the newest links plainly and the open one is marked', async () => {
    const hub = new MemoryAppsHub();
    await appWith(hub, 'notes', ['1.0.0', '1.1.0'], 1);
    mount(hub, 'owner', `/w/${workspaceId}/app/notes?v=1.0.0`);
    const button = await screen.findByTitle('Show versions (opens v1.1.0)');
    fireEvent.click(button);
    const app = `/w/${workspaceId}/app/notes`;
    expect(versionRows()).toEqual([
      ['draftthe working version', `${app}?v=draft`, null],
      ['v1.1.0', app, null],
      ['v1.0.0', `${app}?v=1.0.0`, 'page'],
    ]);
    expect(button.getAttribute('title')).toBe('Hide versions');
    fireEvent.click(button);
    expect(versionRows()).toEqual([]);
  });

  test.each([
    ['an app made and never saved has an empty draft, which is what opens', [], 0, 'Show versions (opens draft)', [['draftempty', 'plain']]],
    ['the draft with files is the working version', ['1.0.0'], 1, 'Show versions (opens v1.0.0)', [['draftthe working version', '?v=draft'], ['v1.0.0', 'plain']]],
  ] as const)('%s', async (_name, versions, draftFiles, title, rows) => {
    const hub = new MemoryAppsHub();
    await appWith(hub, 'notes', [...versions], draftFiles);
    mount(hub, 'owner');
    fireEvent.click(await screen.findByTitle(title));
    const app = `/w/${workspaceId}/app/notes`;
    expect(versionRows().map(([text, href]) => [text, href === app ? 'plain' : href!.slice(app.length)])).toEqual(rows);
  });

  test('a record whose text has not arrived reads Loading… until it does', async () => {
    const hub = new MemoryAppsHub();
    await appWith(hub, 'notes', ['1.0.0']);
    const apps = listInstalledApps(hub);
    const text = hub.subscribeFile('_qvApps/notes/installed.json').toString();
    await hub.writeFile('_qvApps/notes/installed.json', '');
    render(
      <MemoryRouter initialEntries={['/']}>
        <SidebarApps wsId={workspaceId} apps={apps} files={[]} keyReady hub={hub} workspaceKey={key} admin />
      </MemoryRouter>,
    );
    fireEvent.click(screen.getByTitle('Show versions (opens v1.0.0)'));
    expect(screen.getByText('Loading…')).toBeTruthy();
    await act(() => hub.writeFile('_qvApps/notes/installed.json', text));
    expect(versionRows().map(([label]) => label)).toEqual(['v1.0.0']);
  });

  test('only one of the two lists is open per app', async () => {
    const hub = new MemoryAppsHub();
    await appWith(hub, 'notes', ['1.0.0']);
    mount(hub, 'owner');
    fireEvent.click(await screen.findByTitle('Show versions (opens v1.0.0)'));
    expect(versionRows()).toHaveLength(1);
    fireEvent.click(screen.getByTitle('Show files'));
    expect(versionRows()).toEqual([]);
    expect(screen.getByRole('tree', { name: 'Files of notes' })).toBeTruthy();
    fireEvent.click(screen.getByTitle('Show versions (opens v1.0.0)'));
    expect(screen.queryByRole('tree')).toBeNull();
    expect(versionRows()).toHaveLength(1);
  });
});

describe('locked apps', () => {
  async function threeApps() {
    const hub = new MemoryAppsHub();
    for (const name of ['notes', 'vault', 'ledger']) await appWith(hub, name, ['1.0.0']);
    return hub;
  }
  const locks = () => ['notes', 'vault', 'ledger'].map((app) => [app, !row(app) ? 'absent' : row(app)!.querySelector('[aria-label="Locked"]') ? 'locked' : 'open']);

  test('a member is not shown a locked app they are not in, and sees a lock on the one they are in', async () => {
    mount(await threeApps(), 'member');
    await waitFor(() => expect(locks()).toEqual([['notes', 'open'], ['vault', 'absent'], ['ledger', 'locked']]));
  });

  test('an owner sees every app, the locked ones with their lock', async () => {
    mount(await threeApps(), 'owner');
    await waitFor(() => expect(locks()).toEqual([['notes', 'open'], ['vault', 'locked'], ['ledger', 'locked']]));
  });
});
