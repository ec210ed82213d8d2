// What a new device downloads to catch up a workspace, against what the relay
// stores. Not a test: `node src/web/sync/bench-catch-up-bytes.ts` (Node 22, in
// client/). devservice runs as its own process; a headless hub fills a
// workspace file by file (BENCH_FILES files of BENCH_EDITS edits, each edit
// its own frame); then, in alternating rounds, a new device (the web client's
// sync engine over a real socket and IndexedDB, with its real heartbeat)
// opens every file as the disk mirror would, and a headless hub reads the
// same history. Each prints bytes received / bytes stored and its
// connections; the goal is at most 1.3 for the new device, with one
// connection.
import 'fake-indexeddb/auto';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import WebSocket from 'ws';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { generateIdentity } from '../../shared/crypto/identity.ts';
import { randomKey, toBase64 } from '../../shared/crypto/primitives.ts';
import { metaWireId, relaySocketUrl } from '../../shared/protocol/relay-messages.ts';
import { bearerHttp } from '../../cli/hub-test-support.ts';
import { HeadlessHub } from '../../cli/headless-hub.ts';
import type { SocketFactory, SyncSocket } from './engine/socket.ts';
import { indexedDbStore } from './engine/persistence.ts';
import { SyncEngine } from './engine/sync-engine.ts';

const FILES = Number(process.env.BENCH_FILES ?? 200);
const EDITS = Number(process.env.BENCH_EDITS ?? 200);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);

interface Counted {
  factory: SocketFactory;
  bytes: () => number;
  connections: () => number;
}

/** A socket factory that counts what arrives and how many sockets it opened. */
function counted(): Counted {
  let bytes = 0;
  let connections = 0;
  const factory: SocketFactory = (url) => {
    connections += 1;
    const ws = new WebSocket(url);
    ws.on('message', (data: Buffer | ArrayBuffer | Buffer[]) => {
      bytes += Array.isArray(data) ? data.reduce((n, b) => n + b.length, 0) : (data as ArrayBuffer).byteLength;
    });
    return ws as unknown as SyncSocket;
  };
  return { factory, bytes: () => bytes, connections: () => connections };
}

async function startService(): Promise<{ url: string; stop: () => void }> {
  const child = spawn(process.execPath, [join(import.meta.dirname, '../../../../devservice/src/main.ts'), '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await new Promise<string>((resolve, reject) => {
    let text = '';
    child.stdout!.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.split('\n')[0].trim());
    });
    child.on('exit', (code) => reject(new Error(`devservice exited ${code}`)));
  });
  return { url, stop: () => child.kill('SIGTERM') };
}

async function until(condition: () => boolean, what: string, ms = 30 * 60_000): Promise<void> {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

await initCrypto();
const service = await startService();
try {
  const signIn = await fetch(`${service.url}/api/auth/sign-in/email`, {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email: 'demo@quorvane.test', password: 'quorvane-demo' }),
  });
  const { token } = (await signIn.json()) as { token: string };
  const http = bearerHttp(service.url, token);
  const [{ id: workspaceId }] = await http.json<{ id: string }[]>('/api/workspaces');
  const key = randomKey();
  const author = generateIdentity();
  const trusted = new Set([toBase64(author.sign.publicKey)]);
  const hubOptions = { http, workspaceId, socketToken: token, key, author, trustedSignKeys: trusted, timeoutMs: 120_000 };

  // ---- fill: file by file, every edit its own frame ------------------------
  const fillStart = Date.now();
  const writer = await HeadlessHub.open({ ...hubOptions, connect: counted().factory });
  const paths: string[] = [];
  for (let f = 0; f < FILES; f++) {
    const path = `notes/${String(f).padStart(5, '0')}.md`;
    paths.push(path);
    await writer.files.writeFile(path, '');
    const doc = await writer.openWire(writer.meta.getMap<any>('fileMeta').get(path).get('fileId'));
    const text = doc.getText('content');
    for (let i = 0; i < EDITS; i++) text.insert(text.length, `${i % 10}`);
    await writer.flush();
  }
  await writer.close();
  const usage = await http.json<{ usage: { fileId: string; sizeBytes: number; framesWritten: number }[] }>(`/api/workspaces/${workspaceId}/usage`);
  const stored = usage.usage.reduce((n, row) => n + row.sizeBytes, 0);
  const frames = usage.usage.reduce((n, row) => n + row.framesWritten, 0);
  console.log(`filled ${FILES} files × ${EDITS} edits: ${frames} frames, ${(stored / 1e6).toFixed(2)} MB stored (${((Date.now() - fillStart) / 1000).toFixed(1)} s)`);
  const expected = Array.from({ length: EDITS }, (_, i) => `${i % 10}`).join('');

  async function newDevice(round: number): Promise<{ bytes: number; connections: number; ms: number }> {
    const socket = counted();
    const engine = new SyncEngine({ socketFactory: socket.factory, store: indexedDbStore, logError: () => {} });
    const start = Date.now();
    engine.update({
      workspaceId, dbPrefix: `bench-${round}-${Math.random().toString(36).slice(2)}`, user: { id: 'bench' },
      wsUrl: relaySocketUrl(service.url, workspaceId, token), encryption: { key, author, trustedSignKeys: trusted },
    });
    const hub = engine.hub();
    const meta = metaWireId(workspaceId);
    await until(() => !!engine.current?.isCaughtUp(meta) && hub.getFilePaths().length === FILES, 'the file list');
    // Every text file, as the disk mirror opens them.
    const texts = paths.map((p) => hub.subscribeFile(p));
    await until(() => paths.every((p) => hub.isFileCaughtUp(p)) && texts.every((t) => t.toString() === expected), 'every file');
    const ms = Date.now() - start;
    const result = { bytes: socket.bytes(), connections: socket.connections(), ms };
    engine.stop();
    return result;
  }

  async function headlessReader(): Promise<{ bytes: number; connections: number; ms: number }> {
    const socket = counted();
    const start = Date.now();
    const reader = await HeadlessHub.open({ ...hubOptions, connect: socket.factory });
    const texts = await Promise.all(paths.map((p) => reader.files.readFile(p)));
    if (texts.some((t) => t !== expected)) throw new Error('the headless reader read something else');
    const ms = Date.now() - start;
    await reader.close();
    return { bytes: socket.bytes(), connections: socket.connections(), ms };
  }

  const device: number[] = [];
  const baseline: number[] = [];
  const times: number[] = [];
  for (let round = 1; round <= ROUNDS; round++) {
    // Alternate which side goes first.
    const [d, h] = round % 2 === 1
      ? [await newDevice(round), await headlessReader()]
      : await (async () => { const hh = await headlessReader(); return [await newDevice(round), hh] as const; })();
    device.push(d.bytes / stored);
    baseline.push(h.bytes / stored);
    times.push(d.ms / h.ms);
    console.log(`round ${round}: new device ${(d.bytes / 1e6).toFixed(2)} MB = ${(d.bytes / stored).toFixed(3)} × stored, ${d.connections} connection(s), ${(d.ms / 1000).toFixed(1)} s; `
      + `headless ${(h.bytes / 1e6).toFixed(2)} MB = ${(h.bytes / stored).toFixed(3)} × stored, ${(h.ms / 1000).toFixed(1)} s`);
  }
  const range = (xs: number[]) => `${Math.min(...xs).toFixed(3)}–${Math.max(...xs).toFixed(3)}`;
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)].toFixed(3);
  console.log(`new device bytes / stored: median ${median(device)} (range ${range(device)}); goal ≤ 1.3 with one connection`);
  console.log(`headless reader bytes / stored: median ${median(baseline)} (range ${range(baseline)})`);
  console.log(`new device time / headless time: median ${median(times)} (range ${range(times)})`);
} finally {
  service.stop();
}
// Closed local copies may leave handles behind; the figures are out.
process.exit(0);
