// @vitest-environment happy-dom
// Palette scoring, the create row and the recent lists.
import { beforeEach, describe, expect, it } from 'vitest';
import { createPath, paletteItems, paletteResults } from './jumpSearch.ts';
import { GLOBAL_RECENTS_KEY, globalRecents, recentsOf, recordRecent, workspaceRecentsKey } from './recents.ts';

const ws = { id: 'w1', name: 'Field notes' };
const files = (...paths: string[]) => paths.map((path) => ({ path, sizeBytes: 1 }));

beforeEach(() => localStorage.clear());

describe('scoring', () => {
  const items = paletteItems(ws, files('README.md', 'notes/unread.md', 'read', '_qv/secret.md', 'docs/.gitkeep'), [{ name: 'reader', displayName: null }]);
  const ranked = (q: string, workspaces = [ws]) => paletteResults(q, items, workspaces, ws.id, false).map((r) => r.label);

  it('lists files outside the workspace area, markers included, then apps', () => {
    expect(items.map((i) => `${i.kind}:${i.ref}`)).toEqual(['file:README.md', 'file:notes/unread.md', 'file:read', 'file:docs/.gitkeep', 'app:reader']);
    expect(items[1].hay).toBe('unread.md notes/unread.md');
  });

  it('ranks exact, then app prefix, then prefix, then contains', () => {
    // read 115; reader 100; README.md 95; unread.md 75
    expect(ranked('read')).toEqual(['read', 'reader', 'README.md', 'unread.md']);
  });

  it('a workspace named Read (95) ranks below the exact file (115) and equal scores keep items first', () => {
    const rows = paletteResults('read', items, [{ id: 'w2', name: 'Read' }], ws.id, false);
    expect(rows.map((r) => `${r.type}:${r.label}`)).toEqual(['file:read', 'app:reader', 'file:README.md', 'workspace:Read', 'file:unread.md']);
  });

  it('matches the path when the label does not (40)', () => {
    expect(ranked('notes/')).toEqual(['unread.md']);
  });

  it('keeps 40 results', () => {
    const many = paletteItems(ws, files(...Array.from({ length: 60 }, (_, i) => `f${i}.md`)), []);
    expect(paletteResults('f', many, [], ws.id, false)).toHaveLength(40);
  });
});

describe('the create row', () => {
  it.each([
    ['plan', [], 'plan.md'],
    ['plan.txt', [], 'plan.txt'],
    [' docs/plan ', [], 'docs/plan.md'],
    ['plan.md', ['notes/plan.md'], null],
    ['plan', ['plan.md'], null],
    ['notes/plan.md', ['notes/plan.md'], null],
    ['v1.', [], 'v1..md'],
    ['', [], null],
  ])('%j with %j offers %j', (input, existing, want) => {
    expect(createPath(input, paletteItems(ws, files(...existing), []))).toBe(want);
  });

  it('comes after the results and only with a create handler', () => {
    const items = paletteItems(ws, files('planning.md'), []);
    expect(paletteResults('plan', items, [], ws.id, true).map((r) => r.label)).toEqual(['planning.md', 'Create “plan.md”']);
    expect(paletteResults('plan', items, [], ws.id, false).map((r) => r.label)).toEqual(['planning.md']);
  });
});

describe('recents', () => {
  it('an empty query shows the files opened, newest first, only of this workspace', () => {
    const items = paletteItems(ws, files('a.md', 'b.md', 'c.md', 'd.md'), []);
    recordRecent('w1', 'file:a.md');
    recordRecent('other', 'file:b.md');
    recordRecent('w1', 'file:c.md');
    recordRecent('w1', 'file:b.md');
    expect(paletteResults('', items, [ws], ws.id, true).map((r) => r.label)).toEqual(['b.md', 'c.md', 'a.md']);
  });

  it('without recents an empty query shows the first five files', () => {
    const items = paletteItems(ws, files('1', '2', '3', '4', '5', '6'), [{ name: 'app' }]);
    expect(paletteResults(' ', items, [ws], ws.id, true).map((r) => r.label)).toEqual(['1', '2', '3', '4', '5']);
  });

  it('moves a repeat to the front and cuts the lists at 8 and 12', () => {
    for (let i = 1; i <= 9; i++) recordRecent('w1', `file:${i}`);
    expect(recentsOf('w1')).toEqual(['file:9', 'file:8', 'file:7', 'file:6', 'file:5', 'file:4', 'file:3', 'file:2']);
    recordRecent('w1', 'file:5');
    expect(recentsOf('w1').slice(0, 2)).toEqual(['file:5', 'file:9']);
    for (let i = 1; i <= 4; i++) recordRecent('w2', `app:${i}`);
    const global = globalRecents();
    expect(global).toHaveLength(12);
    expect(global[0]).toEqual({ wsId: 'w2', id: 'app:4' });
    expect(global.filter((r) => r.wsId === 'w1' && r.id === 'file:5')).toHaveLength(1);
    expect(global.some((r) => r.id === 'file:1')).toBe(false);
    expect(global.at(-1)).toEqual({ wsId: 'w1', id: 'file:2' });
  });

  it('unreadable lists are empty', () => {
    localStorage.setItem(workspaceRecentsKey('w1'), '{not json');
    localStorage.setItem(GLOBAL_RECENTS_KEY, '{"a":1}');
    expect(recentsOf('w1')).toEqual([]);
    expect(globalRecents()).toEqual([]);
  });
});
