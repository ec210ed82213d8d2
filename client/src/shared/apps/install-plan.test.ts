import { describe, expect, test } from 'vitest';
import { copyApp, installPastedApp } from './app-doors.ts';
import { parseAppRecord, serializeAppRecord, type AppRecord } from './app-record.ts';
import { deleteApp, resetAppData } from './app-removal.ts';
import { applyInstall, installAppFromAssets, planInstall, sha256Hex } from './install-plan.ts';
import { MemoryWorkspace } from './memory-workspace-test-support.ts';

const H1 = '1'.repeat(64);
const H2 = '2'.repeat(64);
const T = '2024-01-01T00:00:00.000Z';
const bytes = (text: string) => new TextEncoder().encode(text);
const assets = (index = '<p>hi</p>') => new Map([['index.html', bytes(index)], ['assets/app.js', bytes('1')]]);
const base = (versions: Record<string, Record<string, string>>, fields: Partial<AppRecord> = {}): AppRecord => ({
  name: 'notes', version: Object.keys(versions)[0], source: '', installedAt: T,
  versions: Object.fromEntries(Object.entries(versions).map(([v, files]) => [v, { files, installedAt: T, source: '' }])), ...fields,
});
const recordOf = async (ws: MemoryWorkspace, app = 'notes') => parseAppRecord(await ws.readFile(`_qvApps/${app}/installed.json`));

describe('the install planner', () => {
  test.each([
    ['no record', null, '1.0.0', { a: H1 }, 'install'],
    ['the draft is never installed', null, 'draft', { a: H1 }, 'conflict'],
    ['a new version', base({ '1.0.0': { a: H1 } }), '1.1.0', { a: H1 }, 'install'],
    ['the same version and bytes, newest', base({ '1.0.0': { a: H1 } }), '1.0.0', { a: H1 }, 'noop'],
    ['the same version, other bytes', base({ '1.0.0': { a: H1 } }), '1.0.0', { a: H2 }, 'conflict'],
    ['the same version, one more file', base({ '1.0.0': { a: H1 } }), '1.0.0', { a: H1, b: H1 }, 'conflict'],
    ['an older version, same bytes', base({ '1.1.0': { a: H2 }, '1.0.0': { a: H1 } }), '1.0.0', { a: H1 }, 'install'],
  ] as const)('%s → %s', (_, existing, version, files, want) => {
    expect(planInstall(existing as AppRecord | null, version, files as Record<string, string>)).toBe(want);
  });

  test('the record transform keeps entries and history, the first install time and older fields', () => {
    const existing = base({ '1.1.0': { a: H2 } }, { icon: { kind: 'lucide', value: 'book' }, color: 'teal', galleryId: 'g1', displayName: 'Old', extensions: ['md'], grants: [{ kind: 'shared', mode: 'read' }] });
    const next = applyInstall(existing, { name: 'notes', version: '1.0.0', source: 's', files: { a: H1 }, installedAt: '2025-01-01T00:00:00.000Z', hosts: ['https://a.com'] });
    expect(Object.keys(next)).toEqual(['name', 'version', 'source', 'installedAt', 'icon', 'color', 'galleryId', 'grants', 'versions']);
    expect(next.version).toBe('1.1.0');
    expect(next.installedAt).toBe(T);
    expect(next.versions['1.0.0']).toEqual({ files: { a: H1 }, installedAt: '2025-01-01T00:00:00.000Z', source: 's', hosts: ['https://a.com'] });
    const again = applyInstall(next, { name: 'notes', version: '1.1.0', source: 'x', files: { a: H1 }, installedAt: 'later' });
    expect(again.versions['1.1.0']).toEqual(existing.versions['1.1.0']);
  });
});

describe('installing from assets', () => {
  const manifest = { name: 'notes', version: '1.0.0', displayName: 'Notes' };

  test('installs once, then the same bytes are a no-op and other bytes are refused without writing', async () => {
    const ws = new MemoryWorkspace();
    expect(await installAppFromAssets(ws, manifest, assets())).toEqual({ name: 'notes', version: '1.0.0' });
    expect(ws.writes).toEqual(['_qvApps/notes/code/1.0.0/index.html', '_qvApps/notes/code/1.0.0/assets/app.js', '_qvApps/notes/installed.json']);
    const r = (await recordOf(ws))!;
    expect(r.versions['1.0.0'].files['index.html']).toBe(await sha256Hex(bytes('<p>hi</p>')));
    ws.writes.length = 0;
    await installAppFromAssets(ws, manifest, assets());
    expect(ws.writes).toEqual([]);
    await expect(installAppFromAssets(ws, manifest, assets('<p>hi!</p>'))).rejects.toThrow('Version 1.0.0 of "notes" is already installed with different contents.');
    expect(ws.writes).toEqual([]);
  });

  test('an older version with new bytes is added without changing what opens', async () => {
    const ws = new MemoryWorkspace();
    await installAppFromAssets(ws, { ...manifest, version: '1.1.0' }, assets());
    ws.writes.length = 0;
    await installAppFromAssets(ws, manifest, assets('<p>old</p>'));
    expect(ws.writes).toContain('_qvApps/notes/code/1.0.0/index.html');
    const r = (await recordOf(ws))!;
    expect(r.version).toBe('1.1.0');
    expect(Object.keys(r.versions).sort()).toEqual(['1.0.0', '1.1.0']);
  });

  test.each([
    ['a version that climbs out', { ...manifest, version: '../../../notes' }, assets(), undefined, 'Version "../../../notes" is not a valid version number (e.g. 1.0.0).'],
    ['the draft as a version', { ...manifest, version: 'draft' }, assets(), undefined, 'Version "draft" is not a valid version number (e.g. 1.0.0).'],
    ['no version', { name: 'notes' }, assets(), undefined, 'Version null is not a valid version number (e.g. 1.0.0).'],
    ['a bad manifest name', { ...manifest, name: '../notes' }, assets(), undefined, 'Manifest "name" must be lowercase alphanumeric with hyphens.'],
    ['a bad folder', manifest, assets(), '../notes', 'App folder name "../notes" must be lowercase letters, digits, dots and hyphens.'],
    ['an asset path that climbs out', manifest, new Map([['index.html', bytes('x')], ['../../notes/a.md', bytes('x')]]), undefined, 'The bundle\'s file path "../../notes/a.md" is not a safe relative path.'],
    ['a backslash path', manifest, new Map([['a\\b', bytes('x')]]), undefined, 'The bundle\'s file path "a\\\\b" is not a safe relative path.'],
    ['no files', manifest, new Map(), undefined, 'The bundle has no files.'],
    ['a host that adds a directive', { ...manifest, hosts: ['a.com; script-src *'] }, assets(), undefined, '`hosts` entry "a.com; script-src *" is not an https:// or wss:// origin (scheme + host, no path).'],
  ])('refuses %s, naming it, and writes nothing', async (_, m, a, installName, error) => {
    const ws = new MemoryWorkspace();
    await expect(installAppFromAssets(ws, m as typeof manifest, a, { installName })).rejects.toThrow(error);
    expect(ws.writes).toEqual([]);
  });

  test.each([
    ['a local app, then a URL copy', {}, { source: 'https://apps.example.com/notes/' }, 'The folder "notes" already holds an app from this workspace, not from https://apps.example.com/notes; nothing was installed.'],
    ['a gallery fork, then a local install', { galleryId: 'g1' }, {}, 'The folder "notes" already holds an app from gallery app g1, not from this workspace; nothing was installed.'],
    ['a gallery fork, then another gallery app', { galleryId: 'g1' }, { galleryId: 'g2' }, 'The folder "notes" already holds an app from gallery app g1, not from gallery app g2; nothing was installed.'],
    ['one URL, then another', { source: 'https://a.example/x' }, { source: 'https://b.example/x' }, 'The folder "notes" already holds an app from https://a.example/x, not from https://b.example/x; nothing was installed.'],
  ])('another origin is a conflict, never an extra version: %s', async (_, first, second, error) => {
    const ws = new MemoryWorkspace();
    await installAppFromAssets(ws, manifest, assets(), first);
    ws.writes.length = 0;
    await expect(installAppFromAssets(ws, { ...manifest, version: '2.0.0' }, assets(), second)).rejects.toThrow(error);
    expect(ws.writes).toEqual([]);
  });

  test('taking an upstream version of the same gallery app, or the same URL with a slash, is no conflict', async () => {
    const ws = new MemoryWorkspace();
    await installAppFromAssets(ws, manifest, assets(), { galleryId: 'g1', source: 'gallery:g1@1.0.0' });
    await installAppFromAssets(ws, { ...manifest, version: '1.1.0' }, assets('v2'), { galleryId: 'g1', source: 'gallery:g1@1.1.0' });
    expect((await recordOf(ws))!.version).toBe('1.1.0');
    await installAppFromAssets(ws, manifest, assets(), { installName: 'web', source: 'https://a.example/x/' });
    await installAppFromAssets(ws, { ...manifest, version: '1.1.0' }, assets('v2'), { installName: 'web', source: 'https://a.example/x' });
    expect((await recordOf(ws, 'web'))!.version).toBe('1.1.0');
  });

  test('a record in the folder that names another app is not built upon', async () => {
    const ws = new MemoryWorkspace();
    await ws.writeFile('_qvApps/notes/installed.json', serializeAppRecord(base({ '1.0.0': { a: H1 } }, { name: 'other' })));
    ws.writes.length = 0;
    await expect(installAppFromAssets(ws, manifest, assets())).rejects.toThrow('_qvApps/notes/installed.json is not an install record of "notes"; nothing was installed.');
    expect(ws.writes).toEqual([]);
  });
});

describe('the ways in and out', () => {
  const pasted = (name: string, version = '1.0.0', extra = '') =>
    `<html><head><script type="application/qv+json">{"name":"${name}","version":"${version}"${extra}}</script></head></html>`;

  test('a pasted file installs as index.html with canonical hosts; named like an app here, it is refused', async () => {
    const ws = new MemoryWorkspace();
    await installPastedApp(ws, pasted('notes', '1.0.0', ',"hosts":["api.example.com"]'));
    const r = (await recordOf(ws))!;
    expect(Object.keys(r.versions['1.0.0'].files)).toEqual(['index.html']);
    expect(r.versions['1.0.0'].hosts).toEqual(['https://api.example.com']);
    ws.writes.length = 0;
    await expect(installPastedApp(ws, pasted('notes', '2.0.0'))).rejects.toThrow('There is already an app called "notes" in this workspace.');
    await expect(installPastedApp(ws, pasted('other', '1.0.0', ',"hosts":["http://localhost:3000"]'))).rejects.toThrow('`hosts` entry "http://localhost:3000"');
    await expect(installPastedApp(ws, pasted('Other'))).rejects.toThrow('Manifest "name" must be lowercase alphanumeric with hyphens.');
    expect(ws.writes).toEqual([]);
  });

  test('a copy takes the opening version under a new name, rewriting the inline manifest, without data or gallery link', async () => {
    const ws = new MemoryWorkspace();
    await installAppFromAssets(ws, { name: 'notes', version: '1.2.0', hosts: ['a.com'] },
      new Map([['index.html', bytes(pasted('notes', '1.2.0'))], ['a.png', bytes('png')]]), { galleryId: 'g1', source: 'gallery:g1@1.2.0' });
    await ws.writeFile('_qvApps/notes/data/x.md', 'mine');
    const hub = { doc: ws.doc };
    expect(await copyApp(ws, hub, 'notes', 'My  Notes!')).toEqual({ name: 'my-notes', version: '1.2.0' });
    const copy = (await recordOf(ws, 'my-notes'))!;
    expect(copy).toMatchObject({ name: 'my-notes', displayName: 'My  Notes!', source: '', version: '1.2.0' });
    expect(copy.galleryId).toBeUndefined();
    expect(copy.versions['1.2.0'].hosts).toEqual(['https://a.com']);
    const index = new TextDecoder().decode((await ws.readBlob('_qvApps/my-notes/code/1.2.0/index.html'))!);
    expect(JSON.parse(index.slice(index.indexOf('{'), index.lastIndexOf('}') + 1))).toEqual({ name: 'my-notes', version: '1.2.0', displayName: 'My  Notes!', hosts: ['https://a.com'] });
    expect([...ws.texts.keys()].some((p) => p.startsWith('_qvApps/my-notes/data/'))).toBe(false);
    await expect(copyApp(ws, hub, 'notes', 'my notes')).rejects.toThrow('There is already an app called "my-notes" in this workspace.');
  });

  test('a copy refuses missing or tampered code and writes nothing', async () => {
    const ws = new MemoryWorkspace();
    await installAppFromAssets(ws, { name: 'notes', version: '1.0.0' }, assets());
    await ws.writeBlob('_qvApps/notes/code/1.0.0/assets/app.js', bytes('tampered'));
    ws.writes.length = 0;
    await expect(copyApp(ws, { doc: ws.doc }, 'notes', 'copy')).rejects.toThrow('assets/app.js from notes does not match its recorded hash.');
    ws.blobs.delete('_qvApps/notes/code/1.0.0/assets/app.js');
    await expect(copyApp(ws, { doc: ws.doc }, 'notes', 'copy')).rejects.toThrow('Could not read assets/app.js from notes.');
    await expect(copyApp(ws, { doc: ws.doc }, 'nothing', 'copy')).rejects.toThrow('No app called "nothing" here.');
    expect(ws.writes).toEqual([]);
  });

  test('a copy of an app that opens its draft becomes a new app with that draft', async () => {
    const ws = new MemoryWorkspace();
    const html = bytes('<p>d</p>');
    await ws.writeBlob('_qvApps/sketch/code/draft/index.html', html);
    await ws.writeFile('_qvApps/sketch/installed.json', serializeAppRecord(base({ draft: { 'index.html': await sha256Hex(html) } }, { name: 'sketch' })));
    expect(await copyApp(ws, { doc: ws.doc }, 'sketch', 'Sketch 2')).toEqual({ name: 'sketch-2', version: 'draft' });
    const r = (await recordOf(ws, 'sketch-2'))!;
    expect(r.version).toBe('draft');
    expect(await ws.readBlob('_qvApps/sketch-2/code/draft/index.html')).toEqual(html);
  });

  test('delete keeps data unless asked, always drops draft-data; reset drops only data', async () => {
    const ws = new MemoryWorkspace();
    await installAppFromAssets(ws, { name: 'notes', version: '1.0.0' }, assets());
    await installAppFromAssets(ws, { name: 'other', version: '1.0.0' }, assets());
    for (const p of ['_qvApps/notes/data/a.md', '_qvApps/notes/data/b/c.md', '_qvApps/notes/draft-data/a.md']) await ws.writeFile(p, 'x');
    const hub = { doc: ws.doc };
    await resetAppData(ws, hub, 'notes');
    expect(ws.texts.has('_qvApps/notes/data/a.md')).toBe(false);
    expect(ws.texts.has('_qvApps/notes/installed.json')).toBe(true);
    await ws.writeFile('_qvApps/notes/data/a.md', 'x');
    await deleteApp(ws, hub, 'notes', false);
    const left = () => [...ws.doc.getMap('fileMeta').keys()].filter((p) => p.startsWith('_qvApps/notes/'));
    expect(left()).toEqual(['_qvApps/notes/data/a.md']);
    await deleteApp(ws, hub, 'notes', true);
    expect(left()).toEqual([]);
    expect(ws.texts.has('_qvApps/other/installed.json')).toBe(true);
    await expect(deleteApp(ws, hub, '..', true)).rejects.toThrow('App folder name ".." must');
  });
});
