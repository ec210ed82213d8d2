// The one way an app version arrives: plan it (new, no-op or conflict), write
// its code as blobs, then write the record. Saved versions never change, and
// nothing from outside is trusted until every name, version, path and host
// in it has been checked; a refusal writes nothing.
import { sha256Hex } from '../crypto/digest.ts';
import type { WorkspaceFiles } from '../files/workspace-files.ts';
import { checkAppHosts } from './app-hosts.ts';
import type { AppManifest, AssetMap } from './app-manifest.ts';
import {
  DRAFT_VERSION, appCodePath, appRecordPath, isSafeAssetPath, isValidAppName, isValidSemver, isValidSlug,
} from './app-names.ts';
import { newestVersion, parseAppRecord, type AppRecord, type IconSpec, type VersionEntry } from './app-record.ts';
import { writeAppRecord } from './installed-apps.ts';

export { sha256Hex };

export type InstallPlan = 'install' | 'noop' | 'conflict';

export interface InstallArgs {
  name: string;
  displayName?: string;
  version: string;
  source: string;
  files: Record<string, string>;
  installedAt: string;
  extensions?: string[];
  icon?: IconSpec;
  color?: string;
  galleryId?: string;
  hosts?: string[];
}

function sameFiles(a: Record<string, string>, b: Record<string, string>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((rel) => b[rel] === a[rel]);
}

export function planInstall(existing: AppRecord | null, version: string, files: Record<string, string>): InstallPlan {
  if (version === DRAFT_VERSION) return 'conflict';
  const entry = existing?.versions[version];
  if (!existing || !entry) return 'install';
  if (!sameFiles(entry.files, files)) return 'conflict';
  return newestVersion(existing) === version ? 'noop' : 'install';
}

export function applyInstall(existing: AppRecord | null, args: InstallArgs): AppRecord {
  const versions: Record<string, VersionEntry> = { ...(existing?.versions ?? {}) };
  if (!versions[args.version]) {
    const entry: VersionEntry = { files: args.files, installedAt: args.installedAt, source: args.source };
    if (args.hosts && args.hosts.length > 0) entry.hosts = args.hosts;
    versions[args.version] = entry;
  }
  const record: Record<string, unknown> = { name: args.name };
  if (args.displayName) record.displayName = args.displayName;
  // The newest version opens: installing an older one only adds it to the history.
  record.version = newestVersion({ versions }) ?? args.version;
  record.source = args.source;
  record.installedAt = existing?.installedAt ?? args.installedAt;
  if (args.extensions && args.extensions.length > 0) record.extensions = args.extensions;
  addCarriedFields(record, existing, args);
  record.versions = versions;
  return record as AppRecord;
}

/** Icon, colour and gallery id (new over old), then the old grants and publication, in record key order. */
export function addCarriedFields(
  record: Record<string, unknown>, existing: AppRecord | null, args: Pick<InstallArgs, 'icon' | 'color' | 'galleryId'>,
): void {
  const icon = args.icon ?? existing?.icon;
  if (icon) record.icon = icon;
  const color = args.color ?? existing?.color;
  if (color) record.color = color;
  const galleryId = args.galleryId ?? existing?.galleryId;
  if (galleryId) record.galleryId = galleryId;
  if (existing?.grants && existing.grants.length > 0) record.grants = existing.grants;
  if (existing?.publishedAs) record.publishedAs = existing.publishedAs;
}

// ---- where an app comes from ------------------------------------------------

/** The gallery id, else the http(s) URL the code was copied from, else this workspace. */
export function originOf(source: string, galleryId?: string): string {
  if (galleryId) return `gallery:${galleryId}`;
  if (/^https?:\/\//i.test(source)) return source.replace(/\/$/, '');
  return 'local';
}

function recordOrigin(record: AppRecord): string {
  return originOf(record.source, record.galleryId);
}

function describeOrigin(origin: string): string {
  if (origin === 'local') return 'this workspace';
  if (origin.startsWith('gallery:')) return `gallery app ${origin.slice('gallery:'.length)}`;
  return origin;
}

// ---- checks on what comes from outside -------------------------------------

export function badVersionText(version: unknown): string {
  return `Version ${JSON.stringify(version ?? null)} is not a valid version number (e.g. 1.0.0).`;
}

export function badFolderText(name: unknown): string {
  return `App folder name ${JSON.stringify(name ?? null)} must be lowercase letters, digits, dots and hyphens.`;
}

export function unsafePathText(rel: string): string {
  return `The bundle's file path ${JSON.stringify(rel)} is not a safe relative path.`;
}

export function conflictText(version: string, manifestName: string): string {
  return `Version ${version} of "${manifestName}" is already installed with different contents.`;
}

export function otherOriginText(folder: string, existing: string, incoming: string): string {
  return `The folder "${folder}" already holds an app from ${describeOrigin(existing)}, not from ${describeOrigin(incoming)}; nothing was installed.`;
}

export function foreignRecordText(folder: string): string {
  return `${appRecordPath(folder)} is not an install record of "${folder}"; nothing was installed.`;
}

/** Throws, naming the first bad item, unless the manifest and assets may be installed as `name`. */
export function checkInstallInput(name: unknown, manifest: AppManifest, assets: AssetMap): void {
  if (!isValidSlug(manifest.name)) throw new Error('Manifest "name" must be lowercase alphanumeric with hyphens.');
  if (!isValidAppName(name)) throw new Error(badFolderText(name));
  if (!isValidSemver(manifest.version)) throw new Error(badVersionText(manifest.version));
  if (assets.size === 0) throw new Error('The bundle has no files.');
  for (const rel of assets.keys()) if (!isSafeAssetPath(rel)) throw new Error(unsafePathText(rel));
}

export async function hashAssets(assets: AssetMap): Promise<Record<string, string>> {
  const files: Record<string, string> = {};
  for (const [rel, bytes] of assets) files[rel] = await sha256Hex(bytes);
  return files;
}

/** The folder's record, null when it has none; throws when what is there is not its record. */
export async function existingRecordOf(files: WorkspaceFiles, folder: string): Promise<AppRecord | null> {
  const text = await files.readFile(appRecordPath(folder));
  if (text === '') return null;
  const record = parseAppRecord(text, { allowLocal: true });
  if (!record || record.name !== folder) throw new Error(foreignRecordText(folder));
  return record;
}

export interface InstallOptions {
  source?: string;
  installName?: string;
  galleryId?: string;
}

export async function installAppFromAssets(
  files: WorkspaceFiles, manifest: AppManifest, assets: AssetMap, opts: InstallOptions = {},
): Promise<{ name: string; version: string }> {
  const name = opts.installName ?? manifest.name;
  const source = opts.source ?? '';
  checkInstallInput(name, manifest, assets);
  const version = manifest.version as string;
  const hosts = checkAppHosts(manifest.hosts, { allowLocal: originOf(source) !== 'local' });
  if (!hosts.ok) throw new Error(hosts.error);

  const hashes = await hashAssets(assets);
  const existing = await existingRecordOf(files, name);
  const incoming = originOf(source, opts.galleryId);
  if (existing && recordOrigin(existing) !== incoming) throw new Error(otherOriginText(name, recordOrigin(existing), incoming));
  const plan = planInstall(existing, version, hashes);
  if (plan === 'conflict') throw new Error(conflictText(version, manifest.name));
  if (plan === 'noop') return { name, version };

  if (!existing?.versions[version]) {
    for (const [rel, bytes] of assets) await files.writeBlob(appCodePath(name, version, rel), bytes);
  }
  const record = applyInstall(existing, {
    name, displayName: manifest.displayName, version, source, files: hashes, installedAt: new Date().toISOString(),
    extensions: manifest.extensions, icon: manifest.icon, color: manifest.color, galleryId: opts.galleryId, hosts: hosts.hosts,
  });
  await writeAppRecord(files, record);
  return { name, version };
}
