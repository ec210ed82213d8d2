// After sign-in, fills the device's key cache and signer cache of every
// workspace one at a time, so workspaces open offline later.
import { useEffect } from 'react';
import { loadDeviceIdentity } from '../../shared/crypto/device-identity.ts';
import { keyServiceApi } from '../../shared/crypto/service.ts';
import { storeTrustedCache } from '../../shared/crypto/trusted-signers.ts';
import { warmWorkspace } from '../../shared/crypto/workspace-keys.ts';

export const WARM_DELAY_MS = 3_000;

function workspaceIds(reply: unknown): string[] {
  const list = Array.isArray(reply) ? reply : (reply as { workspaces?: unknown })?.workspaces;
  if (!Array.isArray(list)) return [];
  return list.map((w) => (w as { id?: unknown })?.id).filter((id): id is string => typeof id === 'string' && id.length > 0);
}

/** Starts warming after the delay; the returned function cancels what has not run yet. */
export function warmWorkspaceKeys(userId: string, delayMs = WARM_DELAY_MS): () => void {
  let cancelled = false;
  const timer = setTimeout(() => {
    void (async () => {
      let identity;
      try {
        identity = await loadDeviceIdentity(userId);
      } catch {
        identity = null;
      }
      if (cancelled || !identity) return;
      let ids: string[];
      try {
        ids = workspaceIds(await keyServiceApi().listWorkspaces());
      } catch {
        return;
      }
      for (const id of ids) {
        if (cancelled) return;
        await warmWorkspace(id, userId, identity, storeTrustedCache);
      }
    })();
  }, delayMs);
  return () => {
    cancelled = true;
    clearTimeout(timer);
  };
}

/** Mounted once with the signed-in routes. */
export function useWarmWorkspaceKeys(userId: string | null | undefined, delayMs = WARM_DELAY_MS): void {
  useEffect(() => {
    if (!userId) return;
    return warmWorkspaceKeys(userId, delayMs);
  }, [userId, delayMs]);
}
