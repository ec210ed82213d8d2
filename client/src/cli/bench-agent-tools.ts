// Agent tools benchmark, ratios against baselines measured in the same run:
//   node src/cli/bench-agent-tools.ts
// 1. 1,000 sequential `read` ops through loopbackCall vs as many bare
//    authenticated requests to a bridge that answers at once (limit 2x).
// 2. An MCP tools/call round trip vs an in-process loopbackCall (limit 1.3x).
// 3. qv start-up to its first request vs Node start-up plus libsodium's
//    initialisation (limit 1.5x).
import { spawn } from 'node:child_process';
import { request } from 'node:http';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { FakeBridge, tempFolder } from './agent-test-support.ts';
import { loopbackCall } from './loopback.ts';

const clientRoot = resolve(fileURLToPath(import.meta.url), '../../..');
const N = 1000;

function bare(bridge: FakeBridge, body: string): Promise<void> {
  return new Promise((done, fail) => {
    const req = request(
      { host: '127.0.0.1', port: bridge.port, method: 'POST', path: '/', headers: { authorization: `Bearer ${bridge.token}`, 'content-length': Buffer.byteLength(body) } },
      (res) => {
        res.resume();
        res.on('end', () => done());
      },
    );
    req.on('error', fail);
    req.end(body);
  });
}

async function timed(run: () => Promise<unknown>, count: number): Promise<number> {
  const start = performance.now();
  for (let i = 0; i < count; i++) await run();
  return performance.now() - start;
}

function startupMs(args: string[], env: NodeJS.ProcessEnv): Promise<number> {
  const start = performance.now();
  const child = spawn(process.execPath, args, { env, stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end();
  return new Promise((done) => child.on('close', () => done(performance.now() - start)));
}

const folder = tempFolder('qv-bench-');
const bridge = await new FakeBridge().start();
bridge.handler = (req) => ({ data: { path: req.args?.path, content: 'x' } });
const env = { PATH: process.env.PATH, HOME: folder.path, QV_SEATS_DIR: join(folder.path, 'seats'), QV_AGENT_FILE: bridge.writeCreds(join(folder.path, 'c.json')) };
Object.assign(process.env, env);
const { buildCli } = await import(join(clientRoot, 'scripts/build-cli.mjs'));
const [qv, mcp] = await buildCli(join(folder.path, 'dist'));
const body = JSON.stringify({ op: 'read', args: { path: 'a.md' } });

// Warm both paths, then alternate rounds so drift hits both alike.
await timed(() => bare(bridge, body), 100);
await timed(() => loopbackCall('read', { path: 'a.md' }), 100);
let bareMs = 0;
let callMs = 0;
for (let round = 0; round < 4; round++) {
  bareMs += await timed(() => bare(bridge, body), N / 4);
  callMs += await timed(() => loopbackCall('read', { path: 'a.md' }), N / 4);
}

// MCP round trips over the child's standard input and output.
const child = spawn(process.execPath, [mcp], { env, stdio: ['pipe', 'pipe', 'inherit'] });
let buffer = '';
const waiting = new Map<number, () => void>();
child.stdout.on('data', (chunk) => {
  buffer += chunk;
  let at;
  while ((at = buffer.indexOf('\n')) >= 0) {
    const line = buffer.slice(0, at);
    buffer = buffer.slice(at + 1);
    const id = JSON.parse(line).id;
    waiting.get(id)?.();
    waiting.delete(id);
  }
});
let nextId = 1;
const mcpCall = () =>
  new Promise<void>((done) => {
    const id = nextId++;
    waiting.set(id, done);
    child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'qv_read', arguments: { path: 'a.md' } } })}\n`);
  });
await timed(mcpCall, 100);
let mcpMs = 0;
let directMs = 0;
for (let round = 0; round < 4; round++) {
  mcpMs += await timed(mcpCall, N / 4);
  directMs += await timed(() => loopbackCall('read', { path: 'a.md' }), N / 4);
}
child.stdin.end();

// Start-up: qv up to its first (answered) request vs node with libsodium ready.
const sodiumPath = resolve(clientRoot, '../node_modules/libsodium-wrappers-sumo/dist/modules-sumo-esm/libsodium-wrappers.mjs');
const baselineScript = `import('${sodiumPath}').then((m) => m.default.ready)`;
let qvMs = 0;
let baseMs = 0;
for (let round = 0; round < 10; round++) {
  baseMs += await startupMs(['--input-type=module', '-e', baselineScript], env);
  qvMs += await startupMs([qv, 'cat', 'a.md'], env);
}

await bridge.stop();
folder.remove();

const report = (what: string, ratio: number, limit: number) =>
  console.log(`${what}: ${ratio.toFixed(2)}x (limit ${limit}x) ${ratio <= limit ? 'ok' : 'OVER'}`);
console.log(`bare request ${(bareMs / N).toFixed(3)} ms, loopbackCall ${(callMs / N).toFixed(3)} ms`);
report('loopbackCall / bare request', callMs / bareMs, 2);
console.log(`MCP tools/call ${(mcpMs / N).toFixed(3)} ms, loopbackCall ${(directMs / N).toFixed(3)} ms`);
report('MCP tools/call / loopbackCall', mcpMs / directMs, 1.3);
console.log(`qv start-up ${(qvMs / 10).toFixed(1)} ms, node + libsodium ${(baseMs / 10).toFixed(1)} ms`);
report('qv start-up / node + libsodium', qvMs / baseMs, 1.5);
