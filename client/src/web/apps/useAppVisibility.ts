// Which apps of a workspace each person receives, from the workspace's scope
// locks. The service enforces the locks; screens use this so their lists match
// what arrives.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { accessOf, canSeeApp, type AppAccess } from '../../shared/apps/app-access.ts';
import { cachedScopes, ensureScopes, onScopesChanged, refreshScopes } from '../../shared/apps/scope-cache.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { scopeIdForApp } from '../../shared/files/scope-id.ts';

export interface AppVisibility {
  byApp: ReadonlyMap<string, AppAccess>;
  canSee(app: string, userId: string): boolean;
  scopeIdFor(app: string): string | null;
  loaded: boolean;
  refresh(): Promise<void>;
}

function scopeIdOrNull(key: Uint8Array, app: string): string | null {
  try {
    return scopeIdForApp(key, app);
  } catch {
    return null;
  }
}

/** True once the cryptography library has loaded; scope ids need it. */
function useCryptoReady(): boolean {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    let live = true;
    initCrypto().then(() => live && setReady(true), () => {});
    return () => {
      live = false;
    };
  }, []);
  return ready;
}

export function useAppVisibility(
  workspaceId: string, workspaceKey: Uint8Array | null, appNames: readonly string[], enabled = true,
): AppVisibility {
  const ready = useCryptoReady();
  const locks = useSyncExternalStore(
    useCallback((changed: () => void) => onScopesChanged(workspaceId, changed), [workspaceId]),
    () => cachedScopes(workspaceId),
  );

  useEffect(() => {
    if (!ready || !enabled) return;
    void ensureScopes(workspaceId);
    // A lock set on another device shows up when this window is next used.
    const onFocus = () => void refreshScopes(workspaceId);
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [ready, enabled, workspaceId]);

  // Callers pass a fresh array each render; the names themselves decide.
  const namesKey = appNames.join('\n');
  const scopeIds = useMemo(() => {
    const ids = new Map<string, string>();
    if (!ready || !workspaceKey) return ids;
    for (const app of namesKey ? namesKey.split('\n') : []) {
      const id = scopeIdOrNull(workspaceKey, app);
      if (id) ids.set(app, id);
    }
    return ids;
  }, [ready, workspaceKey, namesKey]);

  const byApp = useMemo(() => {
    const map = new Map<string, AppAccess>();
    for (const [app, scopeId] of scopeIds) map.set(app, accessOf(scopeId, locks));
    return map;
  }, [scopeIds, locks]);

  const canSee = useCallback((app: string, userId: string) => canSeeApp(byApp.get(app), userId), [byApp]);
  const scopeIdFor = useCallback(
    (app: string) => scopeIds.get(app) ?? (ready && workspaceKey ? scopeIdOrNull(workspaceKey, app) : null),
    [scopeIds, ready, workspaceKey],
  );
  const refresh = useCallback(() => refreshScopes(workspaceId), [workspaceId]);
  const loaded = ready && (!enabled || locks !== null);
  return useMemo(() => ({ byApp, canSee, scopeIdFor, loaded, refresh }), [byApp, canSee, scopeIdFor, loaded, refresh]);
}
