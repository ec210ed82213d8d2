// Forking a built app from the URL where it is hosted, once: its qv.json, its
// page, a readme and the assets the page names, fetched through the program's
// own HTTP service and only inside that service's scope.
import { serviceFetch, type FetchLike } from '../api/request.ts';
import type { WorkspaceFiles } from '../files/workspace-files.ts';
import { checkAppHosts } from './app-hosts.ts';
import { withReadmeFile, type AppManifest, type AssetMap } from './app-manifest.ts';
import { isPlainObject, isSafeAssetPath, isValidSlug } from './app-names.ts';
import { installAppFromAssets } from './install-plan.ts';
import { OutOfScopeError, httpUrlScope, inHttpScope } from './url-scope.ts';

export const MAX_URL_BUNDLE_BYTES = 15 * 1024 * 1024;
const REQUEST_TIMEOUT_MS = 10_000;

export interface UrlFetchOptions {
  /** The program's HTTP service (the native one in the desktop client). */
  fetch?: FetchLike;
  /** URL patterns that fetch may reach. */
  scope?: readonly string[];
  timeoutMs?: number;
  warn?: (line: string) => void;
}

export interface FetchedBundle {
  manifest: AppManifest;
  assets: AssetMap;
  totalSize: number;
  source: string;
}

export class BundleTooLarge extends Error {
  status = 413;
  constructor() {
    super('App exceeds 15MB size limit');
  }
}

type ScopedGet = (url: string) => Promise<Response>;

function scopedGet({ fetch = serviceFetch, scope = httpUrlScope(), timeoutMs = REQUEST_TIMEOUT_MS }: UrlFetchOptions): ScopedGet {
  return (url) => {
    // Refused before any request: the scope is never widened to fit a URL.
    if (!inHttpScope(url, scope)) return Promise.reject(new OutOfScopeError(url, scope));
    return fetch(url, { method: 'GET', cache: 'no-store', signal: AbortSignal.timeout(timeoutMs) });
  };
}

function unreachableText(url: string, error: unknown): string {
  const detail = error instanceof Error ? error.message : String(error);
  return `Could not fetch ${url}. The app is downloaded by a server, not by your browser, so a private or loopback address, or an app hosted on the service’s own hosting account, can fail even when the URL loads in a browser. ${detail}`;
}

const ok = (res: Response) => res.status >= 200 && res.status <= 299;

async function readManifest(get: ScopedGet, base: string): Promise<AppManifest> {
  const url = `${base}/qv.json`;
  let res: Response;
  try {
    res = await get(url);
  } catch (error) {
    if (error instanceof OutOfScopeError) throw error;
    throw new Error(unreachableText(url, error));
  }
  if (!ok(res)) {
    await res.arrayBuffer().catch(() => undefined);
    throw new Error(`Could not fetch qv.json (${res.status}).`);
  }
  let manifest: unknown;
  try {
    manifest = await res.json();
  } catch {
    throw new Error('qv.json is not valid JSON.');
  }
  if (!isPlainObject(manifest) || typeof manifest.name !== 'string' || manifest.name === '') throw new Error('qv.json must have a "name" field');
  if (!isValidSlug(manifest.name)) throw new Error('App name must be lowercase alphanumeric with hyphens');
  if (typeof manifest.version !== 'string' || manifest.version === '') throw new Error('qv.json must have a "version" field');
  return manifest as AppManifest;
}

const PAGE_START = /^\s*<(!doctype|html|head|body)/i;

async function readReadme(get: ScopedGet, base: string): Promise<Uint8Array | null> {
  for (const name of ['qv-readme.md', 'README.md']) {
    try {
      const res = await get(`${base}/${name}`);
      const text = await res.text();
      if (!ok(res) || (res.headers.get('content-type') ?? '').includes('html')) continue;
      if (text.trim() === '' || PAGE_START.test(text)) continue;
      return new TextEncoder().encode(text);
    } catch {
      // a readme is optional
    }
  }
  return null;
}

const ASSET_REF = /\b(?:src|href)="((?:\/|\.\/)?assets\/[^"]*)"/g;

async function readAssets(get: ScopedGet, base: string, html: string, assets: AssetMap, warn: (line: string) => void): Promise<void> {
  for (const [, ref] of html.matchAll(ASSET_REF)) {
    const rel = ref.replace(/^\.?\//, '');
    if (!isSafeAssetPath(rel)) {
      warn(`[apps] skipping unsafe asset path: ${rel}`);
      continue;
    }
    if (assets.has(rel)) continue;
    const url = `${base}/${rel}`;
    try {
      const res = await get(url);
      if (!ok(res)) {
        await res.arrayBuffer().catch(() => undefined);
        warn(`[apps] asset fetch failed: ${url} (${res.status})`);
        continue;
      }
      assets.set(rel, new Uint8Array(await res.arrayBuffer()));
    } catch (error) {
      warn(`[apps] asset fetch error: ${url} — ${error instanceof Error ? error.message : String(error)}`);
    }
  }
}

export async function fetchAppBundle(url: string, opts: UrlFetchOptions = {}): Promise<Omit<FetchedBundle, 'source'>> {
  const base = url.endsWith('/') ? url.slice(0, -1) : url;
  const get = scopedGet(opts);
  const warn = opts.warn ?? ((line: string) => console.warn(line));
  const manifest = await readManifest(get, base);
  const page = await get(`${base}/`);
  if (!ok(page)) {
    await page.arrayBuffer().catch(() => undefined);
    throw new Error('Could not fetch index.html from the app URL');
  }
  const html = await page.text();
  let assets: AssetMap = new Map([
    ['index.html', new TextEncoder().encode(html)],
    ['qv.json', new TextEncoder().encode(JSON.stringify(manifest, null, 2))],
  ]);
  const readme = await readReadme(get, base);
  if (readme) assets.set('README.md', readme);
  await readAssets(get, base, html, assets, warn);
  assets = withReadmeFile(assets);
  let totalSize = 0;
  for (const bytes of assets.values()) totalSize += bytes.length;
  if (totalSize > MAX_URL_BUNDLE_BYTES) throw new BundleTooLarge();
  return { manifest, assets, totalSize };
}

export async function fetchAppFromUrl(url: string, opts: UrlFetchOptions = {}): Promise<FetchedBundle> {
  const bundle = await fetchAppBundle(url, opts);
  return { ...bundle, source: url.endsWith('/') ? url.slice(0, -1) : url };
}

/** The fetched manifest with its hosts in canonical form, or the text to show. */
export function urlManifest(manifest: AppManifest): { ok: true; manifest: AppManifest } | { ok: false; error: string } {
  const hosts = checkAppHosts(manifest.hosts, { allowLocal: true });
  if (!hosts.ok) return hosts;
  const out = { ...manifest };
  if (hosts.hosts.length > 0) out.hosts = hosts.hosts;
  return { ok: true, manifest: out };
}

/** Installs a bundle fetched from a URL as it stands; a newer build there is a new fork, not an update. */
export async function installFetchedBundle(files: WorkspaceFiles, bundle: FetchedBundle): Promise<{ name: string; version: string }> {
  const checked = urlManifest(bundle.manifest);
  if (!checked.ok) throw new Error(checked.error);
  return installAppFromAssets(files, checked.manifest, bundle.assets, { source: bundle.source });
}
