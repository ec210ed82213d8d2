// Sync throughput and latency against the same relay and crypto work done without the engine.
// Not a test: `node src/web/sync/bench-sync.ts` (Node 22, in client/) prints two
// comparisons; the ratio is the figure that matters (1.00 = no overhead of the
// sync engine's own). BENCH_FILES, BENCH_FRAMES and BENCH_ROUNDS scale the catch-up.
//
// The workspace is written as people write it, file by file: each file's
// entry reaches the relay as its own meta frames (its id, then its size), so
// the meta document arrives in about two frames per file, not one. The
// engine keeps its documents in IndexedDB as the window does, here
// fake-indexeddb in this process: what it leaves out is WebKit's network
// process, where the window's IndexedDB lives (SQLite, its own thread and
// fsyncs). e2e/bench/new-device.mjs measures that in the real window.
import 'fake-indexeddb/auto';
import * as Y from 'yjs';
import WebSocket from 'ws';
import { startDevService } from '../../../../devservice/src/app.ts';
import { relayOf } from '../../../../devservice/src/relay/relay.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { randomKey, toBase64 } from '../../shared/crypto/primitives.ts';
import { generateIdentity } from '../../shared/crypto/identity.ts';
import { applyE2eeDeliver, e2eeUpdateCipher } from '../../shared/crypto/frames.ts';
import { FILE_CONTENT_KEY, patchFileMeta } from '../../shared/files/workspace-meta.ts';
import {
  E2EE_KIND_UPDATE_SIGNED, MSG_E2EE_DELIVER, MSG_E2EE_SYNCED, encodeE2eeDeliver, encodeE2eeSub, encodeE2eeSubmit, metaWireId,
  readMessageType, relaySocketUrl,
} from '../../shared/protocol/relay-messages.ts';
import type { SocketFactory, SyncSocket } from './engine/socket.ts';
import { indexedDbStore } from './engine/persistence.ts';
import { SyncEngine } from './engine/sync-engine.ts';

const FILES = Number(process.env.BENCH_FILES ?? 1000);
const FRAMES = Number(process.env.BENCH_FRAMES ?? 100);
const SAMPLES = Number(process.env.BENCH_SAMPLES ?? 200);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
const socket: SocketFactory = (url) => new WebSocket(url) as unknown as SyncSocket;

await initCrypto();
const svc = await startDevService();
const relay = relayOf(svc);
const [ua, ub] = [svc.addUser({ email: 'a@bench.test' }), svc.addUser({ email: 'b@bench.test' })];
const workspace = svc.addWorkspace(ua.id, 'Bench');
workspace.members.add(ub.id);
const [ta, tb] = [svc.createSession(ua.id), svc.createSession(ub.id)];
const key = randomKey();
const [ia, ib] = [generateIdentity(), generateIdentity()];
const trusted = new Set([toBase64(ia.sign.publicKey), toBase64(ib.sign.publicKey)]);
const url = (token: string) => relaySocketUrl(svc.url, workspace.id, token);

function until(condition: () => boolean): Promise<void> {
  return new Promise((resolve) => {
    const check = () => (condition() ? resolve() : setImmediate(check));
    check();
  });
}

// ---- stored history: FILES files of FRAMES small edits each, written file by file
const meta = new Y.Doc();
const metaWire = metaWireId(workspace.id);
const frames: { wire: string; seq: number; cipher: Uint8Array }[] = [];
const store = (wire: string, update: Uint8Array) => {
  const cipher = e2eeUpdateCipher(key, wire, update, ia);
  frames.push({ wire, seq: relay.store.append(workspace.id, wire, E2EE_KIND_UPDATE_SIGNED, cipher).seq, cipher });
};
meta.on('update', (update: Uint8Array) => store(metaWire, update));
for (let f = 0; f < FILES; f++) {
  const fileId = `bench-${f}`;
  const path = `dir${f % 10}/file${f}.md`;
  patchFileMeta(meta, path, { fileId });
  const doc = new Y.Doc();
  doc.on('update', (update: Uint8Array) => store(fileId, update));
  for (let i = 0; i < FRAMES; i++) doc.getText(FILE_CONTENT_KEY).insert(i, 'x');
  patchFileMeta(meta, path, { sizeBytes: FRAMES });
}

// ---- the same frames decoded and opened alone --------------------------------
async function openAlone(): Promise<number> {
  const started = performance.now();
  const docs = new Map<string, Y.Doc>();
  for (const { wire, seq, cipher } of frames) {
    let doc = docs.get(wire);
    if (!doc) docs.set(wire, (doc = new Y.Doc()));
    const outcome = await applyE2eeDeliver(key, encodeE2eeDeliver(wire, E2EE_KIND_UPDATE_SIGNED, seq, cipher), () => doc, { key, trustedSignKeys: trusted });
    if (outcome.status !== 'applied') throw new Error(`bench frame failed: ${outcome.status}`);
  }
  return performance.now() - started;
}

// ---- a new device's engine catching up every file, its copies in IndexedDB ---
async function catchUp(round: number): Promise<number> {
  const started = performance.now();
  const engine = new SyncEngine({ socketFactory: socket, store: indexedDbStore });
  // A database prefix of its own: every round is a device that has nothing yet.
  engine.update({ workspaceId: workspace.id, wsUrl: url(tb), dbPrefix: `bench${round}`, encryption: { key, author: ib, trustedSignKeys: trusted } });
  await until(() => engine.hub().getFilePaths().length === FILES);
  const texts = engine.hub().getFilePaths().map((path) => engine.hub().subscribeFile(path));
  await until(() => texts.every((t) => t.length === FRAMES));
  const ms = performance.now() - started;
  engine.stop();
  return ms;
}

// Warm-up, not counted; then rounds alternating which side goes first.
await openAlone();
await catchUp(-1);
const aloneRuns: number[] = [];
const engineRuns: number[] = [];
for (let round = 0; round < ROUNDS; round++) {
  if (round % 2 === 0) {
    aloneRuns.push(await openAlone());
    engineRuns.push(await catchUp(round));
  } else {
    engineRuns.push(await catchUp(round));
    aloneRuns.push(await openAlone());
  }
}
const catchUpRatios = engineRuns.map((ms, i) => ms / aloneRuns[i]);

// ---- edit latency between two engines vs a bare round trip on the relay ------
const pair = [ta, tb].map((token, i) => {
  const e = new SyncEngine({ socketFactory: socket, store: null });
  e.update({ workspaceId: workspace.id, wsUrl: url(token), encryption: { key, author: i === 0 ? ia : ib, trustedSignKeys: trusted } });
  return e;
});
const [sender, receiver] = pair;
await until(() => sender.hub().connected && receiver.hub().connected);
const outText = sender.hub().subscribeFile('latency.md');
await until(() => receiver.hub().getFilePaths().includes('latency.md'));
const inText = receiver.hub().subscribeFile('latency.md');
await new Promise((resolve) => setTimeout(resolve, 100));
const editMs: number[] = [];
for (let i = 0; i < SAMPLES; i++) {
  const before = inText.length;
  const start = performance.now();
  outText.insert(outText.length, 'y');
  await until(() => inText.length > before);
  editMs.push(performance.now() - start);
  // Past the batch window, so every sample is a first keystroke.
  await new Promise((resolve) => setTimeout(resolve, 260));
}
for (const e of pair) e.stop();

// The same work without the engine: a Yjs edit sealed and submitted by one bare
// socket, fanned out by the relay to a second, opened and applied there, with
// the same idle before every sample.
async function bareSocket(token: string, onMessage: (message: Uint8Array) => void): Promise<WebSocket> {
  const ws = new WebSocket(url(token));
  ws.binaryType = 'arraybuffer';
  await new Promise((resolve) => ws.once('open', resolve));
  ws.on('message', (data: ArrayBuffer, binary: boolean) => {
    if (binary) onMessage(new Uint8Array(data));
  });
  return ws;
}
const ECHO = 'echo';
const bareIn = new Y.Doc();
const bareInText = bareIn.getText(FILE_CONTENT_KEY);
const deliveries: Promise<unknown>[] = [];
const bareReceiver = await bareSocket(tb, (message) => {
  if (readMessageType(message) === MSG_E2EE_DELIVER) deliveries.push(applyE2eeDeliver(key, message, () => bareIn, { key, trustedSignKeys: trusted }));
});
const bareSender = await bareSocket(ta, () => {});
let subscribed = 0;
bareReceiver.on('message', (data: ArrayBuffer, binary: boolean) => {
  if (binary && readMessageType(new Uint8Array(data)) === MSG_E2EE_SYNCED) subscribed++;
});
bareReceiver.send(encodeE2eeSub(ECHO, 0));
await until(() => subscribed > 0);
const bareOut = new Y.Doc();
const bareOutText = bareOut.getText(FILE_CONTENT_KEY);
bareOut.on('update', (update: Uint8Array) => {
  bareSender.send(encodeE2eeSubmit(ECHO, E2EE_KIND_UPDATE_SIGNED, e2eeUpdateCipher(key, ECHO, update, ia)));
});
await new Promise((resolve) => setTimeout(resolve, 100));
const bareMs: number[] = [];
for (let i = 0; i < SAMPLES; i++) {
  const before = bareInText.length;
  const start = performance.now();
  bareOutText.insert(bareOutText.length, 'y');
  await until(() => bareInText.length > before);
  bareMs.push(performance.now() - start);
  await new Promise((resolve) => setTimeout(resolve, 260));
}
await Promise.all(deliveries);
bareSender.close();
bareReceiver.close();

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms: number) => `${ms.toFixed(2)} ms`.padStart(12);
console.log(`catch-up of ${FILES} files x ${FRAMES} frames, written file by file (${frames.length} frames), median of ${ROUNDS} rounds`);
console.log(`  engine, new device:    ${fmt(median(engineRuns))}`);
console.log(`  open frames alone:     ${fmt(median(aloneRuns))}`);
console.log(`  ratio per round:       ${median(catchUpRatios).toFixed(2)} (${Math.min(...catchUpRatios).toFixed(2)}-${Math.max(...catchUpRatios).toFixed(2)})`);
console.log(`edit latency, median of ${SAMPLES}`);
console.log(`  engine to engine:      ${fmt(median(editMs))}`);
console.log(`  same work, no engine:  ${fmt(median(bareMs))}`);
console.log(`  ratio:                 ${(median(editMs) / median(bareMs)).toFixed(2)}`);
await svc.close();
// Sockets the service still holds would keep the process alive.
process.exit(0);
