// A seat session against a real devservice over real sockets: the key check,
// every file and app operation, and what revoking does to an open session.
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { selfGrant, workspaceGrant } from '../shared/crypto/grants.ts';
import { generateIdentity, publicIdentity } from '../shared/crypto/identity.ts';
import { readFileId } from '../shared/files/workspace-meta.ts';
import { tempFolder } from './agent-test-support.ts';
import { HeadlessHub } from './headless-hub.ts';
import { bearerHttp, eventually, wsSocket } from './hub-test-support.ts';
import { GRANTER_NOT_PARTICIPANT, SEAT_NOT_GRANTED } from './seat-keys.ts';
import { SeatWorld } from './seat-test-support.ts';

let world: SeatWorld | null = null;
const cleanups: (() => unknown)[] = [];
afterEach(async () => {
  for (const clean of cleanups.splice(0).reverse()) await clean();
  await world?.close();
  world = null;
});

async function start(): Promise<SeatWorld> {
  world = await SeatWorld.start();
  return world;
}

function appFolder(files: Record<string, string>): string {
  const dir = tempFolder('qv-app-');
  cleanups.push(dir.remove);
  for (const [rel, text] of Object.entries(files)) {
    mkdirSync(join(dir.path, rel, '..'), { recursive: true });
    writeFileSync(join(dir.path, rel), text);
  }
  return dir.path;
}

/** Runs an operation until it fails, and gives its message. */
async function firstFailure(run: () => Promise<unknown>, ms = 5000): Promise<string> {
  const end = Date.now() + ms;
  for (;;) {
    try {
      await run();
    } catch (error) {
      return (error as Error).message;
    }
    if (Date.now() > end) throw new Error('the operation never failed');
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

const INDEX = (name: string, title = 'Log') =>
  `<html><head><script type="application/qv+json">{"name":"${name}","displayName":"${title}"}</script></head><body>${title}</body></html>`;

describe('the seat key check', () => {
  it('a seat without a grant fails every workspace operation, while workspaces and app-url still answer', async () => {
    const w = await start();
    const seat = await w.makeSeat('waiting', { grant: false });
    const session = w.session(seat);
    for (const op of ['list', 'status', 'app-ls']) await expect(session.run(op)).rejects.toThrow(SEAT_NOT_GRANTED);
    expect(await session.run('workspaces')).toEqual({ workspaces: [{ id: w.workspaceId, name: 'Team Notes', attached: true }] });
    expect(await session.run('app-url', { name: 'log', version: 'draft' })).toEqual({
      name: 'log', url: `${w.svc.url}/w/${w.workspaceId}/app/log?v=draft`,
    });
    // Once granted, the same session opens: a failed opening is tried again.
    await w.grant(seat.userId, workspaceGrant(w.key, publicIdentity(seat.identity), w.workspaceId, w.owner.identity));
    expect(await session.run('list')).toEqual({ workspace: w.workspaceId, paths: [] });
    await session.end();
  });

  it('refuses a stale grant, a grant of another workspace, a granter who never took part, and a revoked seat', async () => {
    const w = await start();
    const stale = await w.makeSeat('stale', { grant: false });
    await w.grant(stale.userId, workspaceGrant(w.key, publicIdentity(generateIdentity()), w.workspaceId, w.owner.identity));
    await expect(w.session(stale).run('list')).rejects.toThrow(/incorrect key pair|decrypt|open/i);

    const elsewhere = await w.makeSeat('elsewhere', { grant: false });
    await w.grant(elsewhere.userId, workspaceGrant(w.key, publicIdentity(elsewhere.identity), 'ws_other', w.owner.identity));
    await expect(w.session(elsewhere).run('list')).rejects.toThrow('Workspace-key grant failed signature verification.');

    const stranger = w.addPerson('stranger@example.com');
    const foreign = await w.makeSeat('foreign', { grant: false });
    await w.grant(foreign.userId, workspaceGrant(w.key, publicIdentity(foreign.identity), w.workspaceId, stranger.identity));
    await expect(w.session(foreign).run('list')).rejects.toThrow(GRANTER_NOT_PARTICIPANT);

    const revoked = await w.makeSeat('revoked');
    await w.rest(w.owner, 'DELETE', `/agent-seats/${revoked.id}`);
    await expect(w.session(revoked).run('list')).rejects.toThrow(/^401: \{"error":"Unauthorized"\}$/);
    await expect(w.session(revoked).run('workspaces')).rejects.toThrow(/^401: /);
  });

  it('opens its workspace with a grant from an admin who has since been removed', async () => {
    const w = await start();
    const admin = w.addPerson('admin@example.com');
    w.svc.workspaces.get(w.workspaceId)!.members.add(admin.userId);
    await w.grant(admin.userId, selfGrant(w.workspaceId, w.key, admin.identity));
    const seat = await w.makeSeat('granted by the admin', { grant: false });
    await w.grant(seat.userId, workspaceGrant(w.key, publicIdentity(seat.identity), w.workspaceId, admin.identity), admin);
    await w.rest(w.owner, 'DELETE', `/people/${encodeURIComponent('admin@example.com')}`);
    const roster = await w.rest(w.owner, 'GET', '/keys');
    expect(roster.participants.find((p: { userId: string }) => p.userId === admin.userId)?.via).toBe('former');

    const session = w.session(seat);
    await session.run('write', { path: 'notes/after.md', content: 'still here' });
    expect(await session.run('read', { path: 'notes/after.md' })).toEqual({ path: 'notes/after.md', content: 'still here' });
    await session.end();
  });
});

describe('file operations', () => {
  it('write, read, list, status, mv (onto itself a no-op) and rm, seen by a member', async () => {
    const w = await start();
    const seat = await w.makeSeat('writer');
    const session = w.session(seat);
    expect(await session.run('write', { path: 'notes/todo.md', content: 'one\ntwo' })).toEqual({ path: 'notes/todo.md' });
    expect(await session.run('write', { path: 'a.md', content: '' })).toEqual({ path: 'a.md' });
    expect(await session.run('read', { path: 'notes/todo.md' })).toEqual({ path: 'notes/todo.md', content: 'one\ntwo' });
    expect(await session.run('list', { workspace: 'ignored' })).toEqual({ workspace: w.workspaceId, paths: ['a.md', 'notes/todo.md'] });
    expect(await session.run('status')).toMatchObject({ workspaceId: w.workspaceId, name: 'Team Notes', fileCount: 2, seat: session.whoami() });
    expect(await session.run('mv', { from: 'a.md', to: 'a.md' })).toEqual({ from: 'a.md', to: 'a.md' });
    expect(await session.run('mv', { from: 'a.md', to: 'b.md' })).toEqual({ from: 'a.md', to: 'b.md' });
    expect(await session.run('rm', { path: 'b.md' })).toEqual({ path: 'b.md' });
    await session.end();

    // The owner's own client reads what the seat wrote, signed by a participant.
    const hub = await HeadlessHub.open({
      http: bearerHttp(w.svc.url, w.owner.token), workspaceId: w.workspaceId, socketToken: w.owner.token, key: w.key,
      author: w.owner.identity, trustedSignKeys: new Set([publicIdentity(seat.identity).signPublicKey]), connect: wsSocket, timeoutMs: 5000,
    });
    expect(hub.listPaths()).toEqual(['notes/todo.md']);
    expect(await hub.files.readFile('notes/todo.md')).toBe('one\ntwo');
    expect(hub.frameFailures).toEqual([]);
    await hub.close();
  });

  it('checks arguments before opening anything', async () => {
    const w = await start();
    const session = w.session(await w.makeSeat('strict'));
    const cases: [string, Record<string, unknown>, string][] = [
      ['read', {}, 'path required'],
      ['read', { path: '/etc/passwd' }, 'invalid path'],
      ['write', { path: '../x', content: 'x' }, 'invalid path'],
      ['write', { path: 'a/./b', content: 'x' }, 'invalid path'],
      ['write', { path: '_qvApps/log/installed.json', content: '{}' }, 'reserved path (app code / install record): use `qv app draft push <app> <dir>`'],
      ['write', { path: 'x.md', content: 3 }, 'content (string) required'],
      ['rm', { path: '_qv/settings.json' }, 'reserved path'],
      ['mv', { from: 'a.md', to: '_qvApps/log/code/1.0.0/index.html' }, 'reserved path'],
      ['mv', { from: 'a.md' }, 'path required'],
      ['app-create', {}, 'app name required'],
      ['app-create', { name: 'Log' }, '"Log" is not an app name (lowercase letters, digits, dots, hyphens)'],
      ['app-draft-push', { name: 'log' }, 'dir (string) required'],
      ['app-fork', { from: '  ' }, 'what to fork is required: @handle/slug, or an app here'],
      ['app-fork', { from: 'log' }, 'app name required'],
      ['app-fork', { from: '@x/y', as: 'Bad' }, '"Bad" is not an app name (lowercase letters, digits, dots, hyphens)'],
      ['app-url', { name: '' }, 'app name required'],
      ['nope', {}, 'unknown op: nope'],
    ];
    for (const [op, args, text] of cases) await expect(session.run(op, args), `${op} ${JSON.stringify(args)}`).rejects.toThrow(text);
    // A move onto itself is nothing to do, even for a file that is not there.
    expect(await session.run('mv', { from: 'none.md', to: 'none.md' })).toEqual({ from: 'none.md', to: 'none.md' });
    expect(w.relay.connections(w.workspaceId)).toEqual([]);
  });
});

describe('app operations', () => {
  it('create, push a folder (links skipped), draft ls, save, versions, app-ls, draft open, discard and a local fork', async () => {
    const w = await start();
    const session = w.session(await w.makeSeat('builder'));
    const url = (name: string, v?: string) => `${w.svc.url}/w/${w.workspaceId}/app/${name}${v ? `?v=${v}` : ''}`;
    expect(await session.run('app-create', { name: 'log', displayName: 'Reading log' })).toEqual({ name: 'log', url: url('log') });
    await expect(session.run('app-create', { name: 'log' })).rejects.toThrow('There is already an app called "log" here.');

    const dir = appFolder({ 'index.html': INDEX('log'), 'lib/app.js': 'console.log(1)', '.git/HEAD': 'x' });
    const outside = appFolder({ 'secret.txt': 'not for the workspace' });
    symlinkSync(join(outside, 'secret.txt'), join(dir, 'linked.txt'));
    symlinkSync(outside, join(dir, 'linked-dir'));
    symlinkSync(dir, join(dir, 'lib', 'loop'));
    expect(await session.run('app-draft-push', { name: 'log', dir })).toEqual({
      name: 'log', files: 2, paths: ['index.html', 'lib/app.js'], url: url('log', 'draft'),
    });
    const draft: any = await session.run('app-draft-ls', { name: 'log' });
    expect(draft).toMatchObject({ name: 'log', files: ['index.html', 'lib/app.js'], hosts: [], url: url('log', 'draft') });
    expect(draft.diff).toMatchObject({ against: null, added: ['index.html', 'lib/app.js'], removed: [] });
    expect(draft.sizeBytes).toBeGreaterThan(0);

    await expect(session.run('app-save', { name: 'log', version: '1.2' })).rejects.toThrow('"1.2" is not a version number');
    expect(await session.run('app-save', { name: 'log' })).toEqual({ name: 'log', version: '0.0.1', url: url('log') });
    expect(await session.run('app-save', { name: 'nope' }).catch((e) => e.message)).toBe('No app called "nope" in this workspace.');
    await expect(session.run('app-draft-ls', { name: 'log' })).rejects.toThrow('log has no draft open. Run `qv app draft log`.');

    const opened: any = await session.run('app-draft-open', { name: 'log' });
    expect(opened).toEqual({ name: 'log', seededFrom: '0.0.1', copied: 0, url: url('log', 'draft') });
    const versions: any = await session.run('app-versions', { name: 'log' });
    expect(versions).toMatchObject({ name: 'log', opens: '0.0.1', draft: { files: 2 } });
    expect(versions.versions).toEqual([
      expect.objectContaining({ version: '0.0.1', files: 2, hosts: [], published: false, galleryCurrent: false }),
    ]);
    expect(await session.run('app-draft-discard', { name: 'log' })).toEqual({ name: 'log' });
    // A patch number of 9 bumps to 10.
    await session.run('app-draft-open', { name: 'log' });
    expect((await session.run('app-save', { name: 'log', version: '0.1.9' }) as any).version).toBe('0.1.9');
    await session.run('app-draft-open', { name: 'log' });
    expect((await session.run('app-save', { name: 'log' }) as any).version).toBe('0.1.10');

    expect(await session.run('app-fork', { from: 'log', as: 'log-copy' })).toEqual({
      name: 'log-copy', version: '0.1.10', from: 'log', url: url('log-copy'),
    });
    const ls: any = await session.run('app-ls');
    expect(ls.workspace).toBe(w.workspaceId);
    // In the order of the record paths: "log-copy/" sorts before "log/".
    expect(ls.apps.map((a: any) => [a.name, a.displayName, a.opens, a.versions, a.draft])).toEqual([
      ['log-copy', 'Log', '0.1.10', ['0.1.10'], undefined],
      ['log', 'Log', '0.1.10', ['0.1.10', '0.1.9', '0.0.1'], undefined],
    ]);
    await session.end();
  });

  it('forks a gallery app by @handle/slug and by handle/slug into the same folder', async () => {
    const w = await start();
    const session = w.session(await w.makeSeat('forker'));
    await w.rest(w.owner, 'POST', '/slug', { slug: 'team' });
    const index = Buffer.from(INDEX('pub', 'Pub'));
    await w.rest(w.owner, 'POST', '/api/gallery/publish', {
      manifest: { name: 'pub', version: '1.0.0', displayName: 'Pub' }, assets: { 'index.html': index.toString('base64') }, workspaceId: w.workspaceId,
    });
    const first: any = await session.run('app-fork', { from: '@team/pub' });
    expect(first).toEqual({ name: 'team.pub', version: '1.0.0', from: '@team/pub', url: `${w.svc.url}/w/${w.workspaceId}/app/team.pub` });
    expect(await session.run('app-fork', { from: 'team/pub' })).toMatchObject({ name: 'team.pub', from: '@team/pub' });
    expect(await session.run('app-fork', { from: '@team/pub', as: 'mine' })).toMatchObject({ name: 'mine', version: '1.0.0' });
    await expect(session.run('app-fork', { from: '@team/missing' })).rejects.toThrow(/^404: /);
    const ls: any = await session.run('app-ls');
    expect(ls.apps.map((a: any) => [a.name, a.forkedFrom !== undefined])).toEqual([['mine', true], ['team.pub', true]]);
    await session.end();
  });
});

describe('revoking', () => {
  it('cuts an open session off: its socket closes, its next operation fails, and nothing written afterwards reaches it', async () => {
    const w = await start();
    const seat = await w.makeSeat('cut');
    const session = w.session(seat);
    await session.run('write', { path: 'shared.md', content: 'before' });
    expect((await session.run('read', { path: 'shared.md' }) as any).content).toBe('before');
    const hub = await session.open();
    const fileId = readFileId(hub.meta, 'shared.md')!;
    const doc = await hub.openWire(fileId);

    await w.rest(w.owner, 'DELETE', `/agent-seats/${seat.id}`);
    // The close frame reaches the seat a moment after the admin's answer.
    expect(await firstFailure(() => session.run('list'))).toBe('sync socket closed (4403: access revoked)');

    const owner = await HeadlessHub.open({
      http: bearerHttp(w.svc.url, w.owner.token), workspaceId: w.workspaceId, socketToken: w.owner.token, key: w.key,
      author: w.owner.identity, trustedSignKeys: new Set([publicIdentity(seat.identity).signPublicKey]), connect: wsSocket, timeoutMs: 5000,
    });
    await owner.files.writeFile('shared.md', 'after');
    await owner.files.writeFile('new.md', 'later');
    await owner.close();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(doc.getText('content').toString() + hub.listPaths().join()).not.toMatch(/after|new\.md/);
    await eventually(() => w.relay.connections(w.workspaceId).length === 0, 'the seat socket to go');
    await expect(w.session(seat).run('list')).rejects.toThrow(/^401: /);
    await session.end();
  });
});
