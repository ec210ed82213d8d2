// Shared pieces of the agent tools' tests: seat credentials, a stand-in for
// the desktop program's bridge on a real loopback port, and private folders.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach } from 'vitest';
import { AGENT_TOKEN_PREFIX, encodeAgentCredential } from '../shared/agents/agent-credential.ts';
import { generateIdentity } from '../shared/crypto/identity.ts';
import { initCrypto } from '../shared/crypto/sodium.ts';

export async function makeCredential(workspaceId = 'ws-seat', api = 'http://127.0.0.1:9/'): Promise<string> {
  await initCrypto();
  return encodeAgentCredential({ api, workspaceId, token: `${AGENT_TOKEN_PREFIX}t-${workspaceId}`, identity: generateIdentity() });
}

/** A loopback port nothing listens on (one that was just free). */
export function closedPort(): Promise<number> {
  return new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address() as AddressInfo;
      server.close(() => resolve(port));
    });
  });
}

export function tempFolder(prefix = 'qv-test-'): { path: string; remove: () => void } {
  const path = mkdtempSync(join(tmpdir(), prefix));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}

/** Sets environment variables for a test; the returned function puts the old values back. */
export function withEnv(values: Record<string, string | undefined>): () => void {
  const old = Object.fromEntries(Object.keys(values).map((key) => [key, process.env[key]]));
  const apply = (next: Record<string, string | undefined>) => {
    for (const [key, value] of Object.entries(next)) {
      if (value === undefined) delete process.env[key];
      else process.env[key] = value;
    }
  };
  apply(values);
  return () => apply(old);
}

export interface BridgeRequest {
  op: string;
  args: any;
  headers: IncomingMessage['headers'];
}

export type BridgeAnswer = { status: number; body: unknown } | { data: unknown } | { error: string };

/**
 * Answers like the native bridge: 401 without the token, else the handler's
 * answer as {"data", "ok"} or {"error"}.
 */
export class FakeBridge {
  readonly token = 'T'.repeat(43);
  readonly requests: BridgeRequest[] = [];
  handler: (req: BridgeRequest) => BridgeAnswer | Promise<BridgeAnswer> = () => ({ data: null });
  private server: Server | null = null;
  port = 0;

  async start(): Promise<this> {
    this.server = createServer((req, res) => {
      const chunks: Buffer[] = [];
      req.on('data', (chunk: Buffer) => chunks.push(chunk));
      req.on('end', async () => {
        const send = (status: number, body: unknown) => {
          res.writeHead(status, { 'content-type': 'application/json' });
          res.end(typeof body === 'string' ? body : JSON.stringify(body));
        };
        if (req.headers.authorization !== `Bearer ${this.token}`) return send(401, { error: 'unauthorized' });
        let parsed: any;
        try {
          parsed = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        } catch {
          return send(400, { error: 'invalid json' });
        }
        const request = { op: parsed.op, args: parsed.args ?? null, headers: req.headers };
        this.requests.push(request);
        const answer = await this.handler(request);
        if ('status' in answer) send(answer.status, answer.body);
        else if ('error' in answer) send(400, { error: answer.error });
        else send(200, { data: answer.data, ok: true });
      });
    });
    await new Promise<void>((resolve) => this.server!.listen(0, '127.0.0.1', resolve));
    this.port = (this.server.address() as AddressInfo).port;
    return this;
  }

  /** Writes a credentials file naming this bridge. */
  writeCreds(path: string, url = `http://127.0.0.1:${this.port}`): string {
    writeFileSync(path, JSON.stringify({ channel: 'prod', port: this.port, token: this.token, url }, null, 2), { mode: 0o600 });
    return path;
  }

  async stop(): Promise<void> {
    const server = this.server;
    this.server = null;
    if (!server) return;
    server.closeAllConnections();
    await new Promise<void>((resolve) => server.close(() => resolve()));
  }
}

/**
 * One started bridge for the whole file and, for each test, a fresh private
 * folder with the environment that `env` derives from it; the bridge's
 * requests and handler are reset between tests.
 */
export function useBridgeAndFolder(
  prefix: string,
  env: (bridge: FakeBridge, folderPath: string) => Record<string, string | undefined>,
): { bridge: FakeBridge; folder: { readonly path: string } } {
  const bridge = new FakeBridge();
  let current: ReturnType<typeof tempFolder> | null = null;
  let restoreEnv = () => {};
  beforeAll(async () => {
    await bridge.start();
  });
  afterAll(() => bridge.stop());
  beforeEach(() => {
    current = tempFolder(prefix);
    restoreEnv = withEnv(env(bridge, current.path));
    bridge.requests.length = 0;
    bridge.handler = () => ({ data: null });
  });
  afterEach(() => {
    restoreEnv();
    current?.remove();
    current = null;
  });
  const folder = {
    get path(): string {
      if (!current) throw new Error('the test folder exists only while a test runs');
      return current.path;
    },
  };
  return { bridge, folder };
}
