import { describe, expect, test } from 'vitest';
import { compareSemver } from './app-names.ts';
import { parseAppRecord, serializeAppRecord, type AppRecord } from './app-record.ts';
import { copyApp } from './app-doors.ts';
import {
  applyDeleteVersion, applyDiscardDraft, applyDraftPush, applySaveVersion, bumpFrom, createApp, deleteAppVersion, diffDraft,
  discardDraft, draftDataPlan, nextVersionFor, openDraft, pushDraft, saveDraftAsVersion, versionChoices, type ListedFile,
} from './draft-assets.ts';
import { listAppFiles } from './installed-apps.ts';
import { installAppFromAssets, sha256Hex } from './install-plan.ts';
import { MemoryWorkspace } from './memory-workspace-test-support.ts';

const T = '2024-01-01T00:00:00.000Z';
const H = (d: string) => d.repeat(64);
const bytes = (text: string) => new TextEncoder().encode(text);
const bundle = (files: Record<string, string>) => new Map(Object.entries(files).map(([k, v]) => [k, bytes(v)]));
const recordOf = async (ws: MemoryWorkspace, app = 'notes') => parseAppRecord(await ws.readFile(`_qvApps/${app}/installed.json`), { allowLocal: true })!;
const listing = (ws: MemoryWorkspace, app = 'notes'): ListedFile[] => listAppFiles({ doc: ws.doc }, app);
const codePaths = (ws: MemoryWorkspace, version: string) =>
  [...ws.blobs.keys()].filter((p) => p.startsWith(`_qvApps/notes/code/${version}/`)).map((p) => p.split('/').slice(4).join('/')).sort();
const record = (versions: Record<string, Record<string, string>>, fields: Partial<AppRecord> = {}): AppRecord => ({
  name: 'notes', version: Object.keys(versions)[0], source: '', installedAt: T,
  versions: Object.fromEntries(Object.entries(versions).map(([v, files]) => [v, { files, installedAt: T, source: '' }])), ...fields,
});

async function savedApp(files: Record<string, string> = { 'index.html': 'v1', 'a.js': 'a' }): Promise<MemoryWorkspace> {
  const ws = new MemoryWorkspace();
  await installAppFromAssets(ws, { name: 'notes', version: '1.0.0' }, bundle(files));
  return ws;
}

describe('version numbers', () => {
  test.each([
    ['1.10.0', '1.9.0', 1], ['1.0.0', '1.0.0', 0], ['2.0.0-rc.1', '2.0.0', 0], ['0.0.9', '0.1.0', -1], ['1.2', '1.2.0', 0],
  ] as const)('%s against %s → %i', (a, b, want) => expect(compareSemver(a, b)).toBe(want));

  test.each([
    [null, 'patch', '0.0.1'], [null, 'minor', '0.1.0'], [null, 'major', '1.0.0'],
    ['1.4.2-rc.1', 'minor', '1.5.0'], ['1.4.2', 'patch', '1.4.3'], ['1.4.2', 'major', '2.0.0'],
  ] as const)('bump %s by %s → %s', (from, kind, want) => expect(bumpFrom(from, kind)).toBe(want));

  test('the choices follow the newest saved version, never the draft', () => {
    const r = record({ draft: { a: H('1') }, '1.2.0': { a: H('2') }, '1.10.0': { a: H('3') } });
    expect(nextVersionFor(r)).toBe('1.10.1');
    expect(versionChoices(r)).toEqual([
      { kind: 'patch', version: '1.10.1', meaning: 'a fix' },
      { kind: 'minor', version: '1.11.0', meaning: 'a feature' },
      { kind: 'major', version: '2.0.0', meaning: 'a breaking change to its data' },
    ]);
    expect(versionChoices(record({ draft: {} })).map((c) => c.version)).toEqual(['0.0.1', '0.1.0', '1.0.0']);
  });
});

describe('record transforms', () => {
  test('a push replaces the draft and never changes what a saved app opens', () => {
    const saved = record({ '1.0.0': { a: H('1') } }, { extensions: ['md'], color: 'teal', galleryId: 'g1' });
    const pushed = applyDraftPush(saved, { name: 'notes', source: 'x', files: { a: H('2') }, installedAt: 'now', hosts: ['https://a.com'] });
    expect(pushed.version).toBe('1.0.0');
    expect(pushed.source).toBe('');
    expect(pushed.versions.draft).toEqual({ files: { a: H('2') }, installedAt: 'now', source: 'x', hosts: ['https://a.com'] });
    expect(Object.keys(pushed)).toEqual(['name', 'version', 'source', 'installedAt', 'extensions', 'color', 'galleryId', 'versions']);
    expect(applyDraftPush(null, { name: 'notes', source: '', files: {}, installedAt: T }).version).toBe('draft');
  });

  test('saving freezes the draft under a version; its refusals in order', () => {
    const r = record({ draft: { a: H('1') }, '1.0.0': { a: H('2') } }, { source: 'old' });
    r.versions.draft.source = 'drafted';
    const saved = applySaveVersion(r, '1.1.0', 'then');
    expect(saved.version).toBe('1.1.0');
    expect(saved.source).toBe('drafted');
    expect(saved.versions.draft).toBeUndefined();
    expect(saved.versions['1.1.0']).toEqual({ files: { a: H('1') }, installedAt: 'then', source: 'drafted' });
    expect(() => applySaveVersion(record({ '1.0.0': { a: H('1') } }), '2.0.0', T)).toThrow('notes has no draft to save.');
    expect(() => applySaveVersion(record({ draft: {} }), '1.0.0', T)).toThrow("notes's draft is empty; there is nothing to save.");
    expect(() => applySaveVersion(r, 'draft', T)).toThrow('"draft" is not a version number.');
    expect(() => applySaveVersion(r, '1.0.0', T)).toThrow('Version 1.0.0 of "notes" already exists.');
  });

  test('discarding needs a saved version; deleting the opening version opens the next newest', () => {
    expect(applyDiscardDraft(record({ draft: { a: H('1') }, '1.0.0': { a: H('2') } })).versions).toEqual({ '1.0.0': expect.anything() });
    expect(() => applyDiscardDraft(record({ draft: { a: H('1') } }))).toThrow('notes has no saved version, so its draft cannot be discarded.');
    const r = record({ '1.1.0': { a: H('1') }, '1.0.0': { a: H('2') }, draft: { a: H('3') } });
    expect(applyDeleteVersion(r, '1.1.0').version).toBe('1.0.0');
    expect(applyDeleteVersion(r, '1.0.0').version).toBe('1.1.0');
    expect(() => applyDeleteVersion(r, 'draft')).toThrow('The draft is discarded, not deleted.');
    expect(() => applyDeleteVersion(r, '3.0.0')).toThrow("Version 3.0.0 is not in this app's history.");
    expect(() => applyDeleteVersion(record({ '1.0.0': { a: H('1') }, draft: {} }), '1.0.0'))
      .toThrow('v1.0.0 is the only saved version of "notes". Delete the app instead.');
  });

  test('the draft against the newest saved version: files and hosts', () => {
    const r = record({
      '1.0.0': { 'a.js': H('1'), 'b.js': H('2'), 'old.css': H('3'), 'same.txt': H('4') },
      '0.9.0': { 'zz.js': H('9') },
      draft: { 'b.js': H('5'), 'a.js': H('1'), 'new.js': H('6'), 'same.txt': H('4'), 'c.md': H('7') },
    });
    r.versions['1.0.0'].hosts = ['https://a.com', 'https://b.com'];
    r.versions.draft.hosts = ['https://b.com', 'https://c.com'];
    expect(diffDraft(r)).toEqual({
      against: '1.0.0', added: ['c.md', 'new.js'], changed: ['b.js'], removed: ['old.css'], unchanged: 2,
      newHosts: ['https://c.com'], droppedHosts: ['https://a.com'],
    });
    expect(diffDraft(record({ draft: { a: H('1') } }))).toEqual({
      against: null, added: ['a'], changed: [], removed: [], unchanged: 0, newHosts: [], droppedHosts: [],
    });
  });
});

describe('draft operations on a workspace', () => {
  test('create, push, save, open, push, discard: each state of the draft', async () => {
    const ws = new MemoryWorkspace();
    await createApp(ws, { name: 'notes', displayName: 'Notes' });
    await expect(createApp(ws, { name: 'notes' })).rejects.toThrow('There is already an app called "notes" here.');
    expect((await recordOf(ws)).versions).toEqual({ draft: { files: {}, installedAt: expect.any(String), source: '' } });
    await expect(saveDraftAsVersion(ws, { name: 'notes', version: '1.0.0', files: [] })).rejects.toThrow("notes's draft is empty");

    await pushDraft(ws, { name: 'notes', assets: bundle({ 'index.html': 'one', 'a.js': 'a' }), manifest: { name: 'notes', hosts: ['api.example.com'] } });
    expect((await recordOf(ws)).version).toBe('draft');
    expect((await recordOf(ws)).versions.draft.hosts).toEqual(['https://api.example.com']);
    await expect(discardDraft(ws, { name: 'notes', files: [] })).rejects.toThrow('notes has no saved version, so its draft cannot be discarded.');

    await saveDraftAsVersion(ws, { name: 'notes', version: '1.0.0', files: listing(ws) });
    let r = await recordOf(ws);
    expect([r.version, Object.keys(r.versions)]).toEqual(['1.0.0', ['1.0.0']]);
    expect(codePaths(ws, 'draft')).toEqual([]);
    expect(codePaths(ws, '1.0.0')).toEqual(['a.js', 'index.html']);

    await ws.writeFile('_qvApps/notes/data/list.md', 'real');
    await ws.writeBlob('_qvApps/notes/data/pic.png', new Uint8Array([1]));
    expect(await openDraft(ws, { name: 'notes', files: listing(ws) })).toEqual({ name: 'notes', seededFrom: '1.0.0', copied: 2 });
    expect(await ws.readFile('_qvApps/notes/draft-data/list.md')).toBe('real');
    expect(await ws.readBlob('_qvApps/notes/draft-data/pic.png')).toEqual(new Uint8Array([1]));
    // The copy is never refreshed over itself, and an open draft is not seeded again.
    await ws.writeFile('_qvApps/notes/data/list.md', 'changed');
    expect(await openDraft(ws, { name: 'notes', files: listing(ws) })).toEqual({ name: 'notes', seededFrom: null, copied: 0 });
    expect(await ws.readFile('_qvApps/notes/draft-data/list.md')).toBe('real');

    // A push that leaves a file out deletes it from the draft only; identical bytes are not rewritten.
    const before = ws.writes.length;
    await pushDraft(ws, { name: 'notes', assets: bundle({ 'index.html': 'one' }) });
    expect(ws.writes.slice(before)).toEqual(['_qvApps/notes/installed.json', '-_qvApps/notes/code/draft/a.js']);
    expect(codePaths(ws, '1.0.0')).toEqual(['a.js', 'index.html']);
    r = await recordOf(ws);
    expect([r.version, Object.keys(r.versions.draft.files)]).toEqual(['1.0.0', ['index.html']]);

    await discardDraft(ws, { name: 'notes', files: listing(ws) });
    r = await recordOf(ws);
    expect(Object.keys(r.versions)).toEqual(['1.0.0']);
    expect(codePaths(ws, 'draft')).toEqual([]);
    expect([...ws.texts.keys(), ...ws.blobs.keys()].filter((p) => p.includes('/draft-data/'))).toEqual([]);
    expect(await ws.readFile('_qvApps/notes/data/list.md')).toBe('changed');
  });

  test('saving refuses a version that is not strictly higher, a draft blob that is missing or altered', async () => {
    const ws = await savedApp();
    await openDraft(ws, { name: 'notes', files: [], copyData: false });
    for (const version of ['1.0.0', '0.9.0', '1.0.0-beta']) {
      await expect(saveDraftAsVersion(ws, { name: 'notes', version, files: [] })).rejects.toThrow(`Version ${version} is not newer than 1.0.0.`);
    }
    ws.blobs.set('_qvApps/notes/code/draft/a.js', bytes('tampered'));
    await expect(saveDraftAsVersion(ws, { name: 'notes', version: '1.1.0', files: [] }))
      .rejects.toThrow("The draft's a.js does not match its recorded hash; nothing was saved.");
    ws.blobs.delete('_qvApps/notes/code/draft/a.js');
    await expect(saveDraftAsVersion(ws, { name: 'notes', version: '1.1.0', files: [] }))
      .rejects.toThrow("The draft's a.js is missing; nothing was saved.");
    expect(Object.keys((await recordOf(ws)).versions).sort()).toEqual(['1.0.0', 'draft']);
  });

  test.each(['1.0', '../x', 'latest', '1.0.0/../../data', ''])('saving refuses %j even as the first version, writing nothing', async (version) => {
    const ws = new MemoryWorkspace();
    await createApp(ws, { name: 'notes' });
    await pushDraft(ws, { name: 'notes', assets: bundle({ 'index.html': 'x' }) });
    const before = ws.writes.length;
    await expect(saveDraftAsVersion(ws, { name: 'notes', version, files: [] })).rejects.toThrow(`Version ${JSON.stringify(version)} is not a valid version number (e.g. 1.0.0).`);
    expect(ws.writes.slice(before)).toEqual([]);
  });

  test('a data file not on this device stops the open with its path; a missing saved blob stops the seeding', async () => {
    const ws = await savedApp();
    const files = [...listing(ws), { path: '_qvApps/notes/data/big.png', sizeBytes: 5, kind: 'blob' }];
    await expect(openDraft(ws, { name: 'notes', files })).rejects.toThrow('_qvApps/notes/data/big.png isn’t on this device yet, so the draft has no copy of it.');
    const other = await savedApp();
    other.blobs.delete('_qvApps/notes/code/1.0.0/index.html');
    await expect(openDraft(other, { name: 'notes', files: [] })).rejects.toThrow("v1.0.0's index.html is missing; the draft was not opened.");
    expect((await recordOf(other)).versions.draft).toBeUndefined();
    expect(draftDataPlan('notes', [{ path: '_qvApps/notes/data/a', sizeBytes: 26_214_401 }, { path: '_qvApps/other/data/b', sizeBytes: 1 }]))
      .toEqual({ files: [{ path: '_qvApps/notes/data/a', sizeBytes: 26_214_401 }], bytes: 26_214_401, overLimit: true });
  });

  test('deleting a version removes its code; the one that opens moves to the next newest', async () => {
    const ws = await savedApp();
    await installAppFromAssets(ws, { name: 'notes', version: '1.1.0' }, bundle({ 'index.html': 'v2' }));
    await deleteAppVersion(ws, 'notes', '1.1.0');
    expect((await recordOf(ws)).version).toBe('1.0.0');
    expect(codePaths(ws, '1.1.0')).toEqual([]);
    await expect(deleteAppVersion(ws, 'notes', '1.0.0')).rejects.toThrow('v1.0.0 is the only saved version of "notes". Delete the app instead.');
    await expect(deleteAppVersion(ws, 'nothing', '1.0.0')).rejects.toThrow('App record not found.');
  });

  test('copying an app that runs its draft makes a new draft-only app through the same push', async () => {
    const ws = new MemoryWorkspace();
    await createApp(ws, { name: 'notes' });
    await pushDraft(ws, { name: 'notes', assets: bundle({ 'index.html': 'draft only' }) });
    await copyApp(ws, { doc: ws.doc }, 'notes', 'Notes Two');
    const copy = await recordOf(ws, 'notes-two');
    expect([copy.version, copy.displayName, copy.versions.draft.files]).toEqual(['draft', 'Notes Two', { 'index.html': await sha256Hex(bytes('draft only')) }]);
  });
});

/** A facade on which another writer's push lands right after our record write. */
class RacingWorkspace extends MemoryWorkspace {
  race: (() => Promise<void>) | null = null;
  override async writeFile(path: string, text: string): Promise<void> {
    await super.writeFile(path, text);
    const race = this.race;
    if (path.endsWith('installed.json') && race) {
      this.race = null;
      await race();
    }
  }
}

describe('two writers of one draft', () => {
  const other = (ws: RacingWorkspace, files: Record<string, string>) => async () => {
    // The other writer pushed from the same starting record: its bytes and then its record.
    for (const [rel, text] of Object.entries(files)) await MemoryWorkspace.prototype.writeBlob.call(ws, `_qvApps/notes/code/draft/${rel}`, bytes(text));
    const current = await recordOf(ws);
    const hashes = Object.fromEntries(await Promise.all(Object.entries(files).map(async ([rel, t]) => [rel, await sha256Hex(bytes(t))])));
    await MemoryWorkspace.prototype.writeFile.call(ws, '_qvApps/notes/installed.json', serializeAppRecord(applyDraftPush(current, {
      name: 'notes', source: '', files: hashes, installedAt: T,
    })));
  };

  async function openedApp(): Promise<RacingWorkspace> {
    const ws = new RacingWorkspace();
    await installAppFromAssets(ws, { name: 'notes', version: '1.0.0' }, bundle({ 'index.html': 'v1', 'a.js': 'a', 'b.js': 'b' }));
    await openDraft(ws, { name: 'notes', files: [], copyData: false });
    return ws;
  }

  test('a push never deletes a file the winning record names', async () => {
    const ws = await openedApp();
    ws.race = other(ws, { 'index.html': 'theirs', 'a.js': 'a', 'b.js': 'b' });
    await pushDraft(ws, { name: 'notes', assets: bundle({ 'index.html': 'mine' }) });
    const winner = await recordOf(ws);
    expect(Object.keys(winner.versions.draft.files).sort()).toEqual(['a.js', 'b.js', 'index.html']);
    expect(codePaths(ws, 'draft')).toEqual(['a.js', 'b.js', 'index.html']);
  });

  test('saving or discarding keeps the files and draft data of a draft pushed meanwhile', async () => {
    for (const finish of ['save', 'discard'] as const) {
      const ws = await openedApp();
      await ws.writeFile('_qvApps/notes/draft-data/x.md', 'scratch');
      ws.race = other(ws, { 'index.html': 'v1', 'a.js': 'a2' });
      if (finish === 'save') await saveDraftAsVersion(ws, { name: 'notes', version: '1.1.0', files: listing(ws) });
      else await discardDraft(ws, { name: 'notes', files: listing(ws) });
      expect(codePaths(ws, 'draft'), finish).toEqual(['a.js', 'index.html']);
      expect(await ws.readFile('_qvApps/notes/draft-data/x.md'), finish).toBe('scratch');
    }
  });
});
