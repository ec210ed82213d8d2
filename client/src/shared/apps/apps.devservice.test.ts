// Apps arriving, copied, deleted and reset through a real headless hub on a
// devservice; locking an app files its existing files under its scope, and the
// service then delivers them to the lock's members alone.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { bearerHttp, startWorkspace, type TestWorkspace } from '../../cli/hub-test-support.ts';
import type { HeadlessHub } from '../../cli/headless-hub.ts';
import { initCrypto } from '../crypto/sodium.ts';
import { scopeIdForApp } from '../files/scope-id.ts';
import { scopeOfFileId } from '../files/file-id.ts';
import { ensureFileId, readFileId } from '../files/workspace-meta.ts';
import { scopeStoreOf } from '../../../../devservice/src/routes/scopes.ts';
import { moveIntoApp, saveAppAccess, unscopedFileIds } from './app-access.ts';
import { copyApp } from './app-doors.ts';
import { deleteApp, resetAppData } from './app-removal.ts';
import { installAppFromAssets } from './install-plan.ts';
import { listAppFiles, loadAppRecord, loadInstalledApps } from './installed-apps.ts';
import { cachedScopes, type ScopesApi, useScopesApi } from './scope-cache.ts';

const bytes = (text: string) => new TextEncoder().encode(text);

describe('apps through a headless hub and devservice', () => {
  let w: TestWorkspace;
  let hub: HeadlessHub;
  let api: ScopesApi;

  beforeAll(async () => {
    await initCrypto();
    w = await startWorkspace(3);
    hub = await w.hub(w.members[0]);
    const http = bearerHttp(w.svc.url, w.members[0].token);
    const ws = (id: string) => `/api/workspaces/${id}`;
    const post = (method: string, body: unknown): RequestInit => ({ method, headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
    api = {
      getScopes: (id) => http.json(`${ws(id)}/scopes`),
      setScope: (id, scopeId, body) => http.json(`${ws(id)}/scopes/${scopeId}`, post('PUT', body)),
      relabelFiles: (id, fileIds, scopeId) => http.json(`${ws(id)}/files/scope`, post('POST', { fileIds, scopeId })),
    };
    useScopesApi(api);
  });
  afterAll(async () => {
    await hub?.close();
    await w?.close();
  });

  test('install a bundle, copy it, reset its data and delete it; a second member reads what arrived', async () => {
    const assets = new Map([['index.html', bytes('<p>notes</p>')], ['assets/app.js', bytes('console.log(1)')], ['icon.png', new Uint8Array([1, 2, 3])]]);
    await installAppFromAssets(hub.files, { name: 'notes', version: '1.0.0', displayName: 'Notes' }, assets);
    await hub.files.writeFile('_qvApps/notes/data/today.md', 'hello');

    const second = await w.hub(w.members[1]);
    try {
      expect((await loadInstalledApps(second.meta, second.files)).map((a) => a.name)).toEqual(['notes']);
      expect(await second.files.readBlob('_qvApps/notes/code/1.0.0/assets/app.js')).toEqual(bytes('console.log(1)'));
    } finally {
      await second.close();
    }

    await copyApp(hub.files, { doc: hub.meta }, 'notes', 'Notes Copy');
    const copy = (await loadAppRecord(hub.files, 'notes-copy'))!;
    expect(copy.versions['1.0.0'].files).toEqual((await loadAppRecord(hub.files, 'notes'))!.versions['1.0.0'].files);
    expect(listAppFiles({ doc: hub.meta }, 'notes-copy').some((f) => f.path.includes('/data/'))).toBe(false);

    await resetAppData(hub.files, { doc: hub.meta }, 'notes');
    expect(hub.listPaths().filter((p) => p.startsWith('_qvApps/notes/data/'))).toEqual([]);
    expect(await loadAppRecord(hub.files, 'notes')).not.toBeNull();

    await hub.files.writeFile('_qvApps/notes-copy/data/keep.md', 'kept');
    await deleteApp(hub.files, { doc: hub.meta }, 'notes-copy', false);
    expect(hub.listPaths().filter((p) => p.startsWith('_qvApps/notes-copy/'))).toEqual(['_qvApps/notes-copy/data/keep.md']);
    expect((await loadInstalledApps(hub.meta, hub.files)).map((a) => a.name)).toEqual(['notes']);
  });

  test('locking an app relabels its unscoped files first; a shared blob moved in is relabelled too', async () => {
    // A file written before the key was known carries an unscoped id; simulate one by a rename of a shared blob.
    await hub.files.writeBlob('photos/cat.png', new Uint8Array([9, 9]));
    const scopeId = scopeIdForApp(w.key, 'notes');
    const workspace = { id: w.workspaceId, key: w.key, api, hub: { doc: hub.meta } };
    const target = await moveIntoApp(workspace, hub.files, 'photos/cat.png', 'notes');
    expect(target).toBe('_qvApps/notes/data/cat.png');
    const movedId = readFileId(hub.meta, target)!;
    expect(scopeOfFileId(movedId)).toBeNull();
    const store = scopeStoreOf(w.svc);
    expect(store.scopeOfFile(w.workspaceId, movedId)).toBe(scopeId);
    await expect(moveIntoApp(workspace, hub.files, target, 'notes')).rejects.toThrow('notes already has a file named cat.png. Rename one first.');

    // A text file that got its id before the app had a scope id.
    const oldId = ensureFileId(hub.meta, '_qvApps/notes/data/old.md', null);
    await hub.files.writeFile('_qvApps/notes/data/old.md', 'from before');
    expect(unscopedFileIds({ doc: hub.meta }, 'notes').sort()).toEqual([movedId, oldId].sort());
    expect(store.scopeOfFile(w.workspaceId, oldId)).toBeNull();
    await saveAppAccess(workspace, { doc: hub.meta }, 'notes', { scopeId, locked: false, members: [] }, true, [w.members[0].userId]);
    expect(cachedScopes(w.workspaceId)).toEqual([{ scopeId, locked: true, members: [w.members[0].userId] }]);
    for (const path of hub.listPaths().filter((p) => p.startsWith('_qvApps/notes/'))) {
      const id = readFileId(hub.meta, path)!;
      expect(store.mayReceive(w.workspaceId, w.members[1].userId, id)).toBe(false);
      expect(store.mayReceive(w.workspaceId, w.members[0].userId, id)).toBe(true);
    }
  });

  test('a member outside a locked app receives none of its files; a listed member receives every one', async () => {
    const assets = new Map([['index.html', bytes('<p>vault</p>')], ['icon.png', new Uint8Array([4, 5, 6])]]);
    await installAppFromAssets(hub.files, { name: 'vault', version: '1.0.0', displayName: 'Vault' }, assets);
    await hub.files.writeFile('_qvApps/vault/data/secret.md', 'only for the listed');
    const workspace = { id: w.workspaceId, key: w.key, api, hub: { doc: hub.meta } };
    const scopeId = scopeIdForApp(w.key, 'vault');
    const [, listed, outsider] = w.members;
    await saveAppAccess(workspace, { doc: hub.meta }, 'vault', { scopeId, locked: false, members: [] }, true, [w.members[0].userId, listed.userId]);

    const appPaths = hub.listPaths().filter((p) => p.startsWith('_qvApps/vault/'));
    expect(appPaths).toEqual([
      '_qvApps/vault/code/1.0.0/icon.png', '_qvApps/vault/code/1.0.0/index.html', '_qvApps/vault/data/secret.md', '_qvApps/vault/installed.json',
    ]);
    /** What a member's hub gets for each of the app's files: its bytes as text, or why it got nothing. */
    const received = async (member: (typeof w.members)[number]) => {
      const other = await w.hub(member, { timeoutMs: 400 });
      try {
        expect(other.listPaths()).toEqual(expect.arrayContaining(appPaths));
        const got: Record<string, string> = {};
        for (const entry of other.listFiles().filter((f) => f.path.startsWith('_qvApps/vault/'))) {
          const read = entry.kind === 'blob'
            ? other.files.readBlob(entry.path).then((b) => (b ? [...b].join(',') : 'null'))
            : other.files.readFile(entry.path);
          got[entry.path] = await read.catch((error: Error) => `refused: ${error.message}`);
        }
        return got;
      } finally {
        await other.close();
      }
    };

    const mine = await received(listed);
    expect(mine['_qvApps/vault/data/secret.md']).toBe('only for the listed');
    expect(mine['_qvApps/vault/code/1.0.0/index.html']).toBe([...bytes('<p>vault</p>')].join(','));
    expect(mine['_qvApps/vault/code/1.0.0/icon.png']).toBe('4,5,6');
    expect(JSON.parse(mine['_qvApps/vault/installed.json']).name).toBe('vault');

    const theirs = await received(outsider);
    expect(Object.keys(theirs).sort()).toEqual(appPaths);
    for (const [path, what] of Object.entries(theirs)) {
      expect(what, path).toMatch(/^refused: (timed out catching up a file|404: .*Blob not found)/);
    }
  });

  test('a blob moved out of a locked app folder reaches the members outside the app; one moved within stays locked', async () => {
    await installAppFromAssets(hub.files, { name: 'pics', version: '1.0.0' }, new Map([['index.html', bytes('<p>pics</p>')]]));
    await hub.files.writeBlob('_qvApps/pics/data/p.png', new Uint8Array([7, 7, 7]));
    await hub.files.writeBlob('_qvApps/pics/data/q.png', new Uint8Array([8]));
    const workspace = { id: w.workspaceId, key: w.key, api, hub: { doc: hub.meta } };
    await saveAppAccess(workspace, { doc: hub.meta }, 'pics', { scopeId: scopeIdForApp(w.key, 'pics'), locked: false, members: [] }, true, [w.members[0].userId]);

    await hub.files.renameFile('_qvApps/pics/data/p.png', 'p.png');
    await hub.files.renameFile('_qvApps/pics/data/q.png', '_qvApps/pics/data/old/q.png');
    expect(scopeOfFileId(readFileId(hub.meta, 'p.png')!)).toBeNull();
    const outsider = await w.hub(w.members[2], { timeoutMs: 400 });
    try {
      expect(await outsider.files.readBlob('p.png')).toEqual(new Uint8Array([7, 7, 7]));
      await expect(outsider.files.readBlob('_qvApps/pics/data/old/q.png')).rejects.toThrow('Blob not found');
    } finally {
      await outsider.close();
    }
  });
});
