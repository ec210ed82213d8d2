// The handshake of a framed page: ask the shell for its configuration until
// it answers or the time runs out.
import { MSG_SYNC_CONFIG, MSG_SYNC_READY, type FrameUser, type SessionMode } from '../shared/frame-protocol/index.ts';
import { isValidScope, type AppScope } from '../shared/apps/app-scope.ts';
import { onParentMessage, postToParent, type PageEnv, type ParentMessage } from './page/page-env.ts';
import type { StartOptions } from './start-options.ts';

export const HANDSHAKE_INTERVAL_MS = 300;
export const HANDSHAKE_TIMEOUT_MS = 10_000;
export const HANDSHAKE_TIMEOUT_TEXT = 'qv-sync: timed out waiting for host config';

export interface HostConfig {
  /** The start options the shell sets: always the workspace, the rest when it sends them. */
  options: Partial<StartOptions> & { workspaceId: string };
  /** What `qv.sync` shows of the configuration, by its member names there. */
  shown: {
    dataPrefix: string | null;
    grants: AppScope[];
    handshakeUser: FrameUser | null;
    sessionMode: SessionMode;
    isBrokered: boolean;
  };
}

export function readHostConfig(message: ParentMessage): HostConfig {
  const user = message.user as Record<string, unknown> | undefined;
  const options: HostConfig['options'] = { workspaceId: String(message.workspaceId) };
  for (const key of ['token', 'serverUrl', 'wsUrl', 'sidecarUrl'] as const) {
    if (typeof message[key] === 'string') options[key] = message[key];
  }
  return {
    options,
    shown: {
      dataPrefix: typeof message.dataPrefix === 'string' ? message.dataPrefix : null,
      grants: Array.isArray(message.grants) ? message.grants.filter(isValidScope) : [],
      handshakeUser: user && typeof user.id === 'string' && typeof user.name === 'string'
        ? { id: user.id, name: user.name, image: typeof user.image === 'string' ? user.image : null }
        : null,
      sessionMode: message.mode === 'demo' ? 'demo' : 'live',
      isBrokered: message.transport === 'broker',
    },
  };
}

/**
 * Resolves with the first configuration that names a workspace and a way in
 * (the broker or a token). Later configurations that carry a token hand it
 * to onToken.
 */
export function waitForHostConfig(env: PageEnv, onToken: (token: string) => void): Promise<HostConfig> {
  return new Promise((resolve, reject) => {
    let accepted = false;
    const ask = () => postToParent(env, { type: MSG_SYNC_READY });
    const repeat = setInterval(ask, HANDSHAKE_INTERVAL_MS);
    const deadline = setTimeout(() => {
      clearInterval(repeat);
      removeListener();
      reject(new Error(HANDSHAKE_TIMEOUT_TEXT));
    }, HANDSHAKE_TIMEOUT_MS);
    const removeListener = onParentMessage(env, (message) => {
      if (message.type !== MSG_SYNC_CONFIG) return;
      if (accepted) {
        if (typeof message.token === 'string') onToken(message.token);
      } else if (message.workspaceId && (message.transport === 'broker' || message.token)) {
        accepted = true;
        clearInterval(repeat);
        clearTimeout(deadline);
        resolve(readHostConfig(message));
      }
    });
    ask();
  });
}
