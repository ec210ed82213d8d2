// Wrappers of the native file commands; failures reach the caller as the
// command's plain error text.
import { base64ToBytes, bytesToBase64 } from './base64.ts';
import { invoke } from './nativeBridge.ts';

export interface ListedFile {
  path: string;
  size: number;
}

// A file's contents come back as a response body, which the window process
// lets go at once, not as a script value it keeps until it collects.
const CONTENTS = { longReply: true };

export function fsRead(base: string, path: string): Promise<string> {
  return invoke<string>('qv_fs_read', { base, path }, CONTENTS);
}

export async function fsReadBytes(base: string, path: string): Promise<Uint8Array> {
  return base64ToBytes(await invoke<string>('qv_fs_read_bytes', { base, path }, CONTENTS));
}

export async function fsWrite(base: string, path: string, content: string): Promise<void> {
  await invoke('qv_fs_write', { base, path, content });
}

export async function fsWriteBytes(base: string, path: string, bytes: Uint8Array): Promise<void> {
  await invoke('qv_fs_write_bytes', { base, path, contentB64: bytesToBase64(bytes) });
}

export async function fsDelete(base: string, path: string): Promise<void> {
  await invoke('qv_fs_delete', { base, path });
}

export function fsList(base: string): Promise<ListedFile[]> {
  return invoke<ListedFile[]>('qv_fs_list', { base });
}

export async function registerApp(
  host: string,
  dir: string,
  app: string,
  version: string,
  csp?: string | null,
): Promise<void> {
  await invoke('qv_register_app', { host, dir, app, version, csp: csp ?? null });
}

/** What the boot puts on window.qvFs. */
export const qvFs = { fsDelete, fsList, fsRead, fsReadBytes, fsWrite, fsWriteBytes, registerApp };
