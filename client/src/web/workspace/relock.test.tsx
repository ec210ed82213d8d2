// @vitest-environment happy-dom
// The encryption gate's relock after inactivity, with its real hook against
// devservice: the foreground, background and agent-pinned hosts all unmount,
// and with them every workspace key they held.
import 'fake-indexeddb/auto';
import { act, cleanup, render } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setServiceFetch } from '../../shared/api/request.ts';
import { loadDeviceIdentity } from '../../shared/crypto/device-identity.ts';
import { createIdentity } from '../../shared/crypto/identity-envelope.ts';
import { setKeyServiceApi } from '../../shared/crypto/service.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { startKeyService, wipeDeviceStore } from '../../shared/crypto/test-helpers.ts';
import { RequireAuth } from '../shell/routes/RequireAuth.tsx';
import { AuthProvider } from '../signin/AuthProvider.tsx';
import { flushAsync, ManualClock, MemoryRelay, newAuthor } from '../sync/engine/engine-test-support.ts';
import { until } from '../sync/hook-test-support.ts';
import { agentPins, pinWorkspaceForAgent } from './agentPins.ts';
import { attachedWorkspaces } from './attachedWorkspaces.ts';
import { SWEEP_TIMING } from './backgroundSweep.ts';
import { MountedHosts, readyEnvironment } from './host-test-support.tsx';
import { HostEnvironmentProvider } from './hostEnvironment.tsx';
import { mountedWorkspaceIds, resetLiveWorkspaces } from './liveWorkspaces.ts';
import { SignedInHosts } from './SignedInHosts.tsx';

// Real time passes here: updates land outside act.
(globalThis as any).IS_REACT_ACT_ENVIRONMENT = false;

let service: Awaited<ReturnType<typeof startKeyService>>;

beforeAll(async () => {
  await initCrypto();
  service = await startKeyService();
});
afterAll(() => service.svc.close());
afterEach(async () => {
  cleanup();
  for (const id of agentPins.ids()) agentPins.unpin(id);
  resetLiveWorkspaces();
  localStorage.clear();
  setServiceFetch(null);
  setKeyServiceApi(null);
  await wipeDeviceStore();
});

describe('relock', () => {
  it('unmounts the foreground, background and agent-pinned hosts with the gate', async () => {
    const person = service.person(`relock${Math.random()}@example.com`);
    setKeyServiceApi(person.api);
    await createIdentity(person.userId, 'relock passphrase', null);
    // Relock after 300 ms without input.
    localStorage.setItem('qv:last-user', JSON.stringify({ id: person.userId, emailVerified: true, preferences: { e2eeRelockMinutes: 0.005 } }));
    setServiceFetch(async () => {
      throw new Error('offline');
    });

    const clock = new ManualClock();
    const mounted = new MountedHosts();
    const relay = new MemoryRelay();
    const env = readyEnvironment(newAuthor(), relay.factory, person.userId, mounted, {
      listWorkspaces: async () => [{ id: 'open', name: 'Open' }, { id: 'swept', name: 'Swept' }],
      clock,
    });
    pinWorkspaceForAgent({ id: 'pinned', name: 'Pinned' });
    render(
      <MemoryRouter initialEntries={['/w/open']}>
        <AuthProvider>
          <HostEnvironmentProvider value={env}>
            <RequireAuth>
              <SignedInHosts />
            </RequireAuth>
          </HostEnvironmentProvider>
        </AuthProvider>
      </MemoryRouter>,
    );
    await until(() => mounted.ids().includes('open'), 'the gate to open');
    await act(async () => {
      clock.advance(SWEEP_TIMING.firstSweepMs);
      await flushAsync();
    });
    await until(() => mounted.ids().join() === 'open,pinned,swept', 'a background pass');
    expect([...attachedWorkspaces().keys()].sort()).toEqual(['open', 'pinned']);

    await until(() => mounted.ids().length === 0, 'every host to unmount', 5000);
    expect(attachedWorkspaces().size).toBe(0);
    expect(mountedWorkspaceIds().size).toBe(0);
    expect(await loadDeviceIdentity(person.userId)).toBeNull();
    // The pin itself stays: its host comes back once the user unlocks again.
    expect(agentPins.ids()).toEqual(['pinned']);
  }, 20_000);
});
