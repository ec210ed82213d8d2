// The binding draws the cursors of everyone in the presence it is given;
// this view of the file's presence keeps only this client and the people
// who have this very file open.
import type * as awarenessProtocol from 'y-protocols/awareness';

type Awareness = awarenessProtocol.Awareness;

export function presenceForFile(awareness: Awareness, path: string, marker: string): Awareness {
  const getStates = () => {
    const kept = new Map<number, Record<string, unknown>>();
    awareness.getStates().forEach((state, clientId) => {
      const active = (state as { activeFile?: unknown }).activeFile;
      if (clientId === awareness.clientID || active === path || active === marker) kept.set(clientId, state);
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
