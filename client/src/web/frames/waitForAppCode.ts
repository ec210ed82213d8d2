// Waits until every code file of an app version is in the workspace folder
// with the content its record names: the disk mirror writes them as they
// sync, and the qvapp scheme serves only what is on disk.
import { appCodePath } from '../../shared/apps/app-names.ts';
import { sha256Hex } from '../../shared/crypto/digest.ts';

export const APP_CODE_TIMEOUT_MS = 15_000;
export const APP_CODE_POLL_MS = 100;

export type ReadBytes = (base: string, path: string) => Promise<Uint8Array>;

export function appCodeMissingText(app: string, dir: string, pending: readonly string[]): string {
  const named = pending.slice(0, 3).join(', ') + (pending.length > 3 ? '…' : '');
  return `${app} couldn't start: ${pending.length} of its file(s) never reached ${dir} (${named}). Check that this workspace's folder exists and is writable.`;
}

export interface WaitOptions {
  readBytes: ReadBytes;
  cancelled: () => boolean;
  timeoutMs?: number;
  pollMs?: number;
}

export async function waitForAppCode(
  dir: string, app: string, version: string, files: Readonly<Record<string, string>>, options: WaitOptions,
): Promise<void> {
  const deadline = Date.now() + (options.timeoutMs ?? APP_CODE_TIMEOUT_MS);
  let pending = Object.keys(files);
  for (;;) {
    if (pending.length === 0 || options.cancelled()) return;
    const matches = await Promise.all(
      pending.map(async (path) => {
        try {
          return (await sha256Hex(await options.readBytes(dir, appCodePath(app, version, path)))) === files[path];
        } catch {
          return false;
        }
      }),
    );
    pending = pending.filter((_, i) => !matches[i]);
    if (pending.length === 0 || options.cancelled()) return;
    if (Date.now() > deadline) throw new Error(appCodeMissingText(app, dir, pending));
    await new Promise((resolve) => setTimeout(resolve, options.pollMs ?? APP_CODE_POLL_MS));
  }
}
