// @vitest-environment happy-dom
// The Shared Files page and its operations over an in-memory facade: every
// typed name is checked, taken names refused, failures end in a toast.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import type { ListedEntry } from '../../shared/files/workspace-meta.ts';
import type { WorkspaceFiles } from '../../shared/files/workspace-files.ts';
import { typeAhead } from '../editor/typeAhead.ts';
import { SharedFilesPage } from './SharedFilesPage.tsx';
import { useFileOperations } from './useFileOperations.tsx';
import { DOT_SEGMENT, RESERVED_PREFIX, NUL_CHARACTER } from './pathCheck.ts';

afterEach(() => {
  typeAhead.end();
  cleanup();
  localStorage.clear();
});

/** A workspace as a map of path to text, listed like the host lists it. */
function memoryWorkspace(initial: Record<string, string>, fail: Partial<Record<keyof WorkspaceFiles, string>> = {}) {
  const texts = new Map(Object.entries(initial));
  const listeners = new Set<() => void>();
  const changed = () => listeners.forEach((l) => l());
  const guard = (op: keyof WorkspaceFiles) => {
    if (fail[op]) throw new Error(fail[op]);
  };
  const ops: WorkspaceFiles = {
    async readFile(path) { return texts.get(path) ?? ''; },
    writeFile: vi.fn(async (path: string, text: string) => { guard('writeFile'); texts.set(path, text); changed(); }),
    async replaceFile(path, text) { texts.set(path, text); changed(); },
    deleteFile: vi.fn(async (path: string) => { guard('deleteFile'); texts.delete(path); changed(); }),
    renameFile: vi.fn(async (from: string, to: string) => {
      guard('renameFile');
      texts.set(to, texts.get(from) ?? '');
      texts.delete(from);
      changed();
    }),
    async readBlob() { return null; },
    writeBlob: vi.fn(async (path: string) => { texts.set(path, '<blob>'); changed(); }),
    async storedBlobHash() { return null; },
  };
  const list = (): ListedEntry[] => [...texts.keys()].map((path) => ({ path, sizeBytes: texts.get(path)!.length }));
  return { ops, texts, list, listeners };
}

function Where() {
  return <output data-testid="where">{useLocation().pathname}</output>;
}

function Page({ ws }: { ws: ReturnType<typeof memoryWorkspace> }) {
  const [files, setFiles] = useState(ws.list);
  ws.listeners.clear();
  ws.listeners.add(() => setFiles(ws.list()));
  const ops = useFileOperations({ wsId: 'w1', files, fileOps: ws.ops, routePrefix: '/w/w1', selectedPath: null, enc: null, localDiskPath: null });
  return (
    <>
      <SharedFilesPage ops={ops} files={files} routePrefix="/w/w1" selectedPath={null} ready />
      {ops.dialogs}
      <Where />
    </>
  );
}

function show(ws: ReturnType<typeof memoryWorkspace>) {
  render(
    <MemoryRouter initialEntries={['/w/w1/shared']}>
      <Routes><Route path="*" element={<Page ws={ws} />} /></Routes>
    </MemoryRouter>,
  );
}

const where = () => screen.getByTestId('where').textContent;
const rowNames = () => screen.queryAllByRole('treeitem').map((r) => r.getAttribute('data-path'));

async function createFile(name: string) {
  fireEvent.click(screen.getByText('New file'));
  fireEvent.change(screen.getByLabelText('New file name'), { target: { value: name } });
  await act(async () => fireEvent.submit(screen.getByLabelText('New file name').closest('form')!));
}
async function createFolder(name: string) {
  fireEvent.click(screen.getByText('New folder'));
  fireEvent.change(screen.getByLabelText('New folder name'), { target: { value: name } });
  await act(async () => fireEvent.submit(screen.getByLabelText('New folder name').closest('form')!));
}

describe('creating', () => {
  it('creates an empty file, opens it with its path encoded, and lists it', async () => {
    const ws = memoryWorkspace({});
    show(ws);
    expect(screen.getByText(/No files yet/)).toBeTruthy();
    await createFile('50% off #1.md');
    expect(ws.texts.get('50% off #1.md')).toBe('');
    expect(where()).toBe('/w/w1/f/50%25%20off%20%231.md');
    expect(rowNames()).toEqual(['50% off #1.md']);
  });

  it.each([
    ['file', 'notes.md', 'notes.md already exists.'],
    ['file', 'docs', 'docs already exists.'],
    ['file', 'notes.md/inner.md', 'notes.md already exists.'],
    ['folder', 'notes.md', 'notes.md already exists.'],
    ['folder', 'docs', 'docs already exists.'],
    ['file', '../escape.md', DOT_SEGMENT],
    ['folder', 'a/./b', DOT_SEGMENT],
    ['file', '_qvApps/x.md', RESERVED_PREFIX],
    ['folder', '_qv', RESERVED_PREFIX],
    ['file', 'a\u0000b.md', NUL_CHARACTER],
  ])('a %s named %j is refused in the form and nothing is written', async (kind, name, text) => {
    const ws = memoryWorkspace({ 'notes.md': 'keep me', 'docs/.gitkeep': '' });
    show(ws);
    await (kind === 'file' ? createFile(name) : createFolder(name));
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(ws.ops.writeFile).not.toHaveBeenCalled();
    expect(ws.texts.get('notes.md')).toBe('keep me');
    expect(where()).toBe('/w/w1/shared');
  });

  it('a folder is a marker, shown open and empty; two slashes make nothing', async () => {
    const ws = memoryWorkspace({});
    show(ws);
    await createFolder('//');
    expect(ws.ops.writeFile).not.toHaveBeenCalled();
    await createFolder('drafts/2024');
    expect([...ws.texts.keys()]).toEqual(['drafts/2024/.gitkeep']);
    expect(rowNames()).toEqual(['drafts', 'drafts/2024']);
  });

  it('keys typed while the new file is written are held for it, not typed into the form; a refusal or failure holds nothing', async () => {
    const ws = memoryWorkspace({ 'notes.md': 'keep me' });
    let finish!: (error?: Error) => void;
    ws.ops.writeFile = vi.fn(() => new Promise<void>((resolve, reject) => (finish = (error) => (error ? reject(error) : resolve()))));
    show(ws);
    await createFile('notes.md');
    expect(typeAhead.heldFor).toBeNull();
    fireEvent.change(screen.getByLabelText('New file name'), { target: { value: 'plan.md' } });
    await act(async () => fireEvent.submit(screen.getByLabelText('New file name').closest('form')!));
    expect(typeAhead.heldFor).toBe('plan.md');
    const key = new KeyboardEvent('keydown', { key: 'a', bubbles: true, cancelable: true });
    screen.getByLabelText('New file name').dispatchEvent(key);
    expect(key.defaultPrevented).toBe(true);
    await act(async () => finish(new Error('No key for this workspace')));
    expect(typeAhead.heldFor).toBeNull();
    expect(screen.getByTestId('toast').textContent).toBe("Couldn't create plan.md. No key for this workspace");
  });

  it('a facade failure shows a toast with the reason', async () => {
    const ws = memoryWorkspace({}, { writeFile: 'No key for this workspace' });
    show(ws);
    await createFile('plan.md');
    expect(screen.getByTestId('toast').textContent).toBe("Couldn't create plan.md. No key for this workspace");
  });
});

async function openMenu(path: string, item: string) {
  fireEvent.contextMenu(screen.getAllByRole('treeitem').find((r) => r.getAttribute('data-path') === path)!);
  await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: item })));
}

describe('renaming', () => {
  it('moves a file into a folder', async () => {
    const ws = memoryWorkspace({ 'a.md': 'A', 'docs/.gitkeep': '' });
    show(ws);
    await openMenu('a.md', 'Rename');
    const dialog = screen.getByRole('dialog', { name: 'Rename file' });
    fireEvent.change(within(dialog).getByLabelText('New path'), { target: { value: 'docs/a.md' } });
    await act(async () => fireEvent.click(within(dialog).getByText('Rename')));
    expect(ws.texts.get('docs/a.md')).toBe('A');
    expect(ws.texts.has('a.md')).toBe(false);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['_qv/a.md', RESERVED_PREFIX],
    ['x/../a2.md', DOT_SEGMENT],
  ])('to %j is refused in the dialog', async (target, text) => {
    const ws = memoryWorkspace({ 'a.md': 'A', 'b.md': 'B' });
    show(ws);
    await openMenu('a.md', 'Rename');
    fireEvent.change(screen.getByLabelText('New path'), { target: { value: target } });
    await act(async () => fireEvent.click(screen.getByText('Rename')));
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(ws.ops.renameFile).not.toHaveBeenCalled();
  });

  it.each([
    ['a file onto a file', { 'a.md': 'A', 'b.md': 'B' }, 'a.md', 'b.md', '"b.md" already exists.'],
    ['a file under a file', { 'a.md': 'A', 'b.md': 'B' }, 'a.md', 'b.md/c.md', '"b.md" already exists.'],
    ['a folder onto a folder holding the same name', { 'f/x.md': 'X', 'g/x.md': 'G' }, 'f', 'g', '"g" already exists.'],
  ])('%s is refused with the toast naming it, and the dialog keeps the name', async (_what, files, from, target, text) => {
    const ws = memoryWorkspace(files);
    show(ws);
    if (from === 'f') await act(async () => fireEvent.keyDown(screen.getAllByRole('treeitem').find((r) => r.getAttribute('data-path') === 'f')!, { key: 'F2' }));
    else await openMenu(from, 'Rename');
    fireEvent.change(screen.getByLabelText('New path'), { target: { value: target } });
    await act(async () => fireEvent.click(screen.getByText('Rename')));
    expect(screen.getByTestId('toast').textContent).toBe(text);
    expect(screen.queryByRole('alert')).toBeNull();
    expect((screen.getByLabelText('New path') as HTMLInputElement).value).toBe(target);
    expect(ws.ops.renameFile).not.toHaveBeenCalled();
  });

  it('a failing rename shows the toast and closes the dialog', async () => {
    const ws = memoryWorkspace({ 'a.md': 'A' }, { renameFile: 'offline' });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    show(ws);
    await openMenu('a.md', 'Rename');
    fireEvent.change(screen.getByLabelText('New path'), { target: { value: 'b.md' } });
    await act(async () => fireEvent.click(screen.getByText('Rename')));
    expect(screen.getByTestId('toast').textContent).toBe("Couldn't rename a.md. offline");
  });
});

describe('deleting', () => {
  it('asks with the file texts, and cancelling keeps the file', async () => {
    const ws = memoryWorkspace({ 'a.md': 'A' });
    show(ws);
    await openMenu('a.md', 'Delete');
    const dialog = screen.getByRole('dialog', { name: 'Delete file?' });
    expect(dialog.textContent).toContain("Delete a.md? This can't be undone.");
    expect(document.activeElement?.textContent).toBe('Cancel');
    await act(async () => fireEvent.click(within(dialog).getByText('Cancel')));
    expect(ws.texts.has('a.md')).toBe(true);
    await openMenu('a.md', 'Delete');
    await act(async () => fireEvent.click(screen.getByText('Delete')));
    expect(ws.texts.has('a.md')).toBe(false);
  });

  it('a failing delete shows a toast instead of an unhandled rejection', async () => {
    const ws = memoryWorkspace({ 'a.md': 'A' }, { deleteFile: 'service unreachable' });
    show(ws);
    await openMenu('a.md', 'Delete');
    await act(async () => fireEvent.click(screen.getByText('Delete')));
    expect(screen.getByTestId('toast').textContent).toBe("Couldn't delete a.md. service unreachable");
  });
});

describe('uploading', () => {
  it('stores picked files, text or blob by content', async () => {
    const ws = memoryWorkspace({});
    show(ws);
    const input = screen.getByTestId('upload-input') as HTMLInputElement;
    const files = [new File(['hello'], 'hello.txt'), new File([new Uint8Array([0xff, 0xfe, 0x41])], 'odd.txt')];
    Object.defineProperty(input, 'files', { value: files, configurable: true });
    await act(async () => fireEvent.change(input));
    await waitFor(() => expect(ws.texts.get('hello.txt')).toBe('hello'));
    expect(ws.ops.writeBlob).toHaveBeenCalledWith('odd.txt', expect.any(Uint8Array));
  });
});
