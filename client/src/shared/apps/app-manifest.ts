// What an app bundle says about itself: `qv.json`, or a manifest inline in
// `index.html`, and where its readme comes from.
import type { IconSpec } from './app-record.ts';
import { isPlainObject, isValidSemver, isValidSlug } from './app-names.ts';

export interface AppManifest {
  name: string;
  version?: string;
  displayName?: string;
  qvApi?: string;
  extensions?: string[];
  blurb?: string;
  icon?: IconSpec;
  color?: string;
  tags?: string[];
  repository?: string;
  hosts?: string[];
  [unknown: string]: unknown;
}

export type AssetMap = Map<string, Uint8Array>;

const INLINE_MANIFEST = /<script\b([^>]*)>([\s\S]*?)<\/script>/gi;
const MANIFEST_TYPE = /type\s*=\s*(["'])application\/qv\+json\1/i;
const README_ID = /id\s*=\s*(["'])qv-readme\1/i;

interface ScriptMatch {
  whole: string;
  open: string;
  content: string;
  index: number;
}

function firstScript(html: string, attributes: RegExp): ScriptMatch | null {
  for (const match of html.matchAll(INLINE_MANIFEST)) {
    if (attributes.test(match[1])) {
      return { whole: match[0], open: match[0].slice(0, match[0].indexOf('>') + 1), content: match[2], index: match.index };
    }
  }
  return null;
}

export type ManifestParse = { ok: true; manifest: AppManifest } | { ok: false; error: string };

export function parseSingleFileManifest(html: string, { requireVersion = true }: { requireVersion?: boolean } = {}): ManifestParse {
  const script = firstScript(html, MANIFEST_TYPE);
  if (!script) return { ok: false, error: 'No <script type="application/qv+json"> manifest found in the HTML head.' };
  let parsed: unknown;
  try {
    parsed = JSON.parse(script.content.trim());
  } catch {
    return { ok: false, error: 'The application/qv+json manifest is not valid JSON.' };
  }
  if (!isPlainObject(parsed) || !isValidSlug(parsed.name)) {
    return { ok: false, error: 'Manifest "name" must be lowercase alphanumeric with hyphens.' };
  }
  const hasVersion = typeof parsed.version === 'string' && parsed.version !== '';
  if ((requireVersion !== false || hasVersion) && !isValidSemver(parsed.version)) {
    return { ok: false, error: 'Manifest "version" must be valid semver (e.g. 1.0.0).' };
  }
  return { ok: true, manifest: parsed as AppManifest };
}

/** Rewrites an inline manifest element in place; never adds one. */
export function setInlineManifest(html: string, manifest: AppManifest): string {
  const script = firstScript(html, MANIFEST_TYPE);
  if (!script) return html;
  // "<" written as \u003c, so no text in the manifest can end its element.
  const json = JSON.stringify(manifest, null, 2).replace(/</g, '\\u003c');
  const replacement = `${script.open}\n${json}\n</script>`;
  return html.slice(0, script.index) + replacement + html.slice(script.index + script.whole.length);
}

const utf8 = new TextDecoder();

function bundleText(files: ReadonlyMap<string, Uint8Array>, path: string): string | null {
  const bytes = files.get(path);
  return bytes ? utf8.decode(bytes) : null;
}

export function manifestFromBundle(files: ReadonlyMap<string, Uint8Array>): AppManifest | null {
  const json = bundleText(files, 'qv.json');
  if (json !== null) {
    try {
      const parsed = JSON.parse(json);
      if (isPlainObject(parsed) && typeof parsed.name === 'string') return parsed as AppManifest;
    } catch {
      // fall back to the inline manifest
    }
  }
  const html = bundleText(files, 'index.html');
  if (html === null) return null;
  const inline = parseSingleFileManifest(html, { requireVersion: false });
  return inline.ok ? inline.manifest : null;
}

export function inlineReadme(html: string): string | null {
  const script = firstScript(html, README_ID);
  const text = script?.content.trim() ?? '';
  return text === '' ? null : text;
}

/** The bundle's readme, by preference: inline in index.html, qv-readme.md, README.md. */
export function bundleReadme(files: ReadonlyMap<string, Uint8Array>): string | null {
  const html = bundleText(files, 'index.html');
  return (html !== null ? inlineReadme(html) : null) ?? bundleText(files, 'qv-readme.md') ?? bundleText(files, 'README.md');
}

/** When assembling a bundle: an inline readme becomes README.md unless there is one. */
export function withReadmeFile(files: AssetMap): AssetMap {
  if (files.has('README.md')) return files;
  const html = bundleText(files, 'index.html');
  const readme = html !== null ? inlineReadme(html) : null;
  if (readme === null) return files;
  const out = new Map(files);
  out.set('README.md', new TextEncoder().encode(readme));
  return out;
}
