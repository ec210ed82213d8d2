// Keeps the relay's stored frames and the blobs in the demo's data folder, so
// a restarted devservice does not look like a rollback to devices that have
// already seen its frames. Tests stay in memory.
import { mkdirSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { DevService } from '../server.ts';
import { blobStoreOf } from '../routes/blobs.ts';
import { relayOf } from './relay.ts';

const DIR = 'sync';
const INDEX = 'sync.json';
const HEX64 = /^[0-9a-f]{64}$/;

interface Index {
  version: 1;
  streams: { workspaceId: string; wire: string; frames: { seq: number; kind: number; at: string; ciphertext: string }[] }[];
  blobs: { workspaceId: string; fileId: string; hashes: string[]; recorded: string | null }[];
}

function writeWhole(path: string, data: string | Uint8Array): void {
  const temp = `${path}.${process.pid}.tmp`;
  writeFileSync(temp, data, { mode: 0o600 });
  renameSync(temp, path);
}

/** The versions of both stores, to skip saving when nothing changed. */
export function syncDataVersion(service: DevService): string {
  return `${relayOf(service).store.version}:${blobStoreOf(service).version}`;
}

export function saveSyncData(service: DevService, dataDir: string): void {
  const dir = join(dataDir, DIR);
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const present = new Set(readdirSync(dir));
  const index: Index = { version: 1, streams: [], blobs: [] };
  for (const s of relayOf(service).store.records()) {
    index.streams.push({
      workspaceId: s.workspaceId,
      wire: s.wire,
      frames: s.frames.map((f) => ({ seq: f.seq, kind: f.kind, at: f.at, ciphertext: Buffer.from(f.ciphertext).toString('base64') })),
    });
  }
  for (const b of blobStoreOf(service).records()) {
    for (const blob of b.blobs) {
      // Blob files are named by their SHA-256, which the upload checked.
      if (!HEX64.test(blob.hash)) continue;
      if (!present.has(blob.hash)) writeWhole(join(dir, blob.hash), blob.bytes);
    }
    index.blobs.push({ workspaceId: b.workspaceId, fileId: b.fileId, hashes: b.blobs.map((x) => x.hash).filter((h) => HEX64.test(h)), recorded: b.recorded });
  }
  writeWhole(join(dir, INDEX), JSON.stringify(index));
  // Blobs of deleted files go from the folder too.
  const kept = new Set(index.blobs.flatMap((b) => b.hashes));
  for (const name of present) if (HEX64.test(name) && !kept.has(name)) rmSync(join(dir, name), { force: true });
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
  const blobs = blobStoreOf(service);
  for (const b of index.blobs ?? []) {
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
