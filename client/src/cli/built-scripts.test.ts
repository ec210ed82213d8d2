// The two scripts as the program installs them: bundled, run by Node as a
// child process, and (for the MCP server) driven by the official MCP client.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, openSync, closeSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeBridge, makeCredential, tempFolder } from './agent-test-support.ts';
import { HELP } from './help.ts';
import { NO_CONTENT } from './qv-commands.ts';

const repoRoot = resolve(fileURLToPath(import.meta.url), '../../../..');
const node22 = join(repoRoot, 'node_modules/.bin/node');
const systemNode = '/usr/bin/node';
const systemMajor = existsSync(systemNode)
  ? Number(execFileSync(systemNode, ['-p', 'process.versions.node.split(".")[0]'], { encoding: 'utf8' }))
  : 99;

let out: ReturnType<typeof tempFolder>;
let bridge: FakeBridge;
let env: NodeJS.ProcessEnv;
let qv: string;
let mcp: string;
beforeAll(async () => {
  out = tempFolder('qv-built-');
  const { buildCli } = await import(join(repoRoot, 'client/scripts/build-cli.mjs'));
  [qv, mcp] = await buildCli(out.path);
  bridge = await new FakeBridge().start();
  env = {
    PATH: process.env.PATH,
    HOME: out.path,
    QV_SEATS_DIR: join(out.path, 'seats'),
    QV_AGENT_FILE: bridge.writeCreds(join(out.path, 'creds.json')),
  };
}, 60_000);
afterAll(async () => {
  await bridge?.stop();
  out?.remove();
});

function run(args: string[], options: { input?: string; stdin?: 'devnull'; node?: string; extraEnv?: object } = {}) {
  const stdinFd = options.stdin === 'devnull' ? openSync('/dev/null', 'r') : undefined;
  try {
    const result = spawnSync(options.node ?? node22, [qv, ...args], {
      env: { ...env, ...options.extraEnv },
      input: options.input,
      stdio: [stdinFd ?? 'pipe', 'pipe', 'pipe'],
      encoding: 'utf8',
      timeout: 20_000,
    });
    return { status: result.status, stdout: result.stdout, stderr: result.stderr };
  } finally {
    if (stdinFd !== undefined) closeSync(stdinFd);
  }
}

// The bridge answers from this process, so a script that calls it must not block the event loop.
function runAsync(args: string[], input: string): Promise<{ status: number | null; stdout: string; stderr: string }> {
  const child = spawn(node22, [qv, ...args], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => (stdout += chunk));
  child.stderr.on('data', (chunk) => (stderr += chunk));
  child.stdin.end(input);
  return new Promise((resolve) => child.on('close', (status) => resolve({ status, stdout, stderr })));
}

describe('qv.mjs', () => {
  it('help and an unknown command give the help text with 0 and 1', () => {
    expect(run([])).toEqual({ status: 0, stdout: HELP, stderr: '' });
    expect(run(['--help'])).toEqual({ status: 1, stdout: HELP, stderr: '' });
    expect(run(['nope'])).toEqual({ status: 1, stdout: HELP, stderr: '' });
  });

  it('a failure prints "qv: <message>" to standard error and exits 1', () => {
    expect(run(['cat'])).toEqual({ status: 1, stdout: '', stderr: 'qv: usage: qv cat <path>\n' });
  });

  it('write with /dev/null as standard input refuses instead of writing an empty file; a pipe is content', async () => {
    bridge.requests.length = 0;
    expect(run(['write', 'x.md'], { stdin: 'devnull' })).toEqual({ status: 1, stdout: '', stderr: `qv: ${NO_CONTENT}\n` });
    expect(bridge.requests).toEqual([]);
    expect(await runAsync(['write', 'x.md'], 'piped')).toEqual({ status: 0, stdout: '', stderr: '' });
    expect(bridge.requests.map((r) => r.args)).toEqual([{ path: 'x.md', content: 'piped' }]);
  });

  // The crypto library loads only when a credential is in play, so each of
  // these starts from a process where it was never loaded.
  it('seat credentials decode in a fresh process: saved, named, only seat and QV_SEAT', async () => {
    const seats = { QV_SEATS_DIR: join(out.path, 'fresh-seats') };
    const credential = await makeCredential('w-fresh', 'https://svc.test/');
    const url = 'https://svc.test/w/w-fresh/app/notes\n';
    expect(run(['seat', 'add', credential, '--name', 'fresh'], { extraEnv: seats })).toEqual({
      status: 0,
      stdout: 'saved seat "fresh" → https://svc.test workspace w-fresh\n',
      stderr: '',
    });
    const cases: [string[], object][] = [
      [['app', 'url', 'notes'], seats],
      [['--seat', 'fresh', 'app', 'url', 'notes'], seats],
      [['app', 'url', 'notes'], { QV_SEAT: credential }],
      [['app', 'url', 'notes'], { ...seats, QV_SEAT: 'fresh' }],
    ];
    for (const [args, extraEnv] of cases) expect(run(args, { extraEnv }), JSON.stringify(extraEnv)).toEqual({ status: 0, stdout: url, stderr: '' });
  }, 30_000);

  it.skipIf(systemMajor >= 22)('an older Node prints one line of ours and exits 1', () => {
    const version = execFileSync(systemNode, ['-p', 'process.version'], { encoding: 'utf8' }).trim();
    for (const script of [qv, mcp]) {
      const result = spawnSync(systemNode, [script, 'ls'], { env, encoding: 'utf8', input: '' });
      expect({ status: result.status, stdout: result.stdout, stderr: result.stderr }).toEqual({
        status: 1,
        stdout: '',
        stderr: `qv needs Node 22 or later (this is ${version})\n`,
      });
    }
  });
});

describe('qv-mcp.mjs with the official MCP client', () => {
  it('lists 17 tools and writes then reads through the bridge', async () => {
    const files = new Map<string, string>();
    bridge.handler = (req) => {
      if (req.op === 'write') {
        files.set(req.args.path, req.args.content);
        return { data: { path: req.args.path } };
      }
      if (req.op === 'read') return { data: { path: req.args.path, content: files.get(req.args.path) ?? '' } };
      return { error: `unknown op: ${req.op}` };
    };
    const client = new Client({ name: 'test', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: node22, args: [mcp], env: env as Record<string, string>, stderr: 'pipe' }));
    try {
      const { tools } = await client.listTools();
      expect(tools.length).toBe(17);
      const written = await client.callTool({ name: 'qv_write', arguments: { path: 'n.md', content: 'hello' } });
      expect(written.isError).toBeFalsy();
      const read = await client.callTool({ name: 'qv_read', arguments: { path: 'n.md' } });
      expect(JSON.parse((read.content as any)[0].text)).toEqual({ path: 'n.md', content: 'hello' });
      const failed = await client.callTool({ name: 'qv_app_ls', arguments: {} });
      expect(failed).toMatchObject({ isError: true, content: [{ type: 'text', text: 'error: unknown op: app-ls' }] });
    } finally {
      await client.close();
    }
  }, 30_000);

  it('a saved seat decodes in a fresh server process and answers as that seat', async () => {
    const seats = { QV_SEATS_DIR: join(out.path, 'mcp-seats') };
    expect(run(['seat', 'add', await makeCredential('w-mcp', 'https://svc.test'), '--name', 'mcp'], { extraEnv: seats }).status).toBe(0);
    const child = spawn(node22, [mcp], { env: { ...env, ...seats }, stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stdin.end('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"qv_app_url","arguments":{"name":"notes"}}}\n');
    expect(await new Promise((resolve) => child.on('exit', resolve))).toBe(0);
    const { result } = JSON.parse(stdout);
    expect(result.isError).toBeUndefined();
    expect(JSON.parse(result.content[0].text)).toEqual({ name: 'notes', url: 'https://svc.test/w/w-mcp/app/notes' });
  }, 30_000);

  it('an undecodable QV_SEAT warns once on standard error and serves in loopback mode', async () => {
    const child = spawn(node22, [mcp], { env: { ...env, QV_SEAT: 'garbage' }, stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    bridge.handler = () => ({ data: { workspace: 'W', paths: ['a'] } });
    child.stdin.end('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"qv_list"}}\n');
    const status = await new Promise((resolve) => child.on('exit', resolve));
    expect(status).toBe(0);
    expect(stderr.trim().split('\n')).toHaveLength(1);
    expect(stderr).toMatch(/^qv-mcp: QV_SEAT .*loopback mode\n$/);
    expect(JSON.parse(stdout).result.isError).toBeUndefined();
  }, 30_000);
});
