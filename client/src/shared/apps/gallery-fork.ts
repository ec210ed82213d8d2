// Forking a gallery app: its install manifest names every file by hash, the
// bytes come from the gallery's blob store, and nothing is written until every
// file hashes to the name it was asked for by. The install goes through the
// planner, so a version already here with other bytes is refused.
import type { WorkspaceFiles } from '../files/workspace-files.ts';
import { checkAppHosts } from './app-hosts.ts';
import { appCodePath, isValidAppName, isValidFiles, isValidSemver, isValidSlug, localInstallName } from './app-names.ts';
import type { AppRecord } from './app-record.ts';
import type { GalleryApi, InstallManifest } from './gallery-api.ts';
import {
  applyInstall, badFolderText, badVersionText, existingRecordOf, originOf, otherOriginText, planInstall, sha256Hex,
} from './install-plan.ts';
import { findAppByGalleryId, writeAppRecord, type RecordHub } from './installed-apps.ts';

export type ReadGalleryBlob = (hash: string) => Promise<Uint8Array>;

export function integrityText(hash: string, rel: string): string {
  return `Gallery blob ${hash} failed integrity (${rel})`;
}

/** A version number that names other bytes here (a fork) or in the gallery (a publish). */
export function differentContentsText(version: string): string {
  return `Version ${version} is already here with different contents.`;
}

export function gallerySource(id: string, version: string): string {
  return `gallery:${id}@${version}`;
}

/** Throws unless the install manifest can name a folder, a version and files. */
function checkInstallManifest(info: InstallManifest): string[] {
  if (typeof info.id !== 'string' || info.id === '') throw new Error('The gallery sent an install manifest without an id.');
  if (!isValidSlug(info.handle) || !isValidSlug(info.slug)) throw new Error('The gallery sent an install manifest with a bad handle or slug.');
  if (!isValidSemver(info.version)) throw new Error(badVersionText(info.version));
  if (!isValidFiles(info.files)) throw new Error('The gallery sent an install manifest with bad file names or hashes.');
  const hosts = checkAppHosts(info.hosts);
  if (!hosts.ok) throw new Error(hosts.error);
  return hosts.hosts;
}

export interface ForkOptions {
  installName?: string;
  /** Called with the folder's record as it is now, at the start and again right before the record is written. */
  guard?: (existing: AppRecord | null) => void;
}

export async function forkFromManifest(
  files: WorkspaceFiles, info: InstallManifest, readBlob: ReadGalleryBlob, { installName, guard }: ForkOptions = {},
): Promise<{ name: string; version: string }> {
  const hosts = checkInstallManifest(info);
  const name = installName ?? localInstallName(info.handle, info.slug);
  if (!isValidAppName(name)) throw new Error(badFolderText(name));
  const { version } = info;
  const existing = await existingRecordOf(files, name);
  guard?.(existing);
  const plan = planInstall(existing, version, info.files);
  if (plan === 'conflict') throw new Error(differentContentsText(version));
  const incoming = originOf('', info.id);
  if (existing && originOf(existing.source, existing.galleryId) !== incoming) {
    throw new Error(otherOriginText(name, originOf(existing.source, existing.galleryId), incoming));
  }

  if (plan !== 'noop' && !existing?.versions[version]) {
    // Every file is checked before any is written, so a bad one leaves nothing behind.
    const fetched = new Map<string, Uint8Array>();
    for (const [rel, hash] of Object.entries(info.files)) {
      const bytes = await readBlob(hash);
      if ((await sha256Hex(bytes)) !== hash) throw new Error(integrityText(hash, rel));
      fetched.set(rel, bytes);
    }
    for (const [rel, bytes] of fetched) await files.writeBlob(appCodePath(name, version, rel), bytes);
  }
  const current = await existingRecordOf(files, name);
  guard?.(current);
  // Unlike a plain install, a no-op still rewrites the record, refreshing its fields.
  const record = applyInstall(current, {
    name, displayName: info.displayName, version, source: gallerySource(info.id, version), files: info.files,
    installedAt: new Date().toISOString(), extensions: info.extensions, icon: info.icon, color: info.color,
    galleryId: info.id, hosts,
  });
  await writeAppRecord(files, record);
  return { name, version };
}

export function galleryBlobReader(api: Pick<GalleryApi, 'galleryBlob'>): ReadGalleryBlob {
  return async (hash) => {
    const res = await api.galleryBlob(hash);
    if (res.status < 200 || res.status > 299) throw new Error(`Gallery blob ${hash} failed (${res.status})`);
    return new Uint8Array(await res.arrayBuffer());
  };
}

export interface GalleryForkOptions extends ForkOptions {
  workspaceId?: string;
}

export async function forkFromGallery(
  files: WorkspaceFiles, api: GalleryApi, galleryId: string, version?: string, opts: GalleryForkOptions = {},
): Promise<{ name: string; version: string }> {
  const info = await api.galleryInstallManifest(galleryId, version);
  if (info?.id !== galleryId) throw new Error('The gallery answered for another app.');
  if (version !== undefined && info.version !== version) throw new Error(`The gallery answered with v${info.version}, not v${version}.`);
  const result = await forkFromManifest(files, info, galleryBlobReader(api), opts);
  if (opts.workspaceId) void api.galleryRecordFork(galleryId, opts.workspaceId).catch(() => {});
  return result;
}

/** The folder a fork lands in: the one already holding this gallery app, else `<handle>.<slug>`. */
export function forkFolderFor(hub: RecordHub, info: Pick<InstallManifest, 'id' | 'handle' | 'slug'>): { folder: string; ontoExisting: boolean } {
  const existing = findAppByGalleryId(hub, info.id);
  return existing ? { folder: existing, ontoExisting: true } : { folder: localInstallName(info.handle, info.slug), ontoExisting: false };
}

export interface ForkConfirmation {
  title: string;
  button: string;
  landsIn: string;
  hostsNote: string;
  note: string;
}

export function forkConfirmation(
  target: { displayName: string; version: string; hosts: readonly string[]; folder: string; ontoExisting: boolean },
): ForkConfirmation {
  const { displayName, version, hosts, folder, ontoExisting } = target;
  return {
    title: ontoExisting ? `Take v${version} of ${displayName}?` : `Fork ${displayName}?`,
    button: ontoExisting ? `Take v${version}` : 'Fork',
    landsIn: `_qvApps/${folder}/`,
    hostsNote: hosts.length > 0
      ? 'The sandbox lets this app reach exactly these origins and nothing else. Your files never leave the workspace unless the app sends them there.'
      : 'The sandbox gives this app no network at all. It reads and writes its own folder in this workspace and nothing more.',
    note: ontoExisting
      ? 'Your data stays where it is. The current version stays in the history, so you can go back.'
      : 'The copy is yours: it runs from this workspace at this version until you change it. If the original moves on, you’ll see what changed; nothing is ever applied for you.',
  };
}
