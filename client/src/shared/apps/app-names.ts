// Names, versions and paths of apps: the grammars every record, manifest and
// bundle is checked against before anything lands in a workspace.

export const DRAFT_VERSION = 'draft';
export const APPS_ROOT = '_qvApps';

const APP_NAME = /^[a-z0-9][a-z0-9.-]*$/;
const SLUG = /^[a-z0-9][a-z0-9-]*$/;
const SEMVER = /^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?$/;
const SHA256_HEX = /^[0-9a-f]{64}$/;
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;

export function isValidAppName(name: unknown): name is string {
  return typeof name === 'string' && APP_NAME.test(name);
}

export function isValidSlug(slug: unknown): slug is string {
  return typeof slug === 'string' && SLUG.test(slug);
}

export function isValidSemver(version: unknown): version is string {
  return typeof version === 'string' && SEMVER.test(version);
}

/** A version key a record may hold: a saved semver or the draft. */
export function isValidVersionKey(key: unknown): key is string {
  return key === DRAFT_VERSION || isValidSemver(key);
}

export function isSha256Hex(value: unknown): value is string {
  return typeof value === 'string' && SHA256_HEX.test(value);
}

function versionNumbers(version: string): number[] {
  const core = version.split('-', 1)[0];
  return core.split('.').map((part) => Number.parseInt(part, 10) || 0);
}

/** Pre-release parts are ignored: 1.0.0-beta and 1.0.0 compare equal. */
export function compareSemver(a: string, b: string): -1 | 0 | 1 {
  const x = versionNumbers(a);
  const y = versionNumbers(b);
  for (let i = 0; i < 3; i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

export function isSavedVersion(key: string): boolean {
  return key !== DRAFT_VERSION;
}

export function versionLabel(key: string): string {
  return key === DRAFT_VERSION ? DRAFT_VERSION : `v${key}`;
}

export function localInstallName(handle: string, slug: string): string {
  return `${handle}.${slug}`;
}

export function appFolderPath(app: string): string {
  return `${APPS_ROOT}/${app}/`;
}

export function appRecordPath(app: string): string {
  return `${APPS_ROOT}/${app}/installed.json`;
}

export function appCodePath(app: string, version: string, rel?: string): string {
  const base = `${APPS_ROOT}/${app}/code/${version}`;
  return rel === undefined ? base : `${base}/${rel}`;
}

/** Relative, `/`-separated, no empty, "." or ".." segment, no backslash, NUL or control character. */
export function isSafeAssetPath(rel: unknown): rel is string {
  if (typeof rel !== 'string' || rel === '' || rel.startsWith('/') || rel.includes('\\') || CONTROL.test(rel)) return false;
  return rel.split('/').every((segment) => segment !== '' && segment !== '.' && segment !== '..');
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The first bad path or hash of a files map, or null when every entry is sound. */
export function firstBadFile(files: Record<string, unknown>): string | null {
  for (const [rel, hash] of Object.entries(files)) {
    if (!isSafeAssetPath(rel)) return `file path ${JSON.stringify(rel)}`;
    if (!isSha256Hex(hash)) return `hash of ${rel}`;
  }
  return null;
}

export function isValidFiles(files: unknown, { allowEmpty = false }: { allowEmpty?: boolean } = {}): files is Record<string, string> {
  if (!isPlainObject(files)) return false;
  if (!allowEmpty && Object.keys(files).length === 0) return false;
  return firstBadFile(files) === null;
}

/** A typed app name turned into a folder name. */
export function toAppFolderName(text: string): string {
  const folded = text.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 40);
  return folded === '' ? 'app' : folded;
}
