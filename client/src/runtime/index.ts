// Placeholder entry of the app runtime: it only hands apps the runtime's
// copies of Yjs and the awareness protocol, which the module facades
// re-export. The full window.qv surface replaces this file.
import * as Y from 'yjs';
import * as awareness from 'y-protocols/awareness';

import facades from './facade-exports.json';

const RUNTIME_VERSION = '1.3.0';

const awarenessModule = awareness as unknown as Record<string, unknown>;
const awarenessProtocol = Object.freeze(
  Object.fromEntries(
    facades['y-protocols-awareness.js'].exports.map((name) => [name, awarenessModule[name]]),
  ),
);

(window as unknown as { qv: unknown }).qv = {
  version: RUNTIME_VERSION,
  Y,
  awarenessProtocol,
};
