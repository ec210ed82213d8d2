// Where workspaces are mirrored on disk.
import { homeDir } from './platformServices.ts';
import { readJsonSetting, readSetting, storageKeys, writeJsonSetting, writeSetting } from './settings.ts';

const DEFAULT_FOLDER_NAME = 'Quorvane';

function withoutTrailingSlash(path: string): string {
  return path.replace(/\/+$/, '');
}

// A relative folder would mirror into whatever the working folder happens to be.
function isAbsolute(path: string): boolean {
  return path.startsWith('/');
}

async function resolvedHome(): Promise<string | null> {
  try {
    const home = await homeDir();
    return typeof home === 'string' && home !== '' ? withoutTrailingSlash(home) : null;
  } catch {
    return null;
  }
}

/** The stored sync folder, trimmed; empty or relative reads as none. */
export function readSyncFolder(): string | null {
  const stored = (readSetting(storageKeys.syncFolder) ?? '').trim();
  return stored !== '' && isAbsolute(stored) ? stored : null;
}

export async function ensureSyncFolder(): Promise<string> {
  const stored = readSyncFolder();
  if (stored !== null) return stored;
  const home = await resolvedHome();
  const folder = home === null ? DEFAULT_FOLDER_NAME : `${home}/${DEFAULT_FOLDER_NAME}`;
  writeSetting(storageKeys.syncFolder, folder);
  return folder;
}

export async function expandHome(text: string): Promise<string> {
  if (text !== '~' && !text.startsWith('~/')) return text;
  const home = await resolvedHome();
  if (home === null) return text;
  return text === '~' ? home : `${home}/${text.slice(2)}`;
}

export async function setSyncFolder(text: string): Promise<{ ok: true; syncFolder: string }> {
  const syncFolder = await expandHome(text.trim());
  writeSetting(storageKeys.syncFolder, syncFolder);
  return { ok: true, syncFolder };
}

// Names are chosen by other people for shared workspaces; none may leave the sync folder.
// eslint-disable-next-line no-control-regex
const UNSAFE_NAME_CHARS = /[/\\\u0000-\u001f\u007f-\u009f]/g;

export function workspaceFolderName(workspaceId: string, name: string): string {
  const cleaned = String(name ?? '').replace(UNSAFE_NAME_CHARS, '-');
  if (cleaned !== '' && cleaned !== '.' && cleaned !== '..') return cleaned;
  return `Workspace-${String(workspaceId ?? '').replace(UNSAFE_NAME_CHARS, '-')}`;
}

/**
 * The folder of a workspace on disk, or null when there is no absolute
 * folder to mirror into.
 */
export function workspaceFolder(
  workspaceId: string,
  name: string,
  syncFolder: string = readSyncFolder() ?? DEFAULT_FOLDER_NAME,
): string | null {
  const folders = readJsonSetting<Record<string, unknown>>(storageKeys.workspaceFolders, {});
  const chosen = folders && typeof folders === 'object' ? folders[workspaceId] : undefined;
  if (typeof chosen === 'string' && isAbsolute(chosen.trim())) return chosen.trim();
  const root = String(syncFolder ?? '').trim();
  if (!isAbsolute(root)) return null;
  return `${withoutTrailingSlash(root)}/${workspaceFolderName(workspaceId, name)}`;
}

export function setWorkspaceFolder(workspaceId: string, folder: string): void {
  const current = readJsonSetting<Record<string, unknown>>(storageKeys.workspaceFolders, {});
  const folders = current && typeof current === 'object' && !Array.isArray(current) ? { ...current } : {};
  folders[workspaceId] = folder.trim();
  writeJsonSetting(storageKeys.workspaceFolders, folders);
}
