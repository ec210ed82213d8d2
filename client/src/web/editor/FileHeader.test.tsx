// @vitest-environment happy-dom
// The file header: renaming in place, a refused name, the modes and the
// actions menu.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FileHeader, type FileHeaderProps } from './FileHeader.tsx';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;
afterEach(cleanup);

function header(extra: Partial<FileHeaderProps> = {}) {
  const ops = { renameTo: vi.fn(async (): Promise<string | null> => null), deleteFile: vi.fn(), flashError: vi.fn() };
  render(<FileHeader path="notes/today.md" ops={ops} status="saved" sizeBytes={2048} peers={[]} modes={['edit', 'preview', 'history']} mode="edit" onMode={() => {}} canDelete {...extra} />);
  return ops;
}

const rename = async (typed: string, key = 'Enter') => {
  fireEvent.click(screen.getByTitle('Rename file'));
  const input = screen.getByLabelText('File name');
  fireEvent.change(input, { target: { value: typed } });
  fireEvent.keyDown(input, { key });
  await Promise.resolve();
};

describe('FileHeader', () => {
  it.each([
    ['Bea Stone', 'BS'],
    ['ada', 'A'],
    ['  Ines  de la Cruz ', 'ID'],
    ['', '?'],
  ])('a peer named %j shows as %s', (name, letters) => {
    header({ peers: [{ name, clientId: 7, image: null, color: '#c2410c' }] });
    const badge = document.querySelector('.qv-fh-peer')!;
    expect(badge.textContent).toBe(letters);
    expect(badge.getAttribute('title')).toBe(name);
  });

  it('shows the name, save status and size', () => {
    header();
    expect(screen.getByTitle('Rename file').textContent).toBe('today.md');
    expect(screen.getByText('Saved').getAttribute('data-status')).toBe('saved');
    expect(screen.getByText('2.0 KB')).toBeTruthy();
  });

  it.each([
    ['a new name renames within the folder', 'later.md', 'Enter', [['notes/today.md', 'notes/later.md']]],
    ['an unchanged name does nothing', 'today.md', 'Enter', []],
    ['a blank name does nothing', '   ', 'Enter', []],
    ['Escape cancels', 'later.md', 'Escape', []],
  ])('%s', async (_what, typed, key, calls) => {
    const ops = header();
    await rename(typed, key);
    expect(ops.renameTo.mock.calls).toEqual(calls);
  });

  it('a taken name is refused with the toast', async () => {
    const ops = header();
    ops.renameTo.mockResolvedValueOnce('later.md already exists.');
    await rename('later.md');
    await Promise.resolve();
    expect(ops.flashError).toHaveBeenCalledWith('later.md already exists.');
  });

  it('the actions menu offers delete only outside app code', () => {
    header({ canDelete: false });
    fireEvent.click(screen.getByLabelText('File actions'));
    expect(screen.getAllByRole('menuitem').map((m) => m.textContent)).toEqual(['Rename', 'Copy path']);
    cleanup();
    const ops = header();
    fireEvent.click(screen.getByLabelText('File actions'));
    fireEvent.click(screen.getByText('Delete file'));
    expect(ops.deleteFile).toHaveBeenCalledWith('notes/today.md');
  });
});
