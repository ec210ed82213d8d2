// The binding draws the cursors of everyone in the presence it is given;
// this view of the file's presence keeps only this client and the people
// who have this very file open, with colours that are only colours.
import type * as awarenessProtocol from 'y-protocols/awareness';
import { safePresenceUser, type SyncUser } from '../sync/engine/presence.ts';

type Awareness = awarenessProtocol.Awareness;

function withSafeColors(state: Record<string, unknown>, clientId: number): Record<string, unknown> {
  const user = state.user;
  if (!user || typeof user !== 'object') return state;
  const safe = safePresenceUser(user as SyncUser, clientId);
  return safe === user ? state : { ...state, user: safe };
}

export function presenceForFile(awareness: Awareness, path: string, marker: string): Awareness {
  const getStates = () => {
    const kept = new Map<number, Record<string, unknown>>();
    awareness.getStates().forEach((state, clientId) => {
      const active = (state as { activeFile?: unknown }).activeFile;
      if (clientId === awareness.clientID) kept.set(clientId, state);
      else if (active === path || active === marker) kept.set(clientId, withSafeColors(state, clientId));
    });
    return kept;
  };
  return new Proxy(awareness, {
    get(target, property) {
      if (property === 'getStates') return getStates;
      const value = Reflect.get(target, property, target);
      return typeof value === 'function' ? value.bind(target) : value;
    },
  });
}
