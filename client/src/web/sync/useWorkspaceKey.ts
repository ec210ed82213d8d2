// The key state of one workspace for the signed-in user: the device cache
// first, then the service; waits and polls while nobody has granted a key.
import { useEffect, useState } from 'react';
import { checkDeviceIdentity } from '../../shared/crypto/device-identity.ts';
import { identityFingerprint } from '../../shared/crypto/identity.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { toBase64 } from '../../shared/crypto/primitives.ts';
import { isOffline } from '../../shared/crypto/service.ts';
import { autoGrantWaiting, cachedWorkspaceKey, resolveWorkspaceKey } from '../../shared/crypto/workspace-keys.ts';
import { pollUntilReady, type PollTiming } from './pollUntilReady.ts';

export interface WorkspaceKeyState {
  status: 'loading' | 'ready' | 'waiting-for-grant' | 'error';
  wsKey: Uint8Array | null;
  fingerprint: string;
  message: string | null;
}

export const NO_WORKSPACE = 'No workspace to unlock.';
export const OFFLINE_LOCKED = "You're offline. Reconnect once to unlock encryption on this device.";
export const LOCKED = 'Encryption is locked. Reload to unlock.';
export const OFFLINE_UNAVAILABLE = "You're offline. Open this workspace online once to make it available offline.";
export const WAITING_TEXT =
  "You're set up. An admin of this workspace needs to approve your access, and we've let them know; they just need to open the workspace. This screen unlocks on its own once they do, so you can close it and come back.";

const LOADING: WorkspaceKeyState = { status: 'loading', wsKey: null, fingerprint: '', message: null };

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

export function useWorkspaceKey(
  workspaceId: string | null | undefined,
  userId: string | null | undefined,
  timing?: PollTiming,
): WorkspaceKeyState {
  const [state, setState] = useState<WorkspaceKeyState>(LOADING);
  const initialDelayMs = timing?.initialDelayMs;
  const maxDelayMs = timing?.maxDelayMs;

  useEffect(() => {
    let cancelled = false;
    let stopPolling = () => {};
    const set = (next: WorkspaceKeyState) => {
      if (!cancelled) setState(next);
    };
    if (!workspaceId || !userId) {
      set({ status: 'error', wsKey: null, fingerprint: '', message: NO_WORKSPACE });
      return () => {
        cancelled = true;
      };
    }
    set(LOADING);

    void (async () => {
      try {
        await initCrypto();
        const identity = await checkDeviceIdentity(userId);
        if (cancelled) return;
        if (!identity) {
          set({ status: 'error', wsKey: null, fingerprint: '', message: isOffline() ? OFFLINE_LOCKED : LOCKED });
          return;
        }
        const fingerprint = identityFingerprint(toBase64(identity.box.publicKey));
        const becomeReady = (wsKey: Uint8Array) => {
          if (cancelled) return;
          set({ status: 'ready', wsKey, fingerprint, message: null });
          // Offline the roster cannot be read, and a cached key must open without a request.
          if (!isOffline()) autoGrantWaiting(workspaceId, wsKey, identity).catch(() => {});
        };

        if (!isOffline()) {
          const cached = await cachedWorkspaceKey(workspaceId);
          if (cancelled) return;
          if (cached) {
            becomeReady(cached);
            resolveWorkspaceKey(workspaceId, userId, identity).then(
              (fresh) => {
                if (fresh.kind === 'ready' && !sameBytes(fresh.wsKey, cached)) {
                  set({ status: 'ready', wsKey: fresh.wsKey, fingerprint, message: null });
                }
              },
              (err: unknown) => {
                if (!isOffline()) console.warn('[e2ee] background workspace-key revalidation failed', workspaceId, err);
              },
            );
            return;
          }
        }

        const resolved = await resolveWorkspaceKey(workspaceId, userId, identity);
        if (cancelled) return;
        if (resolved.kind === 'ready') {
          becomeReady(resolved.wsKey);
          return;
        }
        set({ status: 'waiting-for-grant', wsKey: null, fingerprint, message: WAITING_TEXT });
        stopPolling = pollUntilReady(
          async () => {
            const attempt = await resolveWorkspaceKey(workspaceId, userId, identity);
            if (attempt.kind !== 'ready') return false;
            becomeReady(attempt.wsKey);
            return true;
          },
          { initialDelayMs, maxDelayMs },
        );
        if (cancelled) stopPolling();
      } catch (err) {
        const message = isOffline() ? OFFLINE_UNAVAILABLE : err instanceof Error ? err.message : String(err);
        set({ status: 'error', wsKey: null, fingerprint: '', message });
      }
    })();

    return () => {
      cancelled = true;
      stopPolling();
    };
  }, [workspaceId, userId, initialDelayMs, maxDelayMs]);

  return state;
}
