// Ending the desktop session and clearing what this device keeps.
import { discardBody, serviceFetch, setApiToken } from '../../shared/api/request.ts';
import { clearBlobCache } from '../../shared/blobs/blob-cache.ts';
import { signOutCleanup, wipeLocalData } from '../../shared/persistence/localPersistence.ts';
import { loadDesktopSession, saveDesktopSession } from '../shell/desktopSession.ts';
import type { Platform } from '../shell/platformServices.ts';
import { agentPins } from '../workspace/agentPins.ts';

/**
 * Ends the stored desktop session. Given `onlyToken`, only while the stored
 * session is still that one: a reply about an older session must not end the
 * session that replaced it.
 */
export async function signOutDesktop(onlyToken?: string): Promise<void> {
  const session = loadDesktopSession();
  if (onlyToken !== undefined && session?.token !== onlyToken) return;
  if (session && session.token) {
    try {
      const res = await serviceFetch(`${session.serverUrl.replace(/\/+$/, '')}/api/auth/sign-out`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${session.token}` },
      });
      await discardBody(res);
    } catch {
      // offline or refused: the local session goes all the same
    }
  }
  saveDesktopSession(null);
  setApiToken(null);
}

export async function signOut(platform: Platform, options: { full?: boolean } = {}): Promise<void> {
  if (platform === 'desktop') {
    // What an agent wrote through a pinned workspace leaves while the session still may send it.
    await agentPins.releaseAll();
    try {
      await signOutDesktop();
    } catch {
      // the cleanup below still runs
    }
  }
  if (options.full) {
    await wipeLocalData();
    return;
  }
  await signOutCleanup();
  await clearBlobCache().catch(() => {});
}

/** Loads "/" as a new page, so every in-memory state is gone (pinned workspaces drain first). */
export function reloadHome(): void {
  void agentPins.releaseAll().finally(() => window.location.assign('/'));
}

export async function signOutAndReload(platform: Platform, reload: () => void = reloadHome): Promise<void> {
  await signOut(platform);
  reload();
}
