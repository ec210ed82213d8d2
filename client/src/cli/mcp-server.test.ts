import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { makeCredential, useBridgeAndFolder, withEnv } from './agent-test-support.ts';
import { McpServer } from './mcp-server.ts';
import { TOOLS, TOOL_OPS } from './mcp-tools.ts';
import { resolveSeat, saveSeat } from './seat-store.ts';

const { bridge, folder } = useBridgeAndFolder('qv-mcp-', (bridge, home) => ({
  QV_SEATS_DIR: join(home, 'seats'),
  QV_SEAT: undefined,
  QV_AGENT_FILE: bridge.writeCreds(join(home, 'c.json')),
}));

function server(seat: Promise<any> = Promise.resolve(null)) {
  const lines: any[] = [];
  let notify = () => {};
  const mcp = new McpServer({
    seat,
    write: (line) => {
      expect(line.endsWith('\n')).toBe(true);
      lines.push(JSON.parse(line));
      notify();
    },
  });
  const next = (count: number) =>
    new Promise<any[]>((resolve) => {
      const check = () => lines.length >= count && resolve(lines.slice(0, count));
      notify = check;
      check();
    });
  return { mcp, lines, next };
}

describe('the JSON-RPC loop', () => {
  it('initialize echoes a given protocol version, else 2024-11-05; ping; unknown methods', async () => {
    const { mcp, next } = server();
    mcp.receive('{"jsonrpc":"2.0","id":1,"method":"initialize"}');
    mcp.receive('{"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}');
    mcp.receive('{"jsonrpc":"2.0","id":"p","method":"ping"}');
    mcp.receive('{"jsonrpc":"2.0","id":0,"method":"resources/list"}');
    const byId = new Map((await next(4)).map((m) => [m.id, m]));
    expect(byId.get(1)).toEqual({
      jsonrpc: '2.0', id: 1,
      result: { protocolVersion: '2024-11-05', capabilities: { tools: {} }, serverInfo: { name: 'quorvane', version: '0.2.0' } },
    });
    expect(byId.get(2).result.protocolVersion).toBe('2025-06-18');
    expect(byId.get('p')).toEqual({ jsonrpc: '2.0', id: 'p', result: {} });
    expect(byId.get(0)).toEqual({ jsonrpc: '2.0', id: 0, error: { code: -32601, message: 'method not found: resources/list' } });
  });

  it('notifications, null ids, batches, blank and malformed lines get no answer', async () => {
    const { mcp, lines, next } = server();
    for (const line of ['', '   ', 'not json', '{"jsonrpc":"2.0","method":"notifications/initialized"}', '{"id":null,"method":"ping"}', '[{"id":1,"method":"ping"}]']) {
      mcp.receive(line);
    }
    mcp.receive('  {"jsonrpc":"2.0","id":9,"method":"ping"}  ');
    await next(1);
    await mcp.close();
    expect(lines.map((m) => m.id)).toEqual([9]);
  });

  it('lists 17 tools, each mapped to an op', async () => {
    const { mcp, next } = server();
    mcp.receive('{"jsonrpc":"2.0","id":1,"method":"tools/list"}');
    const [reply] = await next(1);
    expect(reply.result.tools).toEqual(TOOLS);
    expect(TOOLS.map((t) => t.name)).toEqual(Object.keys(TOOL_OPS));
    expect(TOOLS.length).toBe(17);
    expect(TOOLS.find((t) => t.name === 'qv_write')!.inputSchema.required).toEqual(['path', 'content']);
    expect('required' in TOOLS.find((t) => t.name === 'qv_list')!.inputSchema).toBe(false);
  });
});

describe('tool calls in loopback mode', () => {
  it('runs the op through the bridge and answers its result as indented JSON, or the error', async () => {
    bridge.handler = (req) => (req.op === 'read' ? { data: { path: req.args.path, content: 'hi' } } : { error: 'unknown op: app-ls' });
    const { mcp, next } = server();
    mcp.receive(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'qv_read', arguments: { path: 'a.md' } } }));
    const [read] = await next(1);
    expect(read.result).toEqual({ content: [{ type: 'text', text: JSON.stringify({ path: 'a.md', content: 'hi' }, null, 2) }] });
    mcp.receive(JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'qv_app_ls' } }));
    mcp.receive(JSON.stringify({ jsonrpc: '2.0', id: 3, method: 'tools/call', params: { name: 'qv_nope', arguments: {} } }));
    const replies = new Map((await next(3)).map((m) => [m.id, m.result]));
    expect(replies.get(2)).toEqual({ content: [{ type: 'text', text: 'error: unknown op: app-ls' }], isError: true });
    expect(replies.get(3)).toEqual({ content: [{ type: 'text', text: 'unknown tool: qv_nope' }], isError: true });
    expect(bridge.requests.map((r) => [r.op, r.args])).toEqual([['read', { path: 'a.md' }], ['app-ls', {}]]);
  });

  it('answers calls as they finish, not in arrival order', async () => {
    let release = () => {};
    bridge.handler = (req) =>
      req.args.path === 'slow' ? new Promise((resolve) => (release = () => resolve({ data: 'slow' }))) : { data: 'fast' };
    const { mcp, next } = server();
    mcp.receive(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'qv_read', arguments: { path: 'slow' } } }));
    await new Promise((resolve) => setTimeout(resolve, 50));
    mcp.receive(JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'qv_read', arguments: { path: 'fast' } } }));
    const [first] = await next(1);
    expect(first.id).toBe(2);
    release();
    expect((await next(2))[1].id).toBe(1);
  });

  it('closing waits for the calls in flight', async () => {
    let release = () => {};
    bridge.handler = () => new Promise((resolve) => (release = () => resolve({ data: 'done' })));
    const { mcp, lines } = server();
    mcp.receive(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'qv_list' } }));
    await new Promise((resolve) => setTimeout(resolve, 50));
    let closed = false;
    const closing = mcp.close().then(() => (closed = true));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(closed).toBe(false);
    release();
    await closing;
    expect(lines.map((m) => m.id)).toEqual([1]);
  });
});

describe('a seat and the workspace argument', () => {
  it('the one saved seat gives way to a workspace argument; a seat named by QV_SEAT refuses another workspace', async () => {
    saveSeat('only', await makeCredential('w-seat'));
    bridge.handler = () => ({ data: { workspace: 'Other', paths: [] } });
    const implicit = server(Promise.resolve(resolveSeat()));
    implicit.mcp.receive(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'qv_list', arguments: { workspace: 'Other' } } }));
    expect((await implicit.next(1))[0].result.isError).toBeUndefined();
    expect(bridge.requests.map((r) => r.args)).toEqual([{ workspace: 'Other' }]);

    const restore = withEnv({ QV_SEAT: 'only' });
    try {
      const named = server(Promise.resolve(resolveSeat()));
      named.mcp.receive(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'qv_list', arguments: { workspace: 'Other' } } }));
      const [reply] = await named.next(1);
      expect(reply.result.isError).toBe(true);
      expect(reply.result.content[0].text).toMatch(/^error: seat "only" acts only on workspace w-seat, not "Other"/);
    } finally {
      restore();
    }
    expect(bridge.requests.length).toBe(1);
  });
});
