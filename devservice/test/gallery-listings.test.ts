import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { GalleryStore } from '../src/routes/gallery.ts';
import { withRuntime } from '../src/routes/gallery-listings.ts';
import { world, type World } from './relay-helpers.ts';

const b64 = (text: string) => Buffer.from(text).toString('base64');
const inlineHtml = (manifest: Record<string, unknown>) =>
  `<!doctype html><html><head><script type="application/qv+json">${JSON.stringify(manifest)}</script></head><body>hi</body></html>`;

describe('gallery listings', () => {
  let w: World;
  let bo: string;
  let operator: string;
  let boWorkspace: string;
  let secondWorkspace: string;
  const call = async (path: string, method = 'GET', body?: unknown, token: string | null = w.token) => {
    const res = await fetch(`${w.svc.url}${path}`, {
      method, headers: { ...(token ? { authorization: `Bearer ${token}` } : {}), 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const type = res.headers.get('content-type') ?? '';
    return { status: res.status, type, body: type.includes('json') ? await res.json() : await res.text() };
  };
  const publish = async (slug: string, version: string, extra: Record<string, unknown> = {}, assets?: Record<string, string>) => {
    const manifest = { name: slug, version, displayName: slug.toUpperCase(), ...extra };
    const reply = await call('/api/gallery/publish', 'POST', {
      manifest, workspaceId: w.workspaceId,
      assets: Object.fromEntries(Object.entries(assets ?? { 'index.html': inlineHtml(manifest) }).map(([k, v]) => [k, b64(v)])),
    });
    assert.equal(reply.status, 200, JSON.stringify(reply.body));
    return reply.body.id as string;
  };
  const browse = async (query = '', token = w.token) => (await call(`/api/gallery${query}`, 'GET', undefined, token)).body.apps.map((a: { slug: string }) => a.slug);

  before(async () => {
    w = await world();
    const boUser = w.svc.addUser({ email: 'bo@example.test' });
    bo = w.svc.createSession(boUser.id);
    boWorkspace = w.svc.addWorkspace(boUser.id, 'Bo').id;
    const op = w.svc.addUser({ email: 'op@example.test' });
    op.superAdmin = true;
    operator = w.svc.createSession(op.id);
    const ada = [...w.svc.users.values()].find((u) => u.email === 'ada@example.test')!;
    secondWorkspace = w.svc.addWorkspace(ada.id, 'Second').id;
    await call(`/api/workspaces/${w.workspaceId}/slug`, 'POST', { slug: 'ada' });
    await call(`/api/workspaces/${secondWorkspace}/slug`, 'POST', { slug: 'ada-two' });
  });
  after(() => w.close());

  test('a new listing is private; review after the owner asks is what lists it for others', async () => {
    assert.equal((await call(`/api/workspaces/${w.workspaceId}`)).body.slug, 'ada');
    const id = await publish('notes', '1.0.0', { tags: ['writing'], blurb: 'Plain notes' });
    assert.deepEqual(await browse('', bo), []);
    assert.deepEqual(await browse('?include=mine'), ['notes']);
    assert.equal((await call(`/api/gallery/apps/${id}`)).body.visibility, 'private');

    assert.equal((await call(`/api/gallery/apps/${id}`, 'PATCH', { visibility: 'public' })).status, 400);
    assert.equal((await call(`/api/gallery/apps/${id}`, 'PATCH', { visibility: 'pending' }, bo)).status, 404);
    assert.equal((await call(`/api/gallery/apps/${id}`, 'PATCH', { visibility: 'pending' })).body.visibility, 'pending');
    assert.deepEqual(await browse('', bo), []);

    assert.equal((await call(`/api/gallery/review/${id}`, 'POST', { decision: 'approve' }, bo)).status, 403);
    assert.deepEqual((await call('/api/gallery/review', 'GET', undefined, operator)).body.apps.map((a: { id: string }) => a.id), [id]);
    assert.equal((await call(`/api/gallery/review/${id}`, 'POST', { decision: 'approve' }, operator)).body.visibility, 'public');
    assert.deepEqual(await browse('', bo), ['notes']);
    assert.deepEqual((await call('/api/gallery/tags', 'GET', undefined, bo)).body, { tags: ['writing'] });

    assert.equal((await call(`/api/gallery/apps/${id}`, 'PATCH', { visibility: 'private' })).body.visibility, 'private');
    assert.deepEqual(await browse('', bo), []);
    await call(`/api/gallery/apps/${id}`, 'PATCH', { visibility: 'pending' });
    await call(`/api/gallery/review/${id}`, 'POST', { decision: 'approve' }, operator);
  });

  test('browse searches, filters by tag, sorts and pages', async () => {
    const todo = await publish('todo', '1.0.0', { tags: ['lists'], blurb: 'Things to do' });
    await call(`/api/gallery/apps/${todo}`, 'PATCH', { visibility: 'pending' });
    await call(`/api/gallery/review/${todo}`, 'POST', { decision: 'approve' }, operator);
    await call(`/api/gallery/apps/${todo}/forks`, 'POST', { workspaceId: boWorkspace }, bo);
    assert.deepEqual(await browse('', bo), ['todo', 'notes']);
    assert.deepEqual(await browse('?q=%20plain%20', bo), ['notes']);
    assert.deepEqual(await browse('?tag=lists', bo), ['todo']);
    assert.deepEqual(await browse('?limit=1&offset=1', bo), ['notes']);
    assert.equal((await call('/api/gallery?sort=best', 'GET', undefined, bo)).status, 400);
    const [first] = (await call('/api/gallery?q=todo', 'GET', undefined, bo)).body.apps;
    assert.deepEqual(Object.keys(first).sort(), [
      'blurb', 'color', 'currentVersion', 'displayName', 'forkCount', 'handle', 'hosts', 'icon', 'id', 'slug', 'starCount', 'tags', 'updatedAt', 'visibility',
    ]);
  });

  test('stars count once per account and show in the detail', async () => {
    const [notes] = (await call('/api/gallery?q=notes', 'GET', undefined, bo)).body.apps;
    assert.deepEqual((await call(`/api/gallery/apps/${notes.id}/star`, 'POST', undefined, bo)).body, { starred: true, starCount: 1 });
    assert.deepEqual((await call(`/api/gallery/apps/${notes.id}/star`, 'POST', undefined, bo)).body, { starred: true, starCount: 1 });
    const detail = (await call(`/api/gallery/apps/${notes.id}`, 'GET', undefined, bo)).body;
    assert.equal(detail.starCount, 1);
    assert.equal(detail.starred, true);
    assert.deepEqual(await browse('?sort=stars', bo), ['notes', 'todo']);
    assert.deepEqual((await call(`/api/gallery/apps/${notes.id}/star`, 'DELETE', undefined, bo)).body, { starred: false, starCount: 0 });
  });

  test('revise publishes a new version with the listing fields in the inline manifest or qv.json', async () => {
    const [notes] = (await call('/api/gallery?q=notes')).body.apps;
    assert.equal((await call(`/api/gallery/apps/${notes.id}/revise`, 'POST', { overrides: { blurb: 'x', version: '1.0.0' } })).status, 409);
    assert.equal((await call(`/api/gallery/apps/${notes.id}/revise`, 'POST', { overrides: { blurb: 'x', version: '1.0.1' } }, bo)).status, 404);
    const reply = await call(`/api/gallery/apps/${notes.id}/revise`, 'POST', { overrides: { blurb: 'Better notes', tags: ['writing', 'notes'], version: '1.0.1' } });
    assert.deepEqual(reply.body, { id: notes.id, version: '1.0.1' });
    const source = (await call(`/api/gallery/apps/${notes.id}/source`)).body.files['index.html'] as string;
    const inline = JSON.parse(/<script type="application\/qv\+json">([\s\S]*?)<\/script>/.exec(source)![1]);
    assert.deepEqual(inline, { name: 'notes', version: '1.0.1', displayName: 'NOTES', tags: ['writing', 'notes'], blurb: 'Better notes' });
    assert.equal((await call(`/api/gallery/apps/${notes.id}`)).body.blurb, 'Better notes');

    const bundled = await publish('board', '2.3.4', {}, { 'index.html': '<p>board</p>', 'qv.json': JSON.stringify({ name: 'board', version: '2.3.4' }) });
    await call(`/api/gallery/apps/${bundled}/revise`, 'POST', { overrides: { displayName: 'Board', version: '2.3.5' } });
    const files = (await call(`/api/gallery/apps/${bundled}/source`)).body.files;
    assert.equal(files['index.html'], '<p>board</p>');
    assert.deepEqual(JSON.parse(files['qv.json']), { name: 'board', version: '2.3.5', displayName: 'Board' });
  });

  test('the published-apps list holds only the caller\'s own apps', async () => {
    const mine = (await call('/api/gallery/mine')).body.apps.map((a: { slug: string }) => a.slug).sort();
    assert.deepEqual(mine, ['board', 'notes', 'todo']);
    assert.deepEqual((await call('/api/gallery/mine', 'GET', undefined, bo)).body.apps, []);
  });

  test('a transfer moves the app under the other handle; the old path resolves until taken', async () => {
    const [board] = (await call('/api/gallery?q=board&include=mine')).body.apps;
    assert.equal((await call(`/api/gallery/apps/${board.id}/transfer`, 'POST', { workspaceId: boWorkspace })).status, 404);
    assert.equal((await call(`/api/gallery/apps/${board.id}/transfer`, 'POST', { workspaceId: w.workspaceId })).status, 400);
    const moved = (await call(`/api/gallery/apps/${board.id}/transfer`, 'POST', { workspaceId: secondWorkspace })).body;
    assert.equal(moved.handle, 'ada-two');
    assert.equal((await call('/api/gallery/by-path/ada-two/board')).body.id, board.id);
    assert.equal((await call('/api/gallery/by-path/ada/board')).body.id, board.id);
    const taker = await publish('board', '1.0.0');
    assert.equal((await call('/api/gallery/by-path/ada/board')).body.id, taker);
  });

  test('launch gives a demo address that serves the published bytes', async () => {
    const [notes] = (await call('/api/gallery?q=notes')).body.apps;
    const { frameSrc } = (await call(`/api/gallery/apps/${notes.id}/launch?v=1.0.0`, 'POST')).body;
    assert.equal(frameSrc, `${w.svc.url}/gallery-demo/${notes.id}/1.0.0/index.html`);
    const page = await fetch(frameSrc);
    assert.match(page.headers.get('content-type')!, /^text\/html/);
    const html = await page.text();
    assert.match(html, /"version":"1.0.0"/);
    // The start page carries the app runtime, served beside the demos.
    assert.match(html, /<script src="\/__qv\/runtime.js"><\/script><\/head>/);
    assert.equal((await fetch(`${w.svc.url}/gallery-demo/${notes.id}/1.0.0/missing.js`)).status, 404);
  });

  test('the demo host serves the built runtime, and says how to build it when it is missing', async () => {
    const dist = mkdtempSync(join(tmpdir(), 'qv-runtime-dist-'));
    const before = process.env.QV_RUNTIME_DIST;
    process.env.QV_RUNTIME_DIST = dist;
    try {
      const missing = await fetch(`${w.svc.url}/__qv/runtime.js`);
      assert.equal(missing.status, 404);
      assert.match((await missing.json()).error, /runtime\.js is not built here/);
      writeFileSync(join(dist, 'runtime.js'), 'window.qv = {};');
      const served = await fetch(`${w.svc.url}/__qv/runtime.js`);
      assert.match(served.headers.get('content-type')!, /^text\/javascript/);
      assert.equal(await served.text(), 'window.qv = {};');
    } finally {
      if (before === undefined) delete process.env.QV_RUNTIME_DIST;
      else process.env.QV_RUNTIME_DIST = before;
      rmSync(dist, { recursive: true, force: true });
    }
  });

  test('delete removes the app and its bytes; only the owner may (others are told it is not there)', async () => {
    const [todo] = (await call('/api/gallery?q=todo')).body.apps;
    const hash = Object.values((await call(`/api/gallery/apps/${todo.id}/install-manifest`)).body.files)[0];
    assert.equal((await call(`/api/gallery/apps/${todo.id}`, 'DELETE', undefined, bo)).status, 404);
    assert.deepEqual((await call(`/api/gallery/apps/${todo.id}`, 'DELETE')).body, { ok: true });
    assert.equal((await call(`/api/gallery/apps/${todo.id}`)).status, 404);
    assert.equal((await call(`/api/gallery/blob/${hash}`)).status, 404);
  });
});

test('listing state, stars and moves survive a restart of a gallery kept in a folder', () => {
  const dir = mkdtempSync(join(tmpdir(), 'gallery-listings-'));
  try {
    const store = new GalleryStore();
    store.keepIn(dir);
    store.setHandle('ws_a', 'ada');
    const app = store.publish('ws_a', 'ada', { name: 'notes', version: '1.0.0' }, new Map([['index.html', Buffer.from('x')]]), null);
    app.visibility = 'public';
    app.stars = ['u1'];
    app.formerPaths = ['old/notes'];
    store.saveIndex();
    const again = new GalleryStore();
    again.keepIn(dir);
    assert.equal(again.app(app.id)?.visibility, 'public');
    assert.deepEqual(again.app(app.id)?.stars, ['u1']);
    assert.equal(again.byPath('old', 'notes')?.id, app.id);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

describe('the demo start page', () => {
  test('gets the runtime before its head ends, once', () => {
    const tag = '<script src="/__qv/runtime.js"></script>';
    const cases: [string, string][] = [
      ['<html><head><title>x</title></head><body></body></html>', `<html><head><title>x</title>${tag}</head><body></body></html>`],
      ['<HTML><HEAD></HEAD></HTML>', `<HTML><HEAD>${tag}</HEAD></HTML>`],
      ['<p>no head</p>', `${tag}<p>no head</p>`],
      [`<head>${tag}</head>`, `<head>${tag}</head>`],
    ];
    for (const [html, expected] of cases) assert.equal(withRuntime(html), expected);
  });
});
