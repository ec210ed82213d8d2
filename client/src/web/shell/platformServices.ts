// Wrappers of the platform services (path, shell, dialog, opener).
import { invoke } from './nativeBridge.ts';

export type Platform = 'desktop' | 'web';

export function homeDir(): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory: 'home' });
}

export async function shellOpen(pathOrUrl: string, opener?: string): Promise<void> {
  await invoke('plugin:shell|open', opener === undefined ? { path: pathOrUrl } : { path: pathOrUrl, with: opener });
}

const OPENABLE = new Set(['http:', 'https:', 'mailto:']);

/**
 * The text to hand to the system browser, or null when the URL may not be
 * opened: only http, https and mailto; https on exactly "localhost" becomes http.
 */
export function externalUrlTarget(url: string): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (!OPENABLE.has(parsed.protocol)) return null;
  if (parsed.protocol === 'https:' && parsed.hostname === 'localhost' && /^https:\/\//i.test(url)) {
    return `http://${url.slice('https://'.length)}`;
  }
  return url;
}

export async function openExternalUrl(url: string, platform: Platform): Promise<boolean> {
  const target = externalUrlTarget(url);
  if (target === null) return false;
  if (platform === 'desktop') {
    await shellOpen(target);
    return true;
  }
  const opened = window.open(target, '_blank', 'noopener,noreferrer');
  return opened !== null;
}

export async function pickFolder(defaultPath?: string | null): Promise<string | null> {
  const options: Record<string, unknown> = { directory: true, multiple: false };
  if (defaultPath) options.defaultPath = defaultPath;
  const chosen = await invoke<string | string[] | null>('plugin:dialog|open', { options });
  if (typeof chosen === 'string') return chosen;
  if (Array.isArray(chosen) && chosen.length === 1 && typeof chosen[0] === 'string') return chosen[0];
  return null;
}

export async function revealInFileManager(path: string): Promise<void> {
  await invoke('plugin:opener|reveal_item_in_dir', { paths: [path] });
}

export function revealLabel(): string {
  const agent = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  return /mac/i.test(agent) ? 'Reveal in Finder' : 'Show in folder';
}
