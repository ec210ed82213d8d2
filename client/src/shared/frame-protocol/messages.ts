// The window messages between an app frame's runtime and the shell around it.
// Both ends import these shapes, so a field renamed here is renamed for both.
import type { AppScope } from '../apps/app-scope.ts';

/** Frame → shell. */
export const MSG_SYNC_READY = 'qv-sync-ready';
export const MSG_SYNC_FRAME = 'qv-sync-frame';
export const MSG_RPC = 'qv-rpc';
export const MSG_LOCATION = 'qv-location';
export const MSG_OPEN_EXTERNAL = 'qv-open-external';
export const MSG_SHELL_OPEN = 'qv-shell-open';
export const MSG_SHELL_NUDGE = 'qv-shell-nudge';
export const MSG_APP_READY = 'qv-app-ready';
export const MSG_APP_LOG = 'qv-app-log';

/** Shell → frame (MSG_SYNC_FRAME and MSG_LOCATION travel both ways). */
export const MSG_SYNC_CONFIG = 'qv-sync-config';
export const MSG_RPC_RESULT = 'qv-rpc-result';
export const MSG_THEME = 'qv-theme';
export const MSG_SHELL_CHROME = 'qv-shell-chrome';

export type ThemeMode = 'light' | 'dark';
export interface FrameTheme { mode: ThemeMode; vars: Record<string, string> }
export interface FrameUser { id: string; name: string; image: string | null }
export type SessionMode = 'live' | 'demo';
export type RpcMethod = 'readBlob' | 'writeBlob' | 'deleteFile';
export type AppLogLevel = 'log' | 'info' | 'warn' | 'error' | 'debug';
export interface Inset { right?: number; bottom?: number }
export interface Fleuron { size: number; inset: { right: number; bottom: number } }
export interface ShellChrome { fleuron: Fleuron | null }

/** Bytes as they cross the window boundary: a byte array or an array buffer. */
export type WireBytes = Uint8Array | ArrayBuffer;

export type FrameToShellMessage =
  /** `page` is the same on every ask of one page load and new with the next load. */
  | { type: typeof MSG_SYNC_READY; page?: number }
  | { type: typeof MSG_SYNC_FRAME; data: WireBytes }
  | { type: typeof MSG_RPC; id: number; method: RpcMethod; path: string; data?: ArrayBuffer }
  | { type: typeof MSG_LOCATION; path: string; push: boolean }
  | { type: typeof MSG_OPEN_EXTERNAL; url: string }
  | { type: typeof MSG_SHELL_OPEN }
  | { type: typeof MSG_SHELL_NUDGE; inset: Inset | null }
  | { type: typeof MSG_APP_READY }
  | { type: typeof MSG_APP_LOG; level: AppLogLevel; text: string; at: number; muted?: true };

export interface SyncConfigMessage {
  type: typeof MSG_SYNC_CONFIG;
  workspaceId: string;
  transport: 'broker';
  dataPrefix: string;
  grants: AppScope[];
  mode: SessionMode;
  theme?: FrameTheme;
  user?: FrameUser;
}

/** What a remote call came to: result only for readBlob, error only on failure. */
export type RpcOutcome = { ok: true; result?: ArrayBuffer } | { ok: false; error: string };

export type RpcResultMessage = { type: typeof MSG_RPC_RESULT; id: number } & RpcOutcome;

export type ShellToFrameMessage =
  | SyncConfigMessage
  | { type: typeof MSG_SYNC_FRAME; data: WireBytes }
  | RpcResultMessage
  | { type: typeof MSG_THEME; theme: FrameTheme }
  | { type: typeof MSG_LOCATION; path: string }
  | { type: typeof MSG_SHELL_CHROME; chrome: ShellChrome };

/** Error texts of refused or failed remote calls, as the frame sees them. */
export const RPC_OUT_OF_SCOPE = 'out of scope';
export const RPC_BLOBS_UNAVAILABLE = 'blobs unavailable';
export const RPC_NOT_FOUND = 'not found';
export const RPC_UNKNOWN = 'unknown rpc';
export const RPC_DELETE_FAILED = 'delete failed';
export const RPC_READ_FAILED = 'read failed';
export const RPC_WRITE_FAILED = 'write failed';

/**
 * A payload's bytes as a byte array, or null for anything else. postMessage
 * clones what it carries into the receiving window, so `instanceof` holds.
 */
export function toBytes(data: unknown): Uint8Array | null {
  if (data instanceof Uint8Array) return data;
  return data instanceof ArrayBuffer ? new Uint8Array(data) : null;
}

/** An array buffer holding exactly these bytes (a view's buffer may hold more). */
export function exactBuffer(bytes: Uint8Array): ArrayBuffer {
  return bytes.slice().buffer as ArrayBuffer;
}

const MAX_EXTERNAL_URL = 4096;
const MAX_LOCATION = 2048;
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;

/** The normalised link when it may be opened outside the app, else null. */
export function checkExternalUrl(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (text.length > MAX_EXTERNAL_URL || CONTROL.test(text)) return null;
  try {
    const url = new URL(text);
    const web = url.protocol === 'http:' || url.protocol === 'https:';
    return url.protocol === 'mailto:' || (web && url.hostname !== '') ? url.href : null;
  } catch {
    return null;
  }
}

/** An in-app location: "/…", at most 2,048 characters, no control character. */
export function isValidLocation(value: unknown): value is string {
  return typeof value === 'string' && value.startsWith('/') && value.length <= MAX_LOCATION && !CONTROL.test(value);
}
