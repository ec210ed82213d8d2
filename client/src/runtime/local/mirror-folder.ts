// Local mode's folder mirror: every text file written into a folder the
// author picks, and edits made there read back on a poll.

const MIRROR_POLL_MS = 1500;

/** The slice of the File System Access API the mirror uses. */
export interface MirrorDirectory {
  getDirectoryHandle(name: string, opts?: { create?: boolean }): Promise<MirrorDirectory>;
  getFileHandle(name: string, opts?: { create?: boolean }): Promise<{
    getFile(): Promise<{ text(): Promise<string> }>;
    createWritable(): Promise<{ write(text: string): Promise<void>; close(): Promise<void> }>;
  }>;
  removeEntry(name: string): Promise<void>;
}

/** What the mirror reads and writes of the workspace. */
export interface MirroredFiles {
  paths(): string[];
  entry(path: string): { kind?: string } | undefined;
  readFile(path: string): Promise<string>;
  writeFile(path: string, text: string): Promise<void>;
}

export interface FolderMirror {
  /** Asks for a folder, writes every text file into it and starts reading edits back. */
  pick(window: Window): Promise<void>;
  isOn(): boolean;
  /** A text file was saved: the folder gets it too. */
  saved(path: string, text: string): Promise<void>;
  deleted(path: string): Promise<void>;
  stop(): void;
}

/** The folder that holds a path's file under the mirror's root, and the file's name in it. */
async function folderOf(dir: MirrorDirectory, path: string, create: boolean): Promise<[MirrorDirectory, string]> {
  const parts = path.split('/');
  const name = parts.pop()!;
  for (const part of parts) dir = await dir.getDirectoryHandle(part, { create });
  return [dir, name];
}

export function folderMirror(files: MirroredFiles): FolderMirror {
  let folder: MirrorDirectory | undefined;
  let poll: ReturnType<typeof setInterval> | undefined;
  // The text last written to or read from the folder, per path: anything
  // else found there on a poll is an edit made in the folder.
  const inFolder = new Map<string, string>();
  const textPaths = () => files.paths().filter((path) => files.entry(path)?.kind !== 'blob');

  async function write(path: string, text: string, root = folder): Promise<void> {
    if (!root) return;
    inFolder.set(path, text);
    try {
      const [dir, name] = await folderOf(root, path, true);
      const writable = await (await dir.getFileHandle(name, { create: true })).createWritable();
      await writable.write(text);
      await writable.close();
    } catch {
      // A file that cannot be written is left out; its next save tries again.
    }
  }

  async function readBack(): Promise<void> {
    for (const path of textPaths()) {
      try {
        const [dir, name] = await folderOf(folder!, path, false);
        const text = await (await (await dir.getFileHandle(name)).getFile()).text();
        // The workspace's save of the new text writes it back here and remembers it.
        if (text !== inFolder.get(path)) await files.writeFile(path, text);
      } catch {
        // Missing or unreadable in the folder: try again on the next round.
      }
    }
  }

  return {
    async pick(window) {
      const picker = (window as unknown as { showDirectoryPicker?: (o: object) => Promise<MirrorDirectory> }).showDirectoryPicker;
      if (!picker) return window.alert('Folder mirror needs a Chromium browser (File System Access API).');
      const picked = await picker.call(window, { mode: 'readwrite' });
      for (const path of textPaths()) {
        try {
          await write(path, await files.readFile(path), picked);
        } catch {
          // A file that cannot be read is left out.
        }
      }
      folder = picked;
      poll ??= setInterval(readBack, MIRROR_POLL_MS);
    },
    isOn: () => folder !== undefined,
    saved: write,
    async deleted(path) {
      inFolder.delete(path);
      if (!folder) return;
      try {
        const [dir, name] = await folderOf(folder, path, false);
        await dir.removeEntry(name);
      } catch {
        // Not in the folder: nothing to remove.
      }
    },
    stop: () => clearInterval(poll),
  };
}
