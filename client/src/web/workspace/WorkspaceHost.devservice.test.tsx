// @vitest-environment happy-dom
// A foreground host over the devservice's relay, with a headless hub as a
// second device: what the other device writes reaches the host's file facade
// and, through file commands over a real temporary folder, the disk.
import 'fake-indexeddb/auto';
import { cleanup, render } from '@testing-library/react';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setApiBase, setApiToken } from '../../shared/api/request.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { eventually, FAST_SYNC, startWorkspace, wsSocket, type TestWorkspace } from '../../cli/hub-test-support.ts';
import { AuthProvider } from '../signin/AuthProvider.tsx';
import { indexedDbStore } from '../sync/engine/persistence.ts';
import { folderFs } from './mirror-test-support.ts';
import { MountedHosts, readyHooks } from './host-test-support.tsx';
import { HostEnvironmentProvider, type HostEnvironment } from './hostEnvironment.tsx';
import { liveWorkspace, resetLiveWorkspaces } from './liveWorkspaces.ts';
import { WorkspaceHost } from './WorkspaceHost.tsx';

// Real time and real sockets: updates land outside act.
(globalThis as any).IS_REACT_ACT_ENVIRONMENT = false;

let ws: TestWorkspace | null = null;
let syncFolder = '';

beforeAll(async () => {
  await initCrypto();
  // The page's fetch reaches the devservice like the program's page does.
  (window as any).happyDOM.settings.fetch.disableSameOriginPolicy = true;
});
afterEach(async () => {
  cleanup();
  resetLiveWorkspaces();
  localStorage.clear();
  await ws?.close();
  ws = null;
  if (syncFolder) await rm(syncFolder, { recursive: true, force: true });
});

async function onDisk(path: string): Promise<Uint8Array | null> {
  return readFile(join(syncFolder, 'Shared', path)).then((b) => new Uint8Array(b), () => null);
}

async function until(condition: () => Promise<boolean>, what: string, ms = 10_000) {
  const end = Date.now() + ms;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

function mountHost(w: TestWorkspace, serverUrl: string, prefixTag: string) {
  const member = w.members[0];
  const hooks = readyHooks({ key: w.key, identity: member.identity, trusted: w.trusted }, new MountedHosts());
  const env: Partial<HostEnvironment> = {
    desktop: true,
    session: () => ({ serverUrl, token: member.token, userId: member.userId }),
    folderFor: (_id, name) => join(syncFolder, name),
    hasSyncFolder: () => true,
    useWorkspaceKey: hooks.useWorkspaceKey,
    useFrameSigners: hooks.useFrameSigners,
    sync: { socketFactory: wsSocket, store: indexedDbStore, timing: FAST_SYNC },
    mirror: { fs: folderFs },
  };
  localStorage.setItem('qv:last-user', JSON.stringify({ id: member.userId, emailVerified: true, tag: prefixTag }));
  return render(
    <MemoryRouter>
      <AuthProvider>
        <HostEnvironmentProvider value={env}>
          <WorkspaceHost wsId={w.workspaceId} />
        </HostEnvironmentProvider>
      </AuthProvider>
    </MemoryRouter>,
  );
}

const BLOB = new Uint8Array(Array.from({ length: 5000 }, (_, i) => (i * 7) % 256));
const TEXTS: Record<string, string> = { 'notes/a.md': '# A\n\nfrom the other device\n', 'b.md': 'bee' };

describe('a foreground host with a second device', () => {
  it('shows what the other device wrote through its facade and mirrors it to disk, and an offline restart empties nothing', async () => {
    const w = (ws = await startWorkspace(2));
    syncFolder = await mkdtemp(join(tmpdir(), 'qv-host-'));
    setApiBase(w.svc.url);
    setApiToken(w.members[0].token);

    const view = mountHost(w, w.svc.url, 'first');
    await eventually(() => !!liveWorkspace(w.workspaceId)?.sync.connected, 'the host to connect', 10_000);

    const other = await w.hub(w.members[1]);
    try {
      for (const [path, text] of Object.entries(TEXTS)) await other.files.writeFile(path, text);
      await other.files.writeBlob('pictures/dot.bin', BLOB);
    } finally {
      await other.close();
    }

    const files = () => liveWorkspace(w.workspaceId)!.fileOps!;
    await eventually(() => liveWorkspace(w.workspaceId)!.files.length === 3, 'the three entries');
    expect(liveWorkspace(w.workspaceId)!.workspace?.name).toBe('Shared');
    for (const [path, text] of Object.entries(TEXTS)) expect(await files().readFile(path)).toBe(text);
    expect(await files().readBlob('pictures/dot.bin')).toEqual(BLOB);

    for (const [path, text] of Object.entries(TEXTS)) {
      await until(async () => new TextDecoder().decode((await onDisk(path)) ?? new Uint8Array()) === text, `${path} on disk`);
    }
    await until(async () => ((await onDisk('pictures/dot.bin')) ?? []).length === BLOB.length, 'the blob on disk');
    expect(await onDisk('pictures/dot.bin')).toEqual(BLOB);

    // Restarted with the relay out of reach: the local copies load, the disk keeps every byte.
    view.unmount();
    await new Promise((resolve) => setTimeout(resolve, 100));
    resetLiveWorkspaces();
    mountHost(w, 'http://127.0.0.1:9', 'offline');
    await eventually(() => !!liveWorkspace(w.workspaceId)?.fileOps, 'the host to come back');
    await new Promise((resolve) => setTimeout(resolve, 1500));
    for (const [path, text] of Object.entries(TEXTS)) expect(new TextDecoder().decode((await onDisk(path))!)).toBe(text);
    expect(await onDisk('pictures/dot.bin')).toEqual(BLOB);
  }, 30_000);
});
