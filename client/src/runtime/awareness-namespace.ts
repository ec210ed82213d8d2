// The awareness protocol as apps get it: exactly the names the module facade
// re-exports (a test holds the two lists together), from the runtime's own copy.
import {
  Awareness, applyAwarenessUpdate, encodeAwarenessUpdate, modifyAwarenessUpdate, outdatedTimeout, removeAwarenessStates,
} from 'y-protocols/awareness';

export const awarenessProtocol = {
  Awareness, applyAwarenessUpdate, encodeAwarenessUpdate, modifyAwarenessUpdate, outdatedTimeout, removeAwarenessStates,
};
