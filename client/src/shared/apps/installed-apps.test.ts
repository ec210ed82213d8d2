import { describe, expect, test } from 'vitest';
import * as Y from 'yjs';
import { patchFileMeta } from '../files/workspace-meta.ts';
import { serializeAppRecord, type AppRecord } from './app-record.ts';
import {
  findAppByGalleryId, hasAppRecord, listAppFiles, listInstalledApps, loadInstalledApps, readAppRecord, watchAppRecords,
} from './installed-apps.ts';
import { MemoryWorkspace } from './memory-workspace-test-support.ts';

const H = 'a'.repeat(64);
const rec = (name: string, fields: Partial<AppRecord> = {}) => serializeAppRecord({
  name, version: '1.0.0', source: '', installedAt: 't', versions: { '1.0.0': { files: { 'index.html': H }, installedAt: 't', source: '' } }, ...fields,
});

/** A hub like the web client's facade: one Yjs text per opened path. */
function textHub() {
  const doc = new Y.Doc();
  const files = new Map<string, Y.Doc>();
  const subscribeFile = (path: string) => {
    if (!files.has(path)) files.set(path, new Y.Doc());
    return files.get(path)!.getText('content');
  };
  const put = (path: string, text: string, extra = {}) => {
    patchFileMeta(doc, path, { sizeBytes: text.length, ...extra });
    const t = subscribeFile(path);
    t.delete(0, t.length);
    t.insert(0, text);
  };
  return { doc, subscribeFile, put };
}

describe('the records of a workspace', () => {
  test('listed by display name, one per name, skipping unparsable records and records naming another folder', async () => {
    const hub = textHub();
    hub.put('_qvApps/zeta/installed.json', rec('zeta', { displayName: 'alpha' }));
    hub.put('_qvApps/beta/installed.json', rec('beta', { displayName: 'Éclair', galleryId: 'g7' }));
    hub.put('_qvApps/broken/installed.json', '{');
    hub.put('_qvApps/x/installed.json', rec('notes'));
    hub.put('_qvApps/notes/installed.json', rec('notes', { displayName: 'Notes' }));
    hub.put('_qvApps/notes/data/installed.json', rec('notes'));
    const names = listInstalledApps(hub).map((a) => a.name);
    expect(names).toEqual(['zeta', 'beta', 'notes']);
    expect(readAppRecord(hub, 'x')).toBeNull();
    expect(readAppRecord(hub, 'notes')!.displayName).toBe('Notes');
    expect(readAppRecord(hub, 'missing')).toBeNull();
    expect(hasAppRecord(hub, 'broken')).toBe(true);
    expect(findAppByGalleryId(hub, 'g7')).toBe('beta');
    expect(findAppByGalleryId(hub, 'g8')).toBeNull();
  });

  test('read through a file facade the same way', async () => {
    const ws = new MemoryWorkspace();
    await ws.writeFile('_qvApps/x/installed.json', rec('notes'));
    await ws.writeFile('_qvApps/b/installed.json', rec('b'));
    expect((await loadInstalledApps(ws.doc, ws)).map((a) => a.name)).toEqual(['b']);
  });

  test('the watcher sees records appear, change and go, and stops when unsubscribed', () => {
    const hub = textHub();
    hub.put('_qvApps/a/installed.json', rec('a'));
    let calls = 0;
    const stop = watchAppRecords(hub, () => calls++);
    hub.put('_qvApps/b/installed.json', rec('b'));
    const afterAdd = calls;
    expect(afterAdd).toBeGreaterThan(0);
    hub.subscribeFile('_qvApps/b/installed.json').insert(0, ' ');
    expect(calls).toBeGreaterThan(afterAdd);
    const afterEdit = calls;
    hub.subscribeFile('_qvApps/a/installed.json').insert(0, ' ');
    expect(calls).toBeGreaterThan(afterEdit);
    stop();
    const stopped = calls;
    hub.put('_qvApps/c/installed.json', rec('c'));
    hub.subscribeFile('_qvApps/a/installed.json').insert(0, ' ');
    expect(calls).toBe(stopped);
  });

  test('the watcher passes over changes outside the apps\' area, and follows a record deleted and written again', () => {
    const hub = textHub();
    hub.put('_qvApps/a/installed.json', rec('a'));
    const heard: string[][] = [];
    const stop = watchAppRecords(hub, (paths) => heard.push([...paths]));
    for (let i = 0; i < 50; i++) hub.put(`notes/${i}.md`, 'text');
    expect(heard).toEqual([]);
    hub.doc.transact(() => hub.doc.getMap('fileMeta').delete('_qvApps/a/installed.json'));
    expect(heard.at(-1)).toEqual([]);
    // Written again, the record's text is another document: its edits are heard.
    hub.put('_qvApps/a/installed.json', rec('a'));
    expect(heard.at(-1)).toEqual(['_qvApps/a/installed.json']);
    const before = heard.length;
    hub.subscribeFile('_qvApps/a/installed.json').insert(0, ' ');
    expect(heard.length).toBeGreaterThan(before);
    stop();
  });

  test('an app\'s files, sorted, blobs marked', () => {
    const hub = textHub();
    hub.put('_qvApps/a/installed.json', rec('a'));
    patchFileMeta(hub.doc, '_qvApps/a/code/1.0.0/index.html', { kind: 'blob', sizeBytes: 5 });
    patchFileMeta(hub.doc, '_qvApps/a/data/p.png', { blobHash: H, sizeBytes: 9 });
    patchFileMeta(hub.doc, '_qvApps/ab/data/x', { sizeBytes: 1 });
    expect(listAppFiles(hub, 'a')).toEqual([
      { path: '_qvApps/a/code/1.0.0/index.html', sizeBytes: 5, kind: 'blob' },
      { path: '_qvApps/a/data/p.png', sizeBytes: 9, kind: 'blob' },
      { path: '_qvApps/a/installed.json', sizeBytes: expect.any(Number) },
    ]);
  });
});
