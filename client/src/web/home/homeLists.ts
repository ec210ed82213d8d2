// What the workspace home lists: the recent files still present, else the
// first files, and the badge of a binary file.
import type { ListedEntry } from '../../shared/files/workspace-meta.ts';
import { isFolderMarker, isUserFile } from '../files/userFiles.ts';

export const HOME_FILE_COUNT = 6;

export function userFilesOf(files: readonly ListedEntry[]): ListedEntry[] {
  return files.filter((f) => isUserFile(f.path) && !isFolderMarker(f.path));
}

/** "Recent" with the recent files still among the user files (newest first), else "Shared Files" with the first ones. */
export function homeFiles(userFiles: readonly ListedEntry[], recentIds: readonly string[]): { title: 'Recent' | 'Shared Files'; files: ListedEntry[] } {
  const byPath = new Map(userFiles.map((f) => [f.path, f]));
  const recent = recentIds
    .filter((id) => id.startsWith('file:'))
    .map((id) => byPath.get(id.slice('file:'.length)))
    .filter((f): f is ListedEntry => f !== undefined);
  if (recent.length > 0) return { title: 'Recent', files: recent.slice(0, HOME_FILE_COUNT) };
  return { title: 'Shared Files', files: userFiles.slice(0, HOME_FILE_COUNT) };
}

export function extensionBadge(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toUpperCase() : 'BIN';
}
