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
import { publicIdentity } from '../shared/crypto/identity.ts';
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
function qv(...args: [...string[], Record<string, string>] | string[]): Promise<{ status: number | null; stdout: string; stderr: string }> {
  const env = typeof args[args.length - 1] === 'object' ? (args.pop() as Record<string, string>) : {};
  return new Promise((done) => {
    const child = spawn(node22, [join(home.path, '.quorvane', 'qv.mjs'), ...(args as string[])], { env: { ...scriptEnv(), ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    child.on('close', (status) => done({ status, stdout, stderr }));
  });
}

async function ownerHub(): Promise<HeadlessHub> {
  return HeadlessHub.open({
    http: bearerHttp(world.svc.url, world.owner.token), workspaceId: world.workspaceId, socketToken: world.owner.token, key: world.key,
    author: world.owner.identity, trustedSignKeys: new Set([publicIdentity(seat.identity).signPublicKey]), connect: wsSocket, timeoutMs: 5000,
  });
}

describe('an agent with only the seat credential', () => {
  it('is told which service it cannot reach', async () => {
    const port = await closedPort();
    const gone = await makeCredential(world.workspaceId, `http://127.0.0.1:${port}`);
    const result = await qv('ls', { QV_SEAT: gone });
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
});
