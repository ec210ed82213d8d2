// Direct mode against a small fake of the plaintext relay and the REST
// endpoints it speaks, on loopback.
import { createServer, type IncomingMessage, type Server } from 'node:http';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { WebSocket, WebSocketServer } from 'ws';
import * as Y from 'yjs';
import * as syncProtocol from 'y-protocols/sync';
import * as encoding from 'lib0/encoding';
import * as decoding from 'lib0/decoding';
import { FILE_SUB, FILE_SYNC, decodeFrame, encodeFileSync, syncStep1, syncStep2 } from '../../shared/frame-protocol/index.ts';
import type { PageEnv } from '../page/page-env.ts';
import { until } from '../runtime-test-support.ts';
import { AppSyncClient } from '../sync-client.ts';
import { directSocket } from './direct-socket.ts';

interface Seen { method: string; url: string; auth?: string; body: string }

const servers: Server[] = [];
afterEach(async () => {
  vi.unstubAllGlobals();
  await Promise.all(servers.splice(0).map((s) => new Promise((r) => s.close(r))));
});

async function fakeService(files: Record<string, string>, { healthy = true } = {}) {
  const seen: Seen[] = [];
  const server = createServer(async (req: IncomingMessage, res) => {
    let body = '';
    for await (const chunk of req) body += chunk;
    seen.push({ method: req.method!, url: req.url!, auth: req.headers.authorization, body });
    const file = /^\/api\/workspaces\/ws-1\/files\/(.*)$/.exec(req.url!)?.[1];
    if (req.url === '/api/health') return res.writeHead(healthy ? 200 : 503).end();
    if (req.url === '/api/workspaces/ws-1/tree') return res.writeHead(200).end(JSON.stringify(Object.keys(files).map((path) => ({ path }))));
    if (file !== undefined && req.method === 'GET') {
      const path = decodeURIComponent(file);
      return path in files ? res.writeHead(200).end(files[path]) : res.writeHead(404).end();
    }
    if (file !== undefined && req.method === 'PUT') {
      files[decodeURIComponent(file)] = body;
      return res.writeHead(204).end();
    }
    res.writeHead(404).end();
  });
  servers.push(server);
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const address = server.address() as { port: number };
  return { seen, url: `http://127.0.0.1:${address.port}`, server };
}

const env: PageEnv = {
  window: { location: { hostname: 'apps.example', search: '', href: 'https://apps.example/' } } as unknown as Window,
  parent: null,
};

/** A direct client, with the `ws` package as the page's WebSocket. */
function client(opts: { serverUrl: string; sidecarUrl?: string; wsUrl?: string; token?: string }) {
  vi.stubGlobal('WebSocket', WebSocket);
  return new AppSyncClient({ sidecarUrl: 'http://127.0.0.1:9', workspaceId: 'ws-1', ...opts }, { env });
}

describe('REST', () => {
  it('encodes every path segment, sends the bearer token and reports failed statuses', async () => {
    const service = await fakeService({ 'x?y': 'question', 'x': 'wrong file' });
    const c = client({ serverUrl: service.url, token: 'secret' });
    await c.writeFile('notes/a#1.md', 'hash');
    expect(await c.readFile('x?y')).toBe('question');
    await expect(c.readFile('100%.md')).rejects.toThrow('readFile failed: 404');
    expect(service.seen.map((s) => [s.method, s.url, s.auth])).toEqual([
      ['PUT', '/api/workspaces/ws-1/files/notes/a%231.md', 'Bearer secret'],
      ['GET', '/api/workspaces/ws-1/files/x%3Fy', 'Bearer secret'],
      ['GET', '/api/workspaces/ws-1/files/100%25.md', 'Bearer secret'],
    ]);
    expect(service.seen[0].body).toBe('hash');
    expect(await c.listFiles()).toEqual([
      { path: 'x?y', sizeBytes: 0 }, { path: 'x', sizeBytes: 0 }, { path: 'notes/a#1.md', sizeBytes: 0 },
    ]);
  });
});

describe('relay socket', () => {
  it('subscribes open documents on the socket and applies what the relay answers', async () => {
    const service = await fakeService({});
    const relay = new WebSocketServer({ server: service.server });
    const urls: string[] = [];
    relay.on('connection', (socket, req) => {
      urls.push(req.url!);
      socket.on('message', (data: Buffer) => {
        const frame = decodeFrame(new Uint8Array(data)) as { type: number; path: string };
        if (frame.type !== FILE_SUB) return;
        const doc = new Y.Doc();
        doc.getText('content').insert(0, 'from relay');
        socket.send(encodeFileSync(frame.path, syncStep2(Y.encodeStateAsUpdate(doc))));
      });
    });
    const c = client({ serverUrl: service.url, token: 't k' });
    const events: unknown[] = [];
    c.on('connected', () => events.push('connected'));
    c.on('mode-changed', (m) => events.push(m));
    await c.connect();
    await c.whenFileSynced('a.md');
    expect(c.subscribeFile('a.md').toString()).toBe('from relay');
    expect(urls).toEqual(['/sync/ws-1?token=t%20k']);
    expect(events).toEqual(['realtime', 'connected']);
    c.disconnect();
    relay.close();
  });

  it('falls back to the companion when the socket fails on a desktop client', async () => {
    const companion = await fakeService({ 'a.md': 'offline text' });
    const dead = await fakeService({});
    const c = client({ serverUrl: dead.url, wsUrl: 'ws://127.0.0.1:9/sync', sidecarUrl: companion.url, token: 't' });
    await c.connect();
    expect(c.mode).toBe('offline');
    await c.whenFileSynced('a.md');
    expect(c.subscribeFile('a.md').toString()).toBe('offline text');
    c.subscribeFile('a.md').insert(0, '!');
    await until(() => companion.seen.some((s) => s.method === 'PUT' && s.body === '!offline text'), 'the offline save');
    c.disconnect();
  });

  it('fails with the texts of an unreachable service', async () => {
    const sick = await fakeService({}, { healthy: false });
    const desktop = client({ serverUrl: sick.url, wsUrl: 'ws://127.0.0.1:9/sync', sidecarUrl: sick.url, token: 't' });
    await expect(desktop.connect()).rejects.toThrow('Server unreachable and sidecar not available');
    desktop.disconnect();
    const web = client({ serverUrl: 'http://127.0.0.1:9' });
    await expect(web.connect()).rejects.toThrow('WebSocket connection failed');
  });

  it('waits longer after each failed reconnect, up to the cap, and starts over after an open', async () => {
    vi.useFakeTimers();
    try {
      const attempts: number[] = [];
      let current: FlakySocket | null = null;
      class FlakySocket {
        onopen?: () => void;
        onerror?: () => void;
        onclose?: () => void;
        binaryType = '';
        readyState = 0;
        constructor() {
          attempts.push(Date.now());
          current = this;
          queueMicrotask(() => {
            if (attempts.length === 12) {
              this.readyState = 1;
              this.onopen?.();
              return;
            }
            this.onerror?.();
            this.onclose?.();
          });
        }
        close() {}
      }
      vi.stubGlobal('WebSocket', FlakySocket);
      const socket = directSocket('ws://x', { opened() {}, message() {}, closed() {}, reconnectFailed() {} });
      const waits = () => attempts.slice(1).map((at, i) => at - attempts[i]);
      const first = expect(socket.open()).rejects.toThrow('WebSocket connection failed');
      await vi.advanceTimersByTimeAsync(150_000);
      await first;
      expect(waits()).toEqual([1000, 1500, 2250, 3375, 5062.5, 7593.75, 11390.625, 17085.9375, 25628.90625, 30000, 30000]
        // The fake clock counts whole milliseconds.
        .map(Math.floor));
      // The open connection drops: the schedule starts over at its first wait.
      const droppedAt = Date.now();
      current!.readyState = 3;
      current!.onclose?.();
      await vi.advanceTimersByTimeAsync(1000);
      expect(attempts.slice(12).map((at) => at - droppedAt)).toEqual([1000]);
      socket.close();
    } finally {
      vi.useRealTimers();
    }
  });
});

/**
 * A plain relay as direct mode speaks to: one document per path, answering a
 * subscription with its state vector and what the client lacks, taking in
 * what the client sends. It refuses every connection until `accepting`.
 */
async function plainRelay(texts: Record<string, string>) {
  const server = createServer();
  servers.push(server);
  const docs = new Map<string, Y.Doc>();
  const doc = (path: string) => {
    let d = docs.get(path);
    if (!d) {
      docs.set(path, (d = new Y.Doc()));
      if (texts[path]) d.getText('content').insert(0, texts[path]);
    }
    return d;
  };
  const relay = {
    accepting: false,
    url: '',
    text: (path: string) => doc(path).getText('content').toString(),
  };
  const sockets = new WebSocketServer({ server, verifyClient: (_info, done) => done(relay.accepting, 503) });
  sockets.on('connection', (socket) => {
    socket.on('message', (data: Buffer) => {
      const frame = decodeFrame(new Uint8Array(data)) as { type: number; path: string; stateVector?: Uint8Array; sync?: Uint8Array };
      const d = doc(frame.path);
      if (frame.type === FILE_SUB) {
        socket.send(encodeFileSync(frame.path, syncStep1(Y.encodeStateVector(d))));
        socket.send(encodeFileSync(frame.path, syncStep2(Y.encodeStateAsUpdate(d, frame.stateVector))));
      } else if (frame.type === FILE_SYNC) {
        const reply = encoding.createEncoder();
        syncProtocol.readSyncMessage(decoding.createDecoder(frame.sync!), reply, d, 'client');
        if (encoding.length(reply) > 0) socket.send(encodeFileSync(frame.path, encoding.toUint8Array(reply)));
      }
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  relay.url = `ws://127.0.0.1:${(server.address() as { port: number }).port}/sync/ws-1`;
  return { relay, close: () => sockets.close() };
}

describe('coming back from offline', () => {
  it('sends the relay only what was typed offline: a file read offline stays as it is, a line added offline arrives once', async () => {
    const companion = await fakeService({ 'read.md': 'hello\n', 'edited.md': 'line one\n' });
    const { relay, close } = await plainRelay({ 'read.md': 'hello\n', 'edited.md': 'line one\n' });
    const c = client({ serverUrl: 'http://127.0.0.1:9', wsUrl: relay.url, sidecarUrl: companion.url, token: 't' });
    try {
      await c.connect();
      expect(c.mode).toBe('offline');
      const read = c.subscribeFile('read.md');
      const edited = c.subscribeFile('edited.md');
      await c.whenFileSynced('read.md');
      await c.whenFileSynced('edited.md');
      expect([read.toString(), edited.toString()]).toEqual(['hello\n', 'line one\n']);
      edited.insert(edited.length, 'line two\n');

      relay.accepting = true;
      await until(() => c.mode === 'realtime', 'the reconnect', 10_000);
      const settled = () => relay.text('read.md') === read.toString() && relay.text('edited.md') === edited.toString();
      await until(() => settled() && edited.toString().includes('line two'), 'both sides on the same texts');
      await new Promise((r) => setTimeout(r, 100));
      expect([relay.text('read.md'), read.toString()]).toEqual(['hello\n', 'hello\n']);
      expect([relay.text('edited.md'), edited.toString()]).toEqual(['line one\nline two\n', 'line one\nline two\n']);
    } finally {
      c.disconnect();
      close();
    }
  });
});

