// serviceApi against a real loopback server that records each request as it
// arrives on the wire (method, request target, body, Content-Type).
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import {
  ApiRequestError,
  apiErrorMessage,
  apiFetch,
  apiJson,
  getApiBase,
  onSessionDoubt,
  serviceApi,
  setApiBase,
  setApiToken,
  setServiceFetch,
} from './index.ts';
import { trackBodies } from './testBodies.ts';

interface Seen {
  method: string;
  target: string;
  body: string;
  contentType: string | null;
  authorization: string | null;
}

let server: http.Server;
let origin = '';
const seen: Seen[] = [];
// What the next request gets; the default is a small JSON object.
let reply: (req: http.IncomingMessage) => { status: number; body: string; type?: string } = () => ({
  status: 200,
  body: '{"ok":true}',
});

beforeAll(async () => {
  server = http.createServer(async (req, res) => {
    const chunks: Buffer[] = [];
    for await (const c of req) chunks.push(c as Buffer);
    seen.push({
      method: req.method ?? '',
      target: req.url ?? '',
      body: Buffer.concat(chunks).toString('utf8'),
      contentType: (req.headers['content-type'] as string | undefined) ?? null,
      authorization: (req.headers.authorization as string | undefined) ?? null,
    });
    if (req.url?.includes('avatar-upload-url?')) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ uploadUrl: `${origin}/bucket/put-here`, avatarKey: 'k1', finalUrl: 'https://cdn/a.png' }));
      return;
    }
    const r = reply(req);
    res.writeHead(r.status, { 'content-type': r.type ?? 'application/json' });
    res.end(r.body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

afterEach(() => {
  seen.length = 0;
  setApiToken(null);
  setServiceFetch(null);
  reply = () => ({ status: 200, body: '{"ok":true}' });
});

const J = 'application/json';
type Row = [string, (api: typeof serviceApi) => Promise<unknown>, string, string, unknown?];

// [method, call, HTTP method, request target, JSON body (undefined = no body, no Content-Type)]
const table: Row[] = [
  ['health', (a) => a.health(), 'GET', '/api/health'],
  ['listWorkspaces', (a) => a.listWorkspaces(), 'GET', '/api/workspaces'],
  ['getWorkspace', (a) => a.getWorkspace('w1'), 'GET', '/api/workspaces/w1'],
  ['workspaceUsage', (a) => a.workspaceUsage('w1'), 'GET', '/api/workspaces/w1/usage'],
  ['createWorkspace', (a) => a.createWorkspace({ name: 'N' }), 'POST', '/api/workspaces', { name: 'N' }],
  ['renameWorkspace', (a) => a.renameWorkspace('w1', 'New'), 'PATCH', '/api/workspaces/w1', { name: 'New' }],
  ['updateWorkspace', (a) => a.updateWorkspace('w1', { syncEnabled: false }), 'PATCH', '/api/workspaces/w1', { syncEnabled: false }],
  ['deleteWorkspace', (a) => a.deleteWorkspace('w1'), 'DELETE', '/api/workspaces/w1'],
  ['removeWorkspaceAvatar', (a) => a.removeWorkspaceAvatar('w1'), 'DELETE', '/api/workspaces/w1/avatar'],
  ['setWorkspaceLogo', (a) => a.setWorkspaceLogo('w1', 'data:x'), 'POST', '/api/workspaces/w1/logo', { image: 'data:x' }],
  ['changeWorkspaceSlug', (a) => a.changeWorkspaceSlug('w1', 'my-ws'), 'POST', '/api/workspaces/w1/slug', { slug: 'my-ws' }],
  ['getMyIdentity', (a) => a.getMyIdentity(), 'GET', '/api/keys/identity/mine'],
  ['setupIdentity', (a) => a.setupIdentity({ v: 1 }), 'POST', '/api/keys/identity', { v: 1 }],
  ['setWorkspaceEncryptionPolicy', (a) => a.setWorkspaceEncryptionPolicy('w1', true), 'POST', '/api/workspaces/w1/encryption-policy', { autoGrant: true }],
  ['getInviteeKey', (a) => a.getInviteeKey('w1', 'a+b@x.io'), 'GET', '/api/workspaces/w1/invitee-key?email=a%2Bb%40x.io'],
  ['revokeWorkspaceKeyGrant', (a) => a.revokeWorkspaceKeyGrant('w1', 'u1'), 'POST', '/api/workspaces/w1/keygrants/revoke', { userId: 'u1' }],
  ['getLegacyOrgGrant', (a) => a.getLegacyOrgGrant('w1'), 'GET', '/api/workspaces/w1/legacy-org-grant'],
  ['getMyWorkspaceKey', (a) => a.getMyWorkspaceKey('w1'), 'GET', '/api/workspaces/w1/key/mine'],
  ['listWorkspaceKeys', (a) => a.listWorkspaceKeys('w1'), 'GET', '/api/workspaces/w1/keys'],
  ['putWorkspaceKeyGrants', (a) => a.putWorkspaceKeyGrants('w1', [{ g: 1 }], { rotate: true }), 'POST', '/api/workspaces/w1/keygrants', { grants: [{ g: 1 }], rotate: true }],
  ['putWorkspaceKeyGrants (no extra)', (a) => a.putWorkspaceKeyGrants('w1', []), 'POST', '/api/workspaces/w1/keygrants', { grants: [] }],
  ['getPeople', (a) => a.getPeople('w1'), 'GET', '/api/workspaces/w1/people'],
  ['putPerson', (a) => a.putPerson('w1', 'a b@x.io', { role: 'viewer' }), 'PUT', '/api/workspaces/w1/people/a%20b%40x.io', { role: 'viewer' }],
  ['removePerson', (a) => a.removePerson('w1', 'a@x.io'), 'DELETE', '/api/workspaces/w1/people/a%40x.io'],
  ['inviteToWorkspace', (a) => a.inviteToWorkspace('w1', 'a@x.io'), 'POST', '/api/auth/organization/invite-member', { email: 'a@x.io', role: 'member', organizationId: 'w1' }],
  ['inviteToWorkspace (role)', (a) => a.inviteToWorkspace('w1', 'a@x.io', 'admin'), 'POST', '/api/auth/organization/invite-member', { email: 'a@x.io', role: 'admin', organizationId: 'w1' }],
  ['cancelWorkspaceInvitation', (a) => a.cancelWorkspaceInvitation('i1'), 'POST', '/api/auth/organization/cancel-invitation', { invitationId: 'i1' }],
  ['acceptWorkspaceInvitation', (a) => a.acceptWorkspaceInvitation('i1'), 'POST', '/api/auth/organization/accept-invitation', { invitationId: 'i1' }],
  ['listMyInvitations', (a) => a.listMyInvitations(), 'GET', '/api/auth/organization/list-user-invitations'],
  ['updateWorkspaceLocalPath', (a) => a.updateWorkspaceLocalPath('w1', '/home/me/My Notes'), 'PUT', '/api/workspaces/w1/local-path?localPath=%2Fhome%2Fme%2FMy%20Notes&action=update'],
  ['updateWorkspaceLocalPath (action)', (a) => a.updateWorkspaceLocalPath('w1', 'x', 'remove'), 'PUT', '/api/workspaces/w1/local-path?localPath=x&action=remove'],
  ['updateWorkspaceLocalPath (action with & and +)', (a) => a.updateWorkspaceLocalPath('w1', 'x', 'a&b+c'), 'PUT', '/api/workspaces/w1/local-path?localPath=x&action=a%26b%2Bc'],
  ['listMembers', (a) => a.listMembers('w1'), 'GET', '/api/workspaces/w1/members'],
  ['listAgentSeats', (a) => a.listAgentSeats('w1'), 'GET', '/api/workspaces/w1/agent-seats'],
  ['createAgentSeat', (a) => a.createAgentSeat('w1', { name: 'bot' }), 'POST', '/api/workspaces/w1/agent-seats', { name: 'bot' }],
  ['revokeAgentSeat', (a) => a.revokeAgentSeat('w1', 's1'), 'DELETE', '/api/workspaces/w1/agent-seats/s1'],
  ['addMember', (a) => a.addMember('w1', 'a@x.io'), 'POST', '/api/workspaces/w1/members', { email: 'a@x.io', role: 'member' }],
  ['updateMemberRole', (a) => a.updateMemberRole('w1', 'u1', 'admin'), 'PATCH', '/api/workspaces/w1/members/u1', { role: 'admin' }],
  ['removeMember', (a) => a.removeMember('w1', 'u1'), 'DELETE', '/api/workspaces/w1/members/u1'],
  ['listTree', (a) => a.listTree('w1'), 'GET', '/api/workspaces/w1/tree'],
  ['deleteFile', (a) => a.deleteFile('w1', 'dir/a b/c.txt'), 'DELETE', '/api/workspaces/w1/files/dir/a%20b/c.txt'],
  ['getMe', (a) => a.getMe(), 'GET', '/api/user/me'],
  ['updateProfile', (a) => a.updateProfile('Ann'), 'PATCH', '/api/user/profile', { name: 'Ann' }],
  ['updatePreferences', (a) => a.updatePreferences({ mode: 'dark' }), 'PATCH', '/api/user/preferences', { mode: 'dark' }],
  ['changePassword', (a) => a.changePassword('old', 'new'), 'POST', '/api/user/password', { currentPassword: 'old', newPassword: 'new' }],
  ['removeAvatar', (a) => a.removeAvatar(), 'DELETE', '/api/user/avatar'],
  ['getFileUploadUrl', (a) => a.getFileUploadUrl('w1', 'f1'), 'POST', '/api/workspaces/w1/upload-url?path=f1&contentType=application/octet-stream'],
  ['getFileUploadUrl (type)', (a) => a.getFileUploadUrl('w1', 'f1', 'image/png'), 'POST', '/api/workspaces/w1/upload-url?path=f1&contentType=image/png'],
  ['getFileUploadUrl (type with +)', (a) => a.getFileUploadUrl('w1', 'f1', 'image/svg+xml'), 'POST', '/api/workspaces/w1/upload-url?path=f1&contentType=image/svg%2Bxml'],
  ['recordBlob', (a) => a.recordBlob('w1', { hash: 'h' }), 'POST', '/api/workspaces/w1/blobs/record', { hash: 'h' }],
  ['getFileDownloadUrl', (a) => a.getFileDownloadUrl('w1', 'f1'), 'POST', '/api/workspaces/w1/download-url?path=f1'],
  ['getFileHistory', (a) => a.getFileHistory('w1', 'f/1'), 'GET', '/api/workspaces/w1/history/f%2F1'],
  ['getFileHistory (params)', (a) => a.getFileHistory('w1', 'f1', { fromSeq: 5, limit: 20 }), 'GET', '/api/workspaces/w1/history/f1?fromSeq=5&limit=20'],
  ['getFileHistory (zeros)', (a) => a.getFileHistory('w1', 'f1', { fromSeq: 0, limit: 3 }), 'GET', '/api/workspaces/w1/history/f1?limit=3'],
  ['listSessions', (a) => a.listSessions(), 'GET', '/api/auth/list-sessions'],
  ['revokeSession', (a) => a.revokeSession('t1'), 'POST', '/api/auth/revoke-session', { token: 't1' }],
  ['getScopes', (a) => a.getScopes('w1'), 'GET', '/api/workspaces/w1/scopes'],
  ['setScope', (a) => a.setScope('w1', 'sc1', { label: 'x' }), 'PUT', '/api/workspaces/w1/scopes/sc1', { label: 'x' }],
  ['relabelFiles', (a) => a.relabelFiles('w1', ['f1', 'f2'], 'sc1'), 'POST', '/api/workspaces/w1/files/scope', { fileIds: ['f1', 'f2'], scopeId: 'sc1' }],
  ['galleryBrowse (none)', (a) => a.galleryBrowse(), 'GET', '/api/gallery'],
  ['galleryBrowse (all)', (a) => a.galleryBrowse({ q: 'to do&x', sort: 'new', tag: 'a b', limit: 10, offset: 20, includeMine: true }), 'GET', '/api/gallery?q=to%20do%26x&sort=new&tag=a%20b&limit=10&offset=20&include=mine'],
  ['galleryBrowse (includeMine only)', (a) => a.galleryBrowse({ includeMine: true }), 'GET', '/api/gallery?include=mine'],
  ['galleryBrowse (empty and zero skipped)', (a) => a.galleryBrowse({ q: '', limit: 0, offset: 0, includeMine: false }), 'GET', '/api/gallery'],
  ['galleryTags', (a) => a.galleryTags(), 'GET', '/api/gallery/tags'],
  ['galleryVersions', (a) => a.galleryVersions(['g1', 'g2']), 'GET', '/api/gallery/versions?ids=g1%2Cg2'],
  ['galleryDetail', (a) => a.galleryDetail('g1'), 'GET', '/api/gallery/apps/g1'],
  ['galleryDetailByPath', (a) => a.galleryDetailByPath('@ann', 'todo-app'), 'GET', '/api/gallery/by-path/@ann/todo-app'],
  ['galleryLaunch', (a) => a.galleryLaunch('g1'), 'POST', '/api/gallery/apps/g1/launch'],
  ['galleryLaunch (version)', (a) => a.galleryLaunch('g1', '1.2.0-beta.1'), 'POST', '/api/gallery/apps/g1/launch?v=1.2.0-beta.1'],
  ['gallerySource', (a) => a.gallerySource('g1', '2.0.0'), 'GET', '/api/gallery/apps/g1/source?v=2.0.0'],
  ['gallerySource (no version)', (a) => a.gallerySource('g1'), 'GET', '/api/gallery/apps/g1/source'],
  ['galleryInstallManifest', (a) => a.galleryInstallManifest('g1', '1.0 rc'), 'GET', '/api/gallery/apps/g1/install-manifest?v=1.0%20rc'],
  ['galleryPublish', (a) => a.galleryPublish({ name: 'x' }), 'POST', '/api/gallery/publish', { name: 'x' }],
  ['galleryBlob', (a) => a.galleryBlob('ab'.repeat(32)), 'GET', `/api/gallery/blob/${'ab'.repeat(32)}`],
  ['galleryRevise', (a) => a.galleryRevise('g1', { title: 't' }), 'POST', '/api/gallery/apps/g1/revise', { overrides: { title: 't' } }],
  ['galleryStar (on)', (a) => a.galleryStar('g1', true), 'POST', '/api/gallery/apps/g1/star'],
  ['galleryStar (off)', (a) => a.galleryStar('g1', false), 'DELETE', '/api/gallery/apps/g1/star'],
  ['galleryRecordFork', (a) => a.galleryRecordFork('g1', 'w1'), 'POST', '/api/gallery/apps/g1/forks', { workspaceId: 'w1' }],
  ['galleryRecordForkRemoved', (a) => a.galleryRecordForkRemoved('g1', 'w1'), 'POST', '/api/gallery/apps/g1/forks/remove', { workspaceId: 'w1' }],
  ['galleryUnlistVersion', (a) => a.galleryUnlistVersion('g1', '1.0.0'), 'DELETE', '/api/gallery/apps/g1/versions/1.0.0'],
  ['galleryDeleteApp', (a) => a.galleryDeleteApp('g1'), 'DELETE', '/api/gallery/apps/g1'],
  ['galleryTransferApp', (a) => a.galleryTransferApp('g1', { to: 'u2' }), 'POST', '/api/gallery/apps/g1/transfer', { to: 'u2' }],
  ['galleryMine', (a) => a.galleryMine(), 'GET', '/api/gallery/mine'],
  ['galleryUpdateApp', (a) => a.galleryUpdateApp('g1', { title: 'T' }), 'PATCH', '/api/gallery/apps/g1', { title: 'T' }],
  ['getAppFrameOrigin', (a) => a.getAppFrameOrigin('w1', 'my app'), 'GET', '/api/workspaces/w1/apps/my%20app/frame-origin'],
];

describe('serviceApi request table', () => {
  test('every method of the object has a row', () => {
    const covered = new Set(table.map(([name]) => name.split(' ')[0]));
    covered.add('uploadWorkspaceAvatar').add('uploadAvatar');
    expect(Object.keys(serviceApi)).toHaveLength(73);
    expect(Object.keys(serviceApi).filter((m) => !covered.has(m))).toEqual([]);
  });

  test.each(table)('%s', async (_name, call, method, target, body) => {
    setApiBase(origin);
    await call(serviceApi);
    expect(seen).toHaveLength(1);
    expect(seen[0].method).toBe(method);
    expect(seen[0].target).toBe(target);
    if (body === undefined) {
      expect(seen[0].body).toBe('');
      expect(seen[0].contentType).toBeNull();
    } else {
      expect(JSON.parse(seen[0].body)).toEqual(body);
      expect(seen[0].contentType).toBe(J);
    }
  });

  test('galleryVersions of an empty list makes no request', async () => {
    setApiBase(origin);
    await expect(serviceApi.galleryVersions([])).resolves.toEqual({ versions: {} });
    expect(seen).toHaveLength(0);
  });

  test('raw methods return the reply whatever its status', async () => {
    setApiBase(origin);
    reply = () => ({ status: 409, body: '{"error":"taken"}' });
    const res = (await serviceApi.createWorkspace({ name: 'x' })) as Response;
    expect(res.status).toBe(409);
    expect(await res.json()).toEqual({ error: 'taken' });
  });

  test.each([
    ['uploadAvatar', (f: Blob) => serviceApi.uploadAvatar(f), '/api/user'],
    ['uploadWorkspaceAvatar', (f: Blob) => serviceApi.uploadWorkspaceAvatar('w1', f), '/api/workspaces/w1'],
  ])('%s: upload URL, PUT without the bearer, confirmation', async (_name, upload, prefix) => {
    setApiBase(origin);
    setApiToken('tok');
    const result = await upload(new Blob([new Uint8Array([1, 2, 3])], { type: 'image/png' }));
    expect(result).toEqual({ ok: true });
    expect(seen.map((s) => [s.method, s.target])).toEqual([
      ['POST', `${prefix}/avatar-upload-url?contentType=image/png`],
      ['PUT', '/bucket/put-here'],
      ['POST', `${prefix}/avatar/confirm`],
    ]);
    expect(seen[0].authorization).toBe('Bearer tok');
    expect(seen[1].authorization).toBeNull();
    expect(seen[1].contentType).toBe('image/png');
    expect([...Buffer.from(seen[1].body, 'latin1')]).toEqual([1, 2, 3]);
    expect(JSON.parse(seen[2].body)).toEqual({ avatarKey: 'k1', finalUrl: 'https://cdn/a.png' });
    expect(seen[2].authorization).toBe('Bearer tok');
  });

  test('the upload-URL request carries the file type as one query value, "+" included', async () => {
    setApiBase(origin);
    await serviceApi.uploadAvatar(new Blob(['<svg/>'], { type: 'image/svg+xml' }));
    expect(seen[0].target).toBe('/api/user/avatar-upload-url?contentType=image/svg%2Bxml');
    expect(new URL(seen[0].target, origin).searchParams.get('contentType')).toBe('image/svg+xml');
    expect(seen[1].contentType).toBe('image/svg+xml');
  });

  test('a failed upload PUT rejects with "Upload failed: <status>" and confirms nothing', async () => {
    setApiBase(origin);
    reply = (req) => (req.method === 'PUT' ? { status: 503, body: '' } : { status: 200, body: '{}' });
    await expect(serviceApi.uploadAvatar(new Blob(['x'], { type: 'image/png' }))).rejects.toThrow('Upload failed: 503');
    expect(seen.map((s) => s.method)).toEqual(['POST', 'PUT']);
  });
});

describe('no reply body is left holding its connection', () => {
  const tracked = () => {
    const tracker = trackBodies((input, init) => fetch(input, init));
    setServiceFetch(tracker.fetch);
    setApiBase(origin);
    return tracker;
  };

  test.each(table)('%s, its reply unread by the caller', async (_name, call) => {
    const tracker = tracked();
    await call(serviceApi);
    expect(tracker.held()).toBe(0);
  });

  test.each([
    ['a refused reply', { status: 409, body: '{"error":"taken"}' }],
    ['a server error', { status: 500, body: 'x'.repeat(100_000) }],
  ])('raw methods, %s: released, and still readable by the caller', async (_name, answer) => {
    const tracker = tracked();
    reply = () => answer;
    const res = (await serviceApi.deleteWorkspace('w1')) as Response;
    expect(tracker.held()).toBe(0);
    expect([res.status, await res.text()]).toEqual([answer.status, answer.body]);
  });

  test('a JSON method that is refused', async () => {
    const tracker = tracked();
    reply = () => ({ status: 403, body: '{"error":"Not allowed"}' });
    await expect(serviceApi.getMe()).rejects.toThrow('403');
    expect(tracker.held()).toBe(0);
  });

  test.each([200, 503])('the upload PUT answered %i', async (status) => {
    const tracker = tracked();
    reply = (req) => (req.method === 'PUT' ? { status, body: '{"stored":true}' } : { status: 200, body: '{}' });
    await serviceApi.uploadAvatar(new Blob(['x'], { type: 'image/png' })).catch(() => {});
    expect(seen.map((s) => s.method)).toEqual(status === 200 ? ['POST', 'PUT', 'POST'] : ['POST', 'PUT']);
    expect(tracker.held()).toBe(0);
  });
});

describe('values from outside cannot reshape the request path', () => {
  test.each([
    ['workspace id ..', () => serviceApi.getWorkspace('..')],
    ['workspace id .', () => serviceApi.getWorkspace('.')],
    ['empty workspace id', () => serviceApi.getWorkspace('')],
    ['seat id ..', () => serviceApi.revokeAgentSeat('w1', '..')],
    ['gallery id ..', () => serviceApi.galleryDeleteApp('..')],
    ['slug ..', () => serviceApi.galleryDetailByPath('@ann', '..')],
    ['app name ..', () => serviceApi.getAppFrameOrigin('w1', '..')],
    ['version ..', () => serviceApi.galleryUnlistVersion('g1', '..')],
    ['file id with a .. segment', () => serviceApi.deleteFile('w1', 'a/../../members')],
    ['history file id ..', () => serviceApi.getFileHistory('w1', '..')],
  ])('%s is refused without a request', async (_name, call) => {
    setApiBase(origin);
    await expect(call()).rejects.toThrow(/^Invalid /);
    expect(seen).toHaveLength(0);
  });

  test.each([
    ['slash in a workspace id', () => serviceApi.getWorkspace('a/b'), '/api/workspaces/a%2Fb'],
    ['query in a workspace id', () => serviceApi.getWorkspace('a?x=1#f'), '/api/workspaces/a%3Fx=1%23f'],
    ['slash in a gallery id', () => serviceApi.galleryDetail('../x'), '/api/gallery/apps/..%2Fx'],
    ['handle with a slash', () => serviceApi.galleryDetailByPath('a/b', 's'), '/api/gallery/by-path/a%2Fb/s'],
    ['version with & in the query', () => serviceApi.galleryLaunch('g1', '1&admin=1'), '/api/gallery/apps/g1/launch?v=1%26admin%3D1'],
    ['file id with & in the query', () => serviceApi.getFileDownloadUrl('w1', 'a&b'), '/api/workspaces/w1/download-url?path=a%26b'],
  ])('%s is encoded', async (_name, call, target) => {
    setApiBase(origin);
    await call();
    expect(seen[0].target).toBe(target);
  });
});

describe('query values arrive as they were given', () => {
  const awkward = 'a+b c&d=e#f%g?h/i:j@k';
  test.each<[string, () => Promise<unknown>, string, string]>([
    ['getFileUploadUrl contentType', () => serviceApi.getFileUploadUrl('w1', 'f1', 'image/svg+xml'), 'contentType', 'image/svg+xml'],
    ['getFileUploadUrl path', () => serviceApi.getFileUploadUrl('w1', awkward), 'path', awkward],
    ['getFileDownloadUrl path', () => serviceApi.getFileDownloadUrl('w1', awkward), 'path', awkward],
    ['updateWorkspaceLocalPath localPath', () => serviceApi.updateWorkspaceLocalPath('w1', awkward), 'localPath', awkward],
    ['updateWorkspaceLocalPath action', () => serviceApi.updateWorkspaceLocalPath('w1', 'x', awkward), 'action', awkward],
    ['galleryLaunch v', () => serviceApi.galleryLaunch('g1', awkward), 'v', awkward],
    ['gallerySource v', () => serviceApi.gallerySource('g1', awkward), 'v', awkward],
    ['galleryInstallManifest v', () => serviceApi.galleryInstallManifest('g1', awkward), 'v', awkward],
    ['galleryBrowse q', () => serviceApi.galleryBrowse({ q: awkward }), 'q', awkward],
    ['getInviteeKey email', () => serviceApi.getInviteeKey('w1', 'a+b@x.io'), 'email', 'a+b@x.io'],
  ])('%s', async (_name, call, param, value) => {
    setApiBase(origin);
    await call();
    const params = new URL(seen[0].target, origin).searchParams;
    expect(params.getAll(param)).toEqual([value]);
  });
});

describe('request layer', () => {
  test('setApiBase removes exactly one trailing slash', () => {
    setApiBase('http://h//');
    expect(getApiBase()).toBe('http://h/');
    setApiBase('http://h/');
    expect(getApiBase()).toBe('http://h');
    setApiBase('http://h');
    expect(getApiBase()).toBe('http://h');
  });

  test('a 403 with an error body rejects with status and text', async () => {
    setApiBase(origin);
    reply = () => ({ status: 403, body: '{"error":"Not allowed"}' });
    const err = await apiJson('/api/x').catch((e) => e);
    expect(err).toBeInstanceOf(ApiRequestError);
    expect(err.message).toBe('403: {"error":"Not allowed"}');
    expect(err.status).toBe(403);
    expect(apiErrorMessage(err)).toBe('Not allowed');
  });

  test('a 500 with an empty body rejects with "500: " and the message falls back', async () => {
    setApiBase(origin);
    reply = () => ({ status: 500, body: '' });
    const err = await apiJson('/api/x').catch((e) => e);
    expect(err.message).toBe('500: ');
    expect(err.status).toBe(500);
    expect(apiErrorMessage(err)).toBe('Something went wrong');
    expect(apiErrorMessage(err, 'Could not load')).toBe('Could not load');
  });

  test('a network failure rejects with the fetch error, without a status', async () => {
    const closed = http.createServer();
    await new Promise<void>((r) => closed.listen(0, '127.0.0.1', r));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((r) => closed.close(() => r()));
    setApiBase(`http://127.0.0.1:${port}`);
    const err = await apiJson('/api/health').catch((e) => e);
    expect(err).toBeInstanceOf(TypeError);
    expect(err.status).toBeUndefined();
    expect(apiErrorMessage(err)).toBe(err.message);
  });

  test('a 2xx reply that is not JSON rejects with the parse error', async () => {
    setApiBase(origin);
    reply = () => ({ status: 200, body: '<html>', type: 'text/html' });
    await expect(apiJson('/api/x')).rejects.toBeInstanceOf(SyntaxError);
  });

  test('a 401 raises a doubt about the token the request carried, not the one set by the time it answers', async () => {
    setApiBase(origin);
    const doubts: string[] = [];
    const stop = onSessionDoubt((token) => doubts.push(token));
    try {
      reply = () => ({ status: 401, body: '{"error":"Unauthorized"}' });
      setApiToken(null);
      await apiJson('/no-bearer').catch(() => {});
      setApiToken('carried');
      const pending = apiFetch('/raw');
      setApiToken('newer');
      expect((await pending).status).toBe(401);
      reply = () => ({ status: 403, body: '' });
      await apiJson('/forbidden').catch(() => {});
      expect(doubts).toEqual(['carried']);
    } finally {
      stop();
      setApiToken(null);
    }
  });

  test('apiFetch returns any status unchanged', async () => {
    setApiBase(origin);
    reply = () => ({ status: 418, body: 'teapot', type: 'text/plain' });
    const res = await apiFetch('/api/x');
    expect([res.status, await res.text()]).toEqual([418, 'teapot']);
  });

  test('bearer: absent without a token, added with one, and replacing a given Authorization', async () => {
    setApiBase(origin);
    await apiJson('/a');
    setApiToken('t1');
    await apiJson('/b', { headers: { 'X-Extra': '1' } });
    await apiJson('/c', { headers: { authorization: 'Basic zzz' } });
    await apiJson('/d', { headers: new Headers({ Authorization: 'Basic zzz' }) });
    await apiJson('/e', { headers: [['AUTHORIZATION', 'Basic zzz']] });
    setApiToken(null);
    await apiJson('/f', { headers: { Authorization: 'Basic keep' } });
    expect(seen.map((s) => s.authorization)).toEqual([null, 'Bearer t1', 'Bearer t1', 'Bearer t1', 'Bearer t1', 'Basic keep']);
  });

  test('serviceFetch can be replaced and restored', async () => {
    setApiBase('http://nowhere.invalid');
    const calls: string[] = [];
    setServiceFetch(async (input) => {
      calls.push(String(input));
      return new Response('{"via":"replacement"}', { status: 200 });
    });
    await expect(apiJson('/api/health')).resolves.toEqual({ via: 'replacement' });
    expect(calls).toEqual(['http://nowhere.invalid/api/health']);
  });
});

describe('apiErrorMessage', () => {
  test.each<[string, unknown, string]>([
    ['not an Error', 'plain text from the bridge', 'Something went wrong'],
    ['null', null, 'Something went wrong'],
    ['status and JSON error', new Error('403: {"error":"Not allowed"}'), 'Not allowed'],
    ['status and white space', new Error('404:   {"error":"Gone"}'), 'Gone'],
    ['JSON with an empty error', new Error('400: {"error":""}'), '{"error":""}'],
    ['JSON without error', new Error('400: {"message":"m"}'), '{"message":"m"}'],
    ['status and text', new Error('502:  Bad gateway  '), 'Bad gateway'],
    ['no prefix', new Error('  Failed to fetch '), 'Failed to fetch'],
    ['JSON without a status', new Error('{"error":"Direct"}'), 'Direct'],
    ['empty message', new Error(''), 'Something went wrong'],
  ])('%s', (_name, error, expected) => {
    expect(apiErrorMessage(error)).toBe(expected);
  });
});
