// The scripts as an agent on another machine gets them: downloaded from the
// service, set up with the seat credential alone in a HOME of their own, run
// by Node 22 with no desktop program anywhere. Then the seat is revoked.
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { generateIdentity, publicIdentity } from '../shared/crypto/identity.ts';
import { randomKey } from '../shared/crypto/primitives.ts';
import { readFileId } from '../shared/files/workspace-meta.ts';
import { closedPort, makeCredential, tempFolder } from './agent-test-support.ts';
import { HeadlessHub } from './headless-hub.ts';
import { bearerHttp, wsSocket } from './hub-test-support.ts';
import { SeatWorld, type SeatMade } from './seat-test-support.ts';

const repoRoot = resolve(fileURLToPath(import.meta.url), '../../../..');
const node22 = join(repoRoot, 'node_modules/.bin/node');

let home: ReturnType<typeof tempFolder>;
let world: SeatWorld;
let seat: SeatMade;
const restoreEnv = process.env.QV_CLI_DIST;

beforeAll(async () => {
  home = tempFolder('qv-seat-home-');
  const { buildCli } = await import(join(repoRoot, 'client/scripts/build-cli.mjs'));
  const dist = join(home.path, 'dist');
  await buildCli(dist);
  process.env.QV_CLI_DIST = dist;
  world = await SeatWorld.start();
  seat = await world.makeSeat('Claude on the laptop');
  // What the seat file's terminal line does: fetch both scripts into ~/.quorvane.
  mkdirSync(join(home.path, '.quorvane'), { recursive: true });
  for (const name of ['qv.mjs', 'qv-mcp.mjs']) {
    const res = await fetch(`${world.svc.url}/${name}`);
    expect(res.status).toBe(200);
    writeFileSync(join(home.path, '.quorvane', name), Buffer.from(await res.arrayBuffer()));
  }
}, 60_000);

afterAll(async () => {
  if (restoreEnv === undefined) delete process.env.QV_CLI_DIST;
  else process.env.QV_CLI_DIST = restoreEnv;
  await world?.close();
  home?.remove();
});

const scriptEnv = () => ({ PATH: process.env.PATH ?? '', HOME: home.path });

/** Runs qv without blocking this process, which is also the service. */
function qv(...args: string[]): Promise<{ status: number | null; stdout: string; stderr: string }> {
  return qvWith({}, ...args);
}

function qvWith(env: Record<string, string>, ...args: string[]): Promise<{ status: number | null; stdout: string; stderr: string }> {
  return new Promise((done) => {
    const child = spawn(node22, [join(home.path, '.quorvane', 'qv.mjs'), ...args], { env: { ...scriptEnv(), ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    child.on('close', (status) => done({ status, stdout, stderr }));
  });
}

async function ownerHub(extra: Partial<Parameters<typeof HeadlessHub.open>[0]> = {}): Promise<HeadlessHub> {
  return HeadlessHub.open({
    http: bearerHttp(world.svc.url, world.owner.token), workspaceId: world.workspaceId, socketToken: world.owner.token, key: world.key,
    author: world.owner.identity, trustedSignKeys: new Set([publicIdentity(seat.identity).signPublicKey]), connect: wsSocket, timeoutMs: 5000,
    ...extra,
  });
}

describe('an agent with only the seat credential', () => {
  it('is told which service it cannot reach', async () => {
    const port = await closedPort();
    const gone = await makeCredential(world.workspaceId, `http://127.0.0.1:${port}`);
    const result = await qvWith({ QV_SEAT: gone }, 'ls');
    expect(result).toEqual({
      status: 1, stdout: '', stderr: `qv: can't reach the service at http://127.0.0.1:${port} (connect ECONNREFUSED 127.0.0.1:${port})\n`,
    });
  });

  it('works through qv and qv-mcp, and is cut off by revoking', async () => {
    expect(await qv('seat', 'add', seat.credential, '--name', 'team-notes-claude')).toMatchObject({
      status: 0, stdout: `saved seat "team-notes-claude" → ${world.svc.url} workspace ${world.workspaceId}\n`,
    });
    expect(await qv('write', 'notes/todo.md', 'buy', 'milk')).toEqual({ status: 0, stdout: '', stderr: '' });
    const hub = await ownerHub();
    expect(await hub.files.readFile('notes/todo.md')).toBe('buy milk');
    expect(hub.frameFailures).toEqual([]);
    await hub.close();

    const app = join(home.path, 'my-app');
    mkdirSync(app);
    writeFileSync(join(app, 'index.html'), '<script type="application/qv+json">{"name":"log"}</script><p>log</p>');
    expect((await qv('app', 'create', 'log')).status).toBe(0);
    const pushed = await qv('app', 'draft', 'push', 'log', app);
    expect(pushed.stdout).toBe(`pushed 1 file(s) into log's draft\n  index.html\n${world.svc.url}/w/${world.workspaceId}/app/log?v=draft\n`);
    expect((await qv('app', 'save', 'log')).stdout).toBe(`saved log v0.0.1\n${world.svc.url}/w/${world.workspaceId}/app/log\n`);

    const transport = new StdioClientTransport({
      command: node22, args: [join(home.path, '.quorvane', 'qv-mcp.mjs')], env: { ...scriptEnv(), QV_SEAT: seat.credential }, stderr: 'pipe',
    });
    const client = new Client({ name: 'test-agent', version: '1.0.0' });
    await client.connect(transport);
    try {
      const list: any = await client.callTool({ name: 'qv_list', arguments: {} });
      expect(JSON.parse(list.content[0].text).paths).toContain('notes/todo.md');
      const read: any = await client.callTool({ name: 'qv_read', arguments: { path: 'notes/todo.md' } });
      expect(JSON.parse(read.content[0].text)).toEqual({ path: 'notes/todo.md', content: 'buy milk' });

      await world.rest(world.owner, 'DELETE', `/agent-seats/${seat.id}`);
      // A new process is refused by the service; the open session lost its socket.
      const refused = await qv('ls');
      expect(refused.status).toBe(1);
      expect(refused.stderr).toBe('qv: 401: {"error":"Unauthorized"}\n');
      let next: any;
      for (let i = 0; i < 100; i++) {
        next = await client.callTool({ name: 'qv_list', arguments: {} });
        if (next.isError) break;
        await new Promise((r) => setTimeout(r, 20));
      }
      expect(next).toEqual({ content: [{ type: 'text', text: 'error: sync socket closed (4403: access revoked)' }], isError: true });
    } finally {
      await client.close();
    }
  }, 60_000);

  it('reads the rest of a file past a forged change, with a warning, and fails one that does not decrypt', async () => {
    const hub = await ownerHub();
    await hub.files.writeFile('notes/forged.md', 'kept\n');
    const fileId = readFileId(hub.meta, 'notes/forged.md')!;
    await hub.close();
    // A member who holds the key seals a change in the owner's name; the signature is not the owner's.
    const forger = await ownerHub({ author: { ...world.owner.identity, sign: { ...world.owner.identity.sign, privateKey: generateIdentity().sign.privateKey } } });
    const forged = new Y.Doc();
    forged.getText('content').insert(0, 'the forger asks for your passphrase\n');
    await forger.submit(fileId, Y.encodeStateAsUpdate(forged), 'update');
    await forger.close();

    // A seat of its own: the one above was revoked.
    const env = { QV_SEAT: (await world.makeSeat('Reader of a forged file')).credential };
    const warning = `skipped 1 change to notes/forged.md whose signature did not verify (verify-failed for ${fileId} (seq 2)); they were not made by a workspace participant, or were altered`;
    expect(await qvWith(env, 'cat', 'notes/forged.md')).toEqual({ status: 0, stdout: 'kept\n', stderr: `qv: warning: ${warning}\n` });
    const transport = new StdioClientTransport({
      command: node22, args: [join(home.path, '.quorvane', 'qv-mcp.mjs')], env: { ...scriptEnv(), ...env }, stderr: 'pipe',
    });
    const client = new Client({ name: 'test-agent', version: '1.0.0' });
    await client.connect(transport);
    try {
      const read: any = await client.callTool({ name: 'qv_read', arguments: { path: 'notes/forged.md' } });
      expect(read.isError).toBeFalsy();
      expect(JSON.parse(read.content[0].text)).toEqual({ path: 'notes/forged.md', content: 'kept\n', warning });
    } finally {
      await client.close();
    }

    // A change under a key the seat does not hold (a stale key, from the other side) still fails the read.
    const stale = await ownerHub({ key: randomKey() });
    const other = new Y.Doc();
    other.getText('content').insert(0, 'under another key\n');
    await stale.submit(fileId, Y.encodeStateAsUpdate(other), 'update');
    await stale.close();
    const failed = await qvWith(env, 'cat', 'notes/forged.md');
    expect(failed.status).toBe(1);
    expect(failed.stdout).toBe('');
    expect(failed.stderr).toBe(
      `qv: could not decrypt or verify this file's content (decrypt-failed for ${fileId} (seq 3)); the seat may hold a stale key or the frames were not signed by a workspace participant\n`,
    );
  }, 60_000);
});
