// The install record `installed.json`: which versions of an app exist, the
// files (by SHA-256) of each and which version opens. Records come from the
// workspace, so any other member could have written them: every field that
// later becomes a path is checked here.
import { sanitizeAppHosts, type HostOptions } from './app-hosts.ts';
import {
  APPS_ROOT, DRAFT_VERSION, compareSemver, firstBadFile, isPlainObject, isValidAppName, isValidVersionKey,
} from './app-names.ts';
import { isValidScope, type AppScope } from './app-scope.ts';

export type IconSpec =
  | { kind: 'lucide'; value: string }
  | { kind: 'svg'; value: string }
  | { kind: 'asset'; hash: string };

export interface VersionEntry {
  files: Record<string, string>;
  installedAt: string;
  source: string;
  hosts?: string[];
}

export interface PublishedAs {
  id: string;
  handle: string;
  slug: string;
  versions: string[];
}

export interface AppRecord {
  name: string;
  displayName?: string;
  version: string;
  source: string;
  installedAt: string;
  extensions?: string[];
  icon?: IconSpec;
  color?: string;
  galleryId?: string;
  grants?: AppScope[];
  publishedAs?: PublishedAs;
  versions: Record<string, VersionEntry>;
  [unknown: string]: unknown;
}

export interface InstalledApp {
  name: string;
  displayName?: string;
  version: string;
  sourceUrl: string;
  extensions: string[];
  installedAt: string;
  icon?: IconSpec;
  color?: string;
  galleryId?: string;
  grants?: AppScope[];
}

function newestFirst(versions: Iterable<string>): string[] {
  return [...versions].sort((a, b) => compareSemver(b, a));
}

export function savedVersions(record: Pick<AppRecord, 'versions'>): string[] {
  return newestFirst(Object.keys(record.versions).filter((key) => key !== DRAFT_VERSION));
}

export function newestVersion(record: Pick<AppRecord, 'versions'>): string | null {
  return savedVersions(record)[0] ?? (record.versions[DRAFT_VERSION] ? DRAFT_VERSION : null);
}

export function draftEntry(record: AppRecord): VersionEntry | undefined {
  return record.versions[DRAFT_VERSION];
}

export function isEmptyVersion(record: AppRecord, version: string = record.version): boolean {
  const entry = record.versions[version];
  return !!entry && Object.keys(entry.files).length === 0;
}

export function appActiveHosts(record: AppRecord, version: string = record.version): string[] {
  return record.versions[version]?.hosts ?? [];
}

/** Total bytes of each version's code, from a file listing. */
export function versionSizes(app: string, files: readonly { path: string; sizeBytes: number }[]): Record<string, number> {
  const prefix = `${APPS_ROOT}/${app}/code/`;
  const sizes: Record<string, number> = {};
  for (const { path, sizeBytes } of files) {
    if (!path.startsWith(prefix)) continue;
    const version = path.slice(prefix.length).split('/', 1)[0];
    sizes[version] = (sizes[version] ?? 0) + sizeBytes;
  }
  return sizes;
}

function cleanPublishedVersions(versions: unknown[]): string[] {
  const strings = versions.filter((v): v is string => typeof v === 'string' && v !== DRAFT_VERSION);
  return newestFirst(new Set(strings));
}

function readPublishedAs(value: unknown): PublishedAs | undefined {
  if (!isPlainObject(value)) return undefined;
  const { id, handle, slug } = value;
  if (typeof id !== 'string' || typeof handle !== 'string' || typeof slug !== 'string') return undefined;
  const listed = Array.isArray(value.versions) ? value.versions : typeof value.version === 'string' ? [value.version] : [];
  return { id, handle, slug, versions: cleanPublishedVersions(listed) };
}

function readVersionEntry(key: string, value: unknown, opts: HostOptions): VersionEntry | null {
  if (!isPlainObject(value) || !isPlainObject(value.files)) return null;
  if (firstBadFile(value.files) !== null) return null;
  if (Object.keys(value.files).length === 0 && key !== DRAFT_VERSION) return null;
  const entry = { ...value } as unknown as VersionEntry;
  if ('hosts' in value) {
    const hosts = sanitizeAppHosts(value.hosts, opts);
    if (hosts.length > 0) entry.hosts = hosts;
    else delete entry.hosts;
  }
  return entry;
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/**
 * The JSON values a record file holds one after another, or null when it
 * holds anything else between or around them. A record is written by
 * replacing the whole text in one transaction, so two writes made at once on
 * two devices end up side by side, each whole, in the same order everywhere.
 */
function gluedJsonTexts(text: string): string[] | null {
  const found: string[] = [];
  let depth = 0;
  let start = 0;
  let inString = false;
  let escaped = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (escaped) escaped = false;
      else if (c === '\\') escaped = true;
      else if (c === '"') inString = false;
    } else if (c === '"' && depth > 0) {
      inString = true;
    } else if (c === '{' || c === '[') {
      if (depth++ === 0) start = i;
    } else if (c === '}' || c === ']') {
      if (--depth < 0) return null;
      if (depth === 0) found.push(text.slice(start, i + 1));
    } else if (depth === 0 && c !== ' ' && c !== '\n' && c !== '\r' && c !== '\t') {
      return null;
    }
  }
  return depth === 0 && !inString ? found : null;
}

/**
 * The record a file holds. Where two writes landed side by side, the last
 * valid one in the text counts: every device holds the same text, so every
 * device reads the same record, and the next write leaves only that one.
 */
export function parseAppRecord(text: string | null | undefined, opts: HostOptions = {}): AppRecord | null {
  if (!text) return null;
  const whole = parseJson(text);
  if (whole !== undefined) return recordFrom(whole, opts);
  const parts = gluedJsonTexts(text) ?? [];
  for (let i = parts.length - 1; i >= 0; i--) {
    const record = recordFrom(parseJson(parts[i]), opts);
    if (record) return record;
  }
  return null;
}

function recordFrom(raw: unknown, { allowLocal = false }: HostOptions): AppRecord | null {
  if (!isPlainObject(raw)) return null;
  if (!isValidAppName(raw.name) || typeof raw.version !== 'string' || raw.version === '' || !isPlainObject(raw.versions)) return null;
  const versions: Record<string, VersionEntry> = {};
  for (const [key, value] of Object.entries(raw.versions)) {
    // Version keys become folder names under code/.
    if (!isValidVersionKey(key)) return null;
    const entry = readVersionEntry(key, value, { allowLocal });
    if (!entry) return null;
    versions[key] = entry;
  }
  const record = { ...raw, versions } as AppRecord;
  if (!versions[record.version]) {
    const newest = newestVersion(record);
    if (!newest) return null;
    record.version = newest;
  }
  if ('publishedAs' in raw) {
    const published = readPublishedAs(raw.publishedAs);
    if (published) record.publishedAs = published;
    else delete record.publishedAs;
  }
  if ('grants' in raw) record.grants = Array.isArray(raw.grants) ? raw.grants.filter(isValidScope) : [];
  return record;
}

export function serializeAppRecord(record: AppRecord): string {
  return JSON.stringify(record, null, 2);
}

export function toInstalledApp(record: AppRecord): InstalledApp {
  const app: InstalledApp = {
    name: record.name,
    version: record.version,
    sourceUrl: record.source,
    extensions: Array.isArray(record.extensions) ? record.extensions : [],
    installedAt: record.installedAt,
  };
  if (record.displayName !== undefined) app.displayName = record.displayName;
  if (record.icon !== undefined) app.icon = record.icon;
  if (record.color !== undefined) app.color = record.color;
  if (record.galleryId !== undefined) app.galleryId = record.galleryId;
  if (record.grants && record.grants.length > 0) app.grants = record.grants;
  return app;
}
