// The handshake of a framed page: ask the shell for its configuration until
// it answers or the time runs out.
import { MSG_SYNC_CONFIG, MSG_SYNC_READY, type FrameUser, type SessionMode } from '../shared/frame-protocol/index.ts';
import { isValidScope, type AppScope } from '../shared/apps/app-scope.ts';
import { onParentMessage, postToParent, type PageEnv } from './page/page-env.ts';
import { textOptions, type StartOptions } from './start-options.ts';

export const HANDSHAKE_INTERVAL_MS = 300;
export const HANDSHAKE_TIMEOUT_MS = 10_000;
export const HANDSHAKE_TIMEOUT_TEXT = 'qv-sync: timed out waiting for host config';

/** What `qv.sync` shows of the shell's configuration, by its member names there. */
export interface ShownConfig {
  dataPrefix: string | null;
  grants: AppScope[];
  handshakeUser: FrameUser | null;
  sessionMode: SessionMode;
  isBrokered: boolean;
}

/**
 * Resolves once the first configuration that names a workspace and a way in
 * (the broker or a token) arrived: the start options it sets (always the
 * workspace) went into `options`, what qv.sync shows of it into `shown`.
 * Later configurations that carry a token replace the one in `options`.
 */
export function waitForHostConfig(env: PageEnv, options: StartOptions, shown: ShownConfig): Promise<void> {
  return new Promise((resolve, reject) => {
    // One mark per page load: a reloaded page asks anew and is sent the whole file list again.
    const page = Math.random();
    const ask = () => postToParent(env, { type: MSG_SYNC_READY, page });
    const repeat = setInterval(ask, HANDSHAKE_INTERVAL_MS);
    const deadline = setTimeout(() => {
      clearInterval(repeat);
      removeListener();
      reject(new Error(HANDSHAKE_TIMEOUT_TEXT));
    }, HANDSHAKE_TIMEOUT_MS);
    const removeListener = onParentMessage(env, MSG_SYNC_CONFIG, (message) => {
      // Only a page without a workspace of its own asks, so having one means a configuration was accepted.
      if (options.workspaceId) {
        if (typeof message.token === 'string') options.token = message.token;
      } else if (message.workspaceId && (message.transport === 'broker' || message.token)) {
        clearInterval(repeat);
        clearTimeout(deadline);
        Object.assign(options, textOptions((key) => message[key]), { workspaceId: String(message.workspaceId) });
        // What qv.sync shows of it.
        const user = message.user as Record<string, unknown> | undefined;
        shown.dataPrefix = typeof message.dataPrefix === 'string' ? message.dataPrefix : null;
        shown.grants = Array.isArray(message.grants) ? message.grants.filter(isValidScope) : [];
        shown.handshakeUser = user && typeof user.id === 'string' && typeof user.name === 'string'
          ? { id: user.id, name: user.name, image: typeof user.image === 'string' ? user.image : null }
          : null;
        shown.sessionMode = message.mode === 'demo' ? 'demo' : 'live';
        shown.isBrokered = message.transport === 'broker';
        resolve();
      }
    });
    ask();
  });
}
