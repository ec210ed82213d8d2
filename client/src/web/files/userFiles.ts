// Which entries are the user's files, and which are folder markers.
import type { ListedEntry } from '../../shared/files/workspace-meta.ts';

export const FOLDER_MARKER = '.gitkeep';
const MARKER_SUFFIX = `/${FOLDER_MARKER}`;

export const isHiddenPath = (path: string): boolean => path.startsWith('_qv');
export const isFolderMarker = (path: string): boolean => path === FOLDER_MARKER || path.endsWith(MARKER_SUFFIX);

export function isUserFile(path: string): boolean {
  return !isHiddenPath(path) && !path.endsWith(MARKER_SUFFIX);
}

export function countUserFiles(files: readonly ListedEntry[]): number {
  let n = 0;
  for (const entry of files) if (isUserFile(entry.path)) n++;
  return n;
}

/** The folders kept by markers outside the workspace's own area. */
export function markedFolders(files: readonly ListedEntry[]): string[] {
  const out: string[] = [];
  for (const entry of files) {
    if (!isHiddenPath(entry.path) && entry.path.endsWith(MARKER_SUFFIX)) out.push(entry.path.slice(0, -MARKER_SUFFIX.length));
  }
  return out;
}

/** An entry at the path, or something below it (the path is then a folder). */
export function pathTaken(files: readonly ListedEntry[], path: string): boolean {
  const below = `${path}/`;
  return files.some((entry) => entry.path === path || entry.path.startsWith(below));
}

/** A prefix of the path that is a file: a folder there would hide it. */
export function fileAbove(files: readonly ListedEntry[], path: string): string | null {
  const paths = new Set(files.map((entry) => entry.path));
  const segments = path.split('/');
  for (let i = 1; i < segments.length; i++) {
    const prefix = segments.slice(0, i).join('/');
    if (paths.has(prefix)) return prefix;
  }
  return null;
}
