// Who may sign frames of a workspace: the signed-in author plus every
// participant's sign key, from the local cache at once and then from the roster.
import { useCallback, useEffect, useRef, useState } from 'react';
import { loadDeviceIdentity } from '../../shared/crypto/device-identity.ts';
import type { FrameAuth } from '../../shared/crypto/frames.ts';
import { fetchTrustedSigners, readTrustedCache, sameSigners } from '../../shared/crypto/trusted-signers.ts';

export interface FrameSigners {
  frameAuth: FrameAuth | null;
  refreshTrustedKeys: () => Promise<Set<string>>;
}

export function useFrameSigners(
  workspaceId: string | null | undefined,
  wsKey: Uint8Array | null | undefined,
  userId: string | null | undefined,
): FrameSigners {
  const [frameAuth, setFrameAuth] = useState<FrameAuth | null>(null);
  const hasKey = !!wsKey;
  // The run that may still change state; results of older runs are dropped.
  const run = useRef(0);

  useEffect(() => {
    const mine = ++run.current;
    const live = () => run.current === mine;
    setFrameAuth(null);
    if (!workspaceId || !hasKey || !userId) return;
    void (async () => {
      const author = await loadDeviceIdentity(userId);
      if (!live() || !author) return;
      const cachedList = readTrustedCache(workspaceId);
      const cached = cachedList ? new Set(cachedList) : null;
      if (cached) setFrameAuth({ author, trusted: cached });
      try {
        const fetched = new Set(await fetchTrustedSigners(workspaceId));
        if (!live()) return;
        if (!cached || !sameSigners(cached, fetched)) setFrameAuth({ author, trusted: fetched });
      } catch {
        if (live() && !cached) setFrameAuth({ author, trusted: new Set() });
      }
    })();
    return () => {
      run.current++;
    };
  }, [workspaceId, hasKey, userId]);

  // Stable per workspace, so a burst of frames from a newcomer shares one refetch.
  const refreshTrustedKeys = useCallback(async () => {
    if (!workspaceId) return new Set<string>();
    const mine = run.current;
    const fetched = new Set(await fetchTrustedSigners(workspaceId));
    if (run.current === mine) setFrameAuth((prev) => (prev ? { author: prev.author, trusted: fetched } : prev));
    return fetched;
  }, [workspaceId]);

  return { frameAuth, refreshTrustedKeys };
}
