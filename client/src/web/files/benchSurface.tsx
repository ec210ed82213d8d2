// Measurements the surface benchmark runs inside the real page (bundled on
// its own by e2e/bench/workspace-surface.mjs): tree building and the first
// render of the Shared Files tree at two sizes, the work one meta event
// costs in a big workspace (with the tree drawn), the page stall while a big
// folder opens, and the time to answer a palette keystroke.
import { useEffect, useMemo, useState } from 'react';
import * as Y from 'yjs';
import { fileEntriesFromMeta, patchFileMeta } from '../../shared/files/workspace-meta.ts';
import { ManualClock } from '../sync/engine/engine-test-support.ts';
import { FileIndex } from '../workspace/fileIndex.ts';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { MemoryRouter } from 'react-router';
import type { ListedEntry } from '../../shared/files/workspace-meta.ts';
import { JumpPalette } from '../palette/JumpPalette.tsx';
import { buildFileTree } from './buildFileTree.ts';
import { VirtualFileTree } from './VirtualFileTree.tsx';
import { userFileTree } from './SharedFilesPage.tsx';

export type Layout = 'spread' | 'flat';

/**
 * n files. "spread": areas of a thousand files, each with twenty folders of
 * files and a hundred notes, so every folder keeps its size as the workspace
 * grows; "flat": every file in one folder, which grows with the workspace.
 */
export function syntheticFiles(n: number, layout: Layout = 'spread'): ListedEntry[] {
  const files: ListedEntry[] = [];
  for (let i = 0; i < n; i++) {
    const area = `area ${Math.floor(i / 1000)}`;
    const path = layout === 'flat' ? `flat/file ${i}.md` : i % 10 === 0 ? `${area}/note ${i}.md` : `${area}/folder ${Math.floor(i / 50) % 20}/file ${i}.md`;
    files.push({ path, sizeBytes: 100 + (i % 900) });
  }
  return files;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/**
 * Per build. Every round builds the same number of entries at both sizes:
 * one workspace of 10,000, or ten different ones of 1,000. So both touch as
 * much memory, and the ratio shows how the work grows, not whether a small
 * tree stays in the processor's cache.
 */
export function timeTreeBuild(n: number, rounds: number, layout: Layout = 'spread'): number {
  const count = Math.max(1, Math.round(10_000 / n));
  const workspaces = Array.from({ length: count }, (_, w) => syntheticFiles(n, layout).map((e) => ({ ...e, path: `w${w} ${e.path}` })));
  const times: number[] = [];
  for (let r = 0; r < rounds; r++) {
    const start = performance.now();
    for (const files of workspaces) buildFileTree(files);
    times.push((performance.now() - start) / count);
  }
  return median(times);
}

function TreeView({ files, open }: { files: ListedEntry[]; open: Set<string> }) {
  const tree = useMemo(() => userFileTree(files), [files]);
  return <VirtualFileTree nodes={tree} label="bench" selectedPath={null} routePrefix="/w/bench" openDirs={open} toggleDir={() => {}} />;
}

function mountPoint(): HTMLElement {
  const host = document.createElement('div');
  host.style.cssText = 'position:fixed;left:0;top:0;width:800px;height:600px;overflow:auto;z-index:99999;background:var(--qv-bg)';
  document.body.appendChild(host);
  return host;
}

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));

/** Tree building plus the first committed render of the top level, laid out. */
export async function timeFirstRender(n: number, rounds: number, layout: Layout = 'spread'): Promise<number> {
  const files = syntheticFiles(n, layout);
  const times: number[] = [];
  for (let r = 0; r < rounds; r++) {
    const host = mountPoint();
    const root = createRoot(host);
    const start = performance.now();
    flushSync(() => root.render(<MemoryRouter><TreeView files={files} open={new Set()} /></MemoryRouter>));
    host.getBoundingClientRect();
    times.push(performance.now() - start);
    await frame();
    root.unmount();
    host.remove();
  }
  return median(times);
}

/** The signature the window compared per event before it kept an index: every path, sorted and joined. */
const fileListSignature = (files: ListedEntry[]) => files.map((f) => `${f.path}:${f.sizeBytes ?? ''}:${f.kind ?? ''}`).sort().join('|');

function IndexedTree({ index }: { index: FileIndex }) {
  const [, setFiles] = useState(() => index.files());
  useEffect(() => index.subscribe(() => setFiles(index.files())), [index]);
  return (
    <VirtualFileTree
      nodes={index.tree.nodes} version={index.tree.version} label="bench" selectedPath={null} routePrefix="/w/bench"
      openDirs={new Set(['area 0', 'area 0/folder 0'])} toggleDir={() => {}}
    />
  );
}

/**
 * Per meta event, in a workspace of n files whose tree is on the page: a
 * file written on another device arrives as two events (its id, then its
 * size), applied as the sync client applies them. "index": what the window
 * does per event (the file index and the tree kept one change at a time, one
 * drawing per burst); "rebuild": what it did before, every entry listed,
 * signed and the whole tree built again per event. Milliseconds per event.
 */
export async function timeMetaEvents(n: number, events: number, mode: 'index' | 'rebuild'): Promise<number> {
  const source = new Y.Doc();
  const initial = syntheticFiles(n);
  source.transact(() => initial.forEach((e, i) => patchFileMeta(source, e.path, { fileId: `id-${i}`, sizeBytes: e.sizeBytes })));
  const doc = new Y.Doc();
  Y.applyUpdate(doc, Y.encodeStateAsUpdate(source), 'remote');
  source.on('update', (update: Uint8Array) => Y.applyUpdate(doc, update, 'remote'));
  const clock = new ManualClock();
  const index = new FileIndex(doc, { clock });
  index.attach();
  let signature = '';
  const rebuild = () => {
    const files = fileEntriesFromMeta(doc);
    const next = fileListSignature(files);
    if (next !== signature) {
      signature = next;
      userFileTree(files);
    }
  };
  if (mode === 'rebuild') {
    index.detach();
    doc.getMap('fileMeta').observeDeep(rebuild);
  }
  const host = mountPoint();
  const root = createRoot(host);
  flushSync(() => root.render(<MemoryRouter><IndexedTree index={index} /></MemoryRouter>));
  await frame();
  const started = performance.now();
  for (let k = 0; k < events / 2; k++) {
    const path = `area ${k % 10}/new ${k}.md`;
    patchFileMeta(source, path, { fileId: `new-${k}` });
    patchFileMeta(source, path, { sizeBytes: k });
    // A burst ends every 50 events: the list is published and drawn once.
    if (k % 25 === 24) flushSync(() => clock.advance(1000));
  }
  flushSync(() => clock.advance(1000));
  host.getBoundingClientRect();
  const perEvent = (performance.now() - started) / events;
  root.unmount();
  host.remove();
  index.detach();
  doc.getMap('fileMeta').unobserveDeep(rebuild);
  return perEvent;
}

/** The largest gap between 10 ms timers while `work` runs and the page paints after it. */
export async function largestGap(work: () => void | Promise<void>): Promise<number> {
  let last = performance.now();
  let largest = 0;
  let running = true;
  const beat = () => {
    const now = performance.now();
    largest = Math.max(largest, now - last);
    last = now;
    if (running) setTimeout(beat, 10);
  };
  setTimeout(beat, 10);
  await new Promise((r) => setTimeout(r, 50));
  largest = 0;
  await work();
  await frame();
  await new Promise((r) => setTimeout(r, 50));
  running = false;
  return largest;
}

/** The stall of opening one folder of `size` entries, and of an idle page as the baseline. */
export async function folderOpenStall(size: number): Promise<{ idle: number; open: number }> {
  const files: ListedEntry[] = Array.from({ length: size }, (_, i) => ({ path: `big/entry ${i}.md`, sizeBytes: 10 }));
  const host = mountPoint();
  const root = createRoot(host);
  flushSync(() => root.render(<MemoryRouter><TreeView files={files} open={new Set()} /></MemoryRouter>));
  await frame();
  const idle = await largestGap(() => {});
  // Every row is laid out in the tree's height; those in view are drawn.
  const rowCount = () => Math.round((host.querySelector<HTMLElement>('[role="tree"]')?.offsetHeight ?? 0) / 26);
  const open = await largestGap(async () => {
    root.render(<MemoryRouter><TreeView files={files} open={new Set(['big'])} /></MemoryRouter>);
    // Measured until every row is on the page.
    const until = performance.now() + 10_000;
    while (rowCount() < size + 1 && performance.now() < until) await new Promise((r) => setTimeout(r, 5));
  });
  const rows = rowCount();
  const drawn = host.querySelectorAll('[role="treeitem"]').length;
  root.unmount();
  host.remove();
  if (rows !== size + 1) throw new Error(`expected ${size + 1} rows, saw ${rows}`);
  if (drawn === 0 || drawn > 200) throw new Error(`${drawn} rows drawn`);
  return { idle, open };
}

/** Per keystroke, typing a query into the palette over n paths: median and slowest. */
export async function paletteKeystrokes(n: number, query: string): Promise<{ median: number; slowest: number; times: number[] }> {
  const files = syntheticFiles(n);
  const host = mountPoint();
  const root = createRoot(host);
  flushSync(() => root.render(
    <MemoryRouter>
      <JumpPalette wsId="bench" files={files} apps={[]} routePrefix="/w/bench" workspaces={[{ id: 'bench', name: 'Bench' }]} onClose={() => {}} onCreateFile={() => {}} />
    </MemoryRouter>,
  ));
  await frame();
  const input = document.querySelector<HTMLInputElement>('input[aria-label="Jump to"]')!;
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  const times: number[] = [];
  for (let i = 1; i <= query.length; i++) {
    const start = performance.now();
    setValue.call(input, query.slice(0, i));
    // React answers a discrete input event synchronously: the rows are on the page when it returns.
    input.dispatchEvent(new Event('input', { bubbles: true }));
    document.querySelector('[role="listbox"]')?.getBoundingClientRect();
    times.push(performance.now() - start);
    await frame();
  }
  root.unmount();
  host.remove();
  return { median: median(times), slowest: Math.max(...times), times };
}
