// @vitest-environment happy-dom
// What a mounted host passes on of its hub to the screens that find it in the
// registry: the file functions, and a catch-up wait that really waits for the
// relay (the app frames' broker reads sizes only after it).
import { act, cleanup, render } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setServiceFetch } from '../../shared/api/request.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { AuthProvider } from '../signin/AuthProvider.tsx';
import { encodeE2eeSynced, flushAsync, MemoryRelay, newAuthor } from '../sync/engine/engine-test-support.ts';
import { readyEnvironment } from './host-test-support.tsx';
import { HostEnvironmentProvider } from './hostEnvironment.tsx';
import { liveWorkspace, resetLiveWorkspaces } from './liveWorkspaces.ts';
import { WorkspaceHost } from './WorkspaceHost.tsx';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

const USER = { id: 'u1', name: 'Rae', emailVerified: true };
const settle = () => act(() => flushAsync());

beforeAll(() => initCrypto());
beforeEach(() => {
  localStorage.setItem('qv:last-user', JSON.stringify(USER));
  setServiceFetch(async () => {
    throw new Error('offline');
  });
});
afterEach(() => {
  cleanup();
  resetLiveWorkspaces();
  localStorage.clear();
  setServiceFetch(null);
});

/** A host of w1 over an in-memory relay, settled. */
async function mountHost(): Promise<MemoryRelay> {
  const relay = new MemoryRelay();
  render(
    <MemoryRouter>
      <AuthProvider>
        <HostEnvironmentProvider value={readyEnvironment(newAuthor(), relay.factory, USER.id)}>
          <WorkspaceHost wsId="w1" />
        </HostEnvironmentProvider>
      </AuthProvider>
    </MemoryRouter>,
  );
  await settle();
  return relay;
}

type FileFunctions = Record<string, ((...args: unknown[]) => unknown) | undefined>;

describe("the live workspace's hub", () => {
  it.each(['subscribeFile', 'subscribeFileAwareness', 'unsubscribeFile', 'onFileExternal', 'activeFileMarker', 'resolveActiveFile', 'whenFileCaughtUp', 'whenFileListCaughtUp'])(
    'passes on %s',
    async (name) => {
      await mountHost();
      expect(typeof (liveWorkspace('w1')!.sync as unknown as FileFunctions)[name]).toBe('function');
    },
  );

  it("waits for a file's catch-up with the relay, and only that long", async () => {
    const relay = await mountHost();
    const live = liveWorkspace('w1')!;
    expect(live.sync.connected).toBe(true);
    await act(() => live.fileOps!.writeFile('notes.md', 'hello'));
    await settle();

    // From here the relay answers nothing until the test does.
    relay.manual = true;
    const sync = live.sync as unknown as { unsubscribeFile(p: string): void; subscribeFile(p: string): unknown; whenFileCaughtUp(p: string): Promise<void> };
    sync.unsubscribeFile('notes.md');
    await settle();
    const before = relay.last.subs().length;
    sync.subscribeFile('notes.md');
    let caughtUp = false;
    void sync.whenFileCaughtUp('notes.md').then(() => {
      caughtUp = true;
    });
    await settle();
    const asked = relay.last.subs().slice(before);
    expect(asked.length).toBeGreaterThan(0);
    expect(caughtUp).toBe(false);

    const { fileId } = asked[0];
    await act(async () => relay.last.receive(encodeE2eeSynced(fileId, relay.head(fileId))));
    await settle();
    expect(caughtUp).toBe(true);
  });
});
