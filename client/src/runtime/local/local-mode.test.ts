// @vitest-environment happy-dom
// Local mode against fake IndexedDB: a workspace inside the browser.
import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it, vi } from 'vitest';
import { AppSyncClient } from '../sync-client.ts';
import { until } from '../runtime-test-support.ts';
import type { MirrorDirectory } from './mirror-folder.ts';

function localClient(indexedDB: IDBFactory, seed?: Record<string, string>, workspaceId = 'local') {
  return new AppSyncClient(
    { mode: 'local', devPanel: true, devSeed: seed, serverUrl: 'http://localhost', sidecarUrl: 'http://localhost:45678', workspaceId },
    { env: { window, parent: null }, indexedDB },
  );
}

/** A folder as the File System Access API shows it, its files kept by full path. */
function fakeFolder() {
  const files = new Map<string, string>();
  const folder = (prefix: string): MirrorDirectory => ({
    getDirectoryHandle: async (name) => folder(`${prefix}${name}/`),
    getFileHandle: async (name, opts) => {
      const path = prefix + name;
      if (!files.has(path) && !opts?.create) throw new Error(`${path} not found`);
      return {
        getFile: async () => ({ text: async () => files.get(path)! }),
        createWritable: async () => {
          let written = '';
          return {
            write: async (text) => void (written = text),
            close: async () => void files.set(path, written),
          };
        },
      };
    },
    removeEntry: async (name) => void files.delete(prefix + name),
  });
  return { files, root: folder('') };
}

describe('local mode', () => {
  it('seeds an empty store only, keeps edits across a reload and shows the panel', async () => {
    const idb = new IDBFactory();
    const first = localClient(idb, { 'a.md': 'seeded' });
    await first.connect();
    expect([first.isLocal, first.connected, first.mode]).toEqual([true, true, 'realtime']);
    expect(document.querySelector('[data-qv-dev-panel]')?.textContent).toContain('1 file');
    const text = first.subscribeFile('a.md');
    await first.whenFileSynced('a.md');
    expect(text.toString()).toBe('seeded');
    text.insert(6, ' and edited');
    // Past the 200 ms save of the edit.
    await new Promise((r) => setTimeout(r, 300));
    await first.writeFile('b.md', 'second');
    first.disconnect();
    expect(document.querySelector('[data-qv-dev-panel]')).toBeNull();

    const again = localClient(idb, { 'a.md': 'seeded', 'c.md': 'never' });
    await again.connect();
    expect(await again.readFile('a.md')).toBe('seeded and edited');
    expect((await again.listFiles()).map((f) => f.path).sort()).toEqual(['a.md', 'b.md']);
    await expect(again.readFile('c.md')).rejects.toThrow('readFile failed: 404');
    again.disconnect();
  });

  it('opens a stored record that carries only its text', async () => {
    const idb = new IDBFactory();
    await new Promise<void>((resolve, reject) => {
      const request = idb.open('qv-local:local', 1);
      request.onupgradeneeded = () => request.result.createObjectStore('files', { keyPath: 'path' });
      request.onsuccess = () => {
        const put = request.result.transaction('files', 'readwrite').objectStore('files').put({ path: 'old.md', content: 'kept as text', version: 3 });
        put.onsuccess = () => {
          request.result.close();
          resolve();
        };
        put.onerror = () => reject(put.error);
      };
    });
    const client = localClient(idb);
    await client.connect();
    const text = client.subscribeFile('old.md');
    await client.whenFileSynced('old.md');
    expect(text.toString()).toBe('kept as text');
    expect(client.knownFiles.entry('old.md')).toEqual({ sizeBytes: 12, version: 3 });
    client.disconnect();
  });

  it('stores blobs and refuses text as a blob', async () => {
    const c = localClient(new IDBFactory(), undefined, 'blobs');
    await c.connect();
    await c.writeBlob('pic.png', new Uint8Array([1, 2]));
    expect(Array.from(await c.readBlob('pic.png'))).toEqual([1, 2]);
    expect(c.knownFiles.entry('pic.png')).toEqual({ sizeBytes: 2, version: 1, kind: 'blob' });
    await c.writeFile('t.md', 'x');
    await expect(c.readBlob('t.md')).rejects.toThrow('readBlob failed: t.md is not a stored blob');
    await c.deleteFile('t.md');
    expect(c.knownFiles.paths()).toEqual(['pic.png']);
    expect(await c.getUser()).toMatchObject({ id: 'local-dev', name: 'Local Dev' });
    c.disconnect();
  });

  it('keeps two tabs of one workspace in step: edits, presence and its removal, deletions', async () => {
    const idb = new IDBFactory();
    const one = localClient(idb, { 'shared.md': 'start' }, 'tabs');
    const two = localClient(idb, undefined, 'tabs');
    await one.connect();
    await two.connect();
    const textOne = one.subscribeFile('shared.md');
    const textTwo = two.subscribeFile('shared.md');
    await Promise.all([one.whenFileSynced('shared.md'), two.whenFileSynced('shared.md')]);
    textOne.insert(5, ' from one');
    await until(() => textTwo.toString() === 'start from one', 'the edit in the other tab');

    const seen = two.subscribeFileAwareness('shared.md');
    one.subscribeFileAwareness('shared.md').setLocalStateField('cursor', 3);
    const oneId = one.subscribeFileAwareness('shared.md').clientID;
    await until(() => seen.getStates().get(oneId)?.cursor === 3, 'the presence in the other tab');
    one.unsubscribeFile('shared.md');
    await until(() => !seen.getStates().has(oneId), 'the presence gone with the closed file');

    // The closed file's pending edit was saved: a fresh read has it.
    expect(await one.readFile('shared.md')).toBe('start from one');
    await one.deleteFile('shared.md');
    await until(() => !two.knownFiles.paths().includes('shared.md'), 'the deletion in the other tab');
    one.disconnect();
    two.disconnect();
  });

  it('mirrors the text files into a picked folder and takes edits made there back', async () => {
    const folder = fakeFolder();
    const picker = window as unknown as { showDirectoryPicker?: () => Promise<MirrorDirectory> };
    picker.showDirectoryPicker = async () => folder.root;
    const c = localClient(new IDBFactory(), { 'notes/a.md': 'one' }, 'mirror');
    try {
      await c.connect();
      await c.writeBlob('pic.png', new Uint8Array([1]));
      await c.dev!.mirrorToFolder();
      expect(Object.fromEntries(folder.files)).toEqual({ 'notes/a.md': 'one' });
      expect(document.querySelector('[data-qv-dev-panel]')?.textContent).toContain('2 files · mirrored ✓');

      folder.files.set('notes/a.md', 'edited');
      await until(() => c.knownFiles.entry('notes/a.md')?.sizeBytes === 6, 'the folder edit taken back');
      expect(await c.readFile('notes/a.md')).toBe('edited');

      await c.writeFile('b.md', 'new');
      expect(folder.files.get('b.md')).toBe('new');
      await c.deleteFile('b.md');
      expect(folder.files.has('b.md')).toBe(false);
    } finally {
      c.disconnect();
      delete picker.showDirectoryPicker;
    }
  });

  it('says so when the browser cannot mirror a folder', async () => {
    const alert = vi.fn();
    const win = window as unknown as { alert?: (text: string) => void };
    const before = win.alert;
    win.alert = alert;
    const c = localClient(new IDBFactory(), undefined, 'no-mirror');
    await c.connect();
    await c.dev!.mirrorToFolder();
    expect(alert).toHaveBeenCalledWith('Folder mirror needs a Chromium browser (File System Access API).');
    expect(document.querySelector('[data-qv-dev-panel]')?.textContent).toBe('Quorvane · local dev0 filesMirror folder…Reset');
    c.disconnect();
    win.alert = before;
  });
});
