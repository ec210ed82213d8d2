// Turns the flat list of entries into the tree the screens draw. Linear in
// the entries apart from the per-level sort, so big workspaces stay quick.
import type { ListedEntry } from '../../shared/files/workspace-meta.ts';
import { sortByName } from './nameOrder.ts';
import { FOLDER_MARKER } from './userFiles.ts';

export interface TreeNode {
  name: string;
  path: string;
  children: TreeNode[];
  file?: ListedEntry;
}

interface Building {
  name: string;
  path: string;
  children: Map<string, Building>;
  file?: ListedEntry;
}

function ensure(level: Map<string, Building>, path: string, end: number): Building | null {
  let node: Building | null = null;
  let children = level;
  let from = 0;
  while (from < end) {
    let slash = path.indexOf('/', from);
    if (slash < 0 || slash > end) slash = end;
    const name = path.slice(from, slash);
    let next = children.get(name);
    if (!next) children.set(name, (next = { name, path: path.slice(0, slash), children: new Map() }));
    node = next;
    children = next.children;
    from = slash + 1;
  }
  return node;
}

function finish(level: Map<string, Building>): TreeNode[] {
  const folders: TreeNode[] = [];
  const files: TreeNode[] = [];
  for (const node of level.values()) {
    // A node with children is a folder; a file at the same path is shadowed.
    if (node.children.size > 0) folders.push({ name: node.name, path: node.path, children: finish(node.children) });
    else if (node.file) files.push({ name: node.name, path: node.path, children: [], file: node.file });
    else folders.push({ name: node.name, path: node.path, children: [] });
  }
  return [...sortByName(folders), ...sortByName(files)];
}

export function buildFileTree(entries: readonly ListedEntry[], folderPaths: readonly string[] = []): TreeNode[] {
  const root = new Map<string, Building>();
  for (const entry of entries) {
    const path = entry.path;
    const slash = path.lastIndexOf('/');
    if (path.slice(slash + 1) === FOLDER_MARKER) {
      ensure(root, path, Math.max(0, slash));
      continue;
    }
    const node = ensure(root, path, path.length);
    if (node) node.file = entry;
  }
  for (const folder of folderPaths) ensure(root, folder, folder.length);
  return finish(root);
}

/** Is the node a folder (it has children, or it came from a marker)? */
export const isFolderNode = (node: TreeNode): boolean => !node.file;
