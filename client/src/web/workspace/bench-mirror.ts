// The disk mirror against baselines measured in the same run. Not a test:
// `node src/web/workspace/bench-mirror.ts` (Node 22, in client/) prints
//   1. mirror: from the end of catch-up to the last of BENCH_FILES files of
//      10 KiB on disk, against the same files written by the file commands alone;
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
import { FAST_SYNC, memberEngine, startWorkspace, wsSocket } from '../../cli/hub-test-support.ts';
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

let writes = 0;
const writesByPath = new Map<string, number>();
const folderFs: MirrorFs = {
  async fsWrite(base, path, content) {
    await mkdir(dirname(join(base, path)), { recursive: true });
    await writeFile(join(base, path), content);
    writes++;
    writesByPath.set(path, (writesByPath.get(path) ?? 0) + 1);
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

function startReader(counter: { bytes: number }) {
  const { engine, inputs } = memberEngine(w, reader, 'bench', () => {});
  (engine as unknown as { env: { socketFactory: SocketFactory } }).env.socketFactory = countingSockets(counter);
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

// 1. Mirror against the file commands alone.
await writeAll(1, FILES);
const first = { bytes: 0 };
const one = startReader(first);
await allCaughtUp(one.engine, FILES);
const mirror = new DiskMirror(one.facade, join(folder, 'mirror'), () => ({ workspaceId: w.workspaceId, key: w.key }), { fs: folderFs });
const mirrorStart = performance.now();
mirror.start();
await until(() => writes >= FILES, 'the mirror to write every file');
const mirrorMs = performance.now() - mirrorStart;
const baselineStart = performance.now();
for (let i = 0; i < FILES; i++) await folderFs.fsWrite(join(folder, 'alone'), pathOf(i), one.engine.hub().subscribeFile(pathOf(i)).toString());
const aloneSequentialMs = performance.now() - baselineStart;
const parallelStart = performance.now();
await Promise.all([...Array(FILES).keys()].map((i) => folderFs.fsWrite(join(folder, 'alone-parallel'), pathOf(i), textOf(i, 1))));
const aloneParallelMs = performance.now() - parallelStart;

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
row('mirror: end of catch-up to last file on disk', mirrorMs, aloneSequentialMs, 'ms');
row('  (against the file commands alone, all at once)', mirrorMs, aloneParallelMs, 'ms');
row('  (mirror less its 350 ms debounce, vs one by one)', mirrorMs - WRITE_DEBOUNCE_MS, aloneSequentialMs, 'ms');
row('restart: DELIVER+CHUNK bytes received at 2nd start', second.bytes, written || 1, 'bytes');
row('typing: file-command calls for the typed file', typingCalls, Math.ceil(typingMs / WRITE_DEBOUNCE_MS), 'calls');
console.log(`(first start received ${first.bytes} bytes)`);

await w.close();
await rm(folder, { recursive: true, force: true });
process.exit(0);
