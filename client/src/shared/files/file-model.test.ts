import { beforeAll, describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { initCrypto } from '../crypto/sodium.ts';
import { mintFileId, scopeOfFileId, SCOPED_FILE_ID } from './file-id.ts';
import { appOfPath, scopeIdForApp, scopeIdForPath } from './scope-id.ts';
import { isAppCodePath, isBinaryPath, isBlobEntry, isBlobPath } from './blob-paths.ts';
import { byteLength, encodePath } from './text-format.ts';
import {
  ensureFileId, entryOf, FILE_META_KEY, fileEntriesFromMeta, patchFileMeta, readFileId,
} from './workspace-meta.ts';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const key = new Uint8Array(32).fill(7);

beforeAll(() => initCrypto());

describe('file ids', () => {
  it('mints a bare lowercase UUID without a scope, and a scoped id with one', () => {
    const bare = mintFileId(null);
    expect(bare).toMatch(UUID);
    expect(scopeOfFileId(bare)).toBeNull();
    const scope = 'ab'.repeat(16);
    const scoped = mintFileId(scope);
    expect(scoped).toMatch(SCOPED_FILE_ID);
    expect(scoped.startsWith(`s.${scope}.`)).toBe(true);
    expect(scopeOfFileId(scoped)).toBe(scope);
    expect(mintFileId(null)).not.toBe(bare);
  });

  it.each([
    ['s.' + 'a'.repeat(32) + '.12345678-1234-1234-1234-123456789abc', 'a'.repeat(32)],
    ['s.' + 'A'.repeat(32) + '.12345678-1234-1234-1234-123456789abc', null],
    ['s.' + 'a'.repeat(31) + '.12345678-1234-1234-1234-123456789abc', null],
    ['s.' + 'a'.repeat(32) + '.12345678-1234-1234-1234-123456789abc/x', null],
    ['12345678-1234-1234-1234-123456789abc', null],
    ['', null],
  ])('scopeOfFileId(%j) = %j', (id, scope) => {
    expect(scopeOfFileId(id)).toBe(scope);
  });
});

describe('scope ids', () => {
  it('is a 32-hex keyed hash of the app name, different per key and per app', () => {
    const a = scopeIdForApp(key, 'notes');
    expect(a).toMatch(/^[0-9a-f]{32}$/);
    expect(scopeIdForApp(key, 'notes')).toBe(a);
    expect(scopeIdForApp(new Uint8Array(32).fill(8), 'notes')).not.toBe(a);
    expect(scopeIdForApp(key, 'todo')).not.toBe(a);
  });

  it.each([
    ['_qvApps/notes/data/x.json', key, 'notes'],
    ['_qvApps/notes/code/1/index.html', key, 'notes'],
    ['notes/data/x.json', key, null],
    ['_qvApps/notes', key, null],
    ['_qvApps/notes/data/x.json', null, null],
  ])('scopeIdForPath(%s)', (path, k, app) => {
    expect(scopeIdForPath(k, path)).toBe(app ? scopeIdForApp(key, app) : null);
  });

  it('finds the app of a path', () => {
    expect(appOfPath('_qvApps/a b/x')).toBe('a b');
    expect(appOfPath('_qvApps//x')).toBeNull();
    expect(appOfPath('docs/_qvApps/a/x')).toBeNull();
  });
});

describe('blob paths', () => {
  const BINARY_EXTENSIONS = [
    'png', 'jpg', 'jpeg', 'gif', 'ico', 'webp', 'avif', 'bmp', 'tiff', 'tif',
    'woff', 'woff2', 'ttf', 'eot', 'otf', 'pdf', 'zip', 'gz', 'tar', 'bz2',
    'xz', '7z', 'rar', 'mp3', 'mp4', 'mov', 'avi', 'webm', 'ogg', 'wav',
    'flac', 'exe', 'dll', 'so', 'dylib', 'a', 'sqlite', 'db', 'psd', 'ai',
    'sketch', 'fig',
  ];

  it('knows the 42 binary extensions, in any letter case', () => {
    expect(new Set(BINARY_EXTENSIONS).size).toBe(42);
    for (const ext of BINARY_EXTENSIONS) {
      const mixed = [...ext].map((c, i) => (i % 2 ? c.toUpperCase() : c)).join('');
      for (const path of [`f.${ext}`, `dir/f.${ext.toUpperCase()}`, `x.y.${mixed}`]) expect([path, isBinaryPath(path)]).toEqual([path, true]);
    }
  });

  it('takes no other extension for binary, nor a known one that is not the last', () => {
    for (const path of ['a.jpgx', 'a.mp5', 'a.tifff', 'a.woff3', 'a.b', 'a.gzip', 'a.pn', 'a.png.md', 'a.7zz', 'png', 'a.db/x', 'a.sketchy']) {
      expect([path, isBinaryPath(path)]).toEqual([path, false]);
    }
  });

  it.each([
    ['photo.PNG', true, true],
    ['archive.tar.gz', true, true],
    ['README', false, false],
    ['notes.md', false, false],
    ['.png', true, true],
    ['dir.png/file', false, false],
    ['lib.a', true, true],
    ['_qvApps/notes/code/3/index.html', false, true],
    ['_qvApps/notes/data/index.html', false, false],
    ['x/_qvApps/notes/code/index.html', false, false],
  ])('%s: binary %s, blob %s', (path, binary, blob) => {
    expect(isBinaryPath(path)).toBe(binary);
    expect(isBlobPath(path)).toBe(blob);
  });

  it('treats app code paths and kind "blob" entries as blobs', () => {
    expect(isAppCodePath('_qvApps/a/code/x.js')).toBe(true);
    expect(isBlobEntry('notes.md', 'blob')).toBe(true);
    expect(isBlobEntry('notes.md', undefined)).toBe(false);
    expect(isBlobEntry('a.pdf', null)).toBe(true);
  });
});

describe('text format', () => {
  it.each([
    ['', 0], ['abc', 3], ['é', 2], ['€', 3], ['😀', 4],
  ])('byteLength(%j) = %i', (text, n) => {
    expect(byteLength(text)).toBe(n);
  });

  it.each([
    ['a/b c/d#e', 'a/b%20c/d%23e'],
    ['s.ab.uuid', 's.ab.uuid'],
    ['x?y/../z', 'x%3Fy/../z'],
  ])('encodePath(%j)', (path, want) => {
    expect(encodePath(path)).toBe(want);
  });
});

describe('meta document', () => {
  it('ensureFileId twice returns one id and makes one entry without a version', () => {
    const meta = new Y.Doc();
    const id = ensureFileId(meta, 'a.md', null);
    expect(ensureFileId(meta, 'a.md', null)).toBe(id);
    const map = meta.getMap(FILE_META_KEY);
    expect([...map.keys()]).toEqual(['a.md']);
    expect((map.get('a.md') as Y.Map<unknown>).toJSON()).toEqual({ fileId: id });
    expect(readFileId(meta, 'a.md')).toBe(id);
    expect(readFileId(meta, 'b.md')).toBeNull();
  });

  it('ensureFileId with a scope mints a scoped id and changes an entry in one update', () => {
    const meta = new Y.Doc();
    const updates: Uint8Array[] = [];
    meta.on('update', (u: Uint8Array) => updates.push(u));
    const scope = scopeIdForApp(key, 'notes');
    const id = ensureFileId(meta, '_qvApps/notes/data/a.json', scope);
    expect(scopeOfFileId(id)).toBe(scope);
    expect(updates).toHaveLength(1);
  });

  it('ensureFileId adds an id to an entry that has none, keeping its fields', () => {
    const meta = new Y.Doc();
    patchFileMeta(meta, 'a.md', { sizeBytes: 4 });
    const id = ensureFileId(meta, 'a.md', null);
    expect((meta.getMap(FILE_META_KEY).get('a.md') as Y.Map<unknown>).toJSON()).toEqual({ sizeBytes: 4, version: 1, fileId: id });
  });

  it('patchFileMeta keeps an existing version and gives a new entry version 1', () => {
    const meta = new Y.Doc();
    patchFileMeta(meta, 'old.md', { fileId: 'x', version: 3 });
    patchFileMeta(meta, 'old.md', { sizeBytes: 10 });
    patchFileMeta(meta, 'new.png', { kind: 'blob', blobHash: 'h', plainHash: 'p', sizeBytes: 5 });
    const map = meta.getMap(FILE_META_KEY);
    expect((map.get('old.md') as Y.Map<unknown>).toJSON()).toEqual({ fileId: 'x', version: 3, sizeBytes: 10 });
    expect((map.get('new.png') as Y.Map<unknown>).toJSON()).toEqual({ kind: 'blob', blobHash: 'h', plainHash: 'p', sizeBytes: 5, version: 1 });
  });

  it('entryOf counts kind "blob" or a blobHash as a blob and reads a missing size as 0', () => {
    expect(entryOf('a', { sizeBytes: 3 })).toEqual({ path: 'a', sizeBytes: 3 });
    expect(entryOf('a', { kind: 'blob' })).toEqual({ path: 'a', sizeBytes: 0, kind: 'blob' });
    expect(entryOf('a', { blobHash: 'h', sizeBytes: 1 })).toEqual({ path: 'a', sizeBytes: 1, kind: 'blob' });
    expect(entryOf('a', null)).toEqual({ path: 'a', sizeBytes: 0 });
  });

  it('fileEntriesFromMeta lists by prefix, sorted', () => {
    const meta = new Y.Doc();
    for (const path of ['_qvApps/b/x', '_qvApps/a/z.md', 'top.md', '_qvApps/a/code/1/i.html', '_qvApps/ab/y']) {
      patchFileMeta(meta, path, { sizeBytes: path.length });
    }
    patchFileMeta(meta, '_qvApps/a/img.png', { kind: 'blob', sizeBytes: 9 });
    expect(fileEntriesFromMeta(meta, '_qvApps/a/')).toEqual([
      { path: '_qvApps/a/code/1/i.html', sizeBytes: 23 },
      { path: '_qvApps/a/img.png', sizeBytes: 9, kind: 'blob' },
      { path: '_qvApps/a/z.md', sizeBytes: 14 },
    ]);
    expect(fileEntriesFromMeta(meta).map((e) => e.path)).toEqual(
      ['_qvApps/a/code/1/i.html', '_qvApps/a/img.png', '_qvApps/a/z.md', '_qvApps/ab/y', '_qvApps/b/x', 'top.md'],
    );
  });

  it('two documents built by the same calls converge on one state', () => {
    const a = new Y.Doc();
    const b = new Y.Doc();
    patchFileMeta(a, 'x.md', { fileId: 'f1', sizeBytes: 1 });
    patchFileMeta(b, 'y.md', { fileId: 'f2', sizeBytes: 2 });
    Y.applyUpdate(a, Y.encodeStateAsUpdate(b));
    Y.applyUpdate(b, Y.encodeStateAsUpdate(a));
    expect(fileEntriesFromMeta(a)).toEqual(fileEntriesFromMeta(b));
  });
});
