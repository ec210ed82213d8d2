import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevService } from '../src/app.ts';
import { GalleryStore, galleryStoreOf } from '../src/routes/gallery.ts';
import { world, type World } from './relay-helpers.ts';

const b64 = (text: string) => Buffer.from(text).toString('base64');
const sha = (text: string) => createHash('sha256').update(text).digest('hex');

describe('gallery endpoints', () => {
  let w: World;
  let memberToken: string;
  let strangerToken: string;
  const call = async (path: string, method = 'GET', body?: unknown, token: string | null = w.token) => {
    const res = await fetch(`${w.svc.url}${path}`, {
      method, headers: { ...(token ? { authorization: `Bearer ${token}` } : {}), 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const type = res.headers.get('content-type') ?? '';
    return { status: res.status, body: type.includes('json') ? await res.json() : Buffer.from(await res.arrayBuffer()) };
  };
  const publish = (version: string, files: Record<string, string>, extra: Record<string, unknown> = {}, token = w.token) =>
    call('/api/gallery/publish', 'POST', {
      manifest: { name: 'notes', version, displayName: 'Notes', hosts: ['https://api.example.com'] },
      assets: Object.fromEntries(Object.entries(files).map(([k, v]) => [k, b64(v)])), workspaceId: w.workspaceId, ...extra,
    }, token);

  before(async () => {
    w = await world();
    const member = w.svc.addUser({ email: 'bo@example.test' });
    w.svc.workspaces.get(w.workspaceId)!.members.add(member.id);
    memberToken = w.svc.createSession(member.id);
    strangerToken = w.svc.createSession(w.svc.addUser({ email: 'eve@example.test' }).id);
  });
  after(() => w.close());

  test('a workspace without a handle cannot publish; its owner sets one and only the owner may', async () => {
    assert.deepEqual(await publish('1.0.0', { 'index.html': 'x' }), { status: 400, body: { error: 'Publishing needs a workspace handle.' } });
    assert.equal((await call(`/api/workspaces/${w.workspaceId}/slug`, 'POST', { slug: 'ada' }, memberToken)).status, 403);
    assert.equal((await call(`/api/workspaces/${w.workspaceId}/slug`, 'POST', { slug: '../x' })).status, 400);
    assert.deepEqual((await call(`/api/workspaces/${w.workspaceId}/slug`, 'POST', { slug: 'ada' })).body, { id: w.workspaceId, slug: 'ada' });
  });

  test('publish, read back by id and path, install manifest, source and blobs; newer versions only', async () => {
    const first = await publish('1.0.0', { 'index.html': '<p>one</p>', 'app.js': 'let a = 1;', 'logo.png': '\x89PNG' });
    assert.equal(first.status, 200);
    const id = first.body.id as string;
    assert.equal(first.body.version, '1.0.0');

    const manifest = (await call(`/api/gallery/apps/${id}/install-manifest`)).body;
    assert.deepEqual(manifest, {
      id, handle: 'ada', slug: 'notes', version: '1.0.0',
      files: { 'index.html': sha('<p>one</p>'), 'app.js': sha('let a = 1;'), 'logo.png': sha('\x89PNG') },
      displayName: 'Notes', extensions: [], icon: null, color: null, hosts: ['https://api.example.com'],
    });
    const blob = await call(`/api/gallery/blob/${sha('let a = 1;')}`, 'GET', undefined, null);
    assert.deepEqual(blob, { status: 200, body: Buffer.from('let a = 1;') });
    assert.deepEqual((await call(`/api/gallery/apps/${id}/source?v=1.0.0`)).body, { files: { 'index.html': '<p>one</p>', 'app.js': 'let a = 1;' } });
    assert.equal((await call('/api/gallery/by-path/ada/notes')).body.id, id);

    // Same slug from the same workspace is the same app; a newer version only, never the same one twice.
    assert.deepEqual((await publish('1.0.0', { 'index.html': 'changed' }, { expectId: id })).status, 409);
    assert.deepEqual((await publish('0.9.0', { 'index.html': 'older' }, { expectId: id })).status, 409);
    assert.equal((await publish('1.1.0', { 'index.html': 'new' }, { expectId: 'g_000000000000' })).status, 409);
    const second = await publish('1.1.0', { 'index.html': '<p>two</p>', 'app.js': 'let a = 1;' }, { expectId: id });
    assert.deepEqual(second.body, { id, version: '1.1.0' });
    assert.deepEqual((await call(`/api/gallery/versions?ids=${id},g_ffffffffffff`)).body, { versions: { [id]: '1.1.0' } });
    assert.equal((await call(`/api/gallery/apps/${id}/install-manifest`)).body.version, '1.1.0');
    assert.equal((await call(`/api/gallery/apps/${id}/install-manifest?v=1.0.0`)).body.version, '1.0.0');
    const detail = (await call(`/api/gallery/apps/${id}`)).body;
    assert.deepEqual(detail.versions.map((v: { version: string }) => v.version), ['1.1.0', '1.0.0']);
  });

  test('unlisting frees bytes no other version uses; the last version stays; owners only', async () => {
    const id = (await call('/api/gallery/by-path/ada/notes')).body.id as string;
    assert.equal((await call(`/api/gallery/apps/${id}/versions/1.0.0`, 'DELETE', undefined, memberToken)).status, 403);
    assert.equal((await call(`/api/gallery/apps/${id}/versions/1.0.0`, 'DELETE')).status, 200);
    assert.equal((await call(`/api/gallery/blob/${sha('<p>one</p>')}`)).status, 404);
    assert.equal((await call(`/api/gallery/blob/${sha('let a = 1;')}`)).status, 200, 'still used by 1.1.0');
    assert.equal((await call(`/api/gallery/apps/${id}/install-manifest?v=1.0.0`)).status, 404);
    assert.equal((await call(`/api/gallery/apps/${id}/versions/1.1.0`, 'DELETE')).status, 409);
    assert.equal((await call(`/api/gallery/apps/${id}/versions/9.9.9`, 'DELETE')).status, 404);
  });

  test('a version number once held is never given other bytes, even after it was unlisted; its own bytes may come back', async () => {
    const path = { manifest: { name: 'reused', version: '1.0.0' }, workspaceId: w.workspaceId };
    const put = (version: string, page: string) => call('/api/gallery/publish', 'POST', { ...path, manifest: { name: 'reused', version }, assets: { 'index.html': b64(page) } });
    const id = (await put('1.0.0', '<p>one</p>')).body.id as string;
    assert.equal((await put('1.1.0', '<p>eleven</p>')).status, 200);
    assert.equal((await call(`/api/gallery/apps/${id}/versions/1.1.0`, 'DELETE')).status, 200);
    assert.deepEqual(await put('1.1.0', '<p>other bytes</p>'), {
      status: 409, body: { error: 'v1.1.0 was in the gallery before with other contents; publish a new version number.', code: 'version_taken' },
    });
    assert.equal((await call(`/api/gallery/apps/${id}/install-manifest?v=1.1.0`)).status, 404);
    assert.equal((await put('1.1.0', '<p>eleven</p>')).status, 200);
    assert.equal((await put('1.2.0', '<p>twelve</p>')).status, 200);
  });

  test('forks are recorded per workspace of a member and removed again', async () => {
    const id = (await call('/api/gallery/by-path/ada/notes')).body.id as string;
    assert.deepEqual((await call(`/api/gallery/apps/${id}/forks`, 'POST', { workspaceId: w.workspaceId })).body, { ok: true, forkCount: 1 });
    assert.deepEqual((await call(`/api/gallery/apps/${id}/forks`, 'POST', { workspaceId: w.workspaceId })).body.forkCount, 1);
    assert.equal((await call(`/api/gallery/apps/${id}/forks`, 'POST', { workspaceId: w.workspaceId }, strangerToken)).status, 404);
    assert.deepEqual((await call(`/api/gallery/apps/${id}/forks/remove`, 'POST', { workspaceId: w.workspaceId })).body.forkCount, 0);
  });

  test('input is validated and every error is {"error": …}', async () => {
    const cases: [string, unknown, number, string][] = [
      ['bad name', { manifest: { name: 'Notes', version: '1.0.0' }, assets: { 'index.html': b64('x') } }, 400, 'Manifest "name" must be lowercase alphanumeric with hyphens.'],
      ['bad version', { manifest: { name: 'x', version: '1.0' }, assets: { 'index.html': b64('x') } }, 400, 'Manifest "version" must be valid semver (e.g. 1.0.0).'],
      ['bad host', { manifest: { name: 'x', version: '1.0.0', hosts: ['http://evil.example'] }, assets: { 'index.html': b64('x') } }, 400, 'hosts must be a list of at most 16 https:// or wss:// origins'],
      ['unsafe path', { manifest: { name: 'x', version: '1.0.0' }, assets: { '../x': b64('x') } }, 400, 'Unsafe asset path: "../x"'],
      ['not base64', { manifest: { name: 'x', version: '1.0.0' }, assets: { 'index.html': '***' } }, 400, 'Asset index.html is not base64'],
      ['no index', { manifest: { name: 'x', version: '1.0.0' }, assets: { 'a.js': b64('x') } }, 400, 'assets must include index.html'],
      ['empty', { manifest: { name: 'x', version: '1.0.0' }, assets: {} }, 400, 'assets must not be empty'],
      ['too large', { manifest: { name: 'x', version: '1.0.0' }, assets: { 'index.html': Buffer.alloc(15 * 1024 * 1024 + 1).toString('base64') } }, 413, 'App exceeds 15MB size limit'],
    ];
    for (const [what, body, status, error] of cases) {
      assert.deepEqual(await call('/api/gallery/publish', 'POST', { ...(body as object), workspaceId: w.workspaceId }), { status, body: { error } }, what);
    }
    assert.deepEqual(await call('/api/gallery/publish', 'POST', { manifest: { name: 'x', version: '1.0.0' }, assets: { 'index.html': b64('x') }, workspaceId: w.workspaceId }, memberToken),
      { status: 403, body: { error: 'Only workspace admins can publish its apps.' } });
    assert.deepEqual(await call('/api/gallery/blob/xyz'), { status: 400, body: { error: 'Invalid blob hash' } });
    assert.deepEqual(await call('/api/gallery/apps/../install-manifest'), { status: 404, body: { error: 'Not found' } });
    assert.deepEqual(await call('/api/gallery/apps/nope/install-manifest'), { status: 404, body: { error: 'Gallery app not found' } });
    assert.equal((await call('/api/gallery/versions?ids=x', 'GET', undefined, null)).status, 401);
  });
});

describe('the gallery in a data folder', () => {
  test('published apps, handles and blobs survive a restart; unlisted bytes leave the folder', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'qv-gallery-'));
    try {
      const svc = await startDevService();
      const user = svc.addUser({ email: 'ada@example.test' });
      const ws = svc.addWorkspace(user.id, 'Home');
      const store = galleryStoreOf(svc);
      store.keepIn(dir);
      store.setHandle(ws.id, 'ada');
      const one = new Map([['index.html', Buffer.from('one')]]);
      const app = store.publish(ws.id, 'ada', { name: 'notes', version: '1.0.0' }, one, null);
      store.publish(ws.id, 'ada', { name: 'notes', version: '1.1.0' }, new Map([['index.html', Buffer.from('two')]]), app.id);
      store.unlist(app, '1.0.0');
      await svc.close();

      const again = new GalleryStore();
      again.keepIn(dir);
      assert.equal(again.handleOf(ws.id), 'ada');
      assert.deepEqual(again.byPath('ada', 'notes')?.versions.map((v) => v.version), ['1.1.0']);
      // The unlisted number stays taken across the restart.
      assert.throws(() => again.addVersion(again.byPath('ada', 'notes')!, '1.0.0', { name: 'notes', version: '1.0.0' }, new Map([['index.html', Buffer.from('not one')]])),
        /v1.0.0 was in the gallery before/);
      assert.equal(again.blob(sha('two'))?.toString(), 'two');
      assert.equal(again.blob(sha('one')), null);
      assert.deepEqual(readdirSync(join(dir, 'gallery', 'blobs')), [sha('two')]);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
