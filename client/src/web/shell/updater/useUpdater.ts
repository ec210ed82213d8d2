// The program's self-update as the screens see it: check, download and
// install through the platform's updater service, restart through process.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, listen } from '../nativeBridge.ts';

export type UpdaterStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'error';

export interface UpdateInfo {
  version: string;
  date: string | null;
  body: string;
}

export interface Updater {
  status: UpdaterStatus;
  info: UpdateInfo | null;
  error: string | null;
  checkForUpdate: () => Promise<void>;
  downloadAndInstall: () => Promise<void>;
  relaunch: () => Promise<void>;
}

export const UPDATER_EVENT = 'updater://download';
export const CHECK_FAILED = 'Failed to check for updates';
export const UPDATE_FAILED = 'Update failed';

interface CheckReply {
  rid: number;
  version: string;
  date?: string | null;
  body?: string | null;
}

function failureMessage(err: unknown, fallback: string): string {
  if (err instanceof Error && err.message) return err.message;
  return fallback;
}

export function useUpdater(): Updater {
  const [state, setState] = useState<{ status: UpdaterStatus; info: UpdateInfo | null; error: string | null }>({
    status: 'idle',
    info: null,
    error: null,
  });
  const handle = useRef<number | null>(null);
  const statusRef = useRef<UpdaterStatus>('idle');
  // Each operation takes a ticket; only the latest one may change the state.
  const ticket = useRef(0);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const apply = useCallback((mine: number, next: Partial<typeof state>) => {
    if (mine !== ticket.current || !live.current) return;
    if (next.status) statusRef.current = next.status;
    setState((prev) => ({ ...prev, ...next }));
  }, []);

  const checkForUpdate = useCallback(async () => {
    // A running download or an installed update waiting for restart is not undone by a check.
    if (statusRef.current === 'downloading' || statusRef.current === 'ready') return;
    const mine = ++ticket.current;
    apply(mine, { status: 'checking', error: null });
    try {
      const reply = await invoke<CheckReply | null>('plugin:updater|check');
      if (reply && typeof reply === 'object') {
        if (mine !== ticket.current) return;
        handle.current = reply.rid;
        apply(mine, {
          status: 'available',
          info: { version: String(reply.version ?? ''), date: reply.date ?? null, body: reply.body ?? '' },
        });
      } else {
        apply(mine, { status: 'idle' });
      }
    } catch (err) {
      apply(mine, { status: 'error', error: failureMessage(err, CHECK_FAILED) });
    }
  }, [apply]);

  const downloadAndInstall = useCallback(async () => {
    const rid = handle.current;
    if (rid === null) return;
    const mine = ++ticket.current;
    apply(mine, { status: 'downloading' });
    const stop = listen<{ rid?: number; event?: string }>(UPDATER_EVENT, (e) => {
      if (e.payload?.rid === rid && e.payload?.event === 'Finished') apply(mine, { status: 'ready' });
    });
    try {
      await invoke('plugin:updater|download_and_install', { rid });
      apply(mine, { status: 'ready' });
    } catch (err) {
      apply(mine, { status: 'error', error: failureMessage(err, UPDATE_FAILED) });
    } finally {
      stop();
    }
  }, [apply]);

  const relaunch = useCallback(async () => {
    try {
      await invoke('plugin:process|restart');
    } catch {
      // a failed restart has no visible effect
    }
  }, []);

  return { ...state, checkForUpdate, downloadAndInstall, relaunch };
}
