// The disk mirror against baselines measured in the same run. Not a test:
// `node src/web/workspace/bench-mirror.ts` (Node 22, in client/) prints
//   1. mirror: from the end of catch-up to the last of BENCH_FILES files of
//      10 KiB on disk, against the same files written by the same file
//      commands alone, all issued at once as the mirror issues them (and,
//      for scale, one by one). Measured twice: a mirror started once every
//      file has caught up (all writes come after the catch-up), and a mirror
//      running while a new device catches up (the writes overlap it);
//   2. restart: DELIVER and CHUNK payload bytes received at a second start,
//      against the bytes of the frames written since the first;
//   3. typing: file-command calls for one file typed into steadily, against
//      one call per 350 ms debounce.
// The file commands here write into a real temporary folder with node:fs.
import 'fake-indexeddb/auto';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { readFileId } from '../../shared/files/workspace-meta.ts';
import { MSG_E2EE_CHUNK, MSG_E2EE_DELIVER, readE2eeChunk, readE2eeDeliver, readMessageType } from '../../shared/protocol/relay-messages.ts';
import { memberEngine, startWorkspace, wsSocket } from '../../cli/hub-test-support.ts';
import { indexedDbStore } from '../sync/engine/persistence.ts';
import { SyncEngine } from '../sync/engine/sync-engine.ts';
import type { SocketFactory, SyncSocket } from '../sync/engine/socket.ts';
import { DiskMirror, WRITE_DEBOUNCE_MS, type MirrorFs } from './diskMirror.ts';
import { stableHubFacade } from './makeWorkspaceFiles.ts';

const FILES = Number(process.env.BENCH_FILES ?? 1000);
const EDITED = Math.ceil(FILES / 10);
const SIZE = 10 * 1024;
const TYPE_MS = Number(process.env.BENCH_TYPE_MS ?? 3000);
const KEY_EVERY_MS = 40;

await initCrypto();
const w = await startWorkspace(2);
const folder = await mkdtemp(join(tmpdir(), 'qv-bench-mirror-'));
const [reader, writer] = w.members;

/** Text writes finished per folder and per path, and when the last one into each folder ended. */
const writesIn = new Map<string, number>();
const writesByPath = new Map<string, number>();
const lastWriteEnd = new Map<string, number>();
const folderFs: MirrorFs = {
  async fsWrite(base, path, content) {
    await mkdir(dirname(join(base, path)), { recursive: true });
    await writeFile(join(base, path), content);
    writesIn.set(base, (writesIn.get(base) ?? 0) + 1);
    writesByPath.set(path, (writesByPath.get(path) ?? 0) + 1);
    lastWriteEnd.set(base, performance.now());
  },
  async fsWriteBytes(base, path, bytes) {
    await mkdir(dirname(join(base, path)), { recursive: true });
    await writeFile(join(base, path), bytes);
  },
  fsReadBytes: async (base, path) => new Uint8Array(await readFile(join(base, path))),
  fsDelete: (base, path) => rm(join(base, path), { force: true }),
};

const pathOf = (i: number) => `notes/${String(i % 20).padStart(2, '0')}/file-${i}.md`;
const textOf = (i: number, round: number) => `${round}:${i}:`.padEnd(SIZE, 'abcdefghij');

function until(condition: () => boolean, what: string, ms = 600_000): Promise<void> {
  const end = Date.now() + ms;
  return new Promise((resolve, reject) => {
    const check = () => {
      if (condition()) resolve();
      else if (Date.now() > end) reject(new Error(`timed out waiting for ${what}`));
      else setTimeout(check, 2);
    };
    check();
  });
}

async function writeAll(round: number, count: number) {
  const hub = await w.hub(writer, { timeoutMs: 60_000 });
  try {
    for (let at = 0; at < count; at += 50) {
      await Promise.all(Array.from({ length: Math.min(50, count - at) }, (_, k) => hub.files.writeFile(pathOf(at + k), textOf(at + k, round))));
    }
  } finally {
    await hub.close();
  }
}

/** Counts the payload bytes (the frames' ciphertext) of the DELIVER and CHUNK messages a socket receives. */
function countingSockets(counter: { bytes: number }): SocketFactory {
  return (url) => {
    const socket = wsSocket(url);
    (socket as unknown as { on(event: string, listener: (data: ArrayBuffer | Uint8Array) => void): void }).on('message', (data) => {
      const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
      const type = readMessageType(bytes);
      if (type === MSG_E2EE_DELIVER) counter.bytes += readE2eeDeliver(bytes).ciphertext.byteLength;
      if (type === MSG_E2EE_CHUNK) counter.bytes += readE2eeChunk(bytes).payload.byteLength;
    });
    return socket as SyncSocket;
  };
}

/** The reading device's sync client, with the program's own timings (not the tests' fast ones). */
function startReader(counter: { bytes: number }, dbPrefix = 'bench') {
  const { inputs } = memberEngine(w, reader, dbPrefix, () => {});
  const engine = new SyncEngine({ socketFactory: countingSockets(counter), store: indexedDbStore, logError: () => {} });
  engine.update(inputs);
  const facade = stableHubFacade(() => engine.hub());
  return { engine, facade };
}

async function allCaughtUp(engine: ReturnType<typeof startReader>['engine'], count: number) {
  const hub = engine.hub();
  await until(() => [...Array(count).keys()].every((i) => !!readFileId(hub.doc, pathOf(i))), 'every entry');
  for (let i = 0; i < count; i++) hub.subscribeFile(pathOf(i));
  await until(() => [...Array(count).keys()].every((i) => engine.current!.isCaughtUp(readFileId(hub.doc, pathOf(i))!)), 'every file caught up');
}

function relayHeads(): Map<string, number> {
  const heads = new Map<string, number>();
  for (const record of w.relay.store.records()) if (record.workspaceId === w.workspaceId) heads.set(record.wire, record.frames.at(-1)?.seq ?? 0);
  return heads;
}

function relayBytesSince(heads: Map<string, number>): number {
  let bytes = 0;
  for (const record of w.relay.store.records()) {
    if (record.workspaceId !== w.workspaceId) continue;
    for (const frame of record.frames) if (frame.seq > (heads.get(record.wire) ?? 0)) bytes += frame.ciphertext.length;
  }
  return bytes;
}

const keyContext = () => ({ workspaceId: w.workspaceId, key: w.key });
const writtenIn = (base: string) => writesIn.get(base) ?? 0;

// 1. Mirror against the file commands alone.
await writeAll(1, FILES);
const first = { bytes: 0 };
const one = startReader(first);
await allCaughtUp(one.engine, FILES);
const afterFolder = join(folder, 'mirror-after');
const mirror = new DiskMirror(one.facade, afterFolder, keyContext, { fs: folderFs });
const mirrorStart = performance.now();
mirror.start();
await until(() => writtenIn(afterFolder) >= FILES, 'the mirror to write every file');
const mirrorAfterMs = lastWriteEnd.get(afterFolder)! - mirrorStart;
const texts = [...Array(FILES).keys()].map((i) => one.engine.hub().getFileText(pathOf(i))!.toString());
const writeAllAtOnce = async (base: string) => {
  const start = performance.now();
  await Promise.all(texts.map((text, i) => folderFs.fsWrite(base, pathOf(i), text)));
  return performance.now() - start;
};
// The same texts through the same file commands with the mirror's concurrency
// (every write issued at once; the median of five into fresh folders), then one by one.
const rounds: number[] = [];
for (let round = 0; round < 5; round++) rounds.push(await writeAllAtOnce(join(folder, `alone-parallel-${round}`)));
const aloneParallelMs = rounds.sort((a, b) => a - b)[2];
const sequentialStart = performance.now();
for (let i = 0; i < FILES; i++) await folderFs.fsWrite(join(folder, 'alone-sequential'), pathOf(i), texts[i]);
const aloneSequentialMs = performance.now() - sequentialStart;
// And all at once under the mirror's conditions: right at the end of another
// device's catch-up, while its sync client still stores what arrived.
const control = startReader({ bytes: 0 }, 'bench-control');
await allCaughtUp(control.engine, FILES);
const aloneAtCatchUpMs = await writeAllAtOnce(join(folder, 'alone-at-catch-up'));
control.engine.dispose();

// 1b. A new device (no local copies) whose mirror runs while it catches up:
// from the moment its last file caught up to the last file on disk.
const live = startReader({ bytes: 0 }, 'bench-live');
const liveFolder = join(folder, 'mirror-live');
let lastCaughtUp = 0;
const liveFacade = {
  ...live.facade,
  get doc() {
    return live.facade.doc;
  },
  subscribeFile(path: string) {
    const text = live.facade.subscribeFile(path);
    void live.facade.whenFileCaughtUp(path).then(() => {
      if (live.facade.isFileCaughtUp(path)) lastCaughtUp = performance.now();
    });
    return text;
  },
};
await live.facade.whenWorkspaceLoaded();
const liveMirror = new DiskMirror(liveFacade, liveFolder, keyContext, { fs: folderFs });
liveMirror.start();
await until(() => writtenIn(liveFolder) >= FILES, 'the live mirror to write every file');
const mirrorLiveMs = lastWriteEnd.get(liveFolder)! - lastCaughtUp;
liveMirror.stop();
live.engine.dispose();

// 3. Typing steadily into one mirrored file.
const typed = pathOf(0);
const before = writesByPath.get(typed) ?? 0;
const text = one.engine.hub().subscribeFile(typed);
const typingStart = performance.now();
while (performance.now() - typingStart < TYPE_MS) {
  text.insert(text.length, 'x');
  await new Promise((resolve) => setTimeout(resolve, KEY_EVERY_MS));
}
const typingMs = performance.now() - typingStart;
await new Promise((resolve) => setTimeout(resolve, WRITE_DEBOUNCE_MS * 3));
const typingCalls = (writesByPath.get(typed) ?? 0) - before;
mirror.stop();

// 2. Restart: stop, let another device edit, start again from the stored copies.
await new Promise((resolve) => setTimeout(resolve, 500));
one.engine.dispose();
const heads = relayHeads();
await new Promise((resolve) => setTimeout(resolve, 500));
await writeAll(2, EDITED);
const written = relayBytesSince(heads);
const second = { bytes: 0 };
const two = startReader(second);
await allCaughtUp(two.engine, FILES);
two.engine.dispose();

const row = (name: string, value: number, base: number, unit: string) =>
  console.log(`${name.padEnd(52)} ${value.toFixed(1).padStart(10)} ${unit.padEnd(6)} vs ${base.toFixed(1).padStart(10)}  ratio ${(value / base).toFixed(2)}`);
console.log(`${FILES} files of ${SIZE / 1024} KiB; ${EDITED} edited between starts`);
console.log('against the same file commands alone: all at once at the end of a catch-up / all at once / one by one');
for (const [name, ms] of [['mirror started at the end of catch-up: to last file', mirrorAfterMs], ['mirror running during catch-up: its end to last file', mirrorLiveMs]] as const) {
  row(name, ms, aloneAtCatchUpMs, 'ms');
  row('', ms, aloneParallelMs, 'ms');
  row('', ms, aloneSequentialMs, 'ms');
}
row('restart: DELIVER+CHUNK bytes received at 2nd start', second.bytes, written || 1, 'bytes');
row('typing: file-command calls for the typed file', typingCalls, Math.ceil(typingMs / WRITE_DEBOUNCE_MS), 'calls');
console.log(`(first start received ${first.bytes} bytes)`);

await w.close();
await rm(folder, { recursive: true, force: true });
process.exit(0);
