// One workspace's sync client fed by its key and its frame signers: what the
// foreground and background hosts share.
import { useCallback, useMemo, useRef } from 'react';
import { doubtSession } from '../../shared/api/request.ts';
import { frameOptionsFor } from '../../shared/crypto/frames.ts';
import type { Identity } from '../../shared/crypto/identity.ts';
import { isOffline } from '../../shared/crypto/service.ts';
import { relaySocketUrl } from '../../shared/protocol/relay-messages.ts';
import { reportIdentityReplaced } from '../encryption/identityReplaced.ts';
import type { SyncUser } from '../sync/engine/presence.ts';
import { useSync, type WorkspaceHub } from '../sync/useSync.ts';
import type { WorkspaceKeyState } from '../sync/useWorkspaceKey.ts';
import type { HostEnvironment, HostSession } from './hostEnvironment.tsx';
import { stableHubFacade, type MirrorHubFacade } from './makeWorkspaceFiles.ts';

export type EncGate = { status: 'ready' | 'loading' } | { status: WorkspaceKeyState['status']; message: string | null };

export interface WorkspaceSync {
  hub: WorkspaceHub;
  /** Stable for the host's life; always reaches the current hub. */
  facade: MirrorHubFacade;
  keyState: WorkspaceKeyState;
  wsKey: Uint8Array | null;
  /** The key is ready and the frame signers are resolved. */
  encReady: boolean;
  encGate: EncGate;
}

export function encGateOf(keyState: WorkspaceKeyState, signersResolved: boolean): EncGate {
  if (keyState.status === 'ready') return { status: signersResolved ? 'ready' : 'loading' };
  return { status: keyState.status, message: keyState.message };
}

export function relayUrlFor(session: HostSession, workspaceId: string | null | undefined): string | undefined {
  if (!workspaceId || !session.serverUrl || !session.token) return undefined;
  return relaySocketUrl(session.serverUrl, workspaceId, session.token);
}

export function useWorkspaceSync(
  env: HostEnvironment,
  workspaceId: string,
  userId: string | null | undefined,
  session: HostSession,
  options: { user?: SyncUser | null; dbPrefix?: string } = {},
): WorkspaceSync {
  const keyState = env.useWorkspaceKey(workspaceId, userId);
  const wsKey = keyState.status === 'ready' ? keyState.wsKey : null;
  const { frameAuth, refreshTrustedKeys } = env.useFrameSigners(workspaceId, wsKey, userId);
  const { checkIdentity } = env;
  // Every new socket first asks whether this device still signs as the account.
  const checkAuthor = useCallback(
    async (author: Identity) => {
      const verdict = await checkIdentity(author);
      if (verdict === 'replaced' && userId) reportIdentityReplaced(userId);
      return verdict;
    },
    [checkIdentity, userId],
  );
  const encryption = useMemo(
    () => (wsKey ? { ...frameOptionsFor(wsKey, frameAuth, refreshTrustedKeys), checkAuthor } : null),
    [wsKey, frameAuth, refreshTrustedKeys, checkAuthor],
  );
  // Without a session there is no relay URL, and without one no hub connects.
  const wsUrl = relayUrlFor(session, workspaceId);
  // A refused upgrade looks like any lost connection from here: the session check tells.
  const onRefused = useCallback(() => {
    if (!isOffline()) doubtSession(session.token);
  }, [session.token]);
  const hub = useSync(wsUrl ? workspaceId : null, options.user ?? null, {
    ...env.sync, wsUrl, encryption, dbPrefix: options.dbPrefix, onRefused,
  });
  const current = useRef(hub);
  current.current = hub;
  const facade = useMemo(() => stableHubFacade(() => current.current), []);
  const encReady = !!wsKey && !!frameAuth;
  const encGate = useMemo(() => encGateOf(keyState, !!frameAuth), [keyState, frameAuth]);
  return { hub, facade, keyState, wsKey, encReady, encGate };
}
