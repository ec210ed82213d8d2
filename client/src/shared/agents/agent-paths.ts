// Paths an agent names, checked where they enter (the web client's handler
// and the seat session). The native side and the disk mirror collapse empty
// and "." segments, so such a path would reach a second name of one file, or
// the platform's own files behind the reserved-path check: they are refused
// rather than normalised.

export const PATH_REQUIRED = 'path required';
export const INVALID_PATH = 'invalid path';

// NUL, the C0 controls and DEL.
const CONTROL = /[\u0000-\u001f\u007f]/;

/** The path unchanged, or an error: "path required" or "invalid path". */
export function assertSafePath(value: unknown): string {
  if (typeof value !== 'string' || value === '') throw new Error(PATH_REQUIRED);
  if (value.startsWith('/') || CONTROL.test(value)) throw new Error(INVALID_PATH);
  for (const segment of value.split('/')) {
    if (segment === '' || segment === '.' || segment === '..') throw new Error(INVALID_PATH);
  }
  return value;
}

const APP_CODE = /^_qvApps\/[^/]+\/code\//;

/** App code, install records at any depth, and the platform folder `_qv`. */
export function isReservedPath(path: string): boolean {
  if (APP_CODE.test(path)) return true;
  if (path === '_qv' || path.startsWith('_qv/')) return true;
  return path.split('/').pop() === 'installed.json';
}
