// @vitest-environment happy-dom
// A device started offline after the account's identity was replaced on
// another device, with the real gate, key and signer hooks and sync client
// against devservice and a teammate's headless hub: what it typed offline is
// never sent under the replaced identity; it leaves, signed by the current
// one, once the device is unlocked again and the workspace key granted anew.
import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { IndexeddbPersistence } from 'y-indexeddb';
import * as Y from 'yjs';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startDevService } from '../../../../devservice/src/app.ts';
import { relayOf } from '../../../../devservice/src/relay/relay.ts';
import { bearerHttp, FAST_SYNC, wsSocket } from '../../cli/hub-test-support.ts';
import { HeadlessHub } from '../../cli/headless-hub.ts';
import { setApiBase, setApiToken, setServiceFetch } from '../../shared/api/request.ts';
import { serviceApi } from '../../shared/api/serviceApi.ts';
import { saveDeviceIdentity } from '../../shared/crypto/device-identity.ts';
import { openStoredFrame } from '../../shared/crypto/frames.ts';
import { httpKeyService } from '../../shared/crypto/http-key-service.ts';
import { publicIdentity, type Identity } from '../../shared/crypto/identity.ts';
import { createIdentity } from '../../shared/crypto/identity-envelope.ts';
import { toBase64 } from '../../shared/crypto/primitives.ts';
import { setKeyServiceApi, type KeyServiceApi } from '../../shared/crypto/service.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { nodeHttpFetch, wipeDeviceStore } from '../../shared/crypto/test-helpers.ts';
import { grantWorkspaceKey, resolveWorkspaceKey } from '../../shared/crypto/workspace-keys.ts';
import { workspaceDbName } from '../../shared/persistence/localPersistence.ts';
import { CHANGED_ELSEWHERE } from '../encryption/useEncryptionGate.ts';
import { PlatformContext } from '../shell/PlatformContext.tsx';
import { RequireAuth } from '../shell/routes/RequireAuth.tsx';
import { AuthProvider } from '../signin/AuthProvider.tsx';
import { nodeHttpFetch as pageFetch } from '../signin/testHttp.ts';
import { indexedDbStore } from '../sync/engine/persistence.ts';
import type { SocketFactory } from '../sync/engine/socket.ts';
import type { WorkspaceHub } from '../sync/useSync.ts';
import { useWorkspaceKey } from '../sync/useWorkspaceKey.ts';
import { HostEnvironmentProvider, type HostEnvironment } from './hostEnvironment.tsx';
import { liveWorkspace, resetLiveWorkspaces } from './liveWorkspaces.ts';
import { WorkspaceHost } from './WorkspaceHost.tsx';

// Real time and real sockets: updates land outside act.
(globalThis as any).IS_REACT_ACT_ENVIRONMENT = false;

let svc: Awaited<ReturnType<typeof startDevService>> | null = null;

beforeAll(() => initCrypto());
afterEach(async () => {
  cleanup();
  resetLiveWorkspaces();
  localStorage.clear();
  setServiceFetch(null);
  setApiToken(null);
  setKeyServiceApi(null);
  Object.defineProperty(navigator, 'onLine', { value: true, configurable: true });
  await wipeDeviceStore();
  await svc?.close();
  svc = null;
});

/** The network as this device sees it: requests and sockets fail while it is down. */
class Network {
  up = true;
  fetch = ((input: RequestInfo | URL, init?: RequestInit) =>
    this.up ? pageFetch(input, init) : Promise.reject(new TypeError('Load failed'))) as typeof fetch;
  socket: SocketFactory = (url) => {
    if (!this.up) throw new Error('the network is down');
    return wsSocket(url);
  };
  set(up: boolean) {
    this.up = up;
    Object.defineProperty(navigator, 'onLine', { value: up, configurable: true });
    if (up) window.dispatchEvent(new Event('online'));
  }
}

/** The text of a file's local copy, as the next host will load it. */
async function storedText(workspaceId: string, path: string): Promise<string> {
  const doc = new Y.Doc();
  const copy = new IndexeddbPersistence(workspaceDbName(workspaceId, path), doc);
  try {
    await copy.whenSynced;
    return doc.getText('content').toString();
  } finally {
    await copy.destroy();
    doc.destroy();
  }
}

async function until(condition: () => boolean | Promise<boolean>, what: string, ms = 15_000) {
  const end = Date.now() + ms;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

/** Runs `body` with the process-wide key service speaking for another account. */
async function as<T>(api: KeyServiceApi, body: () => Promise<T>): Promise<T> {
  setKeyServiceApi(api);
  try {
    return await body();
  } finally {
    setKeyServiceApi(serviceApi);
  }
}

describe('a device whose identity was replaced while it was away', () => {
  it('sends nothing under the old identity, relocks, and sends what was typed offline under the new one', async () => {
    svc = await startDevService();
    const relay = relayOf(svc);
    const me = svc.addUser({ email: `me-${Math.random()}@example.com` });
    const mate = svc.addUser({ email: `mate-${Math.random()}@example.com` });
    const workspace = svc.addWorkspace(me.id, 'Shared');
    workspace.members.add(mate.id);
    const myToken = svc.createSession(me.id);
    const mateToken = svc.createSession(mate.id);
    const mateKeys = httpKeyService({ base: svc.url, token: mateToken, fetch: nodeHttpFetch });

    // This device's page: the service through the request layer, as the program wires it.
    const network = new Network();
    localStorage.setItem('qv-server-url', svc.url);
    localStorage.setItem('qv-desktop-session', JSON.stringify({ serverUrl: svc.url, token: myToken, userName: 'Me', userEmail: me.email, userId: me.id }));
    localStorage.setItem('qv:last-user', JSON.stringify({ id: me.id, name: 'Me', emailVerified: true }));
    setServiceFetch(network.fetch);
    setApiBase(svc.url);
    setApiToken(myToken);
    setKeyServiceApi(serviceApi);

    // The account's first identity, the workspace key minted under it, the teammate granted.
    const first = await createIdentity(me.id, 'passphrase one', null);
    const resolved = await resolveWorkspaceKey(workspace.id, me.id, first.identity);
    if (resolved.kind !== 'ready') throw new Error('no workspace key');
    const key = resolved.wsKey;
    const mateIdentity = (await as(mateKeys, () => createIdentity(mate.id, 'mate passphrase', null))).identity;
    await grantWorkspaceKey(workspace.id, key, { userId: mate.id, ...publicIdentity(mateIdentity) }, first.identity);
    const mateHub = (trusted: Identity[]) =>
      HeadlessHub.open({
        http: bearerHttp(svc!.url, mateToken), workspaceId: workspace.id, socketToken: mateToken, key, author: mateIdentity,
        trustedSignKeys: new Set(trusted.map((i) => toBase64(i.sign.publicKey))), connect: wsSocket, timeoutMs: 10_000,
      });
    const writer = await mateHub([mateIdentity, first.identity]);
    await writer.files.writeFile('notes.md', 'base line\n');
    await writer.close();

    const env: Partial<HostEnvironment> = {
      desktop: true,
      session: () => ({ serverUrl: svc!.url, token: myToken, userId: me.id }),
      folderFor: () => null,
      hasSyncFolder: () => false,
      useWorkspaceKey: (id, user) => useWorkspaceKey(id, user, { initialDelayMs: 50, maxDelayMs: 200 }),
      sync: { socketFactory: network.socket, store: indexedDbStore, timing: FAST_SYNC },
      getWorkspace: () => Promise.reject(new TypeError('Load failed')),
    };
    const mount = () =>
      render(
        <MemoryRouter>
          <PlatformContext.Provider value="desktop">
            <AuthProvider>
              <HostEnvironmentProvider value={env}>
                <RequireAuth>
                  <WorkspaceHost wsId={workspace.id} />
                </RequireAuth>
              </HostEnvironmentProvider>
            </AuthProvider>
          </PlatformContext.Provider>
        </MemoryRouter>,
      );
    const host = () => liveWorkspace(workspace.id);
    const hub = () => host()!.sync as unknown as Pick<WorkspaceHub, 'subscribeFile' | 'getFilePaths' | 'workspaceLoaded'>;
    const loaded = () => !!host() && hub().workspaceLoaded;
    const notes = () => hub().subscribeFile('notes.md');

    // Online once: the device keeps the file, the key and the signers.
    const online = mount();
    await until(() => !!host()?.sync.connected && loaded(), 'the first connection');
    // Opened only once listed, as the editor does: a path opened before the
    // file list arrives would be created anew here.
    await until(() => hub().getFilePaths().includes('notes.md'), 'the file listed');
    await until(() => notes().toString() === 'base line\n', 'the file');
    await until(async () => (await storedText(workspace.id, 'notes.md')) === 'base line\n', 'the local copy');
    online.unmount();
    resetLiveWorkspaces();

    // Elsewhere the account starts fresh; this device still holds the first identity.
    const second = await createIdentity(me.id, 'passphrase two', publicIdentity(first.identity).boxPublicKey);
    await saveDeviceIdentity(me.id, first.identity);
    const signersOf = () =>
      relay.store.records().filter((r) => r.workspaceId === workspace.id)
        .flatMap((r) => r.frames.map((f) => openStoredFrame(key, r.wire, f.kind, f.ciphertext).signerPub));
    const signedByFirst = () => signersOf().filter((s) => s === toBase64(first.identity.sign.publicKey)).length;
    const firstBefore = signedByFirst();

    // Started offline: the gate opens from the device copy, and the user types.
    network.set(false);
    mount();
    await until(() => !!host()?.fileOps && loaded(), 'the workspace offline');
    await until(() => notes().toString() === 'base line\n', 'the local copy loaded');
    notes().insert(notes().length, 'typed offline\n');
    await until(async () => (await storedText(workspace.id, 'notes.md')).includes('typed offline'), 'the typed text stored');

    // The network returns: the sync client finds the identity replaced and the gate relocks.
    network.set(true);
    await screen.findByText(CHANGED_ELSEWHERE, undefined, { timeout: 15_000 });
    expect(host()).toBeUndefined();
    expect(signedByFirst()).toBe(firstBefore);
    expect(await storedText(workspace.id, 'notes.md')).toBe('base line\ntyped offline\n');

    // Unlocked with the new passphrase, the device waits for a grant of its new keys.
    fireEvent.change(screen.getByLabelText('encryption passphrase'), { target: { value: 'passphrase two' } });
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await until(() => host()?.encGate.status === 'waiting-for-grant', 'waiting for a grant');
    expect(signedByFirst()).toBe(firstBefore);

    // The teammate grants the key anew; the typed text leaves under the new identity.
    await as(mateKeys, () =>
      grantWorkspaceKey(workspace.id, key, { userId: me.id, ...publicIdentity(second.identity) }, mateIdentity));
    const secondSign = toBase64(second.identity.sign.publicKey);
    // The file is open again, as the editor on its route opens it.
    await until(() => host()?.encGate.status === 'ready' && loaded(), 'the workspace again');
    notes();
    await until(() => signersOf().includes(secondSign), 'a frame signed by the new identity');

    // A reader that trusts the roster as it is now reads every word.
    const reader = await mateHub([mateIdentity, second.identity]);
    try {
      expect(await reader.files.readFile('notes.md')).toBe('base line\ntyped offline\n');
    } finally {
      await reader.close();
    }
    expect(signedByFirst()).toBe(firstBefore);
  }, 60_000);
});
