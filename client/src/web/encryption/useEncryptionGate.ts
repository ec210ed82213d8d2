// Makes sure this device holds the signed-in user's unlocked identity before
// any workspace shows: first set-up, unlock, recovery, starting fresh, and the
// relock after a period without input.
import { useCallback, useEffect, useRef, useState } from 'react';
import { apiErrorMessage } from '../../shared/api/request.ts';
import { forgetDeviceIdentity, loadDeviceIdentity } from '../../shared/crypto/device-identity.ts';
import { publicIdentity, type IdentityEnvelope } from '../../shared/crypto/identity.ts';
import { createIdentity, NO_IDENTITY, recoverIdentity, unlockIdentity } from '../../shared/crypto/identity-envelope.ts';
import { errorStatus, isOffline, keyServiceApi } from '../../shared/crypto/service.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { onIdentityReplaced } from './identityReplaced.ts';

export type GateStatus = 'loading' | 'needs-setup' | 'needs-unlock' | 'ready' | 'error';

export interface EncryptionGateState {
  status: GateStatus;
  message: string | null;
  recoveryKey: string | null;
  busy: boolean;
}

export interface EncryptionGate extends EncryptionGateState {
  submitPassphrase: (passphrase: string) => Promise<void>;
  submitRecoveryKey: (recoveryKey: string, newPassphrase: string) => Promise<void>;
  forgotPassphrase: () => Promise<void>;
  dismissRecoveryKey: () => void;
}

export const OFFLINE_GATE = "You're offline. Reconnect once to unlock encryption on this device.";
export const CHANGED_ELSEWHERE = 'Your encryption key changed on another device. Enter your passphrase.';
export const LOCKED_AFTER_INACTIVITY = 'Locked after inactivity. Enter your passphrase.';
export const START_FRESH =
  'Re-keying: choose a new passphrase. A teammate then re-grants access (solo users need the recovery key; old data is otherwise unrecoverable).';

const INITIAL: EncryptionGateState = { status: 'loading', message: null, recoveryKey: null, busy: false };
const ACTIVITY_EVENTS = ['pointerdown', 'keydown', 'visibilitychange'] as const;

type Mode = 'setup' | 'unlock';

async function fetchEnvelope(): Promise<IdentityEnvelope | null> {
  const reply = await keyServiceApi().getMyIdentity();
  return reply?.identity ?? null;
}

export function useEncryptionGate(userId: string | null | undefined, enabled: boolean, relockMinutes = 0): EncryptionGate {
  const [state, setState] = useState<EncryptionGateState>(INITIAL);
  const mode = useRef<Mode>('setup');
  const envelope = useRef<IdentityEnvelope | null>(null);
  // Every check and action belongs to one run; a newer run silences the older.
  const run = useRef(0);

  useEffect(() => {
    const mine = ++run.current;
    const live = () => run.current === mine;
    const set = (next: Partial<EncryptionGateState>) => {
      if (live()) setState((prev) => ({ ...prev, ...next }));
    };
    if (!enabled) {
      setState({ ...INITIAL, status: 'ready' });
      return;
    }
    setState(INITIAL);
    if (!userId) return;
    mode.current = 'setup';
    envelope.current = null;

    void (async () => {
      try {
        await initCrypto();
        const identity = await loadDeviceIdentity(userId);
        if (!live()) return;
        if (identity) {
          set({ status: 'ready' });
          // The device copy opens the gate at once, even offline; the service is asked afterwards.
          let found: IdentityEnvelope | null = null;
          try {
            found = await fetchEnvelope();
          } catch {
            return;
          }
          if (!live() || !found) return;
          envelope.current = found;
          if (found.boxPublicKey !== publicIdentity(identity).boxPublicKey) {
            await forgetDeviceIdentity(userId);
            if (!live()) return;
            mode.current = 'unlock';
            set({ status: 'needs-unlock', message: CHANGED_ELSEWHERE });
          }
          return;
        }
        const found = await fetchEnvelope();
        if (!live()) return;
        if (!found) {
          await forgetDeviceIdentity(userId);
          if (!live()) return;
          mode.current = 'setup';
          set({ status: 'needs-setup' });
          return;
        }
        envelope.current = found;
        mode.current = 'unlock';
        set({ status: 'needs-unlock' });
      } catch (err) {
        set({ status: 'error', message: isOffline() ? OFFLINE_GATE : err instanceof Error ? err.message : String(err) });
      }
    })();

    return () => {
      // Leaving the run: nothing it started may change the state any more.
      if (run.current === mine) run.current++;
    };
  }, [userId, enabled]);

  const ready = enabled && !!userId && state.status === 'ready' && relockMinutes > 0;
  useEffect(() => {
    if (!ready || !userId) return;
    const mine = run.current;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const lock = () => {
      void forgetDeviceIdentity(userId).then(() => {
        if (run.current !== mine) return;
        mode.current = 'unlock';
        setState((prev) => ({ ...prev, status: 'needs-unlock', message: LOCKED_AFTER_INACTIVITY, busy: false }));
      });
    };
    const restart = () => {
      clearTimeout(timer);
      timer = setTimeout(lock, relockMinutes * 60_000);
    };
    restart();
    for (const name of ACTIVITY_EVENTS) window.addEventListener(name, restart, { passive: true });
    return () => {
      clearTimeout(timer);
      for (const name of ACTIVITY_EVENTS) window.removeEventListener(name, restart);
    };
  }, [ready, userId, relockMinutes]);

  // A sync client found, on connecting, that the service holds another
  // identity: relock as the inactivity lock does, so the next unlock takes the
  // current one. What was typed stays in its documents meanwhile.
  useEffect(() => {
    if (!enabled || !userId) return;
    const mine = run.current;
    return onIdentityReplaced((replaced) => {
      if (replaced !== userId) return;
      void forgetDeviceIdentity(userId).then(() => {
        if (run.current !== mine) return;
        mode.current = 'unlock';
        setState((prev) => (prev.status === 'ready' ? { ...prev, status: 'needs-unlock', message: CHANGED_ELSEWHERE, busy: false } : prev));
      });
    });
  }, [enabled, userId]);

  /** Runs one action of the current run: busy while it runs, its failure shown as the message. */
  const act = useCallback(async (body: (live: () => boolean) => Promise<Partial<EncryptionGateState> | null>) => {
    const mine = run.current;
    const live = () => run.current === mine;
    setState((prev) => ({ ...prev, busy: true, message: null }));
    try {
      const next = await body(live);
      if (live() && next) setState((prev) => ({ ...prev, ...next, busy: false }));
    } catch (err) {
      if (live()) setState((prev) => ({ ...prev, busy: false, message: apiErrorMessage(err) }));
    }
  }, []);

  /**
   * The service's envelope as it is now (null when it has none), remembered for
   * later; the remembered one only when the service cannot be reached. A
   * passphrase or recovery key changed on another device must be checked
   * against the new wraps, never the ones seen at start-up.
   */
  const latestEnvelope = useCallback(async (): Promise<IdentityEnvelope | null> => {
    if (isOffline() && envelope.current) return envelope.current;
    try {
      const found = await fetchEnvelope();
      envelope.current = found;
      return found;
    } catch (err) {
      // A reply with a status is the service speaking: show it rather than guess.
      if (envelope.current && errorStatus(err) === undefined) return envelope.current;
      throw err;
    }
  }, []);

  const currentEnvelope = useCallback(async (): Promise<IdentityEnvelope> => {
    const found = await latestEnvelope();
    if (!found) throw new Error(NO_IDENTITY);
    return found;
  }, [latestEnvelope]);

  const submitPassphrase = useCallback(
    (passphrase: string) =>
      act(async (live) => {
        if (!userId) return null;
        if (mode.current === 'setup') {
          // The compare-and-swap names the box key last seen, so starting fresh cannot replace a newer identity.
          const created = await createIdentity(userId, passphrase, envelope.current?.boxPublicKey ?? null);
          if (!live()) return null;
          envelope.current = created.envelope;
          mode.current = 'unlock';
          return { recoveryKey: created.recoveryKey };
        }
        await unlockIdentity(userId, await currentEnvelope(), passphrase);
        return { status: 'ready' };
      }),
    [act, currentEnvelope, userId],
  );

  const submitRecoveryKey = useCallback(
    (recoveryKey: string, newPassphrase: string) =>
      act(async (live) => {
        if (!userId) return null;
        const recovered = await recoverIdentity(userId, await currentEnvelope(), recoveryKey, newPassphrase);
        if (live()) envelope.current = recovered.envelope;
        return { status: 'ready' };
      }),
    [act, currentEnvelope, userId],
  );

  const forgotPassphrase = useCallback(
    () =>
      act(async () => {
        if (!userId) return null;
        // The new identity names the current box key as the one it replaces;
        // out of reach, the remembered one stands in.
        await latestEnvelope().catch((err: unknown) => {
          if (errorStatus(err) !== undefined) throw err;
        });
        await forgetDeviceIdentity(userId);
        mode.current = 'setup';
        return { status: 'needs-setup', recoveryKey: null, message: START_FRESH };
      }),
    [act, latestEnvelope, userId],
  );

  const dismissRecoveryKey = useCallback(() => {
    setState((prev) => ({ ...prev, recoveryKey: null, status: 'ready' }));
  }, []);

  return { ...state, submitPassphrase, submitRecoveryKey, forgotPassphrase, dismissRecoveryKey };
}
