// Publishing one saved version under `@handle/slug`, and taking one back out.
// The gallery hands out bytes people pin to, so only saved versions go, each
// once, in rising order; the record remembers what went where.
import { apiErrorCode } from '../api/request.ts';
import { toBase64 } from '../crypto/primitives.ts';
import type { WorkspaceFiles } from '../files/workspace-files.ts';
import { checkAppHosts } from './app-hosts.ts';
import { parseSingleFileManifest, setInlineManifest, type AppManifest, type AssetMap } from './app-manifest.ts';
import { DRAFT_VERSION, appCodePath, compareSemver, isPlainObject, isValidSlug } from './app-names.ts';
import type { AppRecord, PublishedAs } from './app-record.ts';
import type { GalleryApi } from './gallery-api.ts';
import { differentContentsText } from './gallery-fork.ts';
import { sha256Hex } from './install-plan.ts';
import { loadAppRecord, writeAppRecord } from './installed-apps.ts';

const utf8 = new TextEncoder();
const utf8Decoder = new TextDecoder();

export const DRAFT_NOT_PUBLISHABLE = 'A draft can’t be published: the gallery hands out bytes people pin to, and a draft’s bytes change under it. Save it as a version first.';
export const NEEDS_HANDLE = 'Publishing needs a workspace handle (apps appear at @handle/app). Set one under Settings → Workspace, then this app publishes as @handle/name.';
export const SLUG_RULE = 'lowercase letters, digits, dashes';

export function alreadyPublishedText(version: string): string {
  return `v${version} is already in the gallery. Its bytes are frozen there, so publishing again would have nothing to change.`;
}

export function notNewerThanGalleryText(newest: string): string {
  return `The gallery is on v${newest}, and its versions can’t be rewritten or back-filled, because people fork bytes and pin to them. Publish a newer version instead.`;
}

/** The service's code for a version number it gave out before with other bytes. */
export const VERSION_TAKEN = 'version_taken';

export interface PublishRefusal {
  text: string;
  /** The dialog offers only Close. */
  closeOnly: boolean;
}

/** Why this version cannot be published from here, or null. */
export function publishRefusal(record: AppRecord, version: string, handle: string | null | undefined): PublishRefusal | null {
  if (version === DRAFT_VERSION) return { text: DRAFT_NOT_PUBLISHABLE, closeOnly: true };
  if (!handle) return { text: NEEDS_HANDLE, closeOnly: true };
  const published = record.publishedAs?.versions ?? [];
  if (published.includes(version)) return { text: alreadyPublishedText(version), closeOnly: true };
  const newest = published[0];
  if (newest && compareSemver(version, newest) <= 0) return { text: notNewerThanGalleryText(newest), closeOnly: false };
  return null;
}

export function defaultSlug(appName: string): string {
  const last = appName.slice(appName.lastIndexOf('.') + 1).toLowerCase();
  const slug = last.replace(/[^a-z0-9-]+/g, '-').replace(/^-+|-+$/g, '');
  return slug === '' ? 'app' : slug;
}

export function mergePublishedAs(
  old: PublishedAs | undefined, { id, handle, slug, version }: { id: string; handle: string; slug: string; version: string },
): PublishedAs {
  const kept = old && old.id === id ? old.versions : [];
  const versions = [...new Set([...kept, version])].filter((v) => v !== DRAFT_VERSION).sort((a, b) => compareSemver(b, a));
  return { id, handle, slug, versions };
}

export function removePublishedVersion(publishedAs: PublishedAs, version: string): PublishedAs {
  return { ...publishedAs, versions: publishedAs.versions.filter((v) => v !== version) };
}

/** One saved version's files, each checked against the hash its record names. */
export async function readVersionBundle(files: WorkspaceFiles, record: AppRecord, version: string): Promise<AssetMap> {
  const entry = record.versions[version];
  if (!entry || Object.keys(entry.files).length === 0) throw new Error('This version has no files recorded.');
  const assets: AssetMap = new Map();
  for (const [rel, hash] of Object.entries(entry.files)) {
    const bytes = await files.readBlob(appCodePath(record.name, version, rel));
    if (!bytes) throw new Error(`${rel} isn’t on this device yet. Let the workspace finish syncing, then try again.`);
    if ((await sha256Hex(bytes)) !== hash) throw new Error(`${rel} does not match its recorded hash.`);
    assets.set(rel, bytes);
  }
  return assets;
}

/** `qv.json` when it is an object, else a valid inline manifest, else nothing. */
function bundleManifest(assets: AssetMap): { manifest: Record<string, unknown>; from: 'qv.json' | 'index.html' | null } {
  const json = assets.get('qv.json');
  if (json) {
    try {
      const parsed = JSON.parse(utf8Decoder.decode(json));
      if (isPlainObject(parsed)) return { manifest: parsed, from: 'qv.json' };
    } catch {
      // fall back to the inline manifest
    }
  }
  const html = assets.get('index.html');
  const inline = html ? parseSingleFileManifest(utf8Decoder.decode(html), { requireVersion: false }) : null;
  if (inline?.ok) return { manifest: inline.manifest, from: 'index.html' };
  return { manifest: {}, from: null };
}

export interface PublishFields {
  slug: string;
  displayName: string;
}

/** The slug and display name the dialog proposes. */
export function proposedFields(record: AppRecord, assets: AssetMap): PublishFields {
  const { manifest } = bundleManifest(assets);
  let slug = record.publishedAs?.slug ?? defaultSlug(record.name);
  // Once published, the address is fixed.
  if (!record.publishedAs && isValidSlug(manifest.name)) slug = manifest.name;
  const displayName = typeof manifest.displayName === 'string' && manifest.displayName !== ''
    ? manifest.displayName : record.displayName || record.name;
  return { slug, displayName };
}

export interface PublishTarget {
  workspaceId: string;
  handle: string | null | undefined;
}

export async function publishVersion(
  files: WorkspaceFiles, api: Pick<GalleryApi, 'galleryPublish'>, target: PublishTarget, record: AppRecord, version: string,
  fields?: Partial<PublishFields>,
): Promise<{ id: string; version: string }> {
  const refusal = publishRefusal(record, version, target.handle);
  if (refusal) throw new Error(refusal.text);
  const handle = target.handle as string;
  const assets = await readVersionBundle(files, record, version);
  const proposed = proposedFields(record, assets);
  const slug = record.publishedAs?.slug ?? (fields?.slug ?? proposed.slug).toLowerCase();
  if (!isValidSlug(slug)) throw new Error(SLUG_RULE);
  const { manifest: found, from } = bundleManifest(assets);
  const hosts = checkAppHosts(found.hosts ?? record.versions[version].hosts);
  if (!hosts.ok) throw new Error(hosts.error);

  const manifest: AppManifest = { ...found, name: slug, version, displayName: (fields?.displayName ?? proposed.displayName).trim() || slug };
  if (hosts.hosts.length > 0) manifest.hosts = hosts.hosts;
  else delete manifest.hosts;
  if (from === 'qv.json') assets.set('qv.json', utf8.encode(JSON.stringify(manifest, null, 2)));
  else if (from === 'index.html') assets.set('index.html', utf8.encode(setInlineManifest(utf8Decoder.decode(assets.get('index.html')), manifest)));

  const encoded: Record<string, string> = {};
  for (const [rel, bytes] of assets) encoded[rel] = toBase64(bytes);
  const body = { manifest, assets: encoded, workspaceId: target.workspaceId, ...(record.publishedAs ? { expectId: record.publishedAs.id } : {}) };
  // A number the gallery held before, unlisted since, still names its old bytes for whoever took them.
  const reply = await api.galleryPublish(body).catch((error: unknown) => {
    throw apiErrorCode(error) === VERSION_TAKEN ? new Error(differentContentsText(version)) : error;
  });

  const latest = (await loadAppRecord(files, record.name)) ?? record;
  const next = { ...latest, publishedAs: mergePublishedAs(latest.publishedAs, { id: reply.id, handle, slug, version }) };
  await writeAppRecord(files, next);
  return { id: reply.id, version: reply.version };
}

export async function unlistVersion(
  files: WorkspaceFiles, api: Pick<GalleryApi, 'galleryUnlistVersion'>, record: AppRecord, version: string,
): Promise<void> {
  if (!record.publishedAs) throw new Error(`${record.name} is not in the gallery.`);
  await api.galleryUnlistVersion(record.publishedAs.id, version);
  const latest = (await loadAppRecord(files, record.name)) ?? record;
  if (!latest.publishedAs) return;
  const next = { ...latest, publishedAs: removePublishedVersion(latest.publishedAs, version) };
  await writeAppRecord(files, next);
}
