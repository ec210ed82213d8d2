// @vitest-environment happy-dom
import 'fake-indexeddb/auto';
import { afterEach, describe, expect, test } from 'vitest';
import * as Y from 'yjs';
import {
  cacheWorkspaceList,
  cacheWorkspaceRecord,
  cachedWorkspaceList,
  cachedWorkspaceRecord,
  deleteDatabase,
  deleteFileCopy,
  deleteWorkspaceCopies,
  deleteWorkspaceLocalData,
  listDatabaseNames,
  localBlobs,
  openDocumentPersistence,
  signOutCleanup,
  wipeLocalData,
  workspaceDbName,
} from './localPersistence.ts';

function createDb(name: string): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(name, 1);
    request.onupgradeneeded = () => request.result.createObjectStore('s');
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function createDbs(names: string[]) {
  for (const name of names) (await createDb(name)).close();
}

afterEach(async () => {
  for (const name of await listDatabaseNames()) await deleteDatabase(name);
  localStorage.clear();
});

describe('database names', () => {
  test.each([
    ['w1', undefined, undefined, 'qv:w1'],
    ['w1', 'notes/a.md', undefined, 'qv:w1:notes/a.md'],
    ['w1', 'notes/a.md', 'qv-bg', 'qv-bg:w1:notes/a.md'],
    ['w1', undefined, 'qv-bg', 'qv-bg:w1'],
  ])('%s %s %s -> %s', (ws, path, prefix, name) => {
    expect(workspaceDbName(ws, path, prefix)).toBe(name);
  });
});

describe('deletion', () => {
  test('deleting a workspace copies keeps w10 when w1 goes', async () => {
    await createDbs(['qv:w1', 'qv:w1:notes/a.md', 'qv:w10', 'qv:w10:b.md', 'qv-bg:w1', 'qv:w1x']);
    await deleteWorkspaceCopies('qv', 'w1');
    expect((await listDatabaseNames()).sort()).toEqual(['qv-bg:w1', 'qv:w10', 'qv:w10:b.md', 'qv:w1x']);
  });

  test('a workspace deleted on the service loses both prefixes and its local-only blobs', async () => {
    await createDbs(['qv:w1', 'qv-bg:w1:a.md', 'qv:w2']);
    await localBlobs.put('w1', 'img/a.png', new Uint8Array([1, 2]));
    await localBlobs.put('w10', 'b.png', new Uint8Array([3]));
    await deleteWorkspaceLocalData('w1');
    expect((await listDatabaseNames()).sort()).toEqual(['qv-web-local-blobs', 'qv:w2']);
    expect(await localBlobs.list('w1')).toEqual([]);
    expect(await localBlobs.get('w10', 'b.png')).toEqual(new Uint8Array([3]));
  });

  test('one file copy; a missing database and a blocked deletion still resolve', async () => {
    await createDbs(['qv:w1:a.md', 'qv:w1:b.md']);
    await deleteFileCopy('w1', 'a.md');
    await deleteFileCopy('w1', 'never-there.md');
    expect(await listDatabaseNames()).toEqual(['qv:w1:b.md']);

    const open = await createDb('qv:w1:open.md');
    open.onversionchange = null; // keeps the connection open, so the deletion is blocked
    await expect(deleteDatabase('qv:w1:open.md')).resolves.toBeUndefined();
    open.close();
  });

  test('without IndexedDB every deletion resolves at once', async () => {
    const saved = globalThis.indexedDB;
    (globalThis as any).indexedDB = undefined;
    try {
      await expect(deleteDatabase('qv:w1')).resolves.toBeUndefined();
      await expect(deleteWorkspaceCopies('qv', 'w1')).resolves.toBeUndefined();
      expect(await listDatabaseNames()).toEqual([]);
    } finally {
      (globalThis as any).indexedDB = saved;
    }
  });
});

describe('local-only blobs', () => {
  test('put, get, list, delete', async () => {
    await localBlobs.put('w1', 'a/b.bin', new Uint8Array([9, 8]));
    await localBlobs.put('w1', 'c.bin', new Uint8Array([7]));
    expect(await localBlobs.get('w1', 'a/b.bin')).toEqual(new Uint8Array([9, 8]));
    expect(await localBlobs.get('w1', 'missing')).toBeNull();
    expect((await localBlobs.list('w1')).sort()).toEqual(['a/b.bin', 'c.bin']);
    await localBlobs.delete('w1', 'c.bin');
    expect(await localBlobs.list('w1')).toEqual(['a/b.bin']);
  });
});

describe('document persistence', () => {
  test('a document comes back from its database', async () => {
    const first = new Y.Doc();
    const p1 = openDocumentPersistence(first, 'w1', 'a.md');
    await p1.whenSynced;
    first.getText('t').insert(0, 'hello');
    await new Promise((r) => setTimeout(r, 10));
    await p1.destroy();

    const second = new Y.Doc();
    const p2 = openDocumentPersistence(second, 'w1', 'a.md');
    await p2.whenSynced;
    expect(second.getText('t').toString()).toBe('hello');
    await p2.destroy();
    expect(await listDatabaseNames()).toContain('qv:w1:a.md');
  });
});

describe('record caches', () => {
  test('the list keeps only its fields; malformed values read empty', () => {
    cacheWorkspaceList([{ id: 'a', name: 'A', secret: 'x', memberCount: 3 }, { id: 'b', name: 'B', slug: 's', canSync: false }]);
    expect(cachedWorkspaceList()).toEqual([
      { id: 'a', name: 'A', slug: null, logo: null, role: null, canSync: null, memberCount: 3 },
      { id: 'b', name: 'B', slug: 's', logo: null, role: null, canSync: false },
    ]);
    // Stored with the fields in record order.
    expect(localStorage.getItem('qv:workspaces')).toBe(
      '[{"id":"a","name":"A","slug":null,"logo":null,"memberCount":3,"role":null,"canSync":null},' +
        '{"id":"b","name":"B","slug":"s","logo":null,"role":null,"canSync":false}]',
    );
    cacheWorkspaceRecord({ id: 'a', name: 'A' });
    expect(cachedWorkspaceRecord('a')).toEqual({ id: 'a', name: 'A' });
    localStorage.setItem('qv:workspaces', '{not json');
    localStorage.setItem('qv:workspace:b', '[1]');
    expect(cachedWorkspaceList()).toEqual([]);
    expect(cachedWorkspaceRecord('b')).toBeNull();
    expect(cachedWorkspaceRecord('zz')).toBeNull();
  });
});

describe('sign-out', () => {
  const seed = async () => {
    for (const key of [
      'qv:last-user', 'qv-app-meta', 'qv:e2ee:unlock', 'qv:workspaces', 'qv:workspace:w1',
      'qv-sync-folder', 'qv-desktop-session', 'qv-mode', 'qv-jump-recents-global', 'other-app',
    ]) localStorage.setItem(key, '1');
    await createDbs(['qv-e2ee', 'qv:w1', 'qv-bg:w1:a.md', 'qv-web-blob-cache', 'other-db']);
  };

  test('the ordinary sign-out keeps the document databases and the sync folder', async () => {
    await seed();
    await signOutCleanup();
    expect(Object.keys(localStorage).sort()).toEqual(
      ['other-app', 'qv-desktop-session', 'qv-jump-recents-global', 'qv-mode', 'qv-sync-folder'],
    );
    expect((await listDatabaseNames()).sort()).toEqual(['other-db', 'qv-bg:w1:a.md', 'qv-web-blob-cache', 'qv:w1']);
  });

  test('the full wipe leaves no qv- or qv: key and no such database', async () => {
    await seed();
    await wipeLocalData();
    expect(Object.keys(localStorage)).toEqual(['other-app']);
    expect(await listDatabaseNames()).toEqual(['other-db']);
  });
});
