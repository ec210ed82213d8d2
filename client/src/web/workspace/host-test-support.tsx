// For the host tests: an environment whose key and signer hooks answer from
// a given author at once, and a record of which hosts are mounted.
import { useEffect, useState } from 'react';
import type { Identity } from '../../shared/crypto/identity.ts';
import type { FrameSigners } from '../sync/useFrameSigners.ts';
import type { SocketFactory } from '../sync/engine/socket.ts';
import type { WorkspaceKeyState } from '../sync/useWorkspaceKey.ts';
import type { HostEnvironment } from './hostEnvironment.tsx';

export interface TestAuthor {
  key: Uint8Array;
  identity: Identity;
  trusted: Set<string>;
}

/** Workspace id -> how many hosts of it hold its key now. */
export class MountedHosts {
  readonly counts = new Map<string, number>();
  count(id: string): number {
    return this.counts.get(id) ?? 0;
  }
  ids(): string[] {
    return [...this.counts.entries()].filter(([, n]) => n > 0).map(([id]) => id).sort();
  }
}

/** Key and signer hooks that are ready at once (or, with `ready` false, wait forever). */
export function readyHooks(author: TestAuthor, mounted = new MountedHosts(), ready: () => boolean = () => true) {
  const readyState: WorkspaceKeyState = { status: 'ready', wsKey: author.key, fingerprint: 'test', message: null };
  const loading: WorkspaceKeyState = { status: 'loading', wsKey: null, fingerprint: '', message: null };
  const signers: FrameSigners = {
    frameAuth: { author: author.identity, trusted: author.trusted },
    refreshTrustedKeys: async () => author.trusted,
  };
  const none: FrameSigners = { frameAuth: null, refreshTrustedKeys: signers.refreshTrustedKeys };
  return {
    mounted,
    useWorkspaceKey(workspaceId: string | null | undefined): WorkspaceKeyState {
      const [isReady] = useState(ready);
      useEffect(() => {
        if (!workspaceId) return;
        mounted.counts.set(workspaceId, mounted.count(workspaceId) + 1);
        return () => {
          mounted.counts.set(workspaceId, mounted.count(workspaceId) - 1);
        };
      }, [workspaceId]);
      return isReady ? readyState : loading;
    },
    useFrameSigners(_id: string | null | undefined, wsKey: Uint8Array | null | undefined): FrameSigners {
      return wsKey ? signers : none;
    },
  };
}

/**
 * A desktop environment whose hubs talk to the given socket factory, whose
 * keys are ready at once, with no sync folder to mirror into and no service.
 */
export function readyEnvironment(
  author: TestAuthor, socketFactory: SocketFactory, userId: string, mounted = new MountedHosts(), extra: Partial<HostEnvironment> = {},
): Partial<HostEnvironment> {
  const hooks = readyHooks(author, mounted);
  return {
    desktop: true,
    session: () => ({ serverUrl: 'http://relay', token: 't', userId }),
    folderFor: () => null,
    hasSyncFolder: () => true,
    hasIdentity: async () => true,
    checkIdentity: async () => 'current',
    useWorkspaceKey: hooks.useWorkspaceKey,
    useFrameSigners: hooks.useFrameSigners,
    sync: { socketFactory, store: null },
    getWorkspace: async () => Promise.reject(new Error('offline')),
    ...extra,
  };
}
