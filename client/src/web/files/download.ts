// Downloads a workspace file through a temporary link. This webview aborts a
// download whose object URL is revoked at once, so the URL is released only
// once the download has had time to start.
import type { WorkspaceFiles } from '../../shared/files/workspace-files.ts';
import { lastSegment } from './pathCheck.ts';

export const REVOKE_AFTER_MS = 60_000;
export const NO_BLOB = 'No blob recorded for this file';
export const BLOB_NOT_FOUND = 'Blob not found';

export interface DownloadDeps {
  createUrl(blob: Blob): string;
  revokeUrl(url: string): void;
  later(run: () => void, ms: number): void;
  doc: Document;
}

const browserDeps = (): DownloadDeps => ({
  createUrl: (blob) => URL.createObjectURL(blob),
  revokeUrl: (url) => URL.revokeObjectURL(url),
  later: (run, ms) => void setTimeout(run, ms),
  doc: document,
});

export function saveBytes(bytes: Uint8Array, name: string, deps: DownloadDeps = browserDeps()): void {
  const url = deps.createUrl(new Blob([bytes as BlobPart]));
  const link = deps.doc.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  deps.doc.body.appendChild(link);
  link.click();
  link.remove();
  deps.later(() => deps.revokeUrl(url), REVOKE_AFTER_MS);
}

/** The file's bytes (a blob, else its text) handed to the browser as a download. */
export async function downloadWorkspaceFile(
  fileOps: WorkspaceFiles,
  path: string,
  options: { isBlob: boolean; fileId: string | null },
  deps?: DownloadDeps,
): Promise<void> {
  let bytes: Uint8Array;
  if (options.isBlob) {
    if (!options.fileId) throw new Error(NO_BLOB);
    const blob = await fileOps.readBlob(path);
    if (!blob) throw new Error(BLOB_NOT_FOUND);
    bytes = blob;
  } else {
    bytes = new TextEncoder().encode(await fileOps.readFile(path));
  }
  saveBytes(bytes, lastSegment(path), deps);
}
