import { describe, expect, it } from 'vitest';
import type { ListedEntry } from '../../shared/files/workspace-meta.ts';
import { buildFileTree, type TreeNode } from './buildFileTree.ts';
import { FileTreeModel } from './fileTreeModel.ts';

type Shape = { name: string; path: string; file?: ListedEntry; children: Shape[] };
const shape = (nodes: readonly TreeNode[]): Shape[] =>
  nodes.map((n) => ({ name: n.name, path: n.path, ...(n.file ? { file: n.file } : {}), children: shape(n.children) }));

const entry = (path: string, sizeBytes = 1): ListedEntry => ({ path, sizeBytes });

describe('the file tree kept one entry at a time', () => {
  it('draws what buildFileTree draws after every step of random adds, changes and deletes', () => {
    // Paths that exercise the rules: a file shadowed by a folder of the same
    // name, markers, empty segments, names the quick order and the collator sort.
    const pool = [
      'a', 'a/b', 'a/b/c.md', 'a/.gitkeep', 'a/b/.gitkeep', 'B.md', 'b.md', 'é/x', 'É', '.gitkeep', 'z/y/x/w.md', 'z/y',
      'notes/1.md', 'notes/10.md', 'notes/9.md', 'notes/Note.md', 'notes/note.md', 'notes', 'x//y', '中/文', 'a b/c', 'a_b/c',
    ];
    let seed = 11;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    const model = new FileTreeModel();
    const present = new Map<string, ListedEntry>();
    for (let step = 0; step < 4000; step++) {
      const path = pool[Math.floor(random() * pool.length)];
      if (present.has(path) && random() < 0.5) {
        present.delete(path);
        model.delete(path);
      } else {
        const next = entry(path, Math.floor(random() * 3));
        present.set(path, next);
        model.set(path, next);
      }
      expect(shape(model.nodes)).toEqual(shape(buildFileTree([...present.values()])));
    }
  });

  it('replaces exactly the nodes whose row changes, and keeps the others', () => {
    const model = FileTreeModel.of([entry('docs/a.md'), entry('docs/b.md'), entry('top.md')]);
    const docs = model.nodes[0];
    const [a, b] = docs.children;
    const version = model.version;
    model.set('docs/b.md', entry('docs/b.md', 99));
    expect(model.version).toBeGreaterThan(version);
    expect(model.nodes[0]).toBe(docs);
    expect(docs.children[0]).toBe(a);
    expect(docs.children[1]).not.toBe(b);
    expect(docs.children[1].file?.sizeBytes).toBe(99);
    // A file that gains a child becomes a folder, as a new node.
    const top = model.nodes[1];
    model.set('top.md/inner', entry('top.md/inner'));
    expect(model.nodes.map((n) => [n.name, !!n.file])).toEqual([['docs', false], ['top.md', false]]);
    expect(model.nodes[1]).not.toBe(top);
  });

  it('folds the given folder paths in as buildFileTree does', () => {
    const files = [entry('a/x.md'), entry('b.md')];
    expect(shape(FileTreeModel.of(files, ['empty', 'a']).nodes)).toEqual(shape(buildFileTree(files, ['empty', 'a'])));
  });
});
