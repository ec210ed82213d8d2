import { describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { fileEntriesFromMeta, fileMetaMap, patchFileMeta } from '../../shared/files/workspace-meta.ts';
import { userFileTree } from '../files/SharedFilesPage.tsx';
import type { TreeNode } from '../files/buildFileTree.ts';
import { ManualClock } from '../sync/engine/engine-test-support.ts';
import { FileIndex, type FileListChange } from './fileIndex.ts';

/** A meta document of `count` files, written on another device and handed over as one update. */
function remoteMeta(count: number): Y.Doc {
  const source = new Y.Doc();
  for (let i = 0; i < count; i++) patchFileMeta(source, `area ${i % 7}/file ${i}.md`, { fileId: `id-${i}`, sizeBytes: i });
  return source;
}

function follow(source: Y.Doc, target: Y.Doc): void {
  source.on('update', (update: Uint8Array) => Y.applyUpdate(target, update, 'remote'));
}

type Shape = { name: string; file?: unknown; children: Shape[] };
const shape = (nodes: readonly TreeNode[]): Shape[] => nodes.map((n) => ({ name: n.name, ...(n.file ? { file: n.file } : {}), children: shape(n.children) }));

describe('the file index of a hosted workspace', () => {
  it('makes as many entries per meta event as the event changed, however big the workspace', () => {
    const source = remoteMeta(2000);
    const doc = new Y.Doc();
    Y.applyUpdate(doc, Y.encodeStateAsUpdate(source), 'remote');
    follow(source, doc);
    const index = new FileIndex(doc, { clock: new ManualClock() });
    index.attach();
    // A file written file by file: its id first, then its size, each its own event.
    const steps: (() => void)[] = [
      () => patchFileMeta(source, 'new/one.md', { fileId: 'id-new' }),
      () => patchFileMeta(source, 'new/one.md', { sizeBytes: 12 }),
      () => source.transact(() => fileMetaMap(source).delete('area 3/file 3.md')),
      () => source.transact(() => {
        patchFileMeta(source, 'new/two.md', { fileId: 'id-two', sizeBytes: 1 });
        patchFileMeta(source, 'area 1/file 1.md', { sizeBytes: 5 });
      }),
    ];
    const touched = [1, 1, 1, 2];
    steps.forEach((step, i) => {
      const before = index.entriesBuilt;
      step();
      expect(index.entriesBuilt - before).toBeLessThanOrEqual(touched[i]);
    });
    expect(index.files()).toEqual(fileEntriesFromMeta(doc));
    expect(shape(index.tree.nodes)).toEqual(shape(userFileTree(index.files())));
  });

  it('keeps the list in the order of fileEntriesFromMeta and the tree of the user files through adds, changes and deletes', () => {
    const doc = new Y.Doc();
    const index = new FileIndex(doc, { clock: new ManualClock() });
    index.attach();
    const names = ['B.md', 'b.md', 'a b/c.md', 'a_b/c.md', 'a/.gitkeep', 'a/x.md', '_qvApps/n/installed.json', 'Éa/1', 'ea/2', '中.md', 'x-y', 'x.y', 'x/y'];
    let seed = 3;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    for (let step = 0; step < 600; step++) {
      const path = names[Math.floor(random() * names.length)];
      if (fileMetaMap(doc).has(path) && random() < 0.4) doc.transact(() => fileMetaMap(doc).delete(path));
      else patchFileMeta(doc, path, random() < 0.2 ? { kind: 'blob', sizeBytes: step } : { sizeBytes: step % 5 });
      expect(index.files()).toEqual(fileEntriesFromMeta(doc));
      expect(shape(index.tree.nodes)).toEqual(shape(userFileTree(index.files())));
    }
  });

  it('tells its listeners once per interval during a burst, and whether paths came or went', () => {
    const clock = new ManualClock();
    const doc = new Y.Doc();
    const index = new FileIndex(doc, { clock, intervalMs: 100 });
    index.attach();
    const heard: FileListChange[] = [];
    index.subscribe((change) => heard.push(change));
    patchFileMeta(doc, 'a.md', { sizeBytes: 1 });
    clock.advance(0);
    expect(heard).toEqual([{ keysChanged: true }]);
    const first = index.files();
    for (let i = 0; i < 50; i++) patchFileMeta(doc, 'a.md', { sizeBytes: 2 + i });
    clock.advance(99);
    expect(heard).toHaveLength(1);
    clock.advance(1);
    expect(heard).toEqual([{ keysChanged: true }, { keysChanged: false }]);
    expect(index.files()).not.toBe(first);
    expect(index.files()[0].sizeBytes).toBe(51);
    // Changes that leave the listed entry as it was tell nobody.
    patchFileMeta(doc, 'a.md', { fileId: 'some-id' });
    clock.advance(1000);
    expect(heard).toHaveLength(2);
  });

  it('catches up with what changed while detached when attached again', () => {
    const doc = new Y.Doc();
    const index = new FileIndex(doc, { clock: new ManualClock() });
    index.attach();
    patchFileMeta(doc, 'a.md', { sizeBytes: 1 });
    index.detach();
    patchFileMeta(doc, 'b.md', { sizeBytes: 2 });
    doc.transact(() => fileMetaMap(doc).delete('a.md'));
    expect(index.files().map((e) => e.path)).toEqual(['a.md']);
    index.attach();
    expect(index.files()).toEqual(fileEntriesFromMeta(doc));
  });
});
