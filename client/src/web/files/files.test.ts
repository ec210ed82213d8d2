// The file tree, the typed-name check, file routes, folder imports and uploads.
import { describe, expect, it } from 'vitest';
import type { ListedEntry } from '../../shared/files/workspace-meta.ts';
import type { WorkspaceFiles } from '../../shared/files/workspace-files.ts';
import { buildFileTree, type TreeNode } from './buildFileTree.ts';
import {
  alreadyExists, checkTypedPath, CONTROL_CHARACTER, DOT_SEGMENT, EMPTY_NAME, EMPTY_SEGMENT, NUL_CHARACTER, RESERVED_PREFIX,
} from './pathCheck.ts';
import { decodePath, fileRoute } from './fileRoute.ts';
import { ignoredInImport, importDroppedFolder, importSummary, sizeText, type EntryLike } from './folderImport.ts';
import { failureSummary, textOf, uploadAll } from './uploadAll.ts';
import { saveBytes, REVOKE_AFTER_MS } from './download.ts';
import { compareNames, sortByName } from './nameOrder.ts';

const entries = (...paths: string[]): ListedEntry[] => paths.map((path) => ({ path, sizeBytes: 1 }));
const shape = (nodes: TreeNode[]): unknown => nodes.map((n) => (n.file ? n.name : { [n.name]: shape(n.children) }));

describe('buildFileTree', () => {
  it.each([
    ['a marker alone makes an empty folder', entries('notes/.gitkeep'), [], [{ notes: [] }]],
    ['a marker beside a file keeps one file', entries('notes/a.md', 'notes/.gitkeep'), [], [{ notes: ['a.md'] }]],
    ['a file shadowed by a folder of its name is dropped', entries('a', 'a/b'), [], [{ a: ['b'] }]],
    ['the shadowing holds in either order', entries('a/b', 'a'), [], [{ a: ['b'] }]],
    ['folders before files, then by name', entries('z.md', 'b/x.md', 'A.md', 'a/y.md', 'c.md'), [], [{ a: ['y.md'] }, { b: ['x.md'] }, 'A.md', 'c.md', 'z.md']],
    ['extra folder paths are made', entries('x.md'), ['docs/deep'], [{ docs: [{ deep: [] }] }, 'x.md']],
    ['deep levels are sorted too', entries('d/z', 'd/e/f', 'd/a'), [], [{ d: [{ e: ['f'] }, 'a', 'z'] }]],
  ])('%s', (_name, list, folders, want) => {
    expect(shape(buildFileTree(list, folders))).toEqual(want);
  });

  it('gives every node its full path and the file its entry', () => {
    const [folder] = buildFileTree([{ path: 'p/q/r.txt', sizeBytes: 7 }]);
    expect(folder.path).toBe('p');
    expect(folder.children[0].path).toBe('p/q');
    expect(folder.children[0].children[0]).toMatchObject({ path: 'p/q/r.txt', file: { sizeBytes: 7 } });
  });
});

describe('the path check', () => {
  it.each([
    ['notes.md', { ok: true, path: 'notes.md' }],
    ['  /docs/plan.md/ ', { ok: true, path: 'docs/plan.md' }],
    ['50% off #1.md', { ok: true, path: '50% off #1.md' }],
    ['docs/_qv.md', { ok: true, path: 'docs/_qv.md' }],
    ['', { ok: false, error: EMPTY_NAME }],
    ['   ', { ok: false, error: EMPTY_NAME }],
    ['//', { ok: false, error: EMPTY_NAME }],
    ['a//b.md', { ok: false, error: EMPTY_SEGMENT }],
    ['a/ /b.md', { ok: false, error: EMPTY_SEGMENT }],
    ['.', { ok: false, error: DOT_SEGMENT }],
    ['..', { ok: false, error: DOT_SEGMENT }],
    ['a/../b.md', { ok: false, error: DOT_SEGMENT }],
    ['a/./b.md', { ok: false, error: DOT_SEGMENT }],
    ['../outside.md', { ok: false, error: DOT_SEGMENT }],
    ['tab\there.md', { ok: false, error: CONTROL_CHARACTER }],
    ['line\nbreak.md', { ok: false, error: CONTROL_CHARACTER }],
    ['del\u007f.md', { ok: false, error: CONTROL_CHARACTER }],
    ['nul\u0000.md', { ok: false, error: NUL_CHARACTER }],
    ['_qv', { ok: false, error: RESERVED_PREFIX }],
    ['_qvApps/x/installed.json', { ok: false, error: RESERVED_PREFIX }],
    ['/_qvnotes.md', { ok: false, error: RESERVED_PREFIX }],
  ])('%j', (text, want) => {
    expect(checkTypedPath(text)).toEqual(want);
  });

  it('names a taken path by its last segment', () => {
    expect(alreadyExists('docs/plan.md')).toBe('plan.md already exists.');
  });
});

describe('file routes', () => {
  it.each([
    ['50% off #1.md', '/w/a/f/50%25%20off%20%231.md'],
    ['a#b.md', '/w/a/f/a%23b.md'],
    ['dir/q?.md', '/w/a/f/dir/q%3F.md'],
  ])('%s is encoded per segment and decodes back', (path, route) => {
    expect(fileRoute('/w/a', path)).toBe(route);
    expect(decodePath(route.slice('/w/a/f/'.length))).toBe(path);
  });

  it('a stray percent sign decodes to itself', () => {
    expect(decodePath('50% off.md')).toBe('50% off.md');
  });
});

/** A folder entry whose reader answers in batches of two, then an empty batch. */
function folder(name: string, children: EntryLike[]): EntryLike {
  return {
    isFile: false, isDirectory: true, name,
    createReader() {
      let at = 0;
      return { readEntries: (ok) => setTimeout(() => { ok(children.slice(at, at + 2)); at += 2; }, 0) };
    },
  };
}
function file(name: string, text: string): EntryLike {
  return { isFile: true, isDirectory: false, name, file: (ok) => ok(new File([text], name)) };
}

describe('folder imports', () => {
  it.each([
    ['.git/config', true], ['node_modules/x/y.js', true], ['app.log', true], ['src/main.js', false],
    ['src/__pycache__/m.pyc', true], ['.env', true], ['.env.local', true], ['x.pyc', true], ['dist', true],
    ['distance.md', false], ['a/build/out.js', true], ['log.txt', false], ['notes.log.md', false], ['.DS_Store', true],
  ])('%s ignored: %s', (path, ignored) => {
    expect(ignoredInImport(path)).toBe(ignored);
  });

  it('reads every batch, recursively, skipping the ignored paths', async () => {
    const dropped = folder('project', [
      folder('.git', [file('config', 'x')]),
      folder('node_modules', [folder('x', [file('y.js', 'y')])]),
      file('app.log', 'log'),
      folder('src', [file('main.js', 'main'), file('a.js', 'a'), file('b.js', 'b'), file('c.js', 'c'), file('d.log', 'd')]),
    ]);
    const result = await importDroppedFolder({ items: [{ webkitGetAsEntry: () => dropped }] });
    expect(result?.folderName).toBe('project');
    expect(result?.files.map((f) => f.path)).toEqual(['src/main.js', 'src/a.js', 'src/b.js', 'src/c.js']);
    expect(importSummary(result!.files)).toBe('4 files (7 B)');
  });

  it('plain files are no folder import', async () => {
    expect(await importDroppedFolder({ items: [{ webkitGetAsEntry: () => file('a.md', 'a') }] })).toBeNull();
    expect(await importDroppedFolder({ items: [] })).toBeNull();
  });

  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [1024 * 1024 - 1, '1024.0 KB'], [1024 * 1024, '1.0 MB'], [5.25 * 1024 * 1024, '5.3 MB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it('one file is singular', () => {
    expect(importSummary([{ path: 'a', file: new File(['x'], 'a'), sizeBytes: 1 }])).toBe('1 file (1 B)');
  });
});

/** A facade over a map, recording what was written how. */
function memoryFiles(failOn: string[] = []) {
  const texts = new Map<string, string>();
  const blobs = new Map<string, Uint8Array>();
  let running = 0;
  let most = 0;
  const ops: WorkspaceFiles = {
    async readFile(path) { return texts.get(path) ?? ''; },
    async writeFile(path, text) {
      running++; most = Math.max(most, running);
      await new Promise((r) => setTimeout(r, 2));
      running--;
      if (failOn.includes(path)) throw new Error(`no room for ${path}`);
      texts.set(path, text);
    },
    async replaceFile(path, text) { texts.set(path, text); },
    async deleteFile(path) { texts.delete(path); },
    async renameFile() {},
    async readBlob(path) { return blobs.get(path) ?? null; },
    async writeBlob(path, data) { blobs.set(path, data instanceof Uint8Array ? data : new Uint8Array(await data.arrayBuffer())); },
    async storedBlobHash() { return null; },
  };
  return { ops, texts, blobs, most: () => most };
}

describe('uploads', () => {
  it.each([
    ['notes.txt', new TextEncoder().encode('plain text ✓'), 'plain text ✓'],
    ['photo.dat', new Uint8Array([1, 2, 0, 3]), null],
    ['picture.png', new TextEncoder().encode('looks like text'), null],
    ['latin1.txt', new Uint8Array([0x63, 0x61, 0x66, 0xe9]), null],
    ['cut.txt', new Uint8Array([0x61, 0xe2, 0x82]), null],
    ['bom.txt', new Uint8Array([0xef, 0xbb, 0xbf, 0x61]), '\ufeffa'],
  ])('%s is stored as %j', (path, bytes, text) => {
    expect(textOf(path, bytes)).toBe(text);
  });

  it('uploads four at a time, stores text and blobs, and keeps going past a failure', async () => {
    const store = memoryFiles(['b.md']);
    const progress: number[] = [];
    const items = ['a.md', 'b.md', 'c.md', 'd.md', 'e.md', 'f.md'].map((path) => ({ path, file: new File([`# ${path}`], path) }));
    items.push({ path: 'bin.dat', file: new File([new Uint8Array([0, 1])], 'bin.dat') });
    const failures = await uploadAll(store.ops, items, (done, total) => progress.push(done * 10 + total));
    expect(failures).toEqual([{ path: 'b.md', error: 'no room for b.md' }]);
    expect(store.texts.get('a.md')).toBe('# a.md');
    expect([...store.blobs.keys()]).toEqual(['bin.dat']);
    expect(store.most()).toBe(4);
    expect(progress).toEqual([17, 27, 37, 47, 57, 67, 77]);
  });

  it.each([
    [['a'], '1 file failed to upload: a'],
    [['a', 'b', 'c'], '3 files failed to upload: a, b, c'],
    [['a', 'b', 'c', 'd', 'e'], '5 files failed to upload: a, b, c and 2 more'],
  ])('summary of %j', (paths, text) => {
    expect(failureSummary(paths.map((path) => ({ path, error: 'x' })))).toBe(text);
  });
});

describe('downloads', () => {
  it('releases the object URL only after the download has had time to start', () => {
    const events: string[] = [];
    let pending: (() => void) | null = null;
    const doc = { body: { appendChild: () => events.push('append') }, createElement: () => ({ style: {}, click: () => events.push('click'), remove: () => events.push('remove') }) };
    saveBytes(new Uint8Array([1]), 'a.bin', {
      createUrl: () => 'blob:1',
      revokeUrl: (url) => events.push(`revoke ${url}`),
      later: (run, ms) => { events.push(`later ${ms}`); pending = run; },
      doc: doc as unknown as Document,
    });
    expect(events).toEqual(['append', 'click', 'remove', `later ${REVOKE_AFTER_MS}`]);
    expect(REVOKE_AFTER_MS).toBeGreaterThanOrEqual(10_000);
    pending!();
    expect(events.at(-1)).toBe('revoke blob:1');
  });
});

describe('name order', () => {
  const collator = new Intl.Collator(undefined);
  const sign = (n: number) => Math.sign(n);

  it('agrees with the locale collator on random names of every kind', () => {
    const alphabet = [' ', '_', '-', '.', '/', '@', '*', ',', '0', '1', '7', '9', 'a', 'A', 'b', 'B', 'm', 'Z', 'é', 'É', '~', '#', 'ß', '中', '(', '+'];
    let seed = 7;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    const name = () => Array.from({ length: 1 + Math.floor(random() * 6) }, () => alphabet[Math.floor(random() * alphabet.length)]).join('');
    for (let i = 0; i < 20000; i++) {
      const a = name();
      const b = random() < 0.3 ? a.toUpperCase() : name();
      expect([a, b, sign(compareNames(a, b))]).toEqual([a, b, sign(collator.compare(a, b))]);
    }
  });

  it.each([
    [['b.md', 'B.md', 'a-b', 'a_b', 'a b', 'a.b', 'ab', 'a0', 'Ab', 'aB', 'a']],
    [['Zeta', 'alpha', 'Éclair', 'eclair', '10', '9', '_draft']],
  ])('sorts %j as the collator does', (names) => {
    const byCollator = [...names].sort(collator.compare);
    expect(sortByName(names.map((name) => ({ name }))).map((n) => n.name)).toEqual(byCollator);
  });
});
