import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { makeCredential, useBridgeAndFolder, withEnv } from './agent-test-support.ts';
import { HELP } from './help.ts';
import { APP_NEEDS_SEAT, NO_CONTENT, runQv } from './qv-commands.ts';
import { listSeats, saveSeat } from './seat-store.ts';

const { bridge, folder } = useBridgeAndFolder('qv-cmd-', (bridge, home) => ({
  HOME: home,
  QV_SEATS_DIR: join(home, 'seats'),
  QV_SEAT: undefined,
  QV_AGENT_FILE: bridge.writeCreds(join(home, 'creds.json')),
}));

async function qv(argv: string[], stdin: string | null = null): Promise<{ status: number; out: string }> {
  let out = '';
  const status = await runQv(argv, { out: (text) => void (out += text), warn: () => {}, readStdin: async () => stdin });
  return { status, out };
}

describe('file commands in loopback mode', () => {
  it.each([
    [['workspaces'], { workspaces: [{ id: 'w1', name: 'Notes', attached: true }, { id: 'w2', name: 'Work', attached: false }] }, '* Notes  (w1)\n  Work  (w2)\n'],
    [['ls'], { workspace: 'Notes', paths: ['a.md', 'b/c.md'] }, 'a.md\nb/c.md\n'],
    [['list'], { workspace: 'Notes', paths: [] }, ''],
    [['cat', 'a.md'], { path: 'a.md', content: 'no newline' }, 'no newline'],
    [['status'], { workspaceId: 'w1', name: 'Notes', fileCount: 2 }, '{\n  "workspaceId": "w1",\n  "name": "Notes",\n  "fileCount": 2\n}\n'],
  ])('%j prints its result', async (argv, data, printed) => {
    bridge.handler = () => ({ data });
    expect(await qv(argv)).toEqual({ status: 0, out: printed });
  });

  it('sends each op with its arguments, -w before or after the command, but never to workspaces', async () => {
    await qv(['-w', 'Notes', 'write', 'a.md', 'one', 'two', '  three']);
    await qv(['rm', 'a.md', '-w', 'Notes']);
    await qv(['mv', 'a.md', 'b.md']);
    await qv(['read', 'x']);
    bridge.handler = () => ({ data: { workspaces: [] } });
    await qv(['workspaces', '-w', 'Notes']);
    expect(bridge.requests.map((r) => [r.op, r.args])).toEqual([
      ['write', { workspace: 'Notes', path: 'a.md', content: 'one two   three' }],
      ['rm', { workspace: 'Notes', path: 'a.md' }],
      ['mv', { from: 'a.md', to: 'b.md' }],
      ['read', { path: 'x' }],
      ['workspaces', {}],
    ]);
  });

  it('write takes standard input only when it holds content', async () => {
    await qv(['write', 'a.md'], 'piped\n');
    expect(bridge.requests[0].args).toEqual({ path: 'a.md', content: 'piped\n' });
    await expect(qv(['write', 'a.md'], null)).rejects.toThrow(NO_CONTENT);
    expect(bridge.requests.length).toBe(1);
  });

  it.each([
    [['cat'], 'usage: qv cat <path>'],
    [['read'], 'usage: qv cat <path>'],
    [['write'], 'usage: qv write <path> [text]  (or pipe content on stdin)'],
    [['rm'], 'usage: qv rm <path>'],
    [['mv', 'a'], 'usage: qv mv <from> <to>'],
    [['app', 'ls'], APP_NEEDS_SEAT],
    [['seat'], 'usage: qv seat add|ls|rm'],
    [['seat', 'add'], 'usage: qv seat add <credential> [--name <name>]'],
    [['seat', 'rm'], 'usage: qv seat rm <name>'],
  ])('%j fails with %j before any request', async (argv, message) => {
    await expect(qv(argv)).rejects.toThrow(message);
    expect(bridge.requests).toEqual([]);
  });

  it('no command prints the help and succeeds; an unknown one, help and --help fail', async () => {
    expect(await qv([])).toEqual({ status: 0, out: HELP });
    for (const argv of [['frobnicate'], ['help'], ['--help']]) expect(await qv(argv)).toEqual({ status: 1, out: HELP });
  });
});

describe('seat commands', () => {
  it('add (from an argument or from standard input with "-"), ls and rm', async () => {
    const cred = await makeCredential('w9', 'https://svc.test');
    expect((await qv(['seat', 'ls'])).out).toBe('no saved seats\n');
    expect((await qv(['seat', 'add', cred])).out).toBe('saved seat "default" → https://svc.test workspace w9\n');
    expect((await qv(['seat', 'add', '-', '--name', 'piped'], `${cred}\n`)).out).toBe('saved seat "piped" → https://svc.test workspace w9\n');
    expect(listSeats().map((s) => s.credential)).toEqual([cred, cred]);
    expect((await qv(['seat', 'ls'])).out).toBe('default\thttps://svc.test\tworkspace w9\npiped\thttps://svc.test\tworkspace w9\n');
    expect(await qv(['seat', 'rm', 'piped'])).toEqual({ status: 0, out: 'removed seat "piped"\n' });
    expect(await qv(['seat', 'rm', 'piped'])).toEqual({ status: 0, out: 'no seat named "piped"\n' });
    await expect(qv(['seat', 'add', '-'], null)).rejects.toThrow('no credential on stdin');
  });
});

// The test credentials name a service on a port nobody listens on.
const SEAT_SERVICE_UNREACHABLE = /^can't reach the service at http:\/\/127\.0\.0\.1:9 \(.+\)$/;

describe('choosing between a seat and the desktop program', () => {
  it('the one saved seat gives way to an explicit -w: the request goes to the bridge', async () => {
    saveSeat('only', await makeCredential('w-seat'));
    bridge.handler = () => ({ data: { workspace: 'Other', paths: ['x'] } });
    expect((await qv(['-w', 'Other', 'ls'])).out).toBe('x\n');
    expect(bridge.requests.map((r) => r.args)).toEqual([{ workspace: 'Other' }]);
  });

  it('without -w the one saved seat is used: the request goes to its service (unreachable here), not the bridge', async () => {
    saveSeat('only', await makeCredential('w-seat'));
    await expect(qv(['ls'])).rejects.toThrow(SEAT_SERVICE_UNREACHABLE);
    expect(bridge.requests).toEqual([]);
  });

  it('a seat named by --seat or QV_SEAT refuses a -w of another workspace, and accepts its own', async () => {
    saveSeat('one', await makeCredential('w-one'));
    saveSeat('two', await makeCredential('w-two'));
    await expect(qv(['--seat', 'one', '-w', 'Other', 'ls'])).rejects.toThrow(/seat "one" acts only on workspace w-one, not "Other"/);
    const restore = withEnv({ QV_SEAT: 'two' });
    try {
      await expect(qv(['-w', 'w-one', 'ls'])).rejects.toThrow(/seat "two" acts only on workspace w-two/);
      await expect(qv(['-w', 'w-two', 'ls'])).rejects.toThrow(SEAT_SERVICE_UNREACHABLE);
    } finally {
      restore();
    }
    expect(bridge.requests).toEqual([]);
  });

  it('in seat mode app url answers without a workspace connection', async () => {
    saveSeat('only', await makeCredential('w-seat', 'https://svc.test/'));
    expect((await qv(['app', 'url', 'log', '--version', 'draft'])).out).toBe('https://svc.test/w/w-seat/app/log?v=draft\n');
    await expect(qv(['app'])).rejects.toThrow('usage: qv app ls|create|fork|draft|save|versions|url … (qv --help)');
    await expect(qv(['app', 'fork'])).rejects.toThrow('usage: qv app fork @handle/slug | qv app fork <app> --as <name>');
    await expect(qv(['app', 'draft', '--no-data'])).rejects.toThrow('usage: qv app draft <app> [--no-data]');
  });
});
