// What the workspace hosts take from the world: the desktop session, the key
// and signer hooks, the socket and local store of the sync client, the file
// commands of the mirror, the service and time. Tests hand in their own.
import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { serviceApi } from '../../shared/api/serviceApi.ts';
import { identityVerdict, loadDeviceIdentity, type IdentityVerdict } from '../../shared/crypto/device-identity.ts';
import type { Identity } from '../../shared/crypto/identity.ts';
import { desktopAuthStatus } from '../shell/desktopSession.ts';
import { readSyncFolder, workspaceFolder } from '../shell/folders.ts';
import { usePlatform } from '../shell/PlatformContext.tsx';
import { systemClock, type SyncClock } from '../sync/engine/clock.ts';
import { useFrameSigners } from '../sync/useFrameSigners.ts';
import type { UseSyncOptions } from '../sync/useSync.ts';
import { useWorkspaceKey } from '../sync/useWorkspaceKey.ts';
import type { MirrorOptions } from './diskMirror.ts';
import type { FacadeOptions } from './makeWorkspaceFiles.ts';
import type { SweepWorkspace } from './backgroundSweep.ts';

export interface HostSession {
  serverUrl: string | null;
  token: string | null;
  userId: string | null;
}

export interface HostEnvironment {
  /** False outside the desktop build: no host mirrors, sweeps or pins there. */
  desktop: boolean;
  session: () => HostSession;
  /** The folder a workspace is mirrored into, or null when no sync folder is set. */
  folderFor: (workspaceId: string, name: string) => string | null;
  hasSyncFolder: () => boolean;
  /** The device holds the user's unlocked identity. */
  hasIdentity: (userId: string) => Promise<boolean>;
  /** Whether an identity is still the account's on the service. */
  checkIdentity: (identity: Identity) => Promise<IdentityVerdict>;
  useWorkspaceKey: typeof useWorkspaceKey;
  useFrameSigners: typeof useFrameSigners;
  sync: Pick<UseSyncOptions, 'socketFactory' | 'store' | 'clock' | 'timing'>;
  mirror: MirrorOptions;
  files: FacadeOptions;
  getWorkspace: (id: string) => Promise<unknown>;
  listWorkspaces: () => Promise<SweepWorkspace[]>;
  clock: SyncClock;
}

function workspaceRows(reply: unknown): SweepWorkspace[] {
  const list = Array.isArray(reply) ? reply : (reply as { workspaces?: unknown })?.workspaces;
  if (!Array.isArray(list)) return [];
  return list.filter((w) => w && typeof w.id === 'string') as SweepWorkspace[];
}

function defaultEnvironment(desktop: boolean): HostEnvironment {
  return {
    desktop,
    session: () => {
      const status = desktopAuthStatus();
      return { serverUrl: status.serverUrl, token: status.token, userId: status.userId };
    },
    folderFor: (id, name) => (readSyncFolder() === null ? null : workspaceFolder(id, name)),
    hasSyncFolder: () => readSyncFolder() !== null,
    hasIdentity: async (userId) => !!(await loadDeviceIdentity(userId)),
    checkIdentity: identityVerdict,
    useWorkspaceKey,
    useFrameSigners,
    sync: {},
    mirror: {},
    files: {},
    getWorkspace: (id) => serviceApi.getWorkspace(id),
    listWorkspaces: async () => workspaceRows(await serviceApi.listWorkspaces()),
    clock: systemClock,
  };
}

const Overrides = createContext<Partial<HostEnvironment> | null>(null);

/** For tests: parts of the environment replaced for everything below. */
export function HostEnvironmentProvider({ value, children }: { value: Partial<HostEnvironment>; children?: ReactNode }) {
  return <Overrides.Provider value={value}>{children}</Overrides.Provider>;
}

export function useHostEnvironment(): HostEnvironment {
  const platform = usePlatform();
  const overrides = useContext(Overrides);
  return useMemo(() => ({ ...defaultEnvironment(platform === 'desktop'), ...overrides }), [platform, overrides]);
}
