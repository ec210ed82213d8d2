import { describe, expect, it } from 'vitest';
import { ATTACH_LIMIT_MS } from './attachForAgent.ts';
import { FakeAgentWorkspaces, SteppedClock } from './agent-test-support.ts';
import { ACT_LIMIT_MS, MAX_AGENT_WRITE_BYTES, TOO_LATE, runLoopbackOp } from './runLoopbackOp.ts';

function setup() {
  const source = new FakeAgentWorkspaces();
  const clock = new SteppedClock();
  // Results are checked member by member, so they are typed loosely here.
  const run = (op: string, args?: unknown, startedAt = clock.now()): Promise<any> => runLoopbackOp(source, op, args, clock, startedAt);
  return { source, clock, run };
}

describe('file operations on the one attached workspace', () => {
  it('write, read, list, status, mv and rm go through the facade and stamp the workspace', async () => {
    const { source, run } = setup();
    const files = source.attachWorkspace('w1', 'Notes');
    expect(await run('write', { path: 'a.md', content: 'héllo' })).toEqual({ path: 'a.md' });
    expect(await run('read', { path: 'a.md' })).toEqual({ path: 'a.md', content: 'héllo' });
    expect(await run('read', { path: 'missing.md' })).toEqual({ path: 'missing.md', content: '' });
    expect(await run('list', null)).toEqual({ workspace: 'Notes', paths: ['a.md'] });
    expect(await run('status')).toEqual({ workspaceId: 'w1', name: 'Notes', fileCount: 1 });
    expect(await run('mv', { from: 'a.md', to: 'b.md' })).toEqual({ from: 'a.md', to: 'b.md' });
    expect(await run('rm', { path: 'b.md' })).toEqual({ path: 'b.md' });
    expect(files.texts.size).toBe(0);
    expect(source.touched).toEqual(Array(7).fill('w1'));
  });

  it('mv onto itself keeps the file and changes nothing', async () => {
    const { source, run } = setup();
    const files = source.attachWorkspace('w1', 'Notes');
    await files.writeFile('a.md', 'keep');
    files.writes.length = 0;
    expect(await run('mv', { from: 'a.md', to: 'a.md' })).toEqual({ from: 'a.md', to: 'a.md' });
    expect(files.texts.get('a.md')).toBe('keep');
    expect(files.writes).toEqual([]);
  });

  it.each([
    ['read', { path: '_qvApps/log/code/index.html' }, null],
    ['write', { path: '_qvApps/log/code/index.html', content: 'x' }, 'reserved path (app code / install record)'],
    ['write', { path: '_qv/x', content: 'x' }, 'reserved path (app code / install record)'],
    ['write', { path: 'a/installed.json', content: 'x' }, 'reserved path (app code / install record)'],
    ['rm', { path: 'deep/installed.json' }, 'reserved path'],
    ['mv', { from: 'a.md', to: '_qv/a.md' }, 'reserved path'],
    ['mv', { from: '_qvApps/x/code/a', to: 'a.md' }, 'reserved path'],
    ['write', { path: './_qv/x', content: 'x' }, 'invalid path'],
    ['write', { path: '_qvApps/a//code/x', content: 'x' }, 'invalid path'],
    ['write', { path: '_qvApps/./a/code/x', content: 'x' }, 'invalid path'],
    ['write', { path: 'a/installed.json/', content: 'x' }, 'invalid path'],
    ['read', { path: 'a/../b' }, 'invalid path'],
    ['rm', { path: '' }, 'path required'],
    ['mv', { from: 'a.md' }, 'path required'],
    ['write', { path: 'a.md', content: 5 }, 'content (string) required'],
    ['app-ls', {}, 'unknown op: app-ls'],
  ])('%s %j → %j, writing nothing', async (op, args, error) => {
    const { source, run } = setup();
    const files = source.attachWorkspace('w1', 'Notes');
    if (error === null) {
      await expect(run(op, args)).resolves.toBeTruthy();
    } else {
      await expect(run(op, args)).rejects.toThrow(new Error(error));
    }
    expect(files.writes).toEqual([]);
  });

  it('a write of 16 MiB less 4 KiB is too large; one byte less is made', async () => {
    const { source, run } = setup();
    const files = source.attachWorkspace('w1', 'Notes');
    await expect(run('write', { path: 'big', content: 'x'.repeat(MAX_AGENT_WRITE_BYTES) })).rejects.toThrow(
      `too large to sync in one change (${Math.round(MAX_AGENT_WRITE_BYTES / 1024)} KB), so split it into smaller files`,
    );
    await run('write', { path: 'big', content: 'x'.repeat(MAX_AGENT_WRITE_BYTES - 1) });
    expect(files.texts.get('big')?.length).toBe(MAX_AGENT_WRITE_BYTES - 1);
  });
});

describe('finding the workspace', () => {
  it('no workspace argument: none or several attached fail; every op but workspaces', async () => {
    const { source, run } = setup();
    await expect(run('list')).rejects.toThrow('specify a workspace (id or name); none is attached');
    source.attachWorkspace('w1', 'Notes');
    source.attachWorkspace('w2', 'Work');
    await expect(run('list')).rejects.toThrow('multiple workspaces attached: specify which (id or name)');
    await expect(run('app-ls')).rejects.toThrow('multiple workspaces attached: specify which (id or name)');
    expect(await run('workspaces')).toEqual({
      workspaces: [
        { id: 'w1', name: 'Notes', attached: true },
        { id: 'w2', name: 'Work', attached: true },
      ],
    });
  });

  it('by id or by name in any case, but not with a trailing blank', async () => {
    const { source, run } = setup();
    source.attachWorkspace('w1', 'Notes');
    source.attachWorkspace('w2', 'Work');
    expect((await run('status', { workspace: 'w2' })).workspaceId).toBe('w2');
    expect((await run('status', { workspace: 'nOTES' })).workspaceId).toBe('w1');
    source.list = [];
    await expect(run('status', { workspace: 'Notes ' })).rejects.toThrow('no workspace matching "Notes "');
  });

  it('several workspaces with one name are refused, attached or listed, and found by id', async () => {
    const { source, run } = setup();
    source.attachWorkspace('w1', 'Notes');
    source.attachWorkspace('w2', 'notes');
    await expect(run('list', { workspace: 'Notes' })).rejects.toThrow('several workspaces are named "Notes": specify which by its id');
    expect((await run('list', { workspace: 'w2' })).workspace).toBe('notes');
    source.list = [{ id: 'w3', name: 'Plans' }, { id: 'w4', name: 'PLANS' }];
    await expect(run('list', { workspace: 'plans' })).rejects.toThrow('several workspaces are named "plans": specify which by its id');
    expect(source.pins).toEqual([]);
  });

  it('a workspace not attached is pinned and used once its host registers it', async () => {
    const { source, run } = setup();
    source.list = [{ id: 'w5' }];
    source.onPin = ({ id, name }) => {
      setTimeout(() => source.attachWorkspace(id, name), 0);
    };
    const clock = new SteppedClock();
    let real = 0;
    clock.sleep = async () => {
      real += 1;
      await new Promise((resolve) => setTimeout(resolve, 5));
    };
    const result = await runLoopbackOp(source, 'status', { workspace: 'w5' }, clock);
    expect(result).toEqual({ workspaceId: 'w5', name: 'Workspace', fileCount: 0 });
    expect(source.pins).toEqual([{ id: 'w5', name: 'Workspace' }]);
    expect(real).toBeGreaterThan(0);
  });

  it('attaching gives up before the bridge does, with the could-not-attach text, and writes nothing later', async () => {
    const { source, clock, run } = setup();
    source.list = [{ id: 'w6', name: 'Slow' }];
    const started = clock.now();
    await expect(run('write', { workspace: 'Slow', path: 'a.md', content: 'x' })).rejects.toThrow(
      'could not attach to "Slow" (still connecting, try again shortly)',
    );
    expect(clock.now() - started).toBe(ATTACH_LIMIT_MS);
    expect(ATTACH_LIMIT_MS).toBeLessThan(30_000);
  });

  it('a change that would start after the caller was answered does not happen', async () => {
    const { source, clock, run } = setup();
    const files = source.attachWorkspace('w1', 'Notes');
    await files.writeFile('a.md', 'keep');
    files.writes.length = 0;
    const late = clock.now() - ACT_LIMIT_MS;
    for (const [op, args] of [
      ['write', { path: 'b.md', content: 'x' }],
      ['rm', { path: 'a.md' }],
      ['mv', { from: 'a.md', to: 'c.md' }],
    ] as const) {
      await expect(run(op, args, late)).rejects.toThrow(TOO_LATE);
    }
    expect(files.writes).toEqual([]);
    expect(await run('read', { path: 'a.md' }, late)).toEqual({ path: 'a.md', content: 'keep' });
  });

  it('an unreachable service: resolving fails with its text; workspaces lists only the attached ones', async () => {
    const { source, run } = setup();
    source.list = new Error('offline');
    await expect(run('list', { workspace: 'Elsewhere' })).rejects.toThrow('could not reach the server to resolve the workspace');
    source.attachWorkspace('w1', 'Notes');
    expect(await run('workspaces')).toEqual({ workspaces: [{ id: 'w1', name: 'Notes', attached: true }] });
  });

  it('workspaces keeps the service order, names missing names, and marks what was attached', async () => {
    const { source, run } = setup();
    source.list = [{ id: 'w2' }, { id: 'w1', name: 'Notes' }];
    source.attachWorkspace('w1', 'Notes');
    source.attachWorkspace('w9', 'Pinned');
    expect(await run('workspaces', { workspace: 'ignored' })).toEqual({
      workspaces: [
        { id: 'w2', name: 'Workspace', attached: false },
        { id: 'w1', name: 'Notes', attached: true },
        { id: 'w9', name: 'Pinned', attached: true },
      ],
    });
    expect(source.pins).toEqual([]);
  });
});
