// The broker against baselines measured in the same run. Not a test:
// `node src/web/frames/bench-frame-broker.ts` (Node 22, in client/) prints
//   1. writes: BENCH_UPDATES one-character edits made in a frame until a
//      listener on the hub's document sees all of them applied, against the
//      same edits made on the hub's document directly in the page, in
//      alternating rounds;
//   2. open: a 1 MiB text file opened in a frame, from a cold hub copy (the
//      hub has not opened the file on this device) and from a warm one.
// The hub is a real browser hub syncing through devservice; the frame talks
// to the broker through MessageChannel ports, which clone every message and
// deliver it as a task of its own, as window messages between frames do.
import 'fake-indexeddb/auto';
import * as Y from 'yjs';
import { eventually, memberEngine, startWorkspace, type TestWorkspace } from '../../cli/hub-test-support.ts';
import { appDataPrefix, appScopesFor } from '../../shared/apps/app-scope.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { readFileId } from '../../shared/files/workspace-meta.ts';
import {
  FILE_SYNC, SYNC_STEP1, decodeFrame, decodeSyncMessage, encodeFileSub, encodeFileSync, syncStep2, syncUpdate,
} from '../../shared/frame-protocol/frames.ts';
import { MSG_SYNC_FRAME, toBytes } from '../../shared/frame-protocol/messages.ts';
import type { SyncEngine, WorkspaceHub } from '../sync/engine/sync-engine.ts';
import { AppFrameBroker } from './broker/AppFrameBroker.ts';
import { messageTarget } from './broker/broker-test-support.ts';

const UPDATES = Number(process.env.BENCH_UPDATES ?? 1000);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 7);
const MiB = 1024 * 1024;
const APP = 'bench';
const DATA = appDataPrefix(APP);

/** A frame on the far side of two message ports, holding its own file documents. */
class PortFrame {
  readonly docs = new Map<string, Y.Doc>();
  private readonly toShell = new MessageChannel();
  private readonly toFrame = new MessageChannel();
  readonly window = { postMessage: (message: unknown) => this.toFrame.port1.postMessage(message) };
  readonly dispose: () => void;

  constructor(hub: WorkspaceHub, workspaceId: string) {
    const target = messageTarget();
    this.toShell.port2.onmessage = (event) => target.dispatch(event.data, this.window, 'qvapp://bench');
    this.toFrame.port2.onmessage = (event) => this.receive(event.data as Record<string, unknown>);
    this.dispose = AppFrameBroker({
      getFrameWindow: () => this.window, hub, workspaceId, dataPrefix: DATA, scopes: appScopesFor(APP),
      messages: target, expectedOrigin: 'qvapp://bench', performDelete: async () => {}, openExternal: () => {},
    });
  }

  private send(bytes: Uint8Array): void {
    this.toShell.port1.postMessage({ type: MSG_SYNC_FRAME, data: bytes });
  }

  private receive(message: Record<string, unknown>): void {
    if (message.type !== MSG_SYNC_FRAME) return;
    const frame = decodeFrame(toBytes(message.data)!);
    if (frame.type !== FILE_SYNC || !('sync' in frame)) return;
    const doc = this.docs.get(frame.path);
    if (!doc) return;
    const { kind, payload } = decodeSyncMessage(frame.sync);
    if (kind === SYNC_STEP1) this.send(encodeFileSync(frame.path, syncStep2(Y.encodeStateAsUpdate(doc, payload))));
    else Y.applyUpdate(doc, payload, 'remote');
  }

  open(path: string): Y.Text {
    const doc = new Y.Doc();
    this.docs.set(path, doc);
    doc.on('update', (update: Uint8Array, origin: unknown) => {
      if (origin !== 'remote') this.send(encodeFileSync(path, syncUpdate(update)));
    });
    this.send(encodeFileSub(path, Y.encodeStateVector(doc)));
    return doc.getText('content');
  }

  close(): void {
    this.dispose();
    this.toShell.port1.close();
    this.toShell.port2.close();
    this.toFrame.port1.close();
    this.toFrame.port2.close();
  }
}

function until(condition: () => boolean): Promise<void> {
  return new Promise((resolve) => {
    const poll = () => (condition() ? resolve() : setImmediate(poll));
    poll();
  });
}

/** Resolves when a listener on the text's document sees it reach `length`. */
function untilText(text: Y.Text, length: number): Promise<void> {
  const doc = text.doc!;
  return new Promise((resolve) => {
    const listener = () => {
      if (text.length < length) return;
      doc.off('update', listener);
      resolve();
    };
    doc.on('update', listener);
  });
}

async function connected(w: TestWorkspace, index: number, engines: SyncEngine[]): Promise<WorkspaceHub> {
  const made = memberEngine(w, w.members[index], `bench-${index}-${Math.random().toString(36).slice(2)}`, () => {});
  engines.push(made.engine);
  made.engine.update(made.inputs);
  await eventually(() => made.engine.hub().connected, 'hub connected', 20000);
  return made.engine.hub();
}

async function directWrites(hub: WorkspaceHub, round: number): Promise<number> {
  const text = hub.subscribeFile(`${DATA}direct-${round}.md`);
  await new Promise((resolve) => setTimeout(resolve, 50));
  const done = untilText(text, UPDATES);
  const start = performance.now();
  for (let i = 0; i < UPDATES; i++) text.insert(i, 'x');
  await done;
  return performance.now() - start;
}

async function framedWrites(hub: WorkspaceHub, workspaceId: string, round: number): Promise<number> {
  const path = `${DATA}framed-${round}.md`;
  const frame = new PortFrame(hub, workspaceId);
  const text = frame.open(path);
  await until(() => hub.getFileText(path) !== undefined);
  await new Promise((resolve) => setTimeout(resolve, 50));
  const done = untilText(hub.getFileText(path)!, UPDATES);
  const start = performance.now();
  for (let i = 0; i < UPDATES; i++) text.insert(i, 'x');
  await done;
  const took = performance.now() - start;
  frame.close();
  return took;
}

/** The frame boundary alone: the same edits posted through a port to a listener that only counts them. */
async function hopFloor(): Promise<number> {
  const channel = new MessageChannel();
  let seen = 0;
  const done = new Promise<void>((resolve) => {
    channel.port2.onmessage = () => {
      if (++seen === UPDATES) resolve();
    };
  });
  const doc = new Y.Doc();
  doc.on('update', (update: Uint8Array) => channel.port1.postMessage({ type: MSG_SYNC_FRAME, data: encodeFileSync('x.md', syncUpdate(update)) }));
  const start = performance.now();
  for (let i = 0; i < UPDATES; i++) doc.getText('content').insert(i, 'x');
  await done;
  const took = performance.now() - start;
  channel.port1.close();
  channel.port2.close();
  return took;
}

/** One round of each, in alternating order so neither always runs on a warmer page. */
async function writes(hub: WorkspaceHub, workspaceId: string, round: number): Promise<{ direct: number; framed: number }> {
  if (round % 2 === 0) {
    const direct = await directWrites(hub, round);
    return { direct, framed: await framedWrites(hub, workspaceId, round) };
  }
  const framed = await framedWrites(hub, workspaceId, round);
  return { direct: await directWrites(hub, round), framed };
}

async function openInFrame(hub: WorkspaceHub, workspaceId: string, path: string, length: number): Promise<number> {
  const frame = new PortFrame(hub, workspaceId);
  const start = performance.now();
  const text = frame.open(path);
  await until(() => text.length === length);
  const took = performance.now() - start;
  frame.close();
  return took;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main(): Promise<void> {
  await initCrypto();
  const w = await startWorkspace(2);
  const engines: SyncEngine[] = [];
  try {
    const hub = await connected(w, 0, engines);
    // A first round warms both paths up and is not counted.
    await writes(hub, w.workspaceId, -1);
    const rounds: { direct: number; framed: number }[] = [];
    for (let round = 0; round < ROUNDS; round++) rounds.push(await writes(hub, w.workspaceId, round));
    const direct = median(rounds.map((r) => r.direct));
    const framed = median(rounds.map((r) => r.framed));
    const floors: number[] = [];
    for (let round = 0; round < ROUNDS; round++) floors.push(await hopFloor());
    const floor = median(floors);
    console.log(`writes: ${UPDATES} updates, median of ${ROUNDS} rounds`);
    console.log(`  direct into the hub document   ${direct.toFixed(1)} ms`);
    console.log(`  made in a frame, via broker    ${framed.toFixed(1)} ms`);
    console.log(`  ratio                          ${(framed / direct).toFixed(2)} (bound 2.00)`);
    console.log(`  the frame boundary alone       ${floor.toFixed(1)} ms (edits posted to a listener that only counts; ratio ${(floor / direct).toFixed(2)})`);

    // A 1 MiB file written by another member; this device has not opened it.
    const other = await connected(w, 1, engines);
    const bigPath = `${DATA}big.md`;
    const big = other.subscribeFile(bigPath);
    const content = 'abcdefghijklmnopqrstuvwxyz01234\n'.repeat(MiB / 32);
    big.insert(0, content);
    await eventually(() => readFileId(hub.doc, bigPath) !== null, 'the file list on this device', 20000);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const cold = await openInFrame(hub, w.workspaceId, bigPath, content.length);
    const warm = await openInFrame(hub, w.workspaceId, bigPath, content.length);
    console.log('open: 1 MiB text file in a frame');
    console.log(`  cold hub copy (loaded from the relay)  ${cold.toFixed(1)} ms`);
    console.log(`  warm hub copy (already open)           ${warm.toFixed(1)} ms`);
  } finally {
    for (const engine of engines) engine.stop();
    await w.close();
  }
}

await main();
process.exit(0);
