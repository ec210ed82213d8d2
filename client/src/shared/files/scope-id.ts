// Scope ids of app folders: keyed by the workspace key, so only its holders
// can compute them and the service sees an opaque label.
import { keyedHashHex } from '../crypto/primitives.ts';

const APP_PATH = /^_qvApps\/([^/]+)\//;

export function appOfPath(path: string): string | null {
  return APP_PATH.exec(path)?.[1] ?? null;
}

/** Needs `initCrypto` first. */
export function scopeIdForApp(workspaceKey: Uint8Array, app: string): string {
  return keyedHashHex(workspaceKey, `qv-scope:v1:${app}`);
}

export function scopeIdForPath(workspaceKey: Uint8Array | null, path: string): string | null {
  const app = appOfPath(path);
  if (!app || !workspaceKey) return null;
  return scopeIdForApp(workspaceKey, app);
}
