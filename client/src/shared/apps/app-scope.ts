// What an app frame may read and write: its own data folder read-write,
// Shared Files read-only, and never the platform's own files.
import { APPS_ROOT } from './app-names.ts';

export type ScopeMode = 'read' | 'readwrite';

export type AppScope =
  | { kind: 'prefix'; prefix: string; mode: ScopeMode }
  | { kind: 'ext'; ext: string; mode: ScopeMode }
  | { kind: 'shared'; mode: 'read' };

export const SHARED_READ: AppScope = /* @__PURE__ */ Object.freeze({ kind: 'shared', mode: 'read' }) as AppScope;

const EXT = /^[a-z0-9]+$/i;
/** `_qv` or `_qvApps`, or anything inside them. */
const PLATFORM_FOLDER = /^_qv(Apps)?(\/|$)/;
/** The platform's own files: anything in `_qv`, and each app's record and code. */
const PLATFORM_FILE = /^(_qv\/|_qvApps\/[^/]+\/(installed\.json$|code\/))/;

export function isValidScope(scope: unknown): scope is AppScope {
  // Whatever is not an object has no mode, so the mode check refuses it.
  const { kind, mode, prefix, ext } = (scope ?? {}) as Record<string, unknown>;
  if (mode !== 'read' && mode !== 'readwrite') return false;
  if (kind === 'shared') return mode === 'read';
  if (kind === 'ext') return typeof ext === 'string' && EXT.test(ext);
  return kind === 'prefix' && typeof prefix === 'string' && prefix.endsWith('/')
    && !prefix.startsWith('/') && !prefix.startsWith('_qv') && !prefix.includes('..') && !prefix.includes('\\');
}

export function appDataPrefix(app: string, { draft = false }: { draft?: boolean } = {}): string {
  return `${APPS_ROOT}/${app}/${draft ? 'draft-data' : 'data'}/`;
}

export function appScopesFor(app: string, opts: { draft?: boolean } = {}): AppScope[] {
  return [{ kind: 'prefix', prefix: appDataPrefix(app, opts), mode: 'readwrite' }, SHARED_READ];
}

/** Everything outside the platform's two folders. */
export function isSharedPath(path: string): boolean {
  return !PLATFORM_FOLDER.test(path);
}

export function isPlatformPath(path: string): boolean {
  return PLATFORM_FILE.test(path);
}

export function scopeAllows(scopes: readonly AppScope[], path: string, write: boolean): boolean {
  // Only a well-formed path: not empty, relative, no backslash, no "." or ".." segment.
  if (path === '' || path.startsWith('/') || path.includes('\\')) return false;
  if (path.split('/').some((segment) => segment === '.' || segment === '..')) return false;
  if (write && PLATFORM_FILE.test(path)) return false;
  return scopes.some((scope) => {
    if (write && scope.mode !== 'readwrite') return false;
    if (scope.kind === 'prefix') return path.startsWith(scope.prefix);
    if (scope.kind === 'ext') return path.toLowerCase().endsWith(`.${scope.ext.toLowerCase()}`);
    return !PLATFORM_FOLDER.test(path); // 'shared', as isSharedPath
  });
}
