// The size of everything under the storage folder. The listing runs on the
// program's worker lanes; the adding-up yields between slices so the window
// keeps answering while a large folder is counted.
import type { ListedFile } from '../shell/fsCommands.ts';

export interface UsageProgress {
  phase: 'listing' | 'adding';
  files: number;
  total: number;
  bytes: number;
}

export interface DiskUsageOptions {
  list: (base: string) => Promise<ListedFile[]>;
  onProgress?: (progress: UsageProgress) => void;
  /** Entries added up between two yields to the event loop. */
  slice?: number;
  yieldNow?: () => Promise<void>;
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export async function measureDiskUsage(folder: string, { list, onProgress, slice = 2000, yieldNow = nextTask }: DiskUsageOptions): Promise<number> {
  onProgress?.({ phase: 'listing', files: 0, total: 0, bytes: 0 });
  const files = await list(folder);
  let bytes = 0;
  for (let start = 0; start < files.length; start += slice) {
    const end = Math.min(files.length, start + slice);
    for (let i = start; i < end; i++) {
      const size = Number(files[i].size);
      if (Number.isFinite(size) && size > 0) bytes += size;
    }
    onProgress?.({ phase: 'adding', files: end, total: files.length, bytes });
    if (end < files.length) await yieldNow();
  }
  return bytes;
}
