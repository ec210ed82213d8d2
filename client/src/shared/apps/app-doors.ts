// The ways an app arrives from inside the program: a pasted single HTML file
// and a copy of an app already in the workspace. Both end in the install
// planner, so the same checks and conflicts apply.
import type { WorkspaceFiles } from '../files/workspace-files.ts';
import { checkAppHosts } from './app-hosts.ts';
import { parseSingleFileManifest, setInlineManifest, type AppManifest, type AssetMap } from './app-manifest.ts';
import { DRAFT_VERSION, appCodePath, isValidAppName, toAppFolderName } from './app-names.ts';
import type { AppRecord } from './app-record.ts';
import { createApp, pushDraft } from './draft-assets.ts';
import { existingRecordOf, installAppFromAssets, sha256Hex } from './install-plan.ts';
import { hasAppRecord, loadAppRecord, type MetaHub } from './installed-apps.ts';

const utf8 = new TextEncoder();
const utf8Decoder = new TextDecoder();

export function appExistsText(name: string): string {
  return `There is already an app called "${name}" in this workspace.`;
}

/** The manifest a pasted file installs with, or the text to show while the user types. */
export function pastedManifest(html: string): { ok: true; manifest: AppManifest } | { ok: false; error: string } {
  const parsed = parseSingleFileManifest(html);
  if (!parsed.ok) return parsed;
  const hosts = checkAppHosts(parsed.manifest.hosts);
  if (!hosts.ok) return hosts;
  const manifest = { ...parsed.manifest };
  if (hosts.hosts.length > 0) manifest.hosts = hosts.hosts;
  return { ok: true, manifest };
}

export async function installPastedApp(files: WorkspaceFiles, html: string): Promise<{ name: string; version: string }> {
  const checked = pastedManifest(html);
  if (!checked.ok) throw new Error(checked.error);
  // A paste never adds a version to an app that is already here, whatever its origin.
  if (await existingRecordOf(files, checked.manifest.name)) throw new Error(appExistsText(checked.manifest.name));
  return installAppFromAssets(files, checked.manifest, new Map([['index.html', utf8.encode(html)]]));
}

export function noFilesText(source: string, version: string): string {
  return `No files recorded for ${source} v${version}.`;
}

/** Reads one version's code, checking every file against the hash its record claims. */
export async function readVersionAssets(files: WorkspaceFiles, record: AppRecord, version: string): Promise<AssetMap> {
  const assets: AssetMap = new Map();
  for (const [rel, hash] of Object.entries(record.versions[version].files)) {
    const bytes = await files.readBlob(appCodePath(record.name, version, rel));
    if (!bytes) throw new Error(`Could not read ${rel} from ${record.name}.`);
    if ((await sha256Hex(bytes)) !== hash) throw new Error(`${rel} from ${record.name} does not match its recorded hash.`);
    assets.set(rel, bytes);
  }
  return assets;
}

export function retitledIndex(assets: AssetMap, manifest: AppManifest): AssetMap {
  const index = assets.get('index.html');
  if (!index) return assets;
  const html = utf8Decoder.decode(index);
  if (!parseSingleFileManifest(html).ok) return assets;
  const out = new Map(assets);
  out.set('index.html', utf8.encode(setInlineManifest(html, manifest)));
  return out;
}

/** Copies the version an app opens into a new app; data, gallery link, publication and grants stay behind. */
export async function copyApp(
  files: WorkspaceFiles, hub: MetaHub, sourceApp: string, displayName: string,
): Promise<{ name: string; version: string }> {
  const name = toAppFolderName(displayName);
  if (hasAppRecord(hub, name)) throw new Error(appExistsText(name));
  const source = isValidAppName(sourceApp) ? await loadAppRecord(files, sourceApp) : null;
  if (!source) throw new Error(`No app called "${sourceApp}" here.`);
  const version = source.version;
  const entry = source.versions[version];
  if (Object.keys(entry.files).length === 0) throw new Error(noFilesText(sourceApp, version));
  const assets = await readVersionAssets(files, source, version);

  const manifest: AppManifest = { name, version: version === DRAFT_VERSION ? '0.0.1' : version, displayName };
  if (entry.hosts && entry.hosts.length > 0) manifest.hosts = entry.hosts;
  const bytes = retitledIndex(assets, manifest);
  if (version === DRAFT_VERSION) {
    await createApp(files, { name, displayName });
    await pushDraft(files, { name, assets: bytes, manifest });
    return { name, version: DRAFT_VERSION };
  }
  return installAppFromAssets(files, manifest, bytes, { installName: name });
}
