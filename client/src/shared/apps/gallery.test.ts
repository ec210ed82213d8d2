import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { parseAppRecord, type AppRecord } from './app-record.ts';
import type { InstallManifest } from './gallery-api.ts';
import { forkConfirmation, forkFromManifest } from './gallery-fork.ts';
import { defaultSlug, mergePublishedAs, publishRefusal, removePublishedVersion } from './gallery-publish.ts';
import { MAX_URL_BUNDLE_BYTES, fetchAppFromUrl, installFetchedBundle } from './gallery-url.ts';
import { installAppFromAssets, sha256Hex } from './install-plan.ts';
import { MemoryWorkspace } from './memory-workspace-test-support.ts';
import { httpUrlScope, inHttpScope } from './url-scope.ts';

const bytes = (text: string) => new TextEncoder().encode(text);
const recordOf = async (ws: MemoryWorkspace, app: string) => parseAppRecord(await ws.readFile(`_qvApps/${app}/installed.json`));

async function gallery(files: Record<string, string>, version = '1.0.0') {
  const blobs = new Map<string, Uint8Array>();
  const hashes: Record<string, string> = {};
  for (const [rel, text] of Object.entries(files)) {
    hashes[rel] = await sha256Hex(bytes(text));
    blobs.set(hashes[rel], bytes(text));
  }
  const info: InstallManifest = { id: 'g_1', handle: 'ada', slug: 'notes', version, files: hashes, displayName: 'Notes', hosts: ['https://api.example.com'] };
  const reads: string[] = [];
  const readBlob = async (hash: string) => {
    reads.push(hash);
    return blobs.get(hash)!;
  };
  return { info, blobs, reads, readBlob };
}

describe('forking from an install manifest', () => {
  test('lands in <handle>.<slug> with the gallery source; a second fork of the same version writes no blobs but rewrites the record', async () => {
    const ws = new MemoryWorkspace();
    const g = await gallery({ 'index.html': '<p>hi</p>', 'app.js': '1' });
    expect(await forkFromManifest(ws, g.info, g.readBlob)).toEqual({ name: 'ada.notes', version: '1.0.0' });
    const record = (await recordOf(ws, 'ada.notes'))!;
    expect([record.galleryId, record.source, record.versions['1.0.0'].source, record.versions['1.0.0'].hosts])
      .toEqual(['g_1', 'gallery:g_1@1.0.0', 'gallery:g_1@1.0.0', ['https://api.example.com']]);
    expect(await ws.readBlob('_qvApps/ada.notes/code/1.0.0/app.js')).toEqual(bytes('1'));
    const before = ws.writes.length;
    await forkFromManifest(ws, { ...g.info, displayName: 'Renamed' }, g.readBlob);
    expect(ws.writes.slice(before)).toEqual(['_qvApps/ada.notes/installed.json']);
    expect((await recordOf(ws, 'ada.notes'))!.displayName).toBe('Renamed');
  });

  test('a blob whose bytes do not hash to its name fails the fork with hash and path, and nothing is written', async () => {
    const ws = new MemoryWorkspace();
    const g = await gallery({ 'index.html': '<p>hi</p>', 'z.js': 'last' });
    g.blobs.set(g.info.files['z.js'], bytes('evil'));
    await expect(forkFromManifest(ws, g.info, g.readBlob)).rejects.toThrow(`Gallery blob ${g.info.files['z.js']} failed integrity (z.js)`);
    expect(ws.writes).toEqual([]);
  });

  test('the same version number with other bytes is refused; an app from elsewhere in the folder is not overwritten', async () => {
    const ws = new MemoryWorkspace();
    await installAppFromAssets(ws, { name: 'notes', version: '1.0.0' }, new Map([['index.html', bytes('mine')]]), { installName: 'ada.notes' });
    const g = await gallery({ 'index.html': 'theirs' });
    const before = ws.writes.length;
    await expect(forkFromManifest(ws, g.info, g.readBlob)).rejects.toThrow('Version 1.0.0 is already here with different contents.');
    await expect(forkFromManifest(ws, { ...g.info, version: '2.0.0' }, g.readBlob)).rejects.toThrow('already holds an app from this workspace');
    expect(ws.writes.length).toBe(before);
    await expect(forkFromManifest(ws, { ...g.info, slug: '../x' }, g.readBlob)).rejects.toThrow('bad handle or slug');
    await expect(forkFromManifest(ws, { ...g.info, files: { '../x': g.info.files['index.html'] } }, g.readBlob)).rejects.toThrow('bad file names');
  });

  test('the confirmation texts for a new folder and for taking onto one', () => {
    expect(forkConfirmation({ displayName: 'Notes', version: '1.2.0', hosts: [], folder: 'ada.notes', ontoExisting: false }))
      .toMatchObject({ title: 'Fork Notes?', button: 'Fork', landsIn: '_qvApps/ada.notes/' });
    expect(forkConfirmation({ displayName: 'Notes', version: '1.2.0', hosts: ['https://a.com'], folder: 'n', ontoExisting: true }))
      .toMatchObject({ title: 'Take v1.2.0 of Notes?', button: 'Take v1.2.0', note: 'Your data stays where it is. The current version stays in the history, so you can go back.' });
  });
});

describe('publishing rules', () => {
  const rec = (published?: string[]): AppRecord => ({
    name: 'ada.notes', version: '1.0.0', source: '', installedAt: '', versions: {},
    ...(published ? { publishedAs: { id: 'g_1', handle: 'ada', slug: 'notes', versions: published } } : {}),
  });
  test.each([
    ['the draft', rec(), 'draft', 'ada', 'A draft can’t be published'],
    ['no handle', rec(), '1.0.0', null, 'Publishing needs a workspace handle'],
    ['already there', rec(['1.1.0', '1.0.0']), '1.0.0', 'ada', 'v1.0.0 is already in the gallery.'],
    ['back-filling', rec(['1.1.0']), '1.0.0', 'ada', 'The gallery is on v1.1.0'],
    ['a pre-release of the same number', rec(['1.1.0']), '1.1.0-rc.1', 'ada', 'The gallery is on v1.1.0'],
  ])('refused: %s', (_, record, version, handle, text) => expect(publishRefusal(record, version, handle)?.text).toContain(text));

  test('allowed: the first and a newer version', () => {
    expect(publishRefusal(rec(), '1.0.0', 'ada')).toBeNull();
    expect(publishRefusal(rec(['1.0.0']), '1.0.1', 'ada')).toBeNull();
  });

  test.each([['ada.notes', 'notes'], ['My_App', 'my-app'], ['x.--', 'app'], ['plain', 'plain']])('default slug of %s is %s', (name, slug) =>
    expect(defaultSlug(name)).toBe(slug));

  test('what the record remembers of publishing', () => {
    const first = mergePublishedAs(undefined, { id: 'g_1', handle: 'ada', slug: 'notes', version: '1.0.0' });
    const second = mergePublishedAs(first, { id: 'g_1', handle: 'ada', slug: 'notes', version: '1.10.0' });
    expect(second.versions).toEqual(['1.10.0', '1.0.0']);
    expect(mergePublishedAs(second, { id: 'g_2', handle: 'ada', slug: 'notes', version: '2.0.0' }).versions).toEqual(['2.0.0']);
    expect(removePublishedVersion(second, '1.0.0')).toEqual({ id: 'g_1', handle: 'ada', slug: 'notes', versions: ['1.10.0'] });
  });
});

describe('the HTTP scope', () => {
  const scope = httpUrlScope('quorvane.app');
  test.each([
    ['https://quorvane.app/x', true], ['https://apps.quorvane.app/x/', true], ['http://localhost:8080/a', true], ['http://127.0.0.1:1/', true],
    ['https://evilquorvane.app/', false], ['http://quorvane.app/', false], ['https://quorvane.app.evil.com/', false],
    ['https://example.com/', false], ['https://user:pw@quorvane.app/', false], ['not a url', false], ['https://quorvane.app:8443/', false],
  ])('%s → %s', (url, want) => expect(inHttpScope(url, scope)).toBe(want));
});

describe('forking from a URL', () => {
  const served = new Map<string, { body: Uint8Array | string; type?: string; status?: number }>();
  const requests: string[] = [];
  let server: http.Server;
  let base: string;
  const page = '<!doctype html><script src="/assets/app.js"></script><link href="./assets/app.css"><img src=\'assets/single.png\'><script src="assets/../../x.js"></script><script src="assets/gone.js"></script>';

  beforeAll(async () => {
    server = http.createServer((req, res) => {
      requests.push(req.url!);
      const hit = served.get(req.url!);
      res.writeHead(hit?.status ?? (hit ? 200 : 404), { 'content-type': hit?.type ?? 'application/octet-stream' });
      res.end(hit?.body ?? 'missing');
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/app`;
    served.set('/app/qv.json', { body: JSON.stringify({ name: 'clock', version: '1.0.0', hosts: ['http://localhost:9'] }), type: 'application/json' });
    served.set('/app/', { body: page, type: 'text/html' });
    served.set('/app/qv-readme.md', { body: '<!DOCTYPE html><p>a page</p>', type: 'text/plain' });
    served.set('/app/README.md', { body: '# Clock', type: 'text/markdown' });
    served.set('/app/assets/app.js', { body: 'tick()' });
    served.set('/app/assets/app.css', { body: 'body{}' });
  });
  afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

  test('fetches the manifest, page, readme and the double-quoted assets, then installs them once with the URL as source', async () => {
    const warnings: string[] = [];
    const bundle = await fetchAppFromUrl(`${base}/`, { fetch, warn: (l) => warnings.push(l) });
    expect(bundle.source).toBe(base);
    expect([...bundle.assets.keys()].sort()).toEqual(['README.md', 'assets/app.css', 'assets/app.js', 'index.html', 'qv.json']);
    expect(new TextDecoder().decode(bundle.assets.get('README.md'))).toBe('# Clock');
    expect(warnings).toContain('[apps] skipping unsafe asset path: assets/../../x.js');
    expect(warnings).toContain(`[apps] asset fetch failed: ${base}/assets/gone.js (404)`);
    const ws = new MemoryWorkspace();
    await installFetchedBundle(ws, bundle);
    const record = (await recordOf(ws, 'clock'))!;
    expect([record.source, record.versions['1.0.0'].source]).toEqual([base, base]);
  });

  test('a host outside the scope is refused before any request, naming the hosts that work', async () => {
    const count = requests.length;
    await expect(fetchAppFromUrl(base, { fetch, scope: httpUrlScope('quorvane.app').slice(0, 2) }))
      .rejects.toThrow(`${base}/qv.json is outside what this program may fetch from. Apps can be fetched from https://*.quorvane.app or https://quorvane.app.`);
    await expect(fetchAppFromUrl('https://example.com/app', { fetch })).rejects.toThrow('Apps can be fetched from https://*.quorvane.app, https://quorvane.app, http://localhost:<port> or http://127.0.0.1:<port>.');
    expect(requests.length).toBe(count);
  });

  test('the size cap: exactly 15 MiB is accepted, one byte more is refused', async () => {
    const fixed = (await fetchAppFromUrl(base, { fetch, warn: () => {} })).totalSize - 'tick()'.length;
    served.set('/app/assets/app.js', { body: new Uint8Array(MAX_URL_BUNDLE_BYTES - fixed) });
    expect((await fetchAppFromUrl(base, { fetch, warn: () => {} })).totalSize).toBe(MAX_URL_BUNDLE_BYTES);
    served.set('/app/assets/app.js', { body: new Uint8Array(MAX_URL_BUNDLE_BYTES - fixed + 1) });
    await expect(fetchAppFromUrl(base, { fetch, warn: () => {} })).rejects.toMatchObject({ message: 'App exceeds 15MB size limit', status: 413 });
    served.set('/app/assets/app.js', { body: 'tick()' });
  });

  test.each([
    ['no name', { version: '1.0.0' }, 'qv.json must have a "name" field'],
    ['a bad name', { name: 'Clock', version: '1.0.0' }, 'App name must be lowercase alphanumeric with hyphens'],
    ['no version', { name: 'clock' }, 'qv.json must have a "version" field'],
  ])('a manifest with %s is refused', async (_, manifest, text) => {
    served.set('/bad/qv.json', { body: JSON.stringify(manifest), type: 'application/json' });
    await expect(fetchAppFromUrl(base.replace('/app', '/bad'), { fetch })).rejects.toThrow(text);
  });

  test('a missing qv.json names its status; an unreachable server names the URL', async () => {
    await expect(fetchAppFromUrl(base.replace('/app', '/none'), { fetch })).rejects.toThrow('Could not fetch qv.json (404).');
    await expect(fetchAppFromUrl('http://127.0.0.1:1/x', { fetch })).rejects.toThrow('Could not fetch http://127.0.0.1:1/x/qv.json. The app is downloaded by a server');
  });
});
