// Scope ids of app folders: keyed by the workspace key, so only its holders
// can compute them and the service sees an opaque label.
import { keyedHashHex } from '../crypto/primitives.ts';
import { scopeOfFileId } from './file-id.ts';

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

/**
 * Whether a file moved to `to` needs a new file id: one that carries an
 * app's scope keeps the file under that app's lock, wherever it is moved.
 */
export function scopeChangesAt(fileId: string | null, workspaceKey: Uint8Array | null, to: string): boolean {
  const scope = fileId ? scopeOfFileId(fileId) : null;
  return scope !== null && scope !== scopeIdForPath(workspaceKey, to);
}
