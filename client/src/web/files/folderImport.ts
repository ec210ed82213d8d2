// Reading a dropped folder: every entry below it, without what a folder
// import should never carry (version control, dependencies, build output).

export const IGNORED_IN_IMPORTS = [
  '.git', '.svn', '.hg', '.DS_Store', 'Thumbs.db', 'desktop.ini', 'node_modules', '__pycache__', '.pytest_cache',
  '.venv', 'venv', '.env', '.env.*', '*.pyc', '*.pyo', '.next', '.nuxt', 'dist', 'build', '.cache', '.parcel-cache',
  '.turbo', '*.log',
];

function patternRegex(pattern: string): RegExp {
  const body = pattern.split('*').map((part) => part.replace(/[.+?^${}()|[\]\\]/g, '\\$&')).join('.*');
  return new RegExp(`^${body}$`);
}

const LAST_SEGMENT_ONLY = IGNORED_IN_IMPORTS.filter((p) => p.startsWith('*.')).map(patternRegex);
const ANY_SEGMENT = IGNORED_IN_IMPORTS.filter((p) => !p.startsWith('*.')).map(patternRegex);

/** Is the path, relative to the dropped folder, skipped (with everything below it)? */
export function ignoredInImport(relativePath: string): boolean {
  const segments = relativePath.split('/');
  const last = segments[segments.length - 1];
  if (LAST_SEGMENT_ONLY.some((re) => re.test(last))) return true;
  return segments.some((segment) => ANY_SEGMENT.some((re) => re.test(segment)));
}

export interface DroppedFile {
  path: string;
  file: File;
  sizeBytes: number;
}

/** The parts of the browser's file-system entries this reader uses. */
export interface EntryLike {
  isFile: boolean;
  isDirectory: boolean;
  name: string;
  file?(ok: (file: File) => void, fail?: (error: unknown) => void): void;
  createReader?(): { readEntries(ok: (batch: EntryLike[]) => void, fail?: (error: unknown) => void): void };
}

async function readAllEntries(folder: EntryLike): Promise<EntryLike[]> {
  const reader = folder.createReader!();
  const all: EntryLike[] = [];
  // A reader answers in batches until it answers an empty one.
  for (;;) {
    const batch = await new Promise<EntryLike[]>((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) return all;
    all.push(...batch);
  }
}

async function collect(folder: EntryLike, prefix: string, out: DroppedFile[]): Promise<void> {
  for (const entry of await readAllEntries(folder)) {
    const path = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (ignoredInImport(path)) continue;
    if (entry.isDirectory) await collect(entry, path, out);
    else if (entry.isFile && entry.file) {
      const file = await new Promise<File>((resolve, reject) => entry.file!(resolve, reject));
      out.push({ path, file, sizeBytes: file.size });
    }
  }
}

export async function readDroppedFolder(folder: EntryLike): Promise<{ folderName: string; files: DroppedFile[] }> {
  const files: DroppedFile[] = [];
  await collect(folder, '', files);
  return { folderName: folder.name, files };
}

type EntryItem = { webkitGetAsEntry?: () => EntryLike | null };

/** The dropped folder's files, or null when the first dropped item is not a folder. */
export async function importDroppedFolder(transfer: { items?: ArrayLike<EntryItem> | null }): Promise<{ folderName: string; files: DroppedFile[] } | null> {
  const first = transfer.items?.[0];
  const entry = first?.webkitGetAsEntry?.() ?? null;
  if (!entry || !entry.isDirectory) return null;
  return readDroppedFolder(entry);
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export const plural = (n: number, word: string): string => `${n} ${word}${n === 1 ? '' : 's'}`;

/** "3 files (1.2 KB)" */
export function importSummary(files: readonly DroppedFile[]): string {
  const total = files.reduce((sum, f) => sum + f.sizeBytes, 0);
  return `${plural(files.length, 'file')} (${sizeText(total)})`;
}
