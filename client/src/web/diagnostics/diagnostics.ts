// The sync diagnostics' actions and full test over one workspace hub: follow a
// file from its document through the hub to the disk folder. It writes only a
// marker into an existing text file the user owns, never into the program's
// own files, never into a blob, and never makes a file from a typed path.
import type * as Y from 'yjs';
import { isBlobEntry } from '../../shared/files/blob-paths.ts';
import { fileMetaMap } from '../../shared/files/workspace-meta.ts';
import type { LogSink } from './operatorLog.ts';

export interface DiagnosticsHub {
  connected: boolean;
  peers: unknown[];
  doc: Y.Doc;
  awareness: { clientID: number };
  getFilePaths(): string[];
  subscribeFile(path: string): Y.Text;
  unsubscribeFile(path: string): void;
  getFileText(path: string): Y.Text | undefined;
}

export interface DiagnosticsEnv {
  hub: DiagnosticsHub;
  isLocal: boolean;
  platform: string;
  /** The file's text in the workspace folder, null when absent or unreadable; null without a folder. */
  readDisk: ((path: string) => Promise<string | null>) | null;
  log: LogSink;
  wait: (ms: number) => Promise<void>;
}

export const BLOB_NO_TEXT = 'This is a blob (binary / app code); it has no Y.Text to edit, skipping.';
export const BLOB_NOT_SUBSCRIBED = 'This is a blob (binary / app code); it has no Y.Text to subscribe to, skipping.';
export const NOT_A_FILE = (path: string) => `No file at ${path} in this workspace; diagnostics never creates one.`;
export const PROGRAM_FILE = 'Markers go only into your own text files (not _qv or _qvApps); skipping the edit.';
const SETTLE_MS = 2000;

type Entry = { get?: (key: string) => unknown; kind?: unknown; blobHash?: unknown };

function entryOf(hub: DiagnosticsHub, path: string): Entry | null {
  const value = fileMetaMap(hub.doc).get(path) as Entry | undefined;
  return value ?? null;
}

function field(entry: Entry | null, name: 'kind' | 'blobHash'): unknown {
  if (!entry) return undefined;
  return typeof entry.get === 'function' ? entry.get(name) : entry[name];
}

export function isBlobTarget(hub: DiagnosticsHub, path: string): boolean {
  const kind = field(entryOf(hub, path), 'kind');
  return isBlobEntry(path, typeof kind === 'string' ? kind : null);
}

export function fileExists(hub: DiagnosticsHub, path: string): boolean {
  return hub.getFilePaths().includes(path);
}

/** The program's own files (`_qv…`, `_qvApps…`) are read but never edited. */
export function isProgramPath(path: string): boolean {
  return path.startsWith('_qv');
}

/** The first path outside the program's files, else the first path. */
export function defaultPath(paths: string[]): string | null {
  return paths.find((p) => !isProgramPath(p)) ?? paths[0] ?? null;
}

const preview = (text: string, n: number) => (text.length > n ? `${text.slice(0, n)}...` : text);

/** Subscribes an existing text file; answers whether it did. */
export function subscribe(env: DiagnosticsEnv, path: string | null): boolean {
  const { hub, log } = env;
  if (!path) {
    log('error', 'No file path selected');
    return false;
  }
  if (isBlobTarget(hub, path)) {
    log('warn', BLOB_NOT_SUBSCRIBED);
    return false;
  }
  if (!fileExists(hub, path)) {
    log('error', NOT_A_FILE(path));
    return false;
  }
  log('info', `Subscribing to: ${path}`);
  try {
    const text = hub.subscribeFile(path).toString();
    log('ok', `Subscribed. Content length: ${text.length}`);
    if (text === '') log('warn', 'File content is EMPTY after subscribe');
    else log('info', `Preview: ${preview(text, 100)}`);
    return true;
  } catch (error) {
    log('error', `Subscribe failed: ${error instanceof Error ? error.message : String(error)}`);
    return false;
  }
}

export function unsubscribe(env: DiagnosticsEnv, path: string): void {
  env.log('info', `Unsubscribing from: ${path}`);
  env.hub.unsubscribeFile(path);
  env.log('ok', 'Unsubscribed');
}

export function readContent(env: DiagnosticsEnv, path: string | null): void {
  const { hub, log } = env;
  if (!path) return log('error', 'No file subscribed');
  const text = hub.getFileText(path);
  if (!text) return log('error', `getFileText returned undefined for ${path}`);
  const content = text.toString();
  log('info', `Content length: ${content.length}`);
  if (content === '') log('warn', 'Content is EMPTY');
  else log('info', `Content: ${preview(content, 200)}`);
}

export async function diskCompare(env: DiagnosticsEnv, path: string): Promise<void> {
  const { hub, log } = env;
  log('info', `Comparing doc vs disk for: ${path}`);
  const doc = hub.getFileText(path)?.toString() ?? '';
  log('info', `Doc length: ${doc.length}`);
  const disk = env.readDisk ? await env.readDisk(path) : null;
  if (disk === null) return log('warn', 'Disk: file not found or unreadable');
  log('info', `Disk length: ${disk.length}`);
  if (disk === doc) return log('ok', 'Doc and disk MATCH');
  log('error', 'Doc and disk DIFFER');
  log('info', `Doc:  ${preview(doc, 120)}`);
  log('info', `Disk: ${preview(disk, 120)}`);
}

/** Appends the marker to a subscribed file the user owns; answers the marker, or null when it wrote nothing. */
function appendMarker(env: DiagnosticsEnv, path: string, marker: string): Y.Text | null {
  const { hub, log } = env;
  if (isBlobTarget(hub, path)) {
    log('warn', BLOB_NO_TEXT);
    return null;
  }
  if (isProgramPath(path) || !fileExists(hub, path)) {
    log('warn', PROGRAM_FILE);
    return null;
  }
  const text = hub.getFileText(path);
  if (!text) {
    log('error', 'No file subscribed');
    return null;
  }
  text.insert(text.length, marker);
  return text;
}

export function insertMarker(env: DiagnosticsEnv, path: string): void {
  const marker = `[diag-${Date.now()}]`;
  const text = appendMarker(env, path, marker);
  if (!text) return;
  const content = text.toString();
  if (content.endsWith(marker)) env.log('ok', `Edit applied locally. New length: ${content.length}`);
  else env.log('error', 'Edit did NOT appear in local doc');
}

export function hubSnapshot(env: DiagnosticsEnv, subscribed: string | null): void {
  const { hub, log } = env;
  log('info', '--- Local hub snapshot ---');
  log('info', `connected=${hub.connected} peers=${hub.peers.length}`);
  log('ok', `meta files: ${hub.getFilePaths().length}`);
  if (subscribed) log('info', `subscribed ${subscribed}: ${hub.getFileText(subscribed)?.length ?? 0} chars`);
}

/** The full test; answers whether it left the file subscribed. */
export async function runFullTest(env: DiagnosticsEnv, path: string | null): Promise<boolean> {
  const { hub, log } = env;
  if (!path) {
    log('error', 'No file path selected');
    return false;
  }
  log('info', `=== Full sync test: ${path} ===`);
  if (isBlobTarget(hub, path)) {
    log('info', 'This is a content-addressed BLOB (binary / app code).');
    log('info', 'It syncs as bytes to disk, not as a Y.Text, so an empty subscribe is normal.');
    const hash = field(entryOf(hub, path), 'blobHash');
    if (typeof hash === 'string' && hash) log('ok', `meta blobHash: ${hash}`);
    else log('warn', 'meta blobHash: (none recorded)');
    if (env.readDisk) {
      if ((await env.readDisk(path)) !== null) log('ok', 'Present on disk');
      else log('warn', 'Not on disk yet (blob mirror pending/failed)');
    }
    log('info', '=== Test complete (blob) ===');
    return false;
  }
  log('info', `platform: ${env.platform}; ${env.isLocal ? 'mode: LOCAL (no sync; disk + IndexedDB only)' : `ws: ${hub.connected ? 'open' : 'closed'}`}`);
  log('info', '--- Step 1: Subscribe ---');
  if (!subscribe(env, path)) {
    log('info', '=== Test complete ===');
    return false;
  }
  const text = hub.getFileText(path)!;
  const before = text.length;
  log('info', `Initial content length: ${before}`);
  if (before === 0) log('warn', 'Content is EMPTY right after subscribe');
  log('info', env.isLocal ? 'Waiting 2s for local load...' : 'Waiting 2s for sync...');
  await env.wait(SETTLE_MS);
  const after = text.length;
  log('info', `Content length after wait: ${after}`);
  if (after === 0) {
    if (env.isLocal) log('warn', 'Still empty after 2s (fine for a new/empty file)');
    else log('error', 'Content is STILL EMPTY after 2s wait; sync may be broken');
  } else if (after > before) log('ok', `Content arrived during wait (${before} → ${after})`);
  else log('ok', `Content stable at ${after} chars`);

  if (env.readDisk) {
    log('info', '--- Step 2: Disk comparison ---');
    const disk = await env.readDisk(path);
    const doc = text.toString();
    if (disk === null) log('warn', 'Disk file not found');
    else if (disk === doc) log('ok', `Disk matches doc (${doc.length} chars)`);
    else log('error', `Disk/doc MISMATCH: doc=${doc.length} disk=${disk.length}`);
  }

  log('info', '--- Step 3: Edit test ---');
  const marker = `\n[diag-test-${Date.now()}]`;
  if (appendMarker(env, path, marker)) {
    if (text.toString().endsWith(marker)) log('ok', `Edit applied locally (${text.length} chars)`);
    else log('error', 'Edit NOT reflected in local doc');
    log('info', 'Waiting 2s for edit to propagate...');
    await env.wait(SETTLE_MS);
    if (env.readDisk) {
      const disk = await env.readDisk(path);
      if (disk?.includes(marker.trim())) log('ok', 'Edit propagated to disk');
      else log('warn', 'Edit NOT yet on disk after 2s');
    }
  }
  hubSnapshot(env, path);
  log('info', '=== Test complete ===');
  return true;
}
