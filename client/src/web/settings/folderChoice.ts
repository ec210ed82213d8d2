// Checks a chosen mirror folder before it is stored, and keeps every existing
// workspace where it is when the default storage location changes.
import type { ListedFile } from '../shell/fsCommands.ts';
import { fsList } from '../shell/fsCommands.ts';
import { expandHome, readSyncFolder, setSyncFolder, workspaceFolder } from '../shell/folders.ts';
import { homeDir } from '../shell/platformServices.ts';
import { readJsonSetting, storageKeys } from '../shell/settings.ts';
import { folderRefusal, NOT_EMPTY_QUESTION, type OtherFolder } from './folderRules.ts';

export interface NamedWorkspace {
  id: string;
  name: string;
}

export interface FolderChoiceDeps {
  home: () => Promise<string | null>;
  list: (folder: string) => Promise<ListedFile[]>;
  confirm: (question: string) => Promise<boolean>;
}

/** Thrown when the person declines: the choice stays open without an error line. */
export class FolderChoiceDeclined extends Error {
  constructor() {
    super('');
  }
}

export const platformFolderDeps = (confirm: FolderChoiceDeps['confirm']): FolderChoiceDeps => ({
  home: () => homeDir().catch(() => null),
  list: fsList,
  confirm,
});

/** The folders of the workspaces other than `except`, as this device mirrors them now. */
export function otherWorkspaceFolders(workspaces: readonly NamedWorkspace[], except: string | null): OtherFolder[] {
  const out: OtherFolder[] = [];
  for (const w of workspaces) {
    if (w.id === except) continue;
    const folder = workspaceFolder(w.id, w.name);
    if (folder) out.push({ name: w.name, folder });
  }
  return out;
}

/** The folder to store: "~" expanded; throws the refusal, or FolderChoiceDeclined when a non-empty folder is not confirmed. */
export async function vetFolderChoice(choice: string, others: readonly OtherFolder[], deps: FolderChoiceDeps): Promise<string> {
  const folder = await expandHome(choice.trim());
  const refusal = folderRefusal(folder, { home: await deps.home(), others });
  if (refusal) throw new Error(refusal);
  // A folder that does not exist yet (or cannot be listed) has nothing to overwrite.
  const present = await deps.list(folder).then((files) => files.length > 0, () => false);
  if (present && !(await deps.confirm(NOT_EMPTY_QUESTION))) throw new FolderChoiceDeclined();
  return folder;
}

export function hasFolderOverride(workspaceId: string): boolean {
  const folders = readJsonSetting<Record<string, unknown>>(storageKeys.workspaceFolders, {});
  const chosen = folders && typeof folders === 'object' ? folders[workspaceId] : undefined;
  return typeof chosen === 'string' && chosen.trim().startsWith('/');
}

/**
 * Stores the new default storage location. Existing workspaces keep the
 * folder they mirror into now: each one without its own folder gets that
 * folder as its override first.
 */
export async function changeDefaultFolder(folder: string, workspaces: readonly NamedWorkspace[], pin: (id: string, folder: string) => void): Promise<string> {
  if (readSyncFolder() !== null) {
    for (const w of workspaces) {
      if (hasFolderOverride(w.id)) continue;
      const current = workspaceFolder(w.id, w.name);
      if (current) pin(w.id, current);
    }
  }
  return (await setSyncFolder(folder)).syncFolder;
}
