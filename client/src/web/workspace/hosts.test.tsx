// @vitest-environment happy-dom
// The host components over an in-memory relay, on a fake clock: agent pins
// and their hand-over to a foreground host, the background sweep's passes,
// the recent list, and what the workspace route shows before the workspace.
import { act, cleanup, render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setServiceFetch } from '../../shared/api/request.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { AuthProvider } from '../signin/AuthProvider.tsx';
import { signOut } from '../signin/signOut.ts';
import { resolveServerUrl, saveDesktopSession } from '../shell/desktopSession.ts';
import { flushAsync, MemoryRelay, newAuthor, type Author } from '../sync/engine/engine-test-support.ts';
import { agentPins, PIN_CHECK_MS, PIN_IDLE_LIMIT_MS, pinWorkspaceForAgent } from './agentPins.ts';
import { attachedWorkspaces } from './attachedWorkspaces.ts';
import { AgentPinHosts, BackgroundSweepHost } from './BackgroundHosts.tsx';
import { SWEEP_TIMING } from './backgroundSweep.ts';
import { MountedHosts, readyEnvironment, readyHooks } from './host-test-support.tsx';
import { HostEnvironmentProvider, type HostEnvironment } from './hostEnvironment.tsx';
import { liveWorkspace, mountedWorkspaceIds, resetLiveWorkspaces } from './liveWorkspaces.ts';
import { RecentWorkspaceHosts } from './RecentWorkspaceHosts.tsx';
import { WorkspaceContentGate } from './WorkspaceContentGate.tsx';
import { WorkspaceHost } from './WorkspaceHost.tsx';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

const USER = { id: 'u1', name: 'Rae', emailVerified: true };
let author: Author;
let relay: MemoryRelay;

beforeAll(() => initCrypto());
beforeEach(() => {
  author = newAuthor();
  relay = new MemoryRelay();
  localStorage.setItem('qv:last-user', JSON.stringify(USER));
  // The service is out of reach: the cached user stays, records fall back to their placeholder.
  setServiceFetch(async () => {
    throw new Error('offline');
  });
});
afterEach(() => {
  cleanup();
  for (const id of agentPins.ids()) agentPins.unpin(id);
  resetLiveWorkspaces();
  localStorage.clear();
  setServiceFetch(null);
  vi.useRealTimers();
});

function environment(mounted = new MountedHosts(), extra: Partial<HostEnvironment> = {}): Partial<HostEnvironment> {
  return readyEnvironment(author, relay.factory, USER.id, mounted, extra);
}

function Harness({ env, children, path = '/' }: { env: Partial<HostEnvironment>; children: ReactNode; path?: string }) {
  return (
    <MemoryRouter initialEntries={[path]}>
      <AuthProvider>
        <HostEnvironmentProvider value={env}>{children}</HostEnvironmentProvider>
      </AuthProvider>
    </MemoryRouter>
  );
}

/** Lets timers due within ms run, with the promise chains they start. */
async function pass(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    await flushAsync();
  });
}

const settle = () => act(() => flushAsync());

describe('agent pins', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] }));

  it('mounts a pinned host at once and lists it once ready; a foreground host that becomes ready takes over', async () => {
    const env = environment();
    const view = render(<Harness env={env}><AgentPinHosts /></Harness>);
    await act(async () => pinWorkspaceForAgent({ id: 'w1', name: 'One' }));
    await settle();
    const pinned = attachedWorkspaces().get('w1');
    expect(pinned?.name).toBe('One');
    expect(pinned?.listPaths()).toEqual([]);

    view.rerender(<Harness env={env}><AgentPinHosts /><WorkspaceHost wsId="w1" /></Harness>);
    await settle();
    expect(agentPins.ids()).toEqual([]);
    const foreground = liveWorkspace('w1')!;
    expect(foreground.encReady).toBe(true);
    // The pinned host went away without taking the foreground's registration with it.
    expect(attachedWorkspaces().get('w1')?.files).toBe(foreground.fileOps);

    // Pinning a workspace the window holds is handed over at once: no second host registers over it.
    await act(async () => pinWorkspaceForAgent({ id: 'w1', name: 'One' }));
    await settle();
    expect(agentPins.ids()).toEqual([]);
    expect(attachedWorkspaces().get('w1')?.files).toBe(foreground.fileOps);

    view.rerender(<Harness env={env}><AgentPinHosts /></Harness>);
    await settle();
    expect(attachedWorkspaces().has('w1')).toBe(false);
    expect(mountedWorkspaceIds().size).toBe(0);
  });

  it('releases a pin idle beyond ten minutes at the next check, which unmounts its host', async () => {
    const mounted = new MountedHosts();
    render(<Harness env={environment(mounted)}><AgentPinHosts /></Harness>);
    await act(async () => {
      pinWorkspaceForAgent({ id: 'idle', name: 'Idle' });
      pinWorkspaceForAgent({ id: 'busy', name: 'Busy' });
    });
    await settle();
    expect(mounted.ids()).toEqual(['busy', 'idle']);
    // One is used every few minutes, the other never again.
    for (let t = 0; t < PIN_IDLE_LIMIT_MS; t += 3 * 60_000) {
      await pass(3 * 60_000);
      agentPins.touch('busy');
    }
    await pass(PIN_CHECK_MS);
    expect(agentPins.ids()).toEqual(['busy']);
    expect(mounted.ids()).toEqual(['busy']);
    expect(attachedWorkspaces().has('idle')).toBe(false);
  });
});

describe('a pin released right after a write through it', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] }));

  /** A pinned host with "old text" written and stored; further ACKs are held back. */
  async function pinnedWithWrite(mounted: MountedHosts): Promise<void> {
    render(<Harness env={environment(mounted)}><AgentPinHosts /></Harness>);
    await act(async () => pinWorkspaceForAgent({ id: 'w1', name: 'One' }));
    await settle();
    const files = attachedWorkspaces().get('w1')!.files;
    await act(() => files.writeFile('a.md', 'old text'));
    await pass(1000);
    relay.holdAcks = true;
    await act(() => files.writeFile('a.md', 'NEW TEXT'));
  }

  const storedText = () => relay.storedText(author.key, [...relay.frames.keys()].find((wire) => !wire.startsWith('\0'))!);

  it('keeps the host until the relay acknowledged the write, then lets it go', async () => {
    const mounted = new MountedHosts();
    await pinnedWithWrite(mounted);
    await act(async () => agentPins.unpin('w1'));
    await pass(5000);
    // Released: no longer offered to the agent bridge, but still handing over.
    expect(attachedWorkspaces().has('w1')).toBe(false);
    expect(mounted.ids()).toEqual(['w1']);
    expect(storedText()).toBe('NEW TEXT');
    await act(async () => relay.releaseAcks());
    await settle();
    expect(mounted.ids()).toEqual([]);
  });

  it('lets the host go at the drain limit when the relay never answers', async () => {
    const mounted = new MountedHosts();
    await pinnedWithWrite(mounted);
    await act(async () => agentPins.unpin('w1'));
    await pass(SWEEP_TIMING.releaseConnectedMs - 1);
    expect(mounted.ids()).toEqual(['w1']);
    await pass(1);
    expect(mounted.ids()).toEqual([]);
  });

  it('carries on with the same host when pinned again while releasing', async () => {
    const mounted = new MountedHosts();
    await pinnedWithWrite(mounted);
    const sockets = relay.sockets.length;
    await act(async () => agentPins.unpin('w1'));
    await act(async () => pinWorkspaceForAgent({ id: 'w1', name: 'One' }));
    await settle();
    expect(attachedWorkspaces().has('w1')).toBe(true);
    expect(relay.sockets.length).toBe(sockets);
    await pass(SWEEP_TIMING.releaseLatestMs);
    expect(mounted.ids()).toEqual(['w1']);
  });

  it('ends the session at sign-out only once the write is stored and acknowledged', async () => {
    const requests: string[] = [];
    setServiceFetch(async (url) => {
      requests.push(String(url));
      return new Response(JSON.stringify(String(url).endsWith('/api/user/me') ? USER : {}), { status: 200 });
    });
    saveDesktopSession({ serverUrl: resolveServerUrl(), token: 'tok', userName: null, userEmail: null, userId: USER.id });
    const mounted = new MountedHosts();
    await pinnedWithWrite(mounted);
    let signedOut = false;
    void signOut('desktop').then(() => {
      signedOut = true;
    });
    await pass(1000);
    expect(requests.filter((u) => u.includes('/api/auth/sign-out'))).toEqual([]);
    expect(signedOut).toBe(false);
    await act(async () => relay.releaseAcks());
    await pass(100);
    expect(requests.filter((u) => u.includes('/api/auth/sign-out'))).toHaveLength(1);
    expect(signedOut).toBe(true);
    expect(storedText()).toBe('NEW TEXT');
  });
});

describe('background sweep', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] }));

  it('passes over the workspaces not open, two at a time from 25 s after readiness, the next as each drains', async () => {
    const mounted = new MountedHosts();
    const listWorkspaces = async () => ['open', 'b1', 'b2', 'b3', 'pinned', 'nosync'].map((id) => ({ id, name: id, canSync: id !== 'nosync' }));
    const env = environment(mounted, { listWorkspaces });
    await act(async () => pinWorkspaceForAgent({ id: 'pinned', name: 'Pinned' }));
    render(
      <Harness env={env} path="/w/open">
        <Routes>
          <Route path="*" element={<><RecentWorkspaceHosts routedId="open" /><BackgroundSweepHost /><AgentPinHosts /></>} />
        </Routes>
      </Harness>,
    );
    await settle();
    expect(mounted.ids()).toEqual(['open', 'pinned']);
    await pass(SWEEP_TIMING.firstSweepMs - 1);
    expect(mounted.ids()).toEqual(['open', 'pinned']);
    await pass(1);
    expect(mounted.ids()).toEqual(['b1', 'b2', 'open', 'pinned']);
    // Connected at once over the memory relay: released 15 s later, and the third takes a place.
    await pass(SWEEP_TIMING.releaseConnectedMs);
    expect(mounted.ids()).toEqual(['b3', 'open', 'pinned']);
    await pass(SWEEP_TIMING.releaseConnectedMs);
    expect(mounted.ids()).toEqual(['open', 'pinned']);
  });
});

describe('recent hosts', () => {
  it('keeps the last five routed workspaces mounted and moves a returning one first', async () => {
    const env = environment();
    const view = render(<Harness env={env}><RecentWorkspaceHosts routedId={null} /></Harness>);
    for (const id of ['w1', 'w2', 'w3', 'w4', 'w5', 'w6', null, 'w3']) {
      view.rerender(<Harness env={env}><RecentWorkspaceHosts routedId={id} /></Harness>);
      await settle();
    }
    expect([...mountedWorkspaceIds()].sort()).toEqual(['w2', 'w3', 'w4', 'w5', 'w6']);
  });
});

describe('the workspace route before the workspace', () => {
  function route(env: Partial<HostEnvironment>, id: string) {
    return render(
      <Harness env={env} path={`/w/${id}`}>
        <RecentWorkspaceHosts routedId={id} />
        <Routes>
          <Route path="/w/:id" element={<WorkspaceContentGate><p>the workspace</p></WorkspaceContentGate>} />
        </Routes>
      </Harness>,
    );
  }

  it.each([
    ['the key is not ready', () => environment(new MountedHosts(), { ...readyHooks(author, new MountedHosts(), () => false) }), 'Unlocking…'],
    ['the service has no such workspace', () => environment(new MountedHosts(), {
      getWorkspace: async () => Promise.reject(Object.assign(new Error('404: none'), { status: 404 })),
    }), 'Workspace not found.'],
    ['the key and signers are ready', () => environment(), 'the workspace'],
  ])('%s', async (_, env, shown) => {
    route(env(), 'w1');
    await settle();
    expect(screen.getByText(shown)).toBeTruthy();
  });
});
