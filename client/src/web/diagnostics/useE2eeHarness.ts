// The harness as a hook: a fresh harness whenever the workspace, wire id,
// key, relay URL or user changes; nothing runs without a key and a URL.
import { useEffect, useReducer, useState } from 'react';
import { E2eeHarness } from './e2eeHarness.ts';
import type { RelaySocketFactory } from './verifyClient.ts';

export interface HarnessInputs {
  workspaceId: string;
  wireId: string;
  key: Uint8Array | null;
  wsUrl: string | null;
  user: { id: string; name: string };
  socket?: RelaySocketFactory;
}

const keyId = (key: Uint8Array | null) => (key ? Array.from(key.subarray(0, 8)).join(',') : '');

export function useE2eeHarness({ workspaceId, wireId, key, wsUrl, user, socket }: HarnessInputs): E2eeHarness | null {
  const [harness, setHarness] = useState<E2eeHarness | null>(null);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const id = keyId(key);
  useEffect(() => {
    if (!key || !wsUrl) return;
    const h = new E2eeHarness({ wireId, key, wsUrl, user, socket, onChange: rerender });
    setHarness(h);
    return () => {
      h.destroy();
      setHarness(null);
    };
    // The key counts by its first bytes; a new array with the same key restarts nothing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workspaceId, wireId, id, wsUrl, user.id, user.name, socket]);
  return harness;
}
