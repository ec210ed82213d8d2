// Uploads files into the workspace four at a time. Text goes into the synced
// documents only when it is valid UTF-8 throughout; anything else is a blob,
// so no byte is ever replaced by a decoder and written back.
import { isBlobPath } from '../../shared/files/blob-paths.ts';
import type { WorkspaceFiles } from '../../shared/files/workspace-files.ts';

export const UPLOAD_WORKERS = 4;
const SNIFF_BYTES = 8192;

export interface UploadItem {
  path: string;
  file: Blob;
}

export interface UploadFailure {
  path: string;
  error: string;
}

/** The text of the bytes, or null when they must be stored as a blob. */
export function textOf(path: string, bytes: Uint8Array): string | null {
  if (isBlobPath(path)) return null;
  const sniff = bytes.subarray(0, SNIFF_BYTES);
  if (sniff.includes(0)) return null;
  try {
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    return null;
  }
}

async function bytesOf(file: Blob): Promise<Uint8Array> {
  return new Uint8Array(await file.arrayBuffer());
}

export async function uploadOne(fileOps: WorkspaceFiles, item: UploadItem): Promise<void> {
  const bytes = await bytesOf(item.file);
  const text = textOf(item.path, bytes);
  if (text === null) await fileOps.writeBlob(item.path, bytes);
  else await fileOps.writeFile(item.path, text);
}

export async function uploadAll(
  fileOps: WorkspaceFiles,
  items: readonly UploadItem[],
  onProgress?: (done: number, total: number) => void,
): Promise<UploadFailure[]> {
  const failures: UploadFailure[] = [];
  let next = 0;
  let done = 0;
  const worker = async () => {
    while (next < items.length) {
      const item = items[next++];
      try {
        await uploadOne(fileOps, item);
      } catch (error) {
        failures.push({ path: item.path, error: (error as Error)?.message || 'Upload failed' });
      }
      done++;
      onProgress?.(done, items.length);
    }
  };
  await Promise.all(Array.from({ length: Math.min(UPLOAD_WORKERS, items.length) }, worker));
  return failures;
}

export function failureSummary(failures: readonly UploadFailure[]): string {
  const n = failures.length;
  const shown = failures.slice(0, 3).map((f) => f.path).join(', ');
  const more = n > 3 ? ` and ${n - 3} more` : '';
  return `${n} file${n === 1 ? '' : 's'} failed to upload: ${shown}${more}`;
}
