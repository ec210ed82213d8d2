// Local mode's folder mirror: every text file written into a folder the
// author picks, and edits made there read back on a poll.

export const MIRROR_UNSUPPORTED_TEXT = 'Folder mirror needs a Chromium browser (File System Access API).';
export const MIRROR_POLL_MS = 1500;

/** The slice of the File System Access API the mirror uses. */
export interface MirrorDirectory {
  getDirectoryHandle(name: string, opts?: { create?: boolean }): Promise<MirrorDirectory>;
  getFileHandle(name: string, opts?: { create?: boolean }): Promise<{
    getFile(): Promise<{ text(): Promise<string> }>;
    createWritable(): Promise<{ write(text: string): Promise<void>; close(): Promise<void> }>;
  }>;
  removeEntry(name: string): Promise<void>;
}

async function folderOf(root: MirrorDirectory, path: string, create: boolean): Promise<[MirrorDirectory, string]> {
  const parts = path.split('/');
  const name = parts.pop()!;
  let dir = root;
  for (const part of parts) dir = await dir.getDirectoryHandle(part, { create });
  return [dir, name];
}

export async function writeMirrored(root: MirrorDirectory, path: string, text: string): Promise<void> {
  const [dir, name] = await folderOf(root, path, true);
  const writable = await (await dir.getFileHandle(name, { create: true })).createWritable();
  await writable.write(text);
  await writable.close();
}

export async function readMirrored(root: MirrorDirectory, path: string): Promise<string> {
  const [dir, name] = await folderOf(root, path, false);
  return (await (await dir.getFileHandle(name)).getFile()).text();
}

export async function deleteMirrored(root: MirrorDirectory, path: string): Promise<void> {
  const [dir, name] = await folderOf(root, path, false);
  await dir.removeEntry(name);
}
