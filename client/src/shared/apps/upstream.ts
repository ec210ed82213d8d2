// Noticing and taking a newer upstream version of an app forked from the
// gallery. Nothing is ever applied by itself: the panel shows what would
// change, and taking it is an explicit fork onto the same folder, allowed only
// while the version the app opens is still the gallery's bytes.
import type { WorkspaceFiles } from '../files/workspace-files.ts';
import { compareSemver, isValidAppName } from './app-names.ts';
import { savedVersions, type AppRecord } from './app-record.ts';
import type { GalleryApi, InstallManifest } from './gallery-api.ts';
import { forkFromGallery } from './gallery-fork.ts';
import { badFolderText } from './install-plan.ts';
import { loadAppRecord } from './installed-apps.ts';
import { lineDiff, type DiffLine } from './line-diff.ts';

export const UPSTREAM_POLL_MS = 300_000;
export const NOT_UNTOUCHED = 'Your copy has its own versions; the change is shown, never applied.';
export const UNTOUCHED = 'Your copy is untouched since you took it.';
export const SAME_FILES = 'Same files, byte for byte. Only the version label changed.';

const FROM_GALLERY = 'gallery:';

export function galleryIdsOf(records: readonly Pick<AppRecord, 'galleryId'>[]): string[] {
  const ids = new Set<string>();
  for (const record of records) if (record.galleryId) ids.add(record.galleryId);
  return [...ids].sort();
}

/** The gallery's latest version when it is newer than every saved one here (the draft does not count). */
export function upstreamVersionFor(record: AppRecord | null, latest: Record<string, string>): string | null {
  if (!record?.galleryId) return null;
  const upstream = latest[record.galleryId];
  if (typeof upstream !== 'string') return null;
  const newest = savedVersions(record)[0];
  return !newest || compareSemver(upstream, newest) > 0 ? upstream : null;
}

/** True while the version the app opens came from the gallery. */
export function isUntouched(record: AppRecord): boolean {
  return record.versions[record.version]?.source.startsWith(FROM_GALLERY) ?? false;
}

/** The newest saved version taken from the gallery: what the upstream is compared with. */
export function upstreamBase(record: AppRecord): string | null {
  return savedVersions(record).find((v) => record.versions[v].source.startsWith(FROM_GALLERY)) ?? null;
}

export interface FileChange {
  path: string;
  kind: 'added' | 'removed' | 'changed';
}

export function fileChanges(baseFiles: Record<string, string>, upstreamFiles: Record<string, string>): FileChange[] {
  const paths = [...new Set([...Object.keys(baseFiles), ...Object.keys(upstreamFiles)])].sort();
  const out: FileChange[] = [];
  for (const path of paths) {
    if (!(path in baseFiles)) out.push({ path, kind: 'added' });
    else if (!(path in upstreamFiles)) out.push({ path, kind: 'removed' });
    else if (baseFiles[path] !== upstreamFiles[path]) out.push({ path, kind: 'changed' });
  }
  return out;
}

export interface UpstreamComparison {
  base: string | null;
  upstream: string;
  changes: FileChange[];
  newHosts: string[];
  droppedHosts: string[];
  untouched: boolean;
}

export function compareUpstream(record: AppRecord, manifest: InstallManifest): UpstreamComparison {
  const base = upstreamBase(record);
  const entry = base ? record.versions[base] : undefined;
  const baseHosts = entry?.hosts ?? [];
  const upstreamHosts = manifest.hosts ?? [];
  return {
    base,
    upstream: manifest.version,
    changes: fileChanges(entry?.files ?? {}, manifest.files),
    newHosts: upstreamHosts.filter((h) => !baseHosts.includes(h)),
    droppedHosts: baseHosts.filter((h) => !upstreamHosts.includes(h)),
    untouched: isUntouched(record),
  };
}

export function upstreamHeading(base: string | null, upstream: string): string {
  return `Upstream moved: v${base ?? '?'} → v${upstream}`;
}

/** The lines under the file list: hosts, or the note that only the label moved. */
export function upstreamNotes(comparison: UpstreamComparison): string[] {
  const notes: string[] = [];
  if (comparison.changes.length === 0) notes.push(SAME_FILES);
  if (comparison.newHosts.length > 0) notes.push(`New network hosts: ${comparison.newHosts.join(', ')}`);
  if (comparison.droppedHosts.length > 0) notes.push(`No longer talks to: ${comparison.droppedHosts.join(', ')}`);
  notes.push(comparison.untouched ? UNTOUCHED : NOT_UNTOUCHED);
  return notes;
}

const TEXT_EXTENSIONS = new Set(['html', 'htm', 'js', 'mjs', 'css', 'json', 'txt', 'md', 'svg', 'jsonl', 'csv', 'yaml', 'yml', 'xml']);

export function isComparableText(path: string): boolean {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot >= 0 && TEXT_EXTENSIONS.has(name.slice(dot + 1).toLowerCase());
}

/** The line diff of one file between two gallery versions. */
export async function upstreamFileDiff(
  api: Pick<GalleryApi, 'gallerySource'>, galleryId: string, base: string, upstream: string, path: string,
): Promise<DiffLine[]> {
  const [before, after] = await Promise.all([api.gallerySource(galleryId, base), api.gallerySource(galleryId, upstream)]);
  return lineDiff(before.files?.[path] ?? '', after.files?.[path] ?? '');
}

/**
 * Asks for the latest gallery versions of a set of apps now, whenever asked
 * again, and every five minutes; a failed answer keeps the previous one.
 */
export class UpstreamVersions {
  private latest: Record<string, string> = {};
  private timer: ReturnType<typeof setInterval> | null = null;
  private ids: string[] = [];

  constructor(private api: Pick<GalleryApi, 'galleryVersions'>, private onChange: () => void = () => {}) {}

  async refresh(ids: string[] = this.ids): Promise<void> {
    this.ids = ids;
    if (ids.length === 0) return;
    try {
      const reply = await this.api.galleryVersions(ids);
      this.latest = { ...(reply?.versions ?? {}) };
      this.onChange();
    } catch {
      // the previous answer stands
    }
  }

  start(ids: string[], intervalMs = UPSTREAM_POLL_MS): void {
    this.stop();
    void this.refresh(ids);
    this.timer = setInterval(() => void this.refresh(), intervalMs);
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }

  upstreamVersionOf(record: AppRecord | null): string | null {
    return upstreamVersionFor(record, this.latest);
  }
}

/** Refuses a take unless the record, as it is now, is an untouched fork with an older version. */
function checkTakeable(record: AppRecord | null, app: string, galleryId: string, version: string): void {
  if (!record || record.galleryId !== galleryId) throw new Error(`${app} is not a fork of that gallery app.`);
  if (!isUntouched(record)) throw new Error(NOT_UNTOUCHED);
  const newest = savedVersions(record)[0];
  if (newest && compareSemver(version, newest) <= 0) throw new Error(`v${version} is not newer than v${newest}.`);
}

/**
 * Forks the upstream version onto the app's folder. Whether the copy is still
 * untouched is decided from the record at this moment, and again right before
 * the record is written, never from what a panel saw when it opened.
 */
export async function takeUpstream(
  files: WorkspaceFiles, api: GalleryApi, { app, version, workspaceId }: { app: string; version: string; workspaceId?: string },
): Promise<{ name: string; version: string }> {
  if (!isValidAppName(app)) throw new Error(badFolderText(app));
  const record = await loadAppRecord(files, app);
  const galleryId = record?.galleryId;
  if (!galleryId) throw new Error(`${app} was not forked from the gallery.`);
  checkTakeable(record, app, galleryId, version);
  return forkFromGallery(files, api, galleryId, version, {
    installName: app, workspaceId, guard: (current) => checkTakeable(current, app, galleryId, version),
  });
}
