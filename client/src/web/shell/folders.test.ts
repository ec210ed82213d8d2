// @vitest-environment happy-dom
import { afterEach, describe, expect, test } from 'vitest';
import { ensureSyncFolder, expandHome, readSyncFolder, setSyncFolder, setWorkspaceFolder, workspaceFolder, workspaceFolderName } from './folders.ts';
import { stubNative } from './testNative.ts';

let native: ReturnType<typeof stubNative> | null = null;
const withHome = (home: string) => {
  native = stubNative({ 'plugin:path|resolve_directory': () => home });
};
const withoutHome = () => {
  native = stubNative({ 'plugin:path|resolve_directory': () => Promise.reject('no home directory') });
};

afterEach(() => {
  native?.remove();
  native = null;
  localStorage.clear();
});

describe('expandHome', () => {
  test.each([
    ['~', '/home/ann'],
    ['~/', '/home/ann/'],
    ['~/Sync', '/home/ann/Sync'],
    ['~ann/x', '~ann/x'],
    ['/abs/~/x', '/abs/~/x'],
    ['rel', 'rel'],
  ])('%s -> %s', async (input, expected) => {
    withHome('/home/ann/');
    expect(await expandHome(input)).toBe(expected);
  });

  test('the path service is asked for the home folder', async () => {
    withHome('/home/ann');
    await expandHome('~');
    expect(native!.calls).toEqual([['plugin:path|resolve_directory', { directory: 'home' }]]);
  });

  test('without a home folder the text is returned unchanged', async () => {
    withoutHome();
    expect(await expandHome('~/Sync')).toBe('~/Sync');
  });
});

describe('sync folder', () => {
  test('a first start stores the home folder followed by /Quorvane', async () => {
    withHome('/home/ann/');
    expect(await ensureSyncFolder()).toBe('/home/ann/Quorvane');
    expect(localStorage.getItem('qv-sync-folder')).toBe('/home/ann/Quorvane');
  });

  test('a stored folder wins', async () => {
    withHome('/home/ann');
    localStorage.setItem('qv-sync-folder', '  /data/sync ');
    expect(await ensureSyncFolder()).toBe('/data/sync');
  });

  test('without a home folder the bare text "Quorvane" is stored, and it counts as unset', async () => {
    withoutHome();
    expect(await ensureSyncFolder()).toBe('Quorvane');
    expect(localStorage.getItem('qv-sync-folder')).toBe('Quorvane');
    expect(readSyncFolder()).toBeNull();
    native!.remove();
    withHome('/home/bo');
    expect(await ensureSyncFolder()).toBe('/home/bo/Quorvane');
  });

  test.each([
    ['', null],
    ['   ', null],
    ['relative/dir', null],
    ['~/Sync', null],
    [' /abs ', '/abs'],
  ])('readSyncFolder of %j is %j', (stored, expected) => {
    localStorage.setItem('qv-sync-folder', stored);
    expect(readSyncFolder()).toBe(expected);
  });

  test('setSyncFolder trims and expands', async () => {
    withHome('/home/ann');
    expect(await setSyncFolder('  ~/Sync  ')).toEqual({ ok: true, syncFolder: '/home/ann/Sync' });
    expect(localStorage.getItem('qv-sync-folder')).toBe('/home/ann/Sync');
    expect(await setSyncFolder('')).toEqual({ ok: true, syncFolder: '' });
    expect(readSyncFolder()).toBeNull();
  });
});

describe('workspaceFolder', () => {
  test.each<[string, string, string, string | null]>([
    ['plain name', 'Notes', '/data', '/data/Notes'],
    ['trailing slash on the sync folder', 'Notes', '/data/', '/data/Notes'],
    ['slash in the name', 'a/b', '/data/', '/data/a-b'],
    ['backslash in the name', 'a\\b', '/data', '/data/a-b'],
    ['control characters', 'a\nb\tc\u0000', '/data', '/data/a-b-c-'],
    ['".." falls back', '..', '/data', '/data/Workspace-w1'],
    ['"." falls back', '.', '/data', '/data/Workspace-w1'],
    ['empty falls back', '', '/data', '/data/Workspace-w1'],
    ['"../.." stays inside', '../..', '/data', '/data/..-..'],
    ['dots in a longer name are kept', '...', '/data', '/data/...'],
    ['root sync folder', 'Notes', '/', '/Notes'],
    ['relative sync folder counts as unset', 'Notes', 'Quorvane', null],
  ])('%s', (_name, wsName, sync, expected) => {
    expect(workspaceFolder('w1', wsName, sync)).toBe(expected);
  });

  test('an id that is itself unsafe is cleaned in the fallback', () => {
    expect(workspaceFolderName('../x', '..')).toBe('Workspace-..-x');
  });

  test('defaults to the stored sync folder; without one there is no folder', () => {
    expect(workspaceFolder('w1', 'Notes')).toBeNull();
    localStorage.setItem('qv-sync-folder', '/home/ann/Quorvane');
    expect(workspaceFolder('w1', 'Notes')).toBe('/home/ann/Quorvane/Notes');
  });

  test('an entry of qv-workspace-folders wins; entries are kept per id; relative entries are ignored', () => {
    setWorkspaceFolder('w1', '  /elsewhere/notes ');
    setWorkspaceFolder('w2', '/other');
    setWorkspaceFolder('w3', 'relative');
    expect(JSON.parse(localStorage.getItem('qv-workspace-folders')!)).toEqual({ w1: '/elsewhere/notes', w2: '/other', w3: 'relative' });
    expect(workspaceFolder('w1', 'Notes', '/data')).toBe('/elsewhere/notes');
    expect(workspaceFolder('w3', 'Notes', '/data')).toBe('/data/Notes');
  });

  test('an unreadable qv-workspace-folders is treated as empty', () => {
    localStorage.setItem('qv-workspace-folders', '[not json');
    expect(workspaceFolder('w1', 'Notes', '/data')).toBe('/data/Notes');
    setWorkspaceFolder('w1', '/x');
    expect(JSON.parse(localStorage.getItem('qv-workspace-folders')!)).toEqual({ w1: '/x' });
  });
});
