// The disk mirror of a new device against a fair baseline, both in one run
// over the same devservice. Not a test: `node src/web/workspace/bench-mirror.ts`
// (Node 22, in client/). BENCH_FILES (default 2000) files of BENCH_SIZE bytes
// are written into the workspace file by file by a headless hub (one write,
// one meta change, per file), then BENCH_ROUNDS alternating rounds measure:
//
//   mirror:   a new device (the web client's sync engine, no local copies)
//             starts, and its disk mirror brings every file to disk;
//   baseline: a headless hub opens the workspace, catches every file up and
//             writes it with Node's file functions, BENCH_OPEN files at a time
//             (the mirror's own limit).
//
// Both run the real sync protocol against the real relay and write real files.
// What this leaves out, and the window adds: the web view's IndexedDB (here
// fake-indexeddb in this process, not WebKit's network process), the native
// file commands behind the page bridge (here node:fs), and the window's own
// per-change work on the workspace screen.
//
// fake-indexeddb chooses each database's next transaction with a scan whose
// cost grows with the square of the transactions it has seen (the meta
// document stores one per update); IndexedDB has no such cost, so the bench
// makes the same choice in one pass (below) rather than charge it to the
// mirror.
//
// BENCH_MIRROR names another copy of the mirror module (beside this file) to
// measure instead, for figures before and after a change.
//
// Printed: the time to the last file on disk for each side, the ratio per
// round with its median and range, and the mirror's rate over its last
// 1,000 files against its first 1,000. Then, as before: the bytes a second
// start receives, and the file writes of a file typed into steadily.
import 'fake-indexeddb/auto';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { MSG_E2EE_CHUNK, MSG_E2EE_DELIVER, readE2eeChunk, readE2eeDeliver, readMessageType } from '../../shared/protocol/relay-messages.ts';
import { memberEngine, startWorkspace, wsSocket } from '../../cli/hub-test-support.ts';
import { indexedDbStore } from '../sync/engine/persistence.ts';
import { SyncEngine } from '../sync/engine/sync-engine.ts';
import type { SocketFactory, SyncSocket } from '../sync/engine/socket.ts';
import { PASS_OPEN_LIMIT, WRITE_DEBOUNCE_MS, type MirrorFs } from './diskMirror.ts';
import type { DiskMirror as Mirror } from './diskMirror.ts';
import { stableHubFacade } from './makeWorkspaceFiles.ts';
import { folderFs } from './mirror-test-support.ts';
import type { MirrorRecordStore } from './mirrorRecord.ts';

const { DiskMirror } = (await import(process.env.BENCH_MIRROR ?? './diskMirror.ts')) as { DiskMirror: typeof Mirror };
const settled = (mirror: Mirror) => (typeof mirror.settled === 'function' ? mirror.settled() : new Promise((resolve) => setTimeout(resolve, 1000)));
const FILES = Number(process.env.BENCH_FILES ?? 2000);
const SIZE = Number(process.env.BENCH_SIZE ?? 1024);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
const OPEN = Number(process.env.BENCH_OPEN ?? PASS_OPEN_LIMIT);
const EDGE = Math.min(1000, Math.floor(FILES / 2));
const TYPE_MS = Number(process.env.BENCH_TYPE_MS ?? 3000);
const KEY_EVERY_MS = 40;

interface FakeTransaction extends EventTarget {
  _started: boolean;
  _state: string;
  _scope: Set<string>;
  mode: string;
  _start(): void;
}

/** Waiting transactions by scope (all of one scope wait behind the first), and the running ones. */
interface Queues {
  order: WeakMap<FakeTransaction, number>;
  next: number;
  byScope: Map<string, FakeTransaction[]>;
  running: Set<FakeTransaction>;
}

/**
 * fake-indexeddb picks the next transaction of a database by scanning every
 * waiting one against all before it: a cost growing with the square of the
 * updates waiting to be stored (the meta document stores one per update),
 * which IndexedDB does not have. The same choice (the first waiting
 * transaction that overlaps no running one and no waiting one before it),
 * made from the first waiting transaction of each scope.
 */
async function scheduleFakeTransactionsLinearly(): Promise<void> {
  const probe = await new Promise<IDBDatabase>((resolve, reject) => {
    const request = indexedDB.open('bench-probe');
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const rawDatabase = Object.getPrototypeOf((probe as unknown as { _rawDatabase: object })._rawDatabase);
  probe.close();
  const overlaps = (a: Set<string>, b: Set<string>) => {
    for (const store of a) if (b.has(store)) return true;
    return false;
  };
  const done = (tx: FakeTransaction) => tx._state === 'finished';
  const enqueue = (q: Queues, tx: FakeTransaction) => {
    q.order.set(tx, q.next++);
    const scope = [...tx._scope].sort().join('\0');
    const queue = q.byScope.get(scope) ?? [];
    queue.push(tx);
    q.byScope.set(scope, queue);
  };
  rawDatabase.processTransactions = function (this: { transactions: FakeTransaction[]; processTransactions: () => void; benchQueues?: Queues }) {
    if (!this.benchQueues) {
      const q: Queues = { order: new WeakMap(), next: 0, byScope: new Map(), running: new Set() };
      this.benchQueues = q;
      const list = this.transactions;
      for (const tx of list) enqueue(q, tx);
      list.push = (...added: FakeTransaction[]) => {
        for (const tx of added) enqueue(q, tx);
        return Array.prototype.push.apply(list, added);
      };
    }
    const q = this.benchQueues;
    setImmediate(() => {
      for (const tx of q.running) if (done(tx)) q.running.delete(tx);
      const heads: FakeTransaction[] = [];
      for (const queue of q.byScope.values()) {
        let head = 0;
        while (head < queue.length && (queue[head]._started || done(queue[head]))) head++;
        if (head > 0) queue.splice(0, head);
        if (queue.length > 0) heads.push(queue[0]);
      }
      heads.sort((a, b) => q.order.get(a)! - q.order.get(b)!);
      for (const [i, tx] of heads.entries()) {
        const overlapsRunning = [...q.running].some((other) => !(tx.mode === 'readonly' && other.mode === 'readonly') && overlaps(tx._scope, other._scope));
        if (overlapsRunning || heads.slice(0, i).some((other) => overlaps(other._scope, tx._scope))) continue;
        q.running.add(tx);
        tx.addEventListener('complete', this.processTransactions);
        tx.addEventListener('abort', this.processTransactions);
        tx._start();
        return;
      }
    });
  };
}
await scheduleFakeTransactionsLinearly();

await initCrypto();
const w = await startWorkspace(2);
const folder = await mkdtemp(join(tmpdir(), 'qv-bench-mirror-'));
const [reader, writer] = w.members;

const pathOf = (i: number) => `notes/${String(i % 50).padStart(2, '0')}/file-${i}.md`;
const textOf = (i: number, round: number) => `${round}:${i}:`.padEnd(SIZE, 'abcdefghij');

/** A fresh record per device: a new device has written nothing yet. */
function freshRecord(): MirrorRecordStore {
  const saved = new Map<string, Map<string, string>>();
  return {
    load: async (base) => new Map(saved.get(base) ?? []),
    save: async (base, changes) => {
      const kept = saved.get(base) ?? new Map<string, string>();
      for (const [path, hash] of changes) {
        if (hash === null) kept.delete(path);
        else kept.set(path, hash);
      }
      saved.set(base, kept);
    },
  };
}

/** The file commands, noting when each text write into a folder finished. */
function timedFs(done: number[], start: () => number): MirrorFs {
  return {
    ...folderFs,
    async fsWrite(base, path, content) {
      await folderFs.fsWrite(base, path, content);
      done.push(performance.now() - start());
    },
  };
}

function until(condition: () => boolean, what: string, ms = 1_800_000): Promise<void> {
  const end = Date.now() + ms;
  return new Promise((resolve, reject) => {
    const check = () => {
      if (condition()) resolve();
      else if (Date.now() > end) reject(new Error(`timed out waiting for ${what}`));
      else setTimeout(check, 5);
    };
    check();
  });
}

async function fill(round: number, count: number) {
  const hub = await w.hub(writer, { timeoutMs: 120_000 });
  try {
    for (let i = 0; i < count; i++) await hub.files.writeFile(pathOf(i), textOf(i, round));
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

/** The reading device's sync client, with the program's own timings. */
function startReader(dbPrefix: string, counter = { bytes: 0 }) {
  const { inputs } = memberEngine(w, reader, dbPrefix, () => {});
  const engine = new SyncEngine({ socketFactory: countingSockets(counter), store: indexedDbStore, logError: () => {} });
  engine.update(inputs);
  return { engine, facade: stableHubFacade(() => engine.hub()) };
}

interface Side {
  ms: number;
  /** When each file reached disk, in order. */
  done: number[];
}

/** A new device: sync engine and disk mirror from nothing to every file on disk. */
async function mirrorRound(round: number): Promise<Side & { mostOpen: number; listCaughtUp: number; stop: () => Promise<void> }> {
  const done: number[] = [];
  let started = 0;
  const base = join(folder, `mirror-${round}`);
  started = performance.now();
  const device = startReader(`bench-${round}`);
  const mirror = new DiskMirror(device.facade, base, () => ({ workspaceId: w.workspaceId, key: w.key }), {
    fs: timedFs(done, () => started), record: freshRecord(), openLimit: OPEN,
  });
  let mostOpen = 0;
  let listCaughtUp = 0;
  const sample = setInterval(() => {
    mostOpen = Math.max(mostOpen, device.engine.current?.openFileCount ?? 0);
    const run = device.engine.current;
    if (!listCaughtUp && run?.isCaughtUp(run.metaWire)) listCaughtUp = performance.now() - started;
  }, 20);
  mirror.start();
  // BENCH_TRACE=1 prints the mirror's progress every ten seconds.
  const trace = process.env.BENCH_TRACE
    ? setInterval(() => console.log(`  ${((performance.now() - started) / 1000).toFixed(0)} s: ${done.length} on disk, ${device.engine.current?.openFileCount} open, ${device.engine.current?.parkedCount} followed`), 10_000)
    : null;
  await until(() => done.length >= FILES, 'the mirror to write every file');
  if (trace) clearInterval(trace);
  clearInterval(sample);
  const ms = performance.now() - started;
  return {
    ms, done, mostOpen, listCaughtUp,
    stop: async () => {
      await settled(mirror);
      mirror.stop();
      device.engine.dispose();
    },
  };
}

/** A headless hub catching every file up and writing it with node:fs, OPEN at a time. */
async function headlessRound(round: number): Promise<Side> {
  const done: number[] = [];
  const base = join(folder, `headless-${round}`);
  const started = performance.now();
  const hub = await w.hub(reader, { timeoutMs: 120_000 });
  const paths = hub.listPaths();
  let next = 0;
  const worker = async () => {
    while (next < paths.length) {
      const path = paths[next++];
      const text = await hub.files.readFile(path);
      await mkdir(dirname(join(base, path)), { recursive: true });
      await writeFile(join(base, path), text);
      done.push(performance.now() - started);
    }
  };
  await Promise.all(Array.from({ length: OPEN }, worker));
  const ms = performance.now() - started;
  await hub.close();
  return { ms, done };
}

/** Files per second over the first and the last EDGE files to reach disk. */
function edgeRates(done: number[]) {
  const first = EDGE / (done[EDGE - 1] / 1000);
  const last = EDGE / ((done[done.length - 1] - done[done.length - 1 - EDGE]) / 1000);
  return { first, last };
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const range = (values: number[]) => `${Math.min(...values).toFixed(2)}-${Math.max(...values).toFixed(2)}`;

// 1. A new device's mirror against a headless hub and node:fs.
const fillStart = performance.now();
await fill(1, FILES);
console.log(`${FILES} files of ${SIZE} bytes written file by file in ${((performance.now() - fillStart) / 1000).toFixed(1)} s`);
const ratios: number[] = [];
const rateRatios: number[] = [];
for (let round = 0; round < ROUNDS; round++) {
  // Alternating which side goes first, so neither always meets a warmer process.
  const mirrorFirst = round % 2 === 0;
  let mirrored: Awaited<ReturnType<typeof mirrorRound>>;
  let headless: Side;
  if (mirrorFirst) {
    mirrored = await mirrorRound(round);
    await mirrored.stop();
    headless = await headlessRound(round);
  } else {
    headless = await headlessRound(round);
    mirrored = await mirrorRound(round);
    await mirrored.stop();
  }
  const rates = edgeRates(mirrored.done);
  const headRates = edgeRates(headless.done);
  ratios.push(mirrored.ms / headless.ms);
  rateRatios.push(rates.last / rates.first);
  console.log(
    `round ${round + 1}: mirror ${(mirrored.ms / 1000).toFixed(2)} s (file list caught up at ${(mirrored.listCaughtUp / 1000).toFixed(2)} s; at most ${mirrored.mostOpen} files open; ` +
      `${rates.first.toFixed(0)} files/s over the first ${EDGE}, ${rates.last.toFixed(0)} over the last), ` +
      `headless ${(headless.ms / 1000).toFixed(2)} s (${headRates.first.toFixed(0)} / ${headRates.last.toFixed(0)} files/s); ` +
      `ratio ${(mirrored.ms / headless.ms).toFixed(2)}`,
  );
}
console.log(`mirror / headless hub + node:fs, time to every file on disk: median ${median(ratios).toFixed(2)}, range ${range(ratios)}`);
console.log(`mirror's rate over the last ${EDGE} files / over the first ${EDGE}: median ${median(rateRatios).toFixed(2)}, range ${range(rateRatios)}`);

// 2. Restart: a device that has every file stops, another device edits a tenth, it starts again.
const first = startReader('bench-restart');
const restartBase = join(folder, 'restart');
const firstDone: number[] = [];
const record = freshRecord();
const firstMirror = new DiskMirror(first.facade, restartBase, () => ({ workspaceId: w.workspaceId, key: w.key }), {
  fs: timedFs(firstDone, () => 0), record,
});
firstMirror.start();
await until(() => firstDone.length >= FILES, 'the first start to write every file');
await settled(firstMirror);
firstMirror.stop();
await new Promise((resolve) => setTimeout(resolve, 1500));
first.engine.dispose();
const edited = Math.ceil(FILES / 10);
const heads = new Map<string, number>();
for (const r of w.relay.store.records()) if (r.workspaceId === w.workspaceId) heads.set(r.wire, r.frames.at(-1)?.seq ?? 0);
await fill(2, edited);
let editedBytes = 0;
for (const r of w.relay.store.records()) {
  if (r.workspaceId !== w.workspaceId) continue;
  for (const frame of r.frames) if (frame.seq > (heads.get(r.wire) ?? 0)) editedBytes += frame.ciphertext.length;
}
const counter = { bytes: 0 };
const second = startReader('bench-restart', counter);
const secondDone: number[] = [];
const secondMirror = new DiskMirror(second.facade, restartBase, () => ({ workspaceId: w.workspaceId, key: w.key }), {
  fs: timedFs(secondDone, () => 0), record,
});
secondMirror.start();
await until(() => secondDone.length >= edited, 'the second start to write the edited files');
await new Promise((resolve) => setTimeout(resolve, 2000));
console.log(`restart: ${counter.bytes} bytes of frames received for ${editedBytes} bytes written meanwhile (ratio ${(counter.bytes / (editedBytes || 1)).toFixed(2)}); ` +
  `${secondDone.length} files written for ${edited} edited`);

// 3. Typing steadily into one mirrored file: one write per quiet debounce.
const typed = pathOf(0);
const writesBefore = secondDone.length;
const text = second.engine.hub().subscribeFile(typed);
await second.facade.whenFileLoaded(typed);
const typingStart = performance.now();
while (performance.now() - typingStart < TYPE_MS) {
  text.insert(text.length, 'x');
  await new Promise((resolve) => setTimeout(resolve, KEY_EVERY_MS));
}
const typingMs = performance.now() - typingStart;
await new Promise((resolve) => setTimeout(resolve, WRITE_DEBOUNCE_MS * 3));
console.log(`typing for ${(typingMs / 1000).toFixed(1)} s: ${secondDone.length - writesBefore} file writes (one per quiet ${WRITE_DEBOUNCE_MS} ms; typing never pauses that long)`);
secondMirror.stop();
second.engine.dispose();

await w.close();
await rm(folder, { recursive: true, force: true });
process.exit(0);
