// The web client's sync client for one workspace as a React hook: a thin
// wrapper that feeds the engine its inputs and re-renders on its changes.
import { useEffect, useLayoutEffect, useRef, useSyncExternalStore } from 'react';
import { defaultDocStore, type DocStore } from './engine/persistence.ts';
import type { SyncUser } from './engine/presence.ts';
import { installReconnectTriggers } from './engine/reconnect-triggers.ts';
import { globalSocketFactory, type SocketFactory } from './engine/socket.ts';
import { SyncEngine, restartKey, type WorkspaceHub } from './engine/sync-engine.ts';
import type { SyncEncryption, SyncTiming } from './engine/sync-run.ts';
import type { SyncClock } from './engine/clock.ts';

export type { WorkspaceHub } from './engine/sync-engine.ts';

export interface UseSyncOptions {
  wsUrl?: string;
  encryption?: SyncEncryption | null;
  dbPrefix?: string;
  /** For tests: the socket, the local store and time. */
  socketFactory?: SocketFactory | null;
  store?: DocStore | null;
  clock?: SyncClock;
  timing?: Partial<SyncTiming>;
  /** A relay socket closed before it opened: its upgrade was refused, or the relay was not reached. */
  onRefused?: () => void;
}

export function useSync(workspaceId: string | null | undefined, user: SyncUser | null | undefined, options: UseSyncOptions = {}): WorkspaceHub {
  const engineRef = useRef<SyncEngine | null>(null);
  const onRefused = useRef(options.onRefused);
  onRefused.current = options.onRefused;
  if (!engineRef.current) {
    engineRef.current = new SyncEngine({
      socketFactory: options.socketFactory === undefined ? globalSocketFactory() : options.socketFactory,
      store: options.store === undefined ? defaultDocStore() : options.store,
      clock: options.clock,
      timing: options.timing,
      pageLocation: typeof location === 'undefined' ? undefined : location,
      onRefused: () => onRefused.current?.(),
    });
  }
  const engine = engineRef.current;
  const inputs = { workspaceId: workspaceId ?? null, user: user ?? null, wsUrl: options.wsUrl, encryption: options.encryption, dbPrefix: options.dbPrefix };
  const key = restartKey(inputs);
  const latest = useRef(inputs);
  latest.current = inputs;

  // A layout effect, so a restart has its new run before any component's
  // ordinary effects run: between the old run's teardown and the new run's
  // start, subscribeFile has no run to open the file in.
  useLayoutEffect(() => {
    engine.update(latest.current);
    const connects = !!(workspaceId && latest.current.encryption?.key && latest.current.encryption?.author);
    const removeTriggers = connects ? installReconnectTriggers(() => engine.forceReconnect()) : () => {};
    return () => {
      removeTriggers();
      engine.stop();
    };
    // The restart rule: only these inputs start a new connection.
  }, [engine, key]);

  // The hub itself ends with the component: its presence timer and meta
  // document would otherwise outlive it. Deferred, so the double mount of a
  // development build does not end a hub that is mounted again at once.
  const disposal = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (disposal.current !== null) clearTimeout(disposal.current);
    disposal.current = null;
    return () => {
      disposal.current = setTimeout(() => engine.dispose(), 0);
    };
  }, [engine]);

  // Signers and presence change without a restart.
  const trusted = options.encryption?.trustedSignKeys;
  const refresh = options.encryption?.refreshTrustedKeys;
  useEffect(() => {
    if (engine.current) engine.update(latest.current);
  }, [engine, trusted, refresh, user]);

  return useSyncExternalStore(
    (listener) => engine.subscribe(listener),
    () => engine.hub(),
    () => engine.hub(),
  );
}
