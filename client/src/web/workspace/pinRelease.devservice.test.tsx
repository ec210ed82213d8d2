// @vitest-environment happy-dom
// An agent's write through a pinned workspace, over the devservice's relay
// with the real 250 ms batch: the window opens the workspace right after the
// write resolved, which releases the pin. The write reaches the relay, the
// window and a second device whole.
import 'fake-indexeddb/auto';
import { cleanup, render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setApiBase, setApiToken } from '../../shared/api/request.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { eventually, startWorkspace, wsSocket, type TestWorkspace } from '../../cli/hub-test-support.ts';
import { AuthProvider } from '../signin/AuthProvider.tsx';
import { indexedDbStore } from '../sync/engine/persistence.ts';
import type { WorkspaceHub } from '../sync/useSync.ts';
import { relayText } from '../sync/relay-test-support.ts';
import { agentPins, pinWorkspaceForAgent } from './agentPins.ts';
import { attachedWorkspaces } from './attachedWorkspaces.ts';
import { AgentPinHosts } from './BackgroundHosts.tsx';
import { MountedHosts, readyHooks } from './host-test-support.tsx';
import { HostEnvironmentProvider, type HostEnvironment } from './hostEnvironment.tsx';
import { liveWorkspace, resetLiveWorkspaces } from './liveWorkspaces.ts';
import { WorkspaceHost } from './WorkspaceHost.tsx';

// Real time and real sockets: updates land outside act.
(globalThis as any).IS_REACT_ACT_ENVIRONMENT = false;

let ws: TestWorkspace | null = null;

beforeAll(async () => {
  await initCrypto();
  (window as any).happyDOM.settings.fetch.disableSameOriginPolicy = true;
});
afterEach(async () => {
  cleanup();
  for (const id of agentPins.ids()) agentPins.unpin(id);
  resetLiveWorkspaces();
  localStorage.clear();
  await ws?.close();
  ws = null;
});

describe('a pinned workspace released right after an agent wrote through it', () => {
  it('hands the whole write to the relay before its host goes', async () => {
    const w = (ws = await startWorkspace(2));
    setApiBase(w.svc.url);
    setApiToken(w.members[0].token);
    const member = w.members[0];
    const mounted = new MountedHosts();
    const hooks = readyHooks({ key: w.key, identity: member.identity, trusted: w.trusted }, mounted);
    const env: Partial<HostEnvironment> = {
      desktop: true,
      session: () => ({ serverUrl: w.svc.url, token: member.token, userId: member.userId }),
      folderFor: () => null,
      hasSyncFolder: () => false,
      useWorkspaceKey: hooks.useWorkspaceKey,
      useFrameSigners: hooks.useFrameSigners,
      // The real batch interval.
      sync: { socketFactory: wsSocket, store: indexedDbStore },
      getWorkspace: async () => Promise.reject(new Error('offline')),
    };
    localStorage.setItem('qv:last-user', JSON.stringify({ id: member.userId, emailVerified: true }));
    const page = (children: ReactNode) => (
      <MemoryRouter>
        <AuthProvider>
          <HostEnvironmentProvider value={env}>{children}</HostEnvironmentProvider>
        </AuthProvider>
      </MemoryRouter>
    );

    const view = render(page(<AgentPinHosts />));
    pinWorkspaceForAgent({ id: w.workspaceId, name: 'Shared' });
    await eventually(() => attachedWorkspaces().has(w.workspaceId), 'the pinned workspace to be offered', 10_000);
    const files = attachedWorkspaces().get(w.workspaceId)!.files;
    await files.writeFile('notes.md', 'old text');
    // The first write's batch goes quiet, so the next write's delete would leave at once on its own.
    await new Promise((resolve) => setTimeout(resolve, 400));

    await files.writeFile('notes.md', 'NEW TEXT');
    // The window opens the workspace at once: its host takes over from the pin.
    view.rerender(page(<><AgentPinHosts /><WorkspaceHost wsId={w.workspaceId} /></>));
    await eventually(() => agentPins.ids().length === 0, 'the foreground host to take over');

    await eventually(() => mounted.count(w.workspaceId) === 1, 'the released pin host to go', 20_000);
    expect(await relayText(w, 'notes.md')).toBe('NEW TEXT');
    // The window catches up from the relay.
    const inWindow = (liveWorkspace(w.workspaceId)!.sync as unknown as WorkspaceHub).subscribeFile('notes.md');
    await eventually(() => inWindow.toString() === 'NEW TEXT', `the window to show the new text (shows "${inWindow.toString()}")`);
    const other = await w.hub(w.members[1]);
    try {
      expect(await other.files.readFile('notes.md')).toBe('NEW TEXT');
    } finally {
      await other.close();
    }
  }, 40_000);
});
