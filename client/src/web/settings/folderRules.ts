// Which folders may hold a workspace's mirror. The mirror writes into the
// chosen folder, so a folder that holds the home folder, or another
// workspace's files, is refused outright.

/** The absolute path with ".", "..", repeated and trailing slashes resolved; null when relative. */
export function normalFolder(path: string): string | null {
  const text = path.trim();
  if (!text.startsWith('/')) return null;
  const parts: string[] = [];
  for (const part of text.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  return `/${parts.join('/')}`;
}

/** True when `inner` is `outer` or lies anywhere below it. */
export function isSameOrInside(inner: string, outer: string): boolean {
  if (inner === outer) return true;
  return inner.startsWith(outer === '/' ? '/' : `${outer}/`);
}

export interface OtherFolder {
  name: string;
  folder: string;
}

export const RELATIVE_REFUSAL = 'Choose a full folder path, starting with /.';
export const TOO_BROAD_REFUSAL = 'That folder is too broad: choose a folder of its own, not / or your home folder or a folder above it.';

/** The sentence refusing `candidate`, or null when it may be used. */
export function folderRefusal(candidate: string, { home, others }: { home: string | null; others: readonly OtherFolder[] }): string | null {
  const folder = normalFolder(candidate);
  if (folder === null) return RELATIVE_REFUSAL;
  const homeFolder = home ? normalFolder(home) : null;
  if (folder === '/' || (homeFolder !== null && isSameOrInside(homeFolder, folder))) return TOO_BROAD_REFUSAL;
  for (const other of others) {
    const theirs = normalFolder(other.folder);
    if (theirs === null) continue;
    if (theirs === folder) return `That folder is already the folder of “${other.name}”.`;
    if (isSameOrInside(theirs, folder)) return `That folder holds the folder of “${other.name}”.`;
    if (isSameOrInside(folder, theirs)) return `That folder lies inside the folder of “${other.name}”.`;
  }
  return null;
}

export const NOT_EMPTY_QUESTION = 'This folder is not empty. The mirror will write this workspace’s files into it, beside what is already there. Use it anyway?';
