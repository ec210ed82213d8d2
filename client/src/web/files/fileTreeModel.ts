// The file tree of a workspace kept current one entry at a time, so a change
// costs the depth of its path and a search in its folder, never a rebuild or
// a sort of the whole tree. It draws the same tree as `buildFileTree`: a
// marker keeps its folder, a node with children is a folder (a file at the
// same path is shadowed), folders before files, names in locale order.
//
// Nodes are shared with the rows that draw them. A node's `file` only changes
// while it has no children, and then the node is replaced by a new object, so
// a row that compares nodes by identity redraws exactly the rows that changed.
import type { ListedEntry } from '../../shared/files/workspace-meta.ts';
import type { TreeNode } from './buildFileTree.ts';
import { compareKeys, orderKey, type OrderKey } from './nameOrder.ts';
import { FOLDER_MARKER } from './userFiles.ts';

interface ModelNode extends TreeNode {
  children: ModelNode[];
  key: OrderKey;
  /** Children by name. */
  byName: Map<string, ModelNode>;
  /** The entry at this path, also while children shadow it. */
  entry?: ListedEntry;
  /** Entries (files and markers) at or below this node. */
  refs: number;
}

function makeNode(name: string, path: string, refs = 0): ModelNode {
  return { name, path, children: [], key: orderKey(name), byName: new Map(), refs };
}

const isFolder = (node: TreeNode): boolean => !node.file;

function compareNodes(a: ModelNode, b: ModelNode): number {
  const kind = Number(isFolder(b)) - Number(isFolder(a));
  return kind !== 0 ? kind : compareKeys(a.key, b.key);
}

/** The first index whose node does not sort before `node`. */
function lowerBound(list: ModelNode[], node: ModelNode): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (compareNodes(list[mid], node) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

function insertChild(parent: ModelNode, child: ModelNode): void {
  parent.children.splice(lowerBound(parent.children, child), 0, child);
  parent.byName.set(child.name, child);
}

function removeChild(parent: ModelNode, child: ModelNode): void {
  const list = parent.children;
  // Names the collator counts as equal sit together; find this very node among them.
  for (let i = lowerBound(list, child); i < list.length; i++) {
    if (list[i] === child) {
      list.splice(i, 1);
      break;
    }
  }
  if (parent.byName.get(child.name) === child) parent.byName.delete(child.name);
}

/** Each segment of path[0, end), with where it ends. */
function* segments(path: string, end: number): Generator<{ name: string; end: number }> {
  let from = 0;
  while (from < end) {
    let slash = path.indexOf('/', from);
    if (slash < 0 || slash > end) slash = end;
    yield { name: path.slice(from, slash), end: slash };
    from = slash + 1;
  }
}

/** Where the last segment of a marker's path ("a/b/.gitkeep") ends its folder ("a/b"), or -1 for a plain file. */
function markerFolderEnd(path: string): number {
  const slash = path.lastIndexOf('/');
  return path.slice(slash + 1) === FOLDER_MARKER ? Math.max(0, slash) : -1;
}

export class FileTreeModel {
  private root: ModelNode = makeNode('', '');
  private present = new Map<string, ListedEntry>();
  private changes = 0;

  /** Grows with every change of what the tree shows. */
  get version(): number {
    return this.changes;
  }

  /** The top level, kept current in place: re-read it when the version moves. */
  get nodes(): readonly TreeNode[] {
    return this.root.children;
  }

  static of(entries: readonly ListedEntry[], folderPaths: readonly string[] = []): FileTreeModel {
    const model = new FileTreeModel();
    for (const entry of entries) model.set(entry.path, entry);
    for (const folder of folderPaths) model.set(`${folder}/${FOLDER_MARKER}`, { path: `${folder}/${FOLDER_MARKER}`, sizeBytes: 0 });
    return model;
  }

  /** Adds the entry at `path`, or takes its new value. */
  set(path: string, entry: ListedEntry): void {
    const known = this.present.has(path);
    this.present.set(path, entry);
    const folderEnd = markerFolderEnd(path);
    if (folderEnd >= 0) {
      if (!known) this.hold(path, folderEnd);
      return;
    }
    if (!known) this.hold(path, path.length, entry);
    else {
      const found = this.find(path);
      if (found) this.setEntry(found.parent, found.node, entry);
    }
  }

  delete(path: string): void {
    if (!this.present.delete(path)) return;
    const folderEnd = markerFolderEnd(path);
    if (folderEnd >= 0) {
      this.release(path, folderEnd);
      return;
    }
    const found = this.find(path);
    if (found) this.setEntry(found.parent, found.node, undefined);
    this.release(path, path.length);
  }

  /** The nodes along path[0, end), created as needed, each holding one more entry; `entry` goes to the last. */
  private hold(path: string, end: number, entry?: ListedEntry): void {
    let grand: ModelNode | null = null;
    let parent = this.root;
    for (const { name, end: slash } of segments(path, end)) {
      const last = slash >= end;
      let node = parent.byName.get(name);
      if (node) {
        node.refs++;
        if (last && entry) this.setEntry(parent, node, entry);
      } else {
        // A file node gaining its first child turns into a folder.
        if (grand && parent.children.length === 0 && parent.file) parent = this.replace(grand, parent, undefined);
        node = makeNode(name, path.slice(0, slash), 1);
        if (last && entry) node.entry = node.file = entry;
        insertChild(parent, node);
        this.changes++;
      }
      grand = parent;
      parent = node;
    }
  }

  /** One entry less along path[0, end); nodes that hold none are removed. */
  private release(path: string, end: number): void {
    let grand: ModelNode | null = null;
    let parent = this.root;
    for (const { name } of segments(path, end)) {
      const node = parent.byName.get(name);
      if (!node) return;
      node.refs--;
      if (node.refs <= 0) {
        removeChild(parent, node);
        this.changes++;
        // A folder left without children shows the file it shadowed.
        if (grand && parent.children.length === 0 && parent.entry) this.replace(grand, parent, parent.entry);
        return;
      }
      grand = parent;
      parent = node;
    }
  }

  /** The node of a file's path and its parent, found the way `hold` made them. */
  private find(path: string): { parent: ModelNode; node: ModelNode } | null {
    let parent = this.root;
    let node: ModelNode | null = null;
    for (const { name } of segments(path, path.length)) {
      if (node) parent = node;
      node = parent.byName.get(name) ?? null;
      if (!node) return null;
    }
    return node ? { parent, node } : null;
  }

  private setEntry(parent: ModelNode, node: ModelNode, entry: ListedEntry | undefined): void {
    node.entry = entry;
    if (node.children.length > 0 || node.file === entry) return;
    // A node that held only this entry is about to be released.
    if (entry === undefined && node.refs <= 1) return;
    this.replace(parent, node, entry);
  }

  /** The childless node as a new object showing `file`, in its place among its siblings. */
  private replace(parent: ModelNode, node: ModelNode, file: ListedEntry | undefined): ModelNode {
    const next: ModelNode = { name: node.name, path: node.path, children: [], key: node.key, byName: new Map(), entry: node.entry, refs: node.refs };
    if (file) next.file = file;
    removeChild(parent, node);
    insertChild(parent, next);
    this.changes++;
    return next;
  }
}
