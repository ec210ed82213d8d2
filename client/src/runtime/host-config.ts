// The handshake of a framed page: ask the shell for its configuration until
// it answers or the time runs out.
import { MSG_SYNC_CONFIG, MSG_SYNC_READY, type FrameUser, type SessionMode } from '../shared/frame-protocol/index.ts';
import { isValidScope, type AppScope } from '../shared/apps/app-scope.ts';
import { onParentMessage, postToParent, type PageEnv, type ParentMessage } from './page/page-env.ts';

export const HANDSHAKE_INTERVAL_MS = 300;
export const HANDSHAKE_TIMEOUT_MS = 10_000;
export const HANDSHAKE_TIMEOUT_TEXT = 'qv-sync: timed out waiting for host config';

export interface HostConfig {
  workspaceId: string;
  dataPrefix: string | null;
  grants: AppScope[];
  user: FrameUser | null;
  sessionMode: SessionMode;
  brokered: boolean;
  token?: string;
  serverUrl?: string;
  wsUrl?: string;
  sidecarUrl?: string;
}

const optionalText = (value: unknown) => (typeof value === 'string' ? value : undefined);

function isAcceptable(message: ParentMessage): boolean {
  return message.type === MSG_SYNC_CONFIG && Boolean(message.workspaceId)
    && (message.transport === 'broker' || Boolean(message.token));
}

export function readHostConfig(message: ParentMessage): HostConfig {
  const user = message.user as Record<string, unknown> | undefined;
  return {
    workspaceId: String(message.workspaceId),
    dataPrefix: typeof message.dataPrefix === 'string' ? message.dataPrefix : null,
    grants: Array.isArray(message.grants) ? message.grants.filter(isValidScope) : [],
    user: user && typeof user.id === 'string' && typeof user.name === 'string'
      ? { id: user.id, name: user.name, image: typeof user.image === 'string' ? user.image : null }
      : null,
    sessionMode: message.mode === 'demo' ? 'demo' : 'live',
    brokered: message.transport === 'broker',
    token: optionalText(message.token),
    serverUrl: optionalText(message.serverUrl),
    wsUrl: optionalText(message.wsUrl),
    sidecarUrl: optionalText(message.sidecarUrl),
  };
}

export interface HandshakeTiming {
  intervalMs: number;
  timeoutMs: number;
}

/**
 * Resolves with the first acceptable configuration. Later configurations
 * that carry a token hand it to onToken.
 */
export function waitForHostConfig(
  env: PageEnv,
  onToken: (token: string) => void,
  { intervalMs = HANDSHAKE_INTERVAL_MS, timeoutMs = HANDSHAKE_TIMEOUT_MS }: Partial<HandshakeTiming> = {},
): Promise<HostConfig> {
  return new Promise((resolve, reject) => {
    let accepted = false;
    const ask = () => postToParent(env, { type: MSG_SYNC_READY });
    const repeat = setInterval(ask, intervalMs);
    const stop = () => {
      clearInterval(repeat);
      clearTimeout(deadline);
    };
    const deadline = setTimeout(() => {
      stop();
      removeListener();
      reject(new Error(HANDSHAKE_TIMEOUT_TEXT));
    }, timeoutMs);
    const removeListener = onParentMessage(env, (message) => {
      if (accepted) {
        if (message.type === MSG_SYNC_CONFIG && typeof message.token === 'string') onToken(message.token);
        return;
      }
      if (!isAcceptable(message)) return;
      accepted = true;
      stop();
      resolve(readHostConfig(message));
    });
    ask();
  });
}
