// The user's own arrangement of a workspace's apps: their order, sidebar
// groups and hidden apps. Each change is written to the local mirror at once
// and, when signed in, sent as a preferences update (failures ignored).
import { useCallback, useEffect, useMemo, useState } from 'react';
import {
  APP_ORDER_CHANGE_EVENT, readAppGroups, readAppHidden, readAppOrder, setAppGroups, setAppHidden, setAppOrder, type AppGroup,
} from '../shell/order/appOrder.ts';
import type { Preferences } from '../shell/order/workspaceOrder.ts';
import { sendPreferences } from '../shell/themes/themeStore.ts';

export interface AppArrangement {
  order: string[];
  groups: AppGroup[];
  hidden: string[];
  saveOrder(names: string[]): void;
  saveGroups(groups: AppGroup[]): void;
  saveHidden(app: string, hidden: boolean): void;
}

export function useAppArrangement(wsId: string, preferences: Preferences, signedIn: boolean): AppArrangement {
  const [tick, setTick] = useState(0);
  // The account's values are adopted when they arrive; afterwards the local
  // mirror is read, so an account record older than a change cannot undo it.
  useEffect(() => {
    readAppOrder(preferences, wsId);
    readAppGroups(preferences, wsId);
    readAppHidden(preferences, wsId);
    setTick((t) => t + 1);
  }, [preferences, wsId]);
  useEffect(() => {
    const bump = () => setTick((t) => t + 1);
    window.addEventListener(APP_ORDER_CHANGE_EVENT, bump);
    return () => window.removeEventListener(APP_ORDER_CHANGE_EVENT, bump);
  }, []);
  const stored = useMemo(
    () => ({ order: readAppOrder(undefined, wsId), groups: readAppGroups(undefined, wsId), hidden: readAppHidden(undefined, wsId) }),
    // tick: re-read after every change
    [wsId, tick], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const send = useCallback((changes: Record<string, unknown>) => {
    if (signedIn) sendPreferences(changes);
  }, [signedIn]);
  const saveOrder = useCallback((names: string[]) => send({ appOrder: setAppOrder(wsId, names) }), [wsId, send]);
  const saveGroups = useCallback((groups: AppGroup[]) => send({ appGroups: setAppGroups(wsId, groups) }), [wsId, send]);
  const saveHidden = useCallback((app: string, hidden: boolean) => send({ appHidden: setAppHidden(wsId, app, hidden) }), [wsId, send]);
  return useMemo(() => ({ ...stored, saveOrder, saveGroups, saveHidden }), [stored, saveOrder, saveGroups, saveHidden]);
}
