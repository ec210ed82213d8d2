// What an app frame may read and write: its own data folder read-write,
// Shared Files read-only, and never the platform's own files.
import { APPS_ROOT } from './app-names.ts';

export type ScopeMode = 'read' | 'readwrite';

export type AppScope =
  | { kind: 'prefix'; prefix: string; mode: ScopeMode }
  | { kind: 'ext'; ext: string; mode: ScopeMode }
  | { kind: 'shared'; mode: 'read' };

export const SHARED_READ: AppScope = Object.freeze({ kind: 'shared', mode: 'read' }) as AppScope;

const EXT = /^[a-z0-9]+$/i;
const APP_RECORD = /^_qvApps\/[^/]+\/installed\.json$/;
const APP_CODE = /^_qvApps\/[^/]+\/code\//;

function isMode(mode: unknown): mode is ScopeMode {
  return mode === 'read' || mode === 'readwrite';
}

export function isValidScope(scope: unknown): scope is AppScope {
  if (typeof scope !== 'object' || scope === null) return false;
  const s = scope as Record<string, unknown>;
  if (!isMode(s.mode)) return false;
  switch (s.kind) {
    case 'prefix': {
      const p = s.prefix;
      return typeof p === 'string' && p !== '' && p.endsWith('/') && !p.startsWith('/') && !p.startsWith('_qv')
        && !p.includes('..') && !p.includes('\\');
    }
    case 'ext':
      return typeof s.ext === 'string' && EXT.test(s.ext);
    case 'shared':
      return s.mode === 'read';
    default:
      return false;
  }
}

export function appDataPrefix(app: string, { draft = false }: { draft?: boolean } = {}): string {
  return `${APPS_ROOT}/${app}/${draft ? 'draft-data' : 'data'}/`;
}

export function appScopesFor(app: string, opts: { draft?: boolean } = {}): AppScope[] {
  return [{ kind: 'prefix', prefix: appDataPrefix(app, opts), mode: 'readwrite' }, SHARED_READ];
}

/** Everything outside the platform's two folders. */
export function isSharedPath(path: string): boolean {
  if (path === '_qv' || path === APPS_ROOT) return false;
  return !path.startsWith(`${APPS_ROOT}/`) && !path.startsWith('_qv/');
}

export function isPlatformPath(path: string): boolean {
  return APP_RECORD.test(path) || APP_CODE.test(path) || path.startsWith('_qv/');
}

function isWellFormedPath(path: string): boolean {
  if (path === '' || path.startsWith('/') || path.includes('\\')) return false;
  return path.split('/').every((segment) => segment !== '.' && segment !== '..');
}

function scopeMatches(scope: AppScope, path: string): boolean {
  switch (scope.kind) {
    case 'prefix':
      return path.startsWith(scope.prefix);
    case 'shared':
      return isSharedPath(path);
    case 'ext':
      return path.toLowerCase().endsWith(`.${scope.ext.toLowerCase()}`);
  }
}

export function scopeAllows(scopes: readonly AppScope[], path: string, write: boolean): boolean {
  if (!isWellFormedPath(path)) return false;
  if (write && isPlatformPath(path)) return false;
  return scopes.some((scope) => (!write || scope.mode === 'readwrite') && scopeMatches(scope, path));
}
