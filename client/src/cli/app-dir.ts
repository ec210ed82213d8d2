// Reading an app folder from disk for a push. Symbolic links are skipped like
// every other thing that is not a regular file or a folder, so a link can
// neither lead out of the folder nor make the walk loop; files are opened
// without following a link that replaced them after the walk saw them.
import { constants, openSync, closeSync, fstatSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { parseSingleFileManifest, type AppManifest, type AssetMap } from '../shared/apps/app-manifest.ts';
import { isPlainObject, isSafeAssetPath, isValidSemver, isValidSlug } from '../shared/apps/app-names.ts';

export const MAX_APP_DIR_BYTES = 15 * 1024 * 1024;

const utf8 = new TextDecoder();

function readRegularFile(path: string): Uint8Array | null {
  let fd: number;
  try {
    fd = openSync(path, constants.O_RDONLY | constants.O_NOFOLLOW | constants.O_NONBLOCK);
  } catch {
    return null;
  }
  try {
    if (!fstatSync(fd).isFile()) return null;
    return new Uint8Array(readFileSync(fd));
  } finally {
    closeSync(fd);
  }
}

function walk(dir: string, root: string, assets: AssetMap, total: { bytes: number }): void {
  const entries = readdirSync(join(root, dir), { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  for (const entry of entries) {
    if (entry.name.startsWith('.')) continue;
    const rel = dir ? `${dir}/${entry.name}` : entry.name;
    if (entry.name === 'node_modules') throw new Error(`refusing to push node_modules (${join(root, rel)})`);
    // Dirent types come from lstat: a link to a folder is neither a folder nor a file here.
    if (entry.isDirectory()) {
      walk(rel, root, assets, total);
      continue;
    }
    if (!entry.isFile()) continue;
    if (!isSafeAssetPath(rel)) throw new Error(`unsafe asset path: ${rel}`);
    const bytes = readRegularFile(join(root, rel));
    if (!bytes) continue;
    total.bytes += bytes.length;
    if (total.bytes > MAX_APP_DIR_BYTES) throw new Error('app exceeds the 15MB size cap');
    assets.set(rel, bytes);
  }
}

function manifestOf(assets: AssetMap): AppManifest {
  const json = assets.get('qv.json');
  if (json) {
    try {
      return JSON.parse(utf8.decode(json)) as AppManifest;
    } catch {
      throw new Error('qv.json is not valid JSON');
    }
  }
  const inline = parseSingleFileManifest(utf8.decode(assets.get('index.html')!), { requireVersion: false });
  if (!inline.ok) throw new Error(inline.error);
  return inline.manifest;
}

export function readAppDir(dir: string, { requireVersion }: { requireVersion: boolean }): { manifest: AppManifest; assets: AssetMap } {
  const assets: AssetMap = new Map();
  walk('', dir, assets, { bytes: 0 });
  if (!assets.has('index.html')) throw new Error(`no index.html in ${dir}`);
  const manifest = manifestOf(assets);
  if (!isPlainObject(manifest) || !isValidSlug(manifest.name)) throw new Error('manifest "name" must be lowercase alphanumeric with hyphens');
  if (requireVersion && !isValidSemver(manifest.version)) throw new Error('manifest "version" must be valid semver (e.g. 0.1.0)');
  if (!requireVersion && manifest.version !== undefined && !isValidSemver(manifest.version)) {
    throw new Error(`manifest "version" is not semver: ${String(manifest.version)}`);
  }
  return { manifest, assets };
}
