// The trusted signers of a workspace (every participant's sign key, former
// participants included) and their local cache, so frames verify offline.
import { localStore } from './service.ts';
import { listRoster, participantSignKeys } from './workspace-keys.ts';

export const trustedStorageKey = (workspaceId: string) => `qv:trusted:${workspaceId}`;

export function readTrustedCache(workspaceId: string): string[] | null {
  try {
    const text = localStore()?.getItem(trustedStorageKey(workspaceId));
    if (!text) return null;
    const value = JSON.parse(text);
    return Array.isArray(value) ? value.filter((k): k is string => typeof k === 'string') : null;
  } catch {
    return null;
  }
}

export function storeTrustedCache(workspaceId: string, keys: string[]): void {
  try {
    localStore()?.setItem(trustedStorageKey(workspaceId), JSON.stringify(keys));
  } catch {
    // The set is fetched again next time.
  }
}

/** Fetches the participants' sign keys and caches them; rejects when the roster cannot be read. */
export async function fetchTrustedSigners(workspaceId: string): Promise<string[]> {
  const keys = participantSignKeys(await listRoster(workspaceId));
  storeTrustedCache(workspaceId, keys);
  return keys;
}

export function sameSigners(a: Set<string>, b: Set<string>): boolean {
  if (a.size !== b.size) return false;
  for (const k of a) if (!b.has(k)) return false;
  return true;
}
