// The installed agent tools against the real program: the qv client and the
// MCP server reach the page's operation handler through the bridge, and say
// plainly when the bridge is off or the program is gone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Program } from '../lib/program.mjs';
import { dotFolder, LOOPBACK_OFF, runQv } from '../lib/qv-cli.mjs';

let program;
before(async () => {
  program = await Program.start({ name: 'agent-tools' });
});
after(async () => {
  await program?.stop();
});

const dot = () => dotFolder(program.home);
const qv = (args, options) => runQv(program.home, args, options);

test('with the bridge on, qv reaches the page handler', async () => {
  const enabled = await program.invoke('qv_agent_enable', {});
  assert.equal(enabled.ok, true, JSON.stringify(enabled));

  const listed = await qv(['workspaces']);
  assert.equal(listed.status, 0, listed.stderr);

  // No workspace is attached in a fresh program: the page's own answer comes back.
  assert.deepEqual(await qv(['ls']), { status: 1, stdout: '', stderr: 'qv: specify a workspace (id or name); none is attached\n' });
  assert.deepEqual(await qv(['write', 'x.md', '-w', 'nowhere'], { stdin: 'devnull' }), {
    status: 1,
    stdout: '',
    stderr: 'qv: no content: pass text or pipe it on stdin\n',
  });
  assert.deepEqual(await qv(['app', 'ls']), {
    status: 1,
    stdout: '',
    stderr: 'qv: `qv app` needs an agent seat (qv seat add <credential>)\n',
  });
});

test('help and an unknown command', async () => {
  const help = await qv(['--help']);
  assert.equal(help.status, 1);
  assert.match(help.stdout, /^qv · Quorvane agent CLI\n\n  qv workspaces {12}list your workspaces/);
  const none = await qv([]);
  assert.equal(none.status, 0);
  assert.equal(none.stdout, help.stdout);
  assert.deepEqual(await qv(['frobnicate']), { status: 1, stdout: help.stdout, stderr: '' });
});

test('the MCP server, started by the official client, lists 17 tools and reaches the page', async () => {
  const client = new Client({ name: 'e2e', version: '1.0.0' });
  await client.connect(
    new StdioClientTransport({
      command: process.execPath,
      args: [join(dot(), 'qv-mcp.mjs')],
      env: { PATH: process.env.PATH, HOME: program.home },
      stderr: 'pipe',
    }),
  );
  try {
    const { tools } = await client.listTools();
    assert.equal(tools.length, 17);
    const call = await client.callTool({ name: 'qv_list', arguments: {} });
    assert.deepEqual(call, { content: [{ type: 'text', text: 'error: specify a workspace (id or name); none is attached' }], isError: true });
  } finally {
    await client.close();
  }
});

test('switched off, the credentials file is gone and qv says how to turn it on; a stale file asks for the program', async () => {
  const creds = readFileSync(join(dot(), 'agent.prod.json'), 'utf8');
  assert.deepEqual(await program.invoke('qv_agent_disable', {}), { ok: true, value: null });
  assert.equal(existsSync(join(dot(), 'agent.prod.json')), false);
  assert.deepEqual(await qv(['ls']), { status: 1, stdout: '', stderr: LOOPBACK_OFF });

  // The file of a bridge that is no longer listening (its port closes within one poll).
  const { port } = JSON.parse(creds);
  const closed = () =>
    new Promise((resolve) => {
      const socket = connect(port, '127.0.0.1');
      socket.on('connect', () => {
        socket.destroy();
        resolve(false);
      });
      socket.on('error', (error) => resolve(error.code === 'ECONNREFUSED'));
    });
  await program.waitFor(closed, 'the port to close', 5000);
  writeFileSync(join(dot(), 'agent.prod.json'), creds, { mode: 0o600 });
  const stale = await qv(['ls']);
  assert.equal(stale.status, 1);
  assert.match(stale.stderr, /^qv: can't reach the app \(.+\)\. Is Quorvane running\?\n$/);
});
