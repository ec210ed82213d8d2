// The local agent bridge from the page's side: the page turns it on, a script
// on this machine calls it with the token, the request reaches the page as an
// event, and the page's answer goes back to the script. The app answers every
// request itself, so the plumbing is driven from a page of the program's own
// origin that carries the bridge but not the app (its icon): the test's
// listener is the only one, and the test decides each answer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { connect } from 'node:net';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { Program } from '../lib/program.mjs';

let program;
before(async () => {
  program = await Program.start({ name: 'agent-bridge' });
  await program.exec(`location.href = '/favicon.svg'`);
  await program.waitFor(async () => (await program.url()).endsWith('/favicon.svg') && (await program.exec('return !!window.__QV_INTERNALS__')), 'the bare page');
  // The test's own listener, through the same page object the web client uses.
  await program.exec(`
    window.__agentEvents = [];
    window.__QV_INTERNALS__.listen('qv://agent-request', (e) => window.__agentEvents.push(e));`);
});
after(async () => {
  await program?.stop();
});

// A plain HTTP client, so no header is added behind the test's back.
function call(port, { token, body = '{"op":"read","args":{"path":"a.md"}}', headers = {}, method = 'POST' } = {}) {
  return new Promise((resolve, reject) => {
    const all = { 'content-length': Buffer.byteLength(body), ...headers };
    if (token !== undefined) all.authorization = `Bearer ${token}`;
    const req = request({ host: '127.0.0.1', port, method, path: '/', headers: all }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () =>
        resolve({ status: res.statusCode, type: res.headers['content-type'], body: Buffer.concat(chunks).toString('utf8') }),
      );
    });
    req.on('error', reject);
    req.end(body);
  });
}

async function nextEvent(count) {
  await program.waitFor(async () => (await program.exec('return window.__agentEvents.length')) >= count, `agent event ${count}`);
  return program.exec('return window.__agentEvents[arguments[0]]', [count - 1]);
}

const dotFolder = () => join(program.home, '.quorvane');
let bridge;

test('turning the bridge on writes the credentials file 0600 and both scripts 0755', async () => {
  const enabled = await program.invoke('qv_agent_enable', {});
  assert.equal(enabled.ok, true, JSON.stringify(enabled));
  bridge = enabled.value;
  assert.deepEqual(Object.keys(bridge), ['port', 'token']);
  assert.match(bridge.token, /^[A-Za-z0-9_-]{43}$/);
  assert.ok(Number.isInteger(bridge.port) && bridge.port > 0);

  const file = join(dotFolder(), 'agent.prod.json');
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.equal(
    readFileSync(file, 'utf8'),
    `{\n  "channel": "prod",\n  "port": ${bridge.port},\n  "token": "${bridge.token}",\n  "url": "http://127.0.0.1:${bridge.port}"\n}`,
  );
  for (const script of ['qv.mjs', 'qv-mcp.mjs']) {
    const stat = statSync(join(dotFolder(), script));
    assert.equal(stat.mode & 0o777, 0o755, script);
    assert.ok(stat.size > 0, script);
  }

  // A second switch-on keeps the running bridge.
  assert.deepEqual(await program.invoke('qv_agent_enable', {}), { ok: true, value: bridge });
  assert.deepEqual(await program.invoke('qv_agent_status', {}), { ok: true, value: { port: bridge.port, running: true } });
});

test('a request with the token becomes an event in the page and gets the page answer', async () => {
  const pending = call(bridge.port, { token: bridge.token });
  const event = await nextEvent(1);
  assert.equal(event.event, 'qv://agent-request');
  assert.deepEqual(event.payload, { id: 1, op: 'read', args: { path: 'a.md' } });

  const responded = await program.invoke('qv_agent_respond', { id: 1, ok: true, data: { text: 'héllo', n: [1, 2] } });
  assert.deepEqual(responded, { ok: true, value: null });
  const reply = await pending;
  assert.equal(reply.status, 200);
  assert.equal(reply.type, 'application/json');
  assert.equal(reply.body, '{"data":{"n":[1,2],"text":"héllo"},"ok":true}');
});

test('refused requests never reach the page and take no id; a failed operation answers 400', async () => {
  const refused = [
    [{ token: 'x'.repeat(43) }, 401, '{"error":"unauthorized"}'],
    [{}, 401, '{"error":"unauthorized"}'],
    [{ token: bridge.token, headers: { origin: 'null' } }, 403, '{"error":"origin not allowed"}'],
    [{ token: bridge.token, body: '[]' }, 400, '{"error":"missing op"}'],
    [{ token: bridge.token, body: '{"op":' }, 400, '{"error":"invalid json"}'],
  ];
  for (const [options, status, body] of refused) {
    const reply = await call(bridge.port, options);
    assert.deepEqual([reply.status, reply.body], [status, body], JSON.stringify(options));
  }
  assert.equal(await program.exec('return window.__agentEvents.length'), 1);

  // The args member is optional; the next accepted request is id 2.
  const pending = call(bridge.port, { token: bridge.token, body: '{"op":"list"}', method: 'GET' });
  const event = await nextEvent(2);
  assert.deepEqual(event.payload, { id: 2, op: 'list', args: null });
  await program.invoke('qv_agent_respond', { id: 2, ok: false, error: 'no such workspace' });
  const reply = await pending;
  assert.deepEqual([reply.status, reply.body], [400, '{"error":"no such workspace"}']);

  // An answer for an id nobody waits for changes nothing.
  assert.deepEqual(await program.invoke('qv_agent_respond', { id: 2, ok: true }), { ok: true, value: null });
});

test('turning the bridge off ends a waiting request at once and closes the port', async () => {
  const pending = call(bridge.port, { token: bridge.token, body: '{"op":"write","args":{"path":"b.md","content":"x"}}' });
  const event = await nextEvent(3);
  assert.equal(event.payload.id, 3);

  const started = Date.now();
  assert.deepEqual(await program.invoke('qv_agent_disable', {}), { ok: true, value: null });
  const reply = await pending;
  assert.deepEqual([reply.status, reply.body], [504, '{"error":"timeout"}']);
  assert.ok(Date.now() - started < 5000, 'the waiting request ended with the switch');

  assert.equal(existsSync(join(dotFolder(), 'agent.prod.json')), false);
  assert.equal(existsSync(join(dotFolder(), 'qv.mjs')), true);
  assert.deepEqual(await program.invoke('qv_agent_status', {}), { ok: true, value: { running: false } });
  // A bare connection, so a probe that still gets in is not taken for a request.
  const refused = () =>
    new Promise((resolve) => {
      const socket = connect(bridge.port, '127.0.0.1');
      socket.on('connect', () => {
        socket.destroy();
        resolve(false);
      });
      socket.on('error', (error) => resolve(error.code === 'ECONNREFUSED'));
    });
  await program.waitFor(refused, 'the port to close', 5000);
  assert.equal(await program.exec('return window.__agentEvents.length'), 3);
});

test('switching on again draws a new token and starts the ids at 1', async () => {
  const again = await program.invoke('qv_agent_enable', {});
  assert.equal(again.ok, true);
  assert.notEqual(again.value.token, bridge.token);
  assert.equal(JSON.parse(readFileSync(join(dotFolder(), 'agent.prod.json'), 'utf8')).token, again.value.token);
  assert.equal((await call(again.value.port, { token: bridge.token })).status, 401);

  const pending = call(again.value.port, { token: again.value.token, body: '{"op":"status"}' });
  const event = await nextEvent(4);
  assert.deepEqual(event.payload, { id: 1, op: 'status', args: null });
  await program.invoke('qv_agent_respond', { id: 1, ok: true });
  assert.deepEqual(await pending, { status: 200, type: 'application/json', body: '{"data":null,"ok":true}' });
  await program.invoke('qv_agent_disable', {});
});

test("in the app, the page's own handler answers through the same plumbing", async () => {
  await program.exec(`location.href = '/'`);
  await program.waitFor(() => program.exec('return document.readyState === "complete" && !!document.querySelector("#root > *")'), 'the app');
  const enabled = await program.invoke('qv_agent_enable', {});
  assert.equal(enabled.ok, true, JSON.stringify(enabled));
  try {
    const reply = await call(enabled.value.port, { token: enabled.value.token, body: '{"op":"list","args":null}' });
    assert.deepEqual([reply.status, reply.body], [400, '{"error":"specify a workspace (id or name); none is attached"}']);
  } finally {
    await program.invoke('qv_agent_disable', {});
  }
});
