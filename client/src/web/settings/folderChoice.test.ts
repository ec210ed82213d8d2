// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setWorkspaceFolder, workspaceFolder } from '../shell/folders.ts';
import { storageKeys } from '../shell/settings.ts';
import { changeDefaultFolder, FolderChoiceDeclined, otherWorkspaceFolders, vetFolderChoice, type FolderChoiceDeps } from './folderChoice.ts';
import { NOT_EMPTY_QUESTION, TOO_BROAD_REFUSAL } from './folderRules.ts';

vi.mock('../shell/platformServices.ts', async (original) => ({
  ...(await original<object>()),
  homeDir: async () => '/home/ada',
}));

const workspaces = [{ id: 'w1', name: 'Notes' }, { id: 'w2', name: 'Work' }, { id: 'w3', name: 'Moved' }];

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(storageKeys.syncFolder, '/home/ada/Quorvane');
  setWorkspaceFolder('w3', '/data/moved');
});

function deps(listing: Record<string, number>, answer = true): FolderChoiceDeps & { asked: string[] } {
  const asked: string[] = [];
  return {
    asked,
    home: async () => '/home/ada',
    list: async (folder) => {
      if (!(folder in listing)) throw new Error('bad workspace root: No such file or directory (os error 2)');
      return Array.from({ length: listing[folder] }, (_, i) => ({ path: `f${i}`, size: 1 }));
    },
    confirm: async (question) => (asked.push(question), answer),
  };
}

describe('choosing a mirror folder', () => {
  it('knows the folders of the other workspaces, overrides included', () => {
    expect(otherWorkspaceFolders(workspaces, 'w1')).toEqual([
      { name: 'Work', folder: '/home/ada/Quorvane/Work' },
      { name: 'Moved', folder: '/data/moved' },
    ]);
  });

  it('refuses the home folder, even written with ~', async () => {
    await expect(vetFolderChoice('~', [], deps({}))).rejects.toThrow(TOO_BROAD_REFUSAL);
    await expect(vetFolderChoice('/home/ada/', [], deps({}))).rejects.toThrow(TOO_BROAD_REFUSAL);
  });

  it("refuses another workspace's folder and what holds it", async () => {
    const others = otherWorkspaceFolders(workspaces, 'w1');
    await expect(vetFolderChoice('/data', others, deps({}))).rejects.toThrow('That folder holds the folder of “Moved”.');
    await expect(vetFolderChoice('~/Quorvane/Work/sub', others, deps({}))).rejects.toThrow('That folder lies inside the folder of “Work”.');
  });

  it('takes a new or empty folder at once, expanding ~', async () => {
    const d = deps({ '/home/ada/Empty': 0 });
    expect(await vetFolderChoice('~/New', [], d)).toBe('/home/ada/New');
    expect(await vetFolderChoice(' /home/ada/Empty ', [], d)).toBe('/home/ada/Empty');
    expect(d.asked).toEqual([]);
  });

  it('asks before using a folder that holds files', async () => {
    const yes = deps({ '/home/ada/Full': 3 });
    expect(await vetFolderChoice('/home/ada/Full', [], yes)).toBe('/home/ada/Full');
    expect(yes.asked).toEqual([NOT_EMPTY_QUESTION]);
    await expect(vetFolderChoice('/home/ada/Full', [], deps({ '/home/ada/Full': 3 }, false))).rejects.toBeInstanceOf(FolderChoiceDeclined);
  });
});

describe('changing the default storage location', () => {
  it('keeps every existing workspace in the folder it has now', async () => {
    const stored = await changeDefaultFolder('~/Sync', workspaces, setWorkspaceFolder);
    expect(stored).toBe('/home/ada/Sync');
    expect(localStorage.getItem(storageKeys.syncFolder)).toBe('/home/ada/Sync');
    expect(workspaceFolder('w1', 'Notes')).toBe('/home/ada/Quorvane/Notes');
    expect(workspaceFolder('w2', 'Work')).toBe('/home/ada/Quorvane/Work');
    expect(workspaceFolder('w3', 'Moved')).toBe('/data/moved');
    // Only new workspaces use the new location.
    expect(workspaceFolder('w4', 'Fresh')).toBe('/home/ada/Sync/Fresh');
  });

  it('pins nothing when no folder was set before', async () => {
    localStorage.removeItem(storageKeys.syncFolder);
    const pin = vi.fn();
    await changeDefaultFolder('/home/ada/Sync', workspaces, pin);
    expect(pin).not.toHaveBeenCalled();
    expect(workspaceFolder('w1', 'Notes')).toBe('/home/ada/Sync/Notes');
  });
});
