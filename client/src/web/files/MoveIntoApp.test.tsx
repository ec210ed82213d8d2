// @vitest-environment happy-dom
// Moving a shared file into an app from the Shared Files page, over an
// in-memory workspace with a real meta document.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useEffect, useState } from 'react';
import { MemoryRouter } from 'react-router';
import type { InstalledApp } from '../../shared/apps/app-record.ts';
import { MemoryWorkspace } from '../../shared/apps/memory-workspace-test-support.ts';
import type { ScopesApi } from '../../shared/apps/scope-cache.ts';
import { fileMetaMap, type ListedEntry } from '../../shared/files/workspace-meta.ts';
import { MOVE_FAILED, useMoveIntoApp } from './MoveIntoApp.tsx';
import { SharedFilesPage } from './SharedFilesPage.tsx';
import { useFileOperations } from './useFileOperations.tsx';

afterEach(cleanup);

const APPS: InstalledApp[] = [
  { name: 'tally', displayName: 'Tally', version: '1.0.0', sourceUrl: '', extensions: [], installedAt: '' },
  { name: 'ledger', displayName: 'Ledger', version: '1.0.0', sourceUrl: '', extensions: [], installedAt: '' },
];
const api: ScopesApi = { getScopes: vi.fn(), setScope: vi.fn(), relabelFiles: vi.fn() } as unknown as ScopesApi;

const listed = (ws: MemoryWorkspace): ListedEntry[] => [...fileMetaMap(ws.doc).keys()].map((path) => ({ path, sizeBytes: 1 }));

function Page({ ws, admin }: { ws: MemoryWorkspace; admin: boolean }) {
  const [files, setFiles] = useState(() => listed(ws));
  useEffect(() => {
    const map = fileMetaMap(ws.doc);
    const changed = () => setFiles(listed(ws));
    map.observe(changed);
    return () => map.unobserve(changed);
  }, [ws]);
  const ops = useFileOperations({ wsId: 'w1', files, fileOps: ws, routePrefix: '/w/w1', selectedPath: null, enc: null, localDiskPath: null });
  const move = useMoveIntoApp({ workspace: { id: 'w1', key: null, api, hub: ws }, files: ws, apps: APPS, admin });
  return <SharedFilesPage ops={ops} files={files} routePrefix="/w/w1" selectedPath={null} ready move={move} />;
}

async function show(texts: Record<string, string>, admin = true) {
  const ws = new MemoryWorkspace();
  for (const [path, text] of Object.entries(texts)) await ws.writeFile(path, text);
  render(<MemoryRouter><Page ws={ws} admin={admin} /></MemoryRouter>);
  return ws;
}

function openMenu(path: string) {
  fireEvent.contextMenu(screen.getAllByRole('treeitem').find((r) => r.getAttribute('data-path') === path)!);
  return screen.getByRole('menu');
}

const menuItems = () => within(screen.getByRole('menu')).getAllByRole('menuitem').map((m) => m.textContent);

async function askToMove(path: string, app: string) {
  openMenu(path);
  fireEvent.click(screen.getByRole('menuitem', { name: 'Move into an app…' }));
  await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: app })));
  return screen.getByRole('dialog', { name: `Move into ${app}?` });
}

describe('moving a shared file into an app', () => {
  it('the menu names every app; the question says what changes, and Move makes the file the app’s', async () => {
    const ws = await show({ 'photos/cat.md': 'meow' });
    fireEvent.click(screen.getAllByRole('treeitem').find((r) => r.getAttribute('data-path') === 'photos')!);
    openMenu('photos/cat.md');
    expect(menuItems()).toEqual(['Rename', 'Move into an app…', 'Delete']);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Move into an app…' }));
    expect(screen.getByRole('menu', { name: 'Move into an app' })).toBeTruthy();
    expect(menuItems()).toEqual(['Ledger', 'Tally']);
    await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: 'Tally' })));
    const dialog = screen.getByRole('dialog', { name: 'Move into Tally?' });
    expect(dialog.querySelector('p')!.textContent).toBe(
      'cat.md leaves Shared Files and becomes one of Tally’s files. Only the people who can see that app will see it from now on; every other app stops reading it.',
    );
    await act(async () => fireEvent.click(within(dialog).getByText('Move')));
    expect(ws.texts.get('_qvApps/tally/data/cat.md')).toBe('meow');
    expect(ws.texts.has('photos/cat.md')).toBe(false);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a file of that name already in the app is refused with its own message, and nothing moves', async () => {
    const ws = await show({ 'cat.md': 'meow', '_qvApps/tally/data/cat.md': 'older' });
    const dialog = await askToMove('cat.md', 'Tally');
    await act(async () => fireEvent.click(within(dialog).getByText('Move')));
    expect(within(dialog).getByRole('alert').textContent).toBe('Tally already has a file named cat.md. Rename one first.');
    expect(ws.texts.get('cat.md')).toBe('meow');
    expect(ws.texts.get('_qvApps/tally/data/cat.md')).toBe('older');
  });

  it.each([
    ['its message', new Error('offline'), 'offline'],
    ['the fixed sentence when it has none', new Error(''), MOVE_FAILED],
    ['the fixed sentence for anything thrown that is not an error', 'boom', MOVE_FAILED],
  ])('a failing move shows %s', async (_what, thrown, text) => {
    const ws = await show({ 'cat.md': 'meow' });
    vi.spyOn(ws, 'renameFile').mockRejectedValueOnce(thrown);
    const dialog = await askToMove('cat.md', 'Ledger');
    await act(async () => fireEvent.click(within(dialog).getByText('Move')));
    expect(within(dialog).getByRole('alert').textContent).toBe(text);
  });

  it('reads Moving… and takes no second click while the move runs', async () => {
    const ws = await show({ 'cat.md': 'meow' });
    let finish!: () => void;
    const rename = vi.spyOn(ws, 'renameFile').mockImplementationOnce(() => new Promise<void>((resolve) => (finish = resolve)));
    const dialog = await askToMove('cat.md', 'Ledger');
    await act(async () => fireEvent.click(within(dialog).getByText('Move')));
    const moving = within(dialog).getByText('Moving…') as HTMLButtonElement;
    expect(moving.disabled).toBe(true);
    expect((within(dialog).getByText('Cancel') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => finish());
    expect(rename).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['the menu key', { key: 'ContextMenu' }],
    ['Shift+F10', { key: 'F10', shiftKey: true }],
  ])('%s opens the row\'s menu from the keyboard, its first entry focused', async (_what, press) => {
    await show({ 'cat.md': 'meow' });
    const row = screen.getAllByRole('treeitem').find((r) => r.getAttribute('data-path') === 'cat.md')!;
    fireEvent.keyDown(row, press);
    expect(menuItems()).toEqual(['Rename', 'Move into an app…', 'Delete']);
    expect(document.activeElement?.textContent).toBe('Rename');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toBe('Move into an app…');
    fireEvent.click(document.activeElement!);
    expect(document.activeElement?.textContent).toBe('Ledger');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement?.textContent).toBe('Tally');
  });

  it('keys in the menu stay there: the tree behind it keeps its focus where it was', async () => {
    await show({ 'a.md': 'A', 'cat.md': 'meow', 'z.md': 'Z' });
    const row = (path: string) => screen.getAllByRole('treeitem').find((r) => r.getAttribute('data-path') === path)!;
    act(() => row('cat.md').focus());
    fireEvent.keyDown(row('cat.md'), { key: 'F10', shiftKey: true });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toBe('Delete');
    expect(row('cat.md').tabIndex).toBe(0);
    expect(row('z.md').tabIndex).toBe(-1);
  });

  it('people who are not admins are not offered the move', async () => {
    await show({ 'cat.md': 'meow' }, false);
    openMenu('cat.md');
    expect(menuItems()).toEqual(['Rename', 'Delete']);
  });
});
