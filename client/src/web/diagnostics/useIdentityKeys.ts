// The harness's own identity and key controls: set up, unlock or recover the
// identity, then resolve the workspace key through it. Unlike the workspace's
// own key hook it grants nobody anything.
import { useCallback, useEffect, useRef, useState } from 'react';
import { apiErrorMessage } from '../../shared/api/request.ts';
import { forgetDeviceIdentity, loadDeviceIdentity } from '../../shared/crypto/device-identity.ts';
import { changeIdentityPassphrase, createIdentity, recoverIdentity, unlockIdentity } from '../../shared/crypto/identity-envelope.ts';
import { identityFingerprint, publicIdentity, type Identity, type IdentityEnvelope } from '../../shared/crypto/identity.ts';
import { keyServiceApi } from '../../shared/crypto/service.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { resolveWorkspaceKey } from '../../shared/crypto/workspace-keys.ts';
import { pollUntilReady } from '../sync/pollUntilReady.ts';
import { NO_WORKSPACE, WAITING_TEXT } from '../sync/useWorkspaceKey.ts';

export type IdentityKeysStatus = 'loading' | 'needs-setup' | 'needs-unlock' | 'waiting-for-grant' | 'ready' | 'error';

export interface IdentityKeysState {
  status: IdentityKeysStatus;
  key: Uint8Array | null;
  fingerprint: string;
  message: string | null;
  recoveryKey: string | null;
  busy: boolean;
}

export const REKEY_TEXT =
  'Re-keying: choose a new passphrase. An admin then re-grants access (solo users need the recovery key; old data is otherwise unrecoverable).';
const INITIAL: IdentityKeysState = { status: 'loading', key: null, fingerprint: '', message: null, recoveryKey: null, busy: false };

export function useIdentityKeys(workspaceId: string | null, userId: string | null, enabled: boolean) {
  const [state, setState] = useState<IdentityKeysState>(INITIAL);
  const envelope = useRef<IdentityEnvelope | null>(null);
  const mode = useRef<'setup' | 'unlock'>('setup');
  const stopPoll = useRef<(() => void) | null>(null);
  const patch = (next: Partial<IdentityKeysState>) => setState((s) => ({ ...s, ...next }));

  const resolve = useCallback(async (identity: Identity) => {
    const fingerprint = identityFingerprint(publicIdentity(identity).boxPublicKey);
    const attempt = async () => {
      const resolved = await resolveWorkspaceKey(workspaceId!, userId!, identity);
      if (resolved.kind !== 'ready') return false;
      patch({ status: 'ready', key: resolved.wsKey, fingerprint, message: null, busy: false });
      return true;
    };
    if (await attempt()) return;
    patch({ status: 'waiting-for-grant', fingerprint, message: WAITING_TEXT, busy: false });
    stopPoll.current?.();
    stopPoll.current = pollUntilReady(attempt);
  }, [workspaceId, userId]);

  useEffect(() => {
    setState(INITIAL);
    if (!enabled) return;
    if (!workspaceId || !userId) {
      setState({ ...INITIAL, status: 'error', message: NO_WORKSPACE });
      return;
    }
    let live = true;
    (async () => {
      await initCrypto();
      const { identity: record } = await keyServiceApi().getMyIdentity();
      if (!live) return;
      if (!record) {
        await forgetDeviceIdentity(userId);
        mode.current = 'setup';
        patch({ status: 'needs-setup' });
        return;
      }
      envelope.current = { wrappedSecret: record.wrappedSecret, kdfSalt: record.kdfSalt, recoveryWrappedSecret: record.recoveryWrappedSecret ?? null, boxPublicKey: record.boxPublicKey } as IdentityEnvelope;
      const device = await loadDeviceIdentity(userId);
      if (!live) return;
      if (device && publicIdentity(device).boxPublicKey === record.boxPublicKey) await resolve(device);
      else {
        mode.current = 'unlock';
        patch({ status: 'needs-unlock' });
      }
    })().catch((error) => live && patch({ status: 'error', message: apiErrorMessage(error) }));
    return () => {
      live = false;
      stopPoll.current?.();
      stopPoll.current = null;
    };
  }, [workspaceId, userId, enabled, resolve]);

  const busyRun = async (work: () => Promise<void>) => {
    patch({ busy: true, message: null });
    try {
      await work();
    } catch (error) {
      patch({ busy: false, message: apiErrorMessage(error) });
    }
  };

  return {
    ...state,
    submitPassphrase: (passphrase: string) => busyRun(async () => {
      if (mode.current === 'setup') {
        const made = await createIdentity(userId!, passphrase, envelope.current?.boxPublicKey ?? null);
        envelope.current = made.envelope;
        patch({ recoveryKey: made.recoveryKey });
        await resolve(made.identity);
        return;
      }
      if (!envelope.current) throw new Error('missing identity envelope');
      await resolve(await unlockIdentity(userId!, envelope.current, passphrase));
    }),
    submitRecoveryKey: (recoveryKey: string, newPassphrase: string) => busyRun(async () => {
      if (!envelope.current) throw new Error('missing identity envelope');
      const recovered = await recoverIdentity(userId!, envelope.current, recoveryKey, newPassphrase);
      envelope.current = recovered.envelope;
      await resolve(recovered.identity);
    }),
    changePassphrase: (current: string, next: string) => busyRun(async () => {
      if (!envelope.current) throw new Error('missing identity envelope');
      envelope.current = await changeIdentityPassphrase(userId!, envelope.current, current, next);
      patch({ busy: false, message: 'Passphrase changed.' });
    }),
    forgotPassphrase: async () => {
      await forgetDeviceIdentity(userId!);
      stopPoll.current?.();
      mode.current = 'setup';
      patch({ status: 'needs-setup', key: null, message: REKEY_TEXT });
    },
    dismissRecoveryKey: () => patch({ recoveryKey: null }),
  };
}
