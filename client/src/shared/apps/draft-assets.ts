// An app changes only through its draft: seeded from the newest saved version,
// replaced wholesale by every push, run on its own copy of the data, then
// frozen as a new saved version. The Build screen and the agent tools both
// come through here. Operations are not locked against each other, so every
// clean-up re-reads the record and deletes only what no current draft names.
import type { WorkspaceFiles } from '../files/workspace-files.ts';
import type { AppManifest, AssetMap } from './app-manifest.ts';
import {
  APPS_ROOT, DRAFT_VERSION, appCodePath, compareSemver, isSafeAssetPath, isValidAppName, isValidSemver,
} from './app-names.ts';
import {
  appActiveHosts, draftEntry, newestVersion, savedVersions, type AppRecord, type IconSpec, type VersionEntry,
} from './app-record.ts';
import { isBlobEntry } from '../files/blob-paths.ts';
import { checkAppHosts } from './app-hosts.ts';
import { addCarriedFields, badFolderText, badVersionText, hashAssets, sha256Hex, unsafePathText } from './install-plan.ts';
import { loadAppRecord, writeAppRecord } from './installed-apps.ts';

export const DRAFT_DATA_COPY_LIMIT_BYTES = 25 * 1024 * 1024;

/** What the draft operations need of a file listing. */
export interface ListedFile {
  path: string;
  sizeBytes: number;
  kind?: string;
}

export interface DraftPushArgs {
  name: string;
  displayName?: string;
  icon?: IconSpec;
  color?: string;
  galleryId?: string;
  source: string;
  files: Record<string, string>;
  installedAt: string;
  hosts?: string[];
}

export function noAppText(name: string): string {
  return `No app called "${name}" here.`;
}

export function noDraftText(name: string): string {
  return `${name} has no draft to save.`;
}

function dataFolder(name: string): string {
  return `${APPS_ROOT}/${name}/data/`;
}

function draftDataFolder(name: string): string {
  return `${APPS_ROOT}/${name}/draft-data/`;
}

// ---- record transforms -------------------------------------------------------

export function applyDraftPush(existing: AppRecord | null, args: DraftPushArgs): AppRecord {
  const versions: Record<string, VersionEntry> = { ...(existing?.versions ?? {}) };
  const entry: VersionEntry = { files: args.files, installedAt: args.installedAt, source: args.source };
  if (args.hosts && args.hosts.length > 0) entry.hosts = args.hosts;
  versions[DRAFT_VERSION] = entry;

  const record: Record<string, unknown> = { name: args.name };
  const displayName = args.displayName || existing?.displayName;
  if (displayName) record.displayName = displayName;
  // Pushing a draft never changes what a saved app opens.
  record.version = newestVersion({ versions: withoutDraft(versions) }) ?? DRAFT_VERSION;
  record.source = existing?.source ?? args.source;
  record.installedAt = existing?.installedAt ?? args.installedAt;
  if (existing?.extensions && existing.extensions.length > 0) record.extensions = existing.extensions;
  addCarriedFields(record, existing, args);
  record.versions = versions;
  return record as AppRecord;
}

function withoutDraft(versions: Record<string, VersionEntry>): Record<string, VersionEntry> {
  const rest = { ...versions };
  delete rest[DRAFT_VERSION];
  return rest;
}

export function applySaveVersion(existing: AppRecord, version: string, installedAt: string): AppRecord {
  const draft = draftEntry(existing);
  if (!draft) throw new Error(noDraftText(existing.name));
  if (Object.keys(draft.files).length === 0) throw new Error(`${existing.name}'s draft is empty; there is nothing to save.`);
  if (version === DRAFT_VERSION) throw new Error('"draft" is not a version number.');
  // The key becomes a folder under code/, so only a semver may ever be one.
  if (!isValidSemver(version)) throw new Error(badVersionText(version));
  if (existing.versions[version]) throw new Error(`Version ${version} of "${existing.name}" already exists.`);
  const versions = withoutDraft(existing.versions);
  const entry: VersionEntry = { files: draft.files, installedAt, source: draft.source };
  if (draft.hosts && draft.hosts.length > 0) entry.hosts = draft.hosts;
  versions[version] = entry;
  return { ...existing, source: draft.source, version: newestVersion({ versions }) as string, versions };
}

export function applyDiscardDraft(existing: AppRecord): AppRecord {
  const versions = withoutDraft(existing.versions);
  const newest = newestVersion({ versions });
  if (!newest) throw new Error(`${existing.name} has no saved version, so its draft cannot be discarded.`);
  return { ...existing, version: newest, versions };
}

export function applyDeleteVersion(existing: AppRecord, version: string): AppRecord {
  if (version === DRAFT_VERSION) throw new Error('The draft is discarded, not deleted.');
  if (!existing.versions[version]) throw new Error(`Version ${version} is not in this app's history.`);
  const saved = savedVersions(existing);
  if (saved.length === 1) throw new Error(`v${version} is the only saved version of "${existing.name}". Delete the app instead.`);
  const versions = { ...existing.versions };
  delete versions[version];
  return { ...existing, version: savedVersions({ versions })[0], versions };
}

// ---- reading and clean-up --------------------------------------------------------

async function recordOf(files: WorkspaceFiles, name: string): Promise<AppRecord> {
  if (!isValidAppName(name)) throw new Error(badFolderText(name));
  const record = await loadAppRecord(files, name);
  if (!record) throw new Error(noAppText(name));
  return record;
}

async function deleteQuietly(files: WorkspaceFiles, paths: Iterable<string>): Promise<void> {
  for (const path of paths) {
    try {
      await files.deleteFile(path);
    } catch {
      // lingers until the next clean-up
    }
  }
}

/**
 * Deletes the draft code files among `candidates` that the record as it is
 * now does not list: another writer's push may have landed since ours.
 */
async function deleteStaleDraftFiles(files: WorkspaceFiles, name: string, candidates: Iterable<string>): Promise<void> {
  const current = await loadAppRecord(files, name);
  const kept = current ? draftEntry(current)?.files ?? {} : {};
  const stale = [...new Set(candidates)].filter((rel) => !(rel in kept));
  await deleteQuietly(files, stale.map((rel) => appCodePath(name, DRAFT_VERSION, rel)));
}

/** The draft's data copy goes only when no draft is current any more. */
async function clearDraftData(files: WorkspaceFiles, name: string, listing: readonly ListedFile[]): Promise<void> {
  const current = await loadAppRecord(files, name);
  if (current && draftEntry(current)) return;
  const prefix = draftDataFolder(name);
  await deleteQuietly(files, listing.filter((f) => f.path.startsWith(prefix)).map((f) => f.path));
}

// ---- operations ------------------------------------------------------------------

export async function createApp(files: WorkspaceFiles, { name, displayName }: { name: string; displayName?: string }): Promise<void> {
  if (!isValidAppName(name)) throw new Error(badFolderText(name));
  if (await loadAppRecord(files, name)) throw new Error(`There is already an app called "${name}" here.`);
  const record = applyDraftPush(null, { name, displayName, source: '', files: {}, installedAt: new Date().toISOString() });
  await writeAppRecord(files, record);
}

export interface DraftDataPlan {
  files: ListedFile[];
  bytes: number;
  overLimit: boolean;
}

export function draftDataPlan(name: string, listing: readonly ListedFile[]): DraftDataPlan {
  const prefix = dataFolder(name);
  const data = listing.filter((f) => f.path.startsWith(prefix));
  const bytes = data.reduce((sum, f) => sum + f.sizeBytes, 0);
  return { files: data, bytes, overLimit: bytes > DRAFT_DATA_COPY_LIMIT_BYTES };
}

async function copyDataFile(files: WorkspaceFiles, file: ListedFile, target: string): Promise<void> {
  if (isBlobEntry(file.path, file.kind)) {
    const bytes = await files.readBlob(file.path);
    if (!bytes) throw new Error(`${file.path} isn’t on this device yet, so the draft has no copy of it.`);
    await files.writeBlob(target, bytes);
  } else {
    await files.writeFile(target, await files.readFile(file.path));
  }
}

export async function openDraft(
  files: WorkspaceFiles, { name, files: listing, copyData = true }: { name: string; files: readonly ListedFile[]; copyData?: boolean },
): Promise<{ name: string; seededFrom: string | null; copied: number }> {
  const record = await recordOf(files, name);
  let seededFrom: string | null = null;
  if (!draftEntry(record)) {
    const from = savedVersions(record)[0];
    if (!from) throw new Error(`${name} has no version to open a draft from.`);
    const entry = record.versions[from];
    for (const rel of Object.keys(entry.files)) {
      const bytes = await files.readBlob(appCodePath(name, from, rel));
      if (!bytes) throw new Error(`v${from}'s ${rel} is missing; the draft was not opened.`);
      await files.writeBlob(appCodePath(name, DRAFT_VERSION, rel), bytes);
    }
    await writeAppRecord(files, applyDraftPush(record, {
      name, source: entry.source, files: entry.files, installedAt: new Date().toISOString(), hosts: entry.hosts,
    }));
    seededFrom = from;
  }

  const draftData = draftDataFolder(name);
  // A draft's copy is never refreshed over itself.
  if (!copyData || listing.some((f) => f.path.startsWith(draftData))) return { name, seededFrom, copied: 0 };
  const plan = draftDataPlan(name, listing);
  const data = dataFolder(name);
  for (const file of plan.files) await copyDataFile(files, file, draftData + file.path.slice(data.length));
  return { name, seededFrom, copied: plan.files.length };
}

export async function pushDraft(
  files: WorkspaceFiles, { name, assets, manifest, source }: { name: string; assets: AssetMap; manifest?: AppManifest; source?: string },
): Promise<{ name: string; files: number }> {
  const record = await recordOf(files, name);
  for (const rel of assets.keys()) if (!isSafeAssetPath(rel)) throw new Error(unsafePathText(rel));
  const hosts = checkAppHosts(manifest?.hosts, { allowLocal: true });
  if (!hosts.ok) throw new Error(hosts.error);
  const hashes = await hashAssets(assets);
  const previous = draftEntry(record)?.files ?? {};
  for (const [rel, bytes] of assets) {
    // What is stored decides, not what the record says: a record pushed on
    // another device may name bytes this one never wrote.
    const path = appCodePath(name, DRAFT_VERSION, rel);
    if ((await files.storedBlobHash(path)) !== hashes[rel]) await files.writeBlob(path, bytes);
  }
  await writeAppRecord(files, applyDraftPush(record, {
    // Pushed bytes are written here, whatever the draft was seeded from.
    name, source: source ?? '', files: hashes, installedAt: new Date().toISOString(),
    displayName: manifest?.displayName, icon: manifest?.icon, color: manifest?.color, hosts: hosts.hosts,
  }));
  await deleteStaleDraftFiles(files, name, Object.keys(previous).filter((rel) => !(rel in hashes)));
  return { name, files: Object.keys(hashes).length };
}

export async function saveDraftAsVersion(
  files: WorkspaceFiles, { name, version, files: listing }: { name: string; version: string; files: readonly ListedFile[] },
): Promise<{ name: string; version: string }> {
  const record = await recordOf(files, name);
  const draft = draftEntry(record);
  if (!draft) throw new Error(noDraftText(name));
  // Checked before anything is written: the version names a folder under code/.
  if (version === DRAFT_VERSION) throw new Error('"draft" is not a version number.');
  if (!isValidSemver(version)) throw new Error(badVersionText(version));
  const newest = savedVersions(record)[0];
  if (newest && compareSemver(version, newest) <= 0) throw new Error(`Version ${version} is not newer than ${newest}.`);
  const next = applySaveVersion(record, version, new Date().toISOString());

  for (const [rel, hash] of Object.entries(draft.files)) {
    const bytes = await files.readBlob(appCodePath(name, DRAFT_VERSION, rel));
    if (!bytes) throw new Error(`The draft's ${rel} is missing; nothing was saved.`);
    if ((await sha256Hex(bytes)) !== hash) throw new Error(`The draft's ${rel} does not match its recorded hash; nothing was saved.`);
    await files.writeBlob(appCodePath(name, version, rel), bytes);
  }
  await writeAppRecord(files, next);
  await deleteStaleDraftFiles(files, name, Object.keys(draft.files));
  await clearDraftData(files, name, listing);
  return { name, version };
}

export async function discardDraft(files: WorkspaceFiles, { name, files: listing }: { name: string; files: readonly ListedFile[] }): Promise<void> {
  const record = await recordOf(files, name);
  const draft = draftEntry(record);
  if (!draft) return;
  await writeAppRecord(files, applyDiscardDraft(record));
  await deleteStaleDraftFiles(files, name, Object.keys(draft.files));
  await clearDraftData(files, name, listing);
}

export async function deleteAppVersion(files: WorkspaceFiles, app: string, version: string): Promise<void> {
  if (!isValidAppName(app)) throw new Error(badFolderText(app));
  const record = await loadAppRecord(files, app);
  if (!record) throw new Error('App record not found.');
  const next = applyDeleteVersion(record, version);
  const gone = Object.keys(record.versions[version].files);
  await writeAppRecord(files, next);
  await deleteQuietly(files, gone.map((rel) => appCodePath(app, version, rel)));
}

// ---- comparisons and version numbers ------------------------------------------------

export interface DraftDiff {
  against: string | null;
  added: string[];
  changed: string[];
  removed: string[];
  unchanged: number;
  newHosts: string[];
  droppedHosts: string[];
}

export function diffDraft(record: AppRecord): DraftDiff {
  const against = savedVersions(record)[0] ?? null;
  const draft = draftEntry(record)?.files ?? {};
  const base = against ? record.versions[against].files : {};
  const added: string[] = [];
  const changed: string[] = [];
  let unchanged = 0;
  for (const [rel, hash] of Object.entries(draft)) {
    if (!(rel in base)) added.push(rel);
    else if (base[rel] !== hash) changed.push(rel);
    else unchanged++;
  }
  const removed = Object.keys(base).filter((rel) => !(rel in draft));
  const draftHosts = appActiveHosts(record, DRAFT_VERSION);
  const baseHosts = against ? appActiveHosts(record, against) : [];
  return {
    against, added: added.sort(), changed: changed.sort(), removed: removed.sort(), unchanged,
    newHosts: draftHosts.filter((h) => !baseHosts.includes(h)),
    droppedHosts: baseHosts.filter((h) => !draftHosts.includes(h)),
  };
}

export type BumpKind = 'patch' | 'minor' | 'major';

export function bumpFrom(newest: string | null, kind: BumpKind): string {
  if (!newest) return kind === 'major' ? '1.0.0' : kind === 'minor' ? '0.1.0' : '0.0.1';
  const [major = 0, minor = 0, patch = 0] = newest.split('-', 1)[0].split('.').map((p) => Number.parseInt(p, 10) || 0);
  if (kind === 'major') return `${major + 1}.0.0`;
  if (kind === 'minor') return `${major}.${minor + 1}.0`;
  return `${major}.${minor}.${patch + 1}`;
}

export function nextVersionFor(record: AppRecord): string {
  return bumpFrom(savedVersions(record)[0] ?? null, 'patch');
}

export interface VersionChoice {
  kind: BumpKind;
  version: string;
  meaning: string;
}

const MEANINGS: [BumpKind, string][] = [['patch', 'a fix'], ['minor', 'a feature'], ['major', 'a breaking change to its data']];

export function versionChoices(record: AppRecord): VersionChoice[] {
  const newest = savedVersions(record)[0] ?? null;
  return MEANINGS.map(([kind, meaning]) => ({ kind, version: bumpFrom(newest, kind), meaning }));
}
