// Agent tools benchmark, ratios against baselines measured in the same run:
//   node src/cli/bench-agent-tools.ts
// 1. Sequential `read` ops through loopbackCall vs as many bare authenticated
//    requests to a bridge that answers at once (limit 2x).
// 2. An MCP tools/call round trip vs an in-process loopbackCall of the same
//    op (limit 1.3x), beside a bare line round trip and the leanest child
//    that makes the same call, which show what the MCP loop itself adds.
// 3. qv start-up to its first request vs Node start-up plus libsodium's
//    initialisation (limit 1.5x).
// The bridge stand-in runs in a process of its own, as the desktop program
// does, so neither subject gets its answers from its own event loop. Every
// subject of a comparison runs in one pass: all are warmed up first (several
// rounds, not counted), then take turns round by round, the order rotating,
// so the in-process baseline is measured once, warm, beside everything it is
// compared with. Ratios are taken per round and reported as median (range),
// so drift and a busy machine hit both sides alike.
import { spawn } from 'node:child_process';
import { request } from 'node:http';
import { join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { tempFolder } from './agent-test-support.ts';
import { loopbackCall, loopbackCreds } from './loopback.ts';

const clientRoot = resolve(fileURLToPath(import.meta.url), '../../..');
const ROUNDS = 21;
const OPS_PER_ROUND = 100;
const STARTUP_ROUNDS = 21;

interface Subject {
  name: string;
  run: () => Promise<unknown>;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const WARM_ROUNDS = 3;

/** Milliseconds per run of each subject, per round of `perRound` runs, after warm-up rounds. */
async function alternate(subjects: Subject[], rounds: number, perRound: number): Promise<Map<string, number[]>> {
  for (let warm = 0; warm < WARM_ROUNDS; warm++) for (const subject of subjects) for (let i = 0; i < perRound; i++) await subject.run();
  const times = new Map(subjects.map((subject) => [subject.name, [] as number[]]));
  for (let round = 0; round < rounds; round++) {
    const order = subjects.map((_, i) => subjects[(i + round) % subjects.length]);
    for (const subject of order) {
      const start = performance.now();
      for (let i = 0; i < perRound; i++) await subject.run();
      times.get(subject.name)!.push((performance.now() - start) / perRound);
    }
  }
  return times;
}

/** The bridge stand-in in its own process; resolves once its credentials file is written. */
async function startBridgeProcess(credsFile: string): Promise<{ stop: () => void }> {
  const support = pathToFileURL(join(clientRoot, 'src/cli/agent-test-support.ts')).href;
  const script = `
    import { FakeBridge } from ${JSON.stringify(support)};
    const bridge = await new FakeBridge().start();
    bridge.handler = (req) => ({ data: { path: req.args?.path, content: 'x' } });
    bridge.writeCreds(process.argv[1]);
    process.stdout.write('ready\\n');`;
  const child = spawn(process.execPath, ['--input-type=module', '-e', script, credsFile], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise<void>((done, fail) => {
    child.stdout.once('data', () => done());
    child.once('exit', (code) => fail(new Error(`the bridge stand-in exited (${code})`)));
  });
  return { stop: () => child.kill() };
}

function bareRequest(port: number, token: string, body: string): Promise<void> {
  return new Promise((done, fail) => {
    const req = request(
      { host: '127.0.0.1', port, method: 'POST', path: '/', headers: { authorization: `Bearer ${token}`, 'content-length': Buffer.byteLength(body) } },
      (res) => {
        res.resume();
        res.on('end', () => done());
      },
    );
    req.on('error', fail);
    req.end(body);
  });
}

/** A client of a line-per-message child process: one tools/call per run. */
function lineClient(args: string[], env: NodeJS.ProcessEnv): { call: () => Promise<void>; close: () => void } {
  const child = spawn(process.execPath, args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
  let buffer = '';
  const waiting = new Map<number, () => void>();
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk: string) => {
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
  const call = () =>
    new Promise<void>((done) => {
      const id = nextId++;
      waiting.set(id, done);
      child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'qv_read', arguments: { path: 'a.md' } } })}\n`);
    });
  return { call, close: () => child.stdin.end() };
}

function startupRun(args: string[], env: NodeJS.ProcessEnv): () => Promise<void> {
  return () => {
    const child = spawn(process.execPath, args, { env, stdio: ['pipe', 'ignore', 'ignore'] });
    child.stdin.end();
    return new Promise((done) => child.on('close', () => done()));
  };
}

const folder = tempFolder('qv-bench-');
const credsFile = join(folder.path, 'c.json');
const bridge = await startBridgeProcess(credsFile);
const env = { PATH: process.env.PATH, HOME: folder.path, QV_SEATS_DIR: join(folder.path, 'seats'), QV_AGENT_FILE: credsFile };
Object.assign(process.env, env);
const creds = loopbackCreds()!;
const port = Number(new URL(creds.url).port);
const { buildCli } = await import(join(clientRoot, 'scripts/build-cli.mjs'));
const [qv, mcp] = await buildCli(join(folder.path, 'dist'));
const body = JSON.stringify({ op: 'read', args: { path: 'a.md' } });
const direct: Subject = { name: 'loopbackCall', run: () => loopbackCall('read', { path: 'a.md' }) };

// What the MCP loop itself adds is told apart by two stand-ins on the same
// pipes: a child that only answers each line (the transport's floor), and
// the leanest child that answers each line with the same loopbackCall.
const ECHO = `require('node:readline').createInterface({ input: process.stdin }).on('line', (line) => process.stdout.write(JSON.stringify({ id: JSON.parse(line).id }) + '\\n'))`;
const LEAN = `
  import { loopbackCall } from ${JSON.stringify(pathToFileURL(join(clientRoot, 'src/cli/loopback.ts')).href)};
  import { createInterface } from 'node:readline';
  createInterface({ input: process.stdin }).on('line', async (line) => {
    const id = JSON.parse(line).id;
    const data = await loopbackCall('read', { path: 'a.md' });
    process.stdout.write(JSON.stringify({ id, data }) + '\\n');
  });`;
const client = lineClient([mcp], env);
const echo = lineClient(['-e', ECHO], env);
const lean = lineClient(['--input-type=module', '-e', LEAN], env);
const bare: Subject = { name: 'bare', run: () => bareRequest(port, creds.token, body) };
const calls = await alternate(
  [bare, direct, { name: 'mcp', run: client.call }, { name: 'echo', run: echo.call }, { name: 'lean', run: lean.call }], ROUNDS, OPS_PER_ROUND,
);
client.close();
echo.close();
lean.close();

// Start-up: qv up to its first (answered) request vs node with libsodium ready.
const sodiumPath = resolve(clientRoot, '../node_modules/libsodium-wrappers-sumo/dist/modules-sumo-esm/libsodium-wrappers.mjs');
const baselineScript = `import('${sodiumPath}').then((m) => m.default.ready)`;
const startup = await alternate(
  [
    { name: 'node + libsodium', run: startupRun(['--input-type=module', '-e', baselineScript], env) },
    { name: 'qv', run: startupRun([qv, 'cat', 'a.md'], env) },
  ],
  STARTUP_ROUNDS,
  1,
);

bridge.stop();
folder.remove();

/** Subject over baseline, per round: median (range), beside each side's median time. */
const report = (what: string, times: Map<string, number[]>, subject: string, baseline: string, limit: number, digits = 3) => {
  const a = times.get(subject)!;
  const b = times.get(baseline)!;
  const ratios = a.map((ms, i) => ms / b[i]);
  const ratio = median(ratios);
  console.log(
    `${what}: ${median(a).toFixed(digits)} ms vs ${median(b).toFixed(digits)} ms; per round ${ratio.toFixed(2)}x ` +
      `(${Math.min(...ratios).toFixed(2)}-${Math.max(...ratios).toFixed(2)}; limit ${limit}x) ${ratio <= limit ? 'ok' : 'OVER'}`,
  );
};
report('loopbackCall / bare request', calls, 'loopbackCall', 'bare', 2);
report('MCP tools/call / loopbackCall', calls, 'mcp', 'loopbackCall', 1.3);
const [mcpMs, directMs, echoMs, leanMs] = ['mcp', 'loopbackCall', 'echo', 'lean'].map((name) => median(calls.get(name)!));
console.log(`  a bare line round trip ${echoMs.toFixed(3)} ms (loopbackCall + that = ${((directMs + echoMs) / directMs).toFixed(2)}x)`);
console.log(`  a lean child answering each line with loopbackCall ${leanMs.toFixed(3)} ms = ${(leanMs / directMs).toFixed(2)}x; the MCP loop adds ${(mcpMs - leanMs).toFixed(3)} ms to it`);
report('qv start-up / node + libsodium', startup, 'qv', 'node + libsodium', 1.5, 1);
