// An app names its files relative to its data folder; the workspace knows
// them by absolute path.

const ANY_APP_DATA = /^_qvApps\/[^/]+\/data\//;
const LEADING_ROOT = /^\.?\/+/;

export function toDataPath(prefix: string | null, path: string): string {
  if (!prefix) return path;
  return prefix + path.replace(ANY_APP_DATA, '').replace(LEADING_ROOT, '');
}

/** Relative inside the data folder; any other path stays absolute. */
export function fromDataPath(prefix: string | null, path: string): string {
  return prefix && path.startsWith(prefix) ? path.slice(prefix.length) : path;
}

export function inDataFolder(prefix: string | null, path: string): boolean {
  return !prefix || path.startsWith(prefix);
}
