// Keeps the relay's stored frames and the blobs in the demo's data folder, so
// a restarted devservice does not look like a rollback to devices that have
// already seen its frames. Tests stay in memory.
//
// sync/sync.json holds every stream as of the last compaction and names the
// journal that follows it; the journal gets every frame before the relay
// acknowledges it. sync/blobs.json lists the blobs, each kept in a file named
// by its SHA-256.
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { randomUUID } from 'node:crypto';
import { join } from 'node:path';
import type { DevService } from '../server.ts';
import { blobStoreOf } from '../routes/blobs.ts';
import { Journal, readJournal } from './journal.ts';
import { relayOf } from './relay.ts';
import type { JournalRecord } from './store.ts';

const DIR = 'sync';
const INDEX = 'sync.json';
const BLOBS = 'blobs.json';
const HEX64 = /^[0-9a-f]{64}$/;
const JOURNAL_NAME = /^frames-[0-9a-f-]{36}\.log$/;

interface BlobIndexEntry {
  workspaceId: string;
  fileId: string;
  hashes: string[];
  recorded: string | null;
}

interface Index {
  version: 1;
  streams: { workspaceId: string; wire: string; frames: { seq: number; kind: number; at: string; ciphertext: string }[] }[];
  /** Only in folders written before blobs.json existed. */
  blobs?: BlobIndexEntry[];
  /** The journal file whose frames follow these streams. */
  journal?: string;
}

function writeWhole(path: string, data: string | Uint8Array): void {
  const temp = `${path}.${process.pid}.tmp`;
  writeFileSync(temp, data, { mode: 0o600 });
  renameSync(temp, path);
}

function syncDir(dataDir: string): string {
  const dir = join(dataDir, DIR);
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  return dir;
}

/** Writes blobs not yet in the folder and the blob list; blobs of deleted files go from the folder. */
export function saveBlobData(service: DevService, dataDir: string): void {
  const dir = syncDir(dataDir);
  const present = new Set(readdirSync(dir));
  const list: BlobIndexEntry[] = [];
  for (const b of blobStoreOf(service).records()) {
    for (const blob of b.blobs) {
      // Blob files are named by their SHA-256, which the upload checked.
      if (!HEX64.test(blob.hash)) continue;
      if (!present.has(blob.hash)) writeWhole(join(dir, blob.hash), blob.bytes);
    }
    list.push({ workspaceId: b.workspaceId, fileId: b.fileId, hashes: b.blobs.map((x) => x.hash).filter((h) => HEX64.test(h)), recorded: b.recorded });
  }
  writeWhole(join(dir, BLOBS), JSON.stringify(list));
  const kept = new Set(list.flatMap((b) => b.hashes));
  for (const name of present) if (HEX64.test(name) && !kept.has(name)) rmSync(join(dir, name), { force: true });
}

/**
 * Writes every stream and blob. With `journal`, frames from now on go to a
 * new journal that the index names, and the store acknowledges a frame only
 * once that journal has it on disk; without, the store stays in memory.
 */
export function saveSyncData(service: DevService, dataDir: string, options: { journal?: boolean } = {}): void {
  const dir = syncDir(dataDir);
  saveBlobData(service, dataDir);
  const store = relayOf(service).store;
  const index: Index = { version: 1, streams: [] };
  for (const s of store.records()) {
    index.streams.push({
      workspaceId: s.workspaceId,
      wire: s.wire,
      frames: s.frames.map((f) => ({ seq: f.seq, kind: f.kind, at: f.at, ciphertext: Buffer.from(f.ciphertext).toString('base64') })),
    });
  }
  const previous = store.journal;
  const next = options.journal ? new Journal(join(dir, `frames-${randomUUID()}.log`)) : null;
  if (next) index.journal = next.path.slice(dir.length + 1);
  // The new index takes over from the old journal in one rename; only then does that journal go.
  writeWhole(join(dir, INDEX), JSON.stringify(index));
  store.journal = next;
  previous?.close();
  for (const name of readdirSync(dir)) if (JOURNAL_NAME.test(name) && name !== index.journal) rmSync(join(dir, name), { force: true });
}

/** Loads what a previous run saved; a folder without it leaves the stores empty. */
export function loadSyncData(service: DevService, dataDir: string): boolean {
  const dir = join(dataDir, DIR);
  let text: string;
  try {
    text = readFileSync(join(dir, INDEX), 'utf8');
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code === 'ENOENT') return false;
    throw err;
  }
  const index = JSON.parse(text) as Index;
  const store = relayOf(service).store;
  for (const s of index.streams ?? []) {
    store.restore({
      workspaceId: s.workspaceId,
      wire: s.wire,
      frames: s.frames.map((f) => ({ seq: f.seq, kind: f.kind, at: f.at, ciphertext: new Uint8Array(Buffer.from(f.ciphertext, 'base64')) })),
    });
  }
  if (index.journal && JOURNAL_NAME.test(index.journal)) {
    for (const record of readJournal(join(dir, index.journal))) store.replay(record as JournalRecord);
  }
  const blobList = existsSync(join(dir, BLOBS)) ? (JSON.parse(readFileSync(join(dir, BLOBS), 'utf8')) as BlobIndexEntry[]) : (index.blobs ?? []);
  const blobs = blobStoreOf(service);
  for (const b of blobList) {
    const versions = b.hashes.filter((h) => HEX64.test(h)).flatMap((hash) => {
      try {
        return [{ hash, bytes: readFileSync(join(dir, hash)) }];
      } catch {
        return [];
      }
    });
    blobs.restore({ workspaceId: b.workspaceId, fileId: b.fileId, blobs: versions, recorded: b.recorded });
  }
  return true;
}
