// For tests and benchmarks of the disk mirror: the native file commands over a
// real folder with node:fs, every path inside the base, folders made as needed.
import { mkdir, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { dirname, join, relative } from 'node:path';
import type { MirrorFs } from './diskMirror.ts';

async function listFiles(root: string, folder: string, out: { path: string; size: number }[]): Promise<void> {
  for (const entry of await readdir(folder, { withFileTypes: true })) {
    if (entry.name.startsWith('.')) continue;
    const full = join(folder, entry.name);
    if (entry.isDirectory()) await listFiles(root, full, out);
    else if (entry.isFile()) out.push({ path: relative(root, full), size: (await readFile(full)).byteLength });
  }
}

export const folderFs: MirrorFs = {
  async fsWrite(base, path, content) {
    await mkdir(dirname(join(base, path)), { recursive: true });
    await writeFile(join(base, path), content);
  },
  async fsWriteBytes(base, path, bytes) {
    await mkdir(dirname(join(base, path)), { recursive: true });
    await writeFile(join(base, path), bytes);
  },
  fsReadBytes: async (base, path) => new Uint8Array(await readFile(join(base, path))),
  fsDelete: (base, path) => rm(join(base, path), { force: true }),
  async fsList(base) {
    const out: { path: string; size: number }[] = [];
    await listFiles(base, base, out).catch(() => {});
    return out;
  },
};
