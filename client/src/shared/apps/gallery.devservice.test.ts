// Publishing from one workspace and forking into another through real
// headless hubs on a devservice, with the service client the web client uses.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { HeadlessHub } from '../../cli/headless-hub.ts';
import { bearerHttp, startWorkspace, wsSocket, type TestWorkspace } from '../../cli/hub-test-support.ts';
import { galleryStoreOf } from '../../../../devservice/src/routes/gallery.ts';
import { RawReply } from '../../../../devservice/src/server.ts';
import { setApiBase, setApiToken } from '../api/request.ts';
import { initCrypto } from '../crypto/sodium.ts';
import { randomKey } from '../crypto/primitives.ts';
import { serviceGalleryApi as api } from './gallery-api.ts';
import { forkFromGallery } from './gallery-fork.ts';
import { publishVersion, unlistVersion } from './gallery-publish.ts';
import { MAX_URL_BUNDLE_BYTES, fetchAppFromUrl, installFetchedBundle } from './gallery-url.ts';
import { createApp, deleteAppVersion, openDraft, pushDraft, saveDraftAsVersion } from './draft-assets.ts';
import { listAppFiles, loadAppRecord } from './installed-apps.ts';
import { compareUpstream, takeUpstream, upstreamFileDiff, upstreamVersionFor } from './upstream.ts';
import { countLines } from './line-diff.ts';

const bytes = (text: string) => new TextEncoder().encode(text);
const page = (title: string) => `<!doctype html>\n<title>${title}</title>\n<p>one</p>\n<p>two</p>\n`;

describe('gallery between two workspaces', () => {
  let w: TestWorkspace;
  let home: HeadlessHub;
  let away: HeadlessHub;
  let awayId: string;

  beforeAll(async () => {
    await initCrypto();
    w = await startWorkspace(1);
    const owner = w.members[0];
    awayId = w.svc.addWorkspace(owner.userId, 'Away').id;
    home = await w.hub(owner);
    away = await HeadlessHub.open({
      http: bearerHttp(w.svc.url, owner.token), workspaceId: awayId, socketToken: owner.token, key: randomKey(),
      author: owner.identity, trustedSignKeys: w.trusted, connect: wsSocket, timeoutMs: 5000,
    });
    setApiBase(w.svc.url);
    setApiToken(owner.token);
    galleryStoreOf(w.svc).setHandle(w.workspaceId, 'ada');
  });
  afterAll(async () => {
    setApiToken(null);
    await home?.close();
    await away?.close();
    await w?.close();
  });

  async function saveVersion(version: string, files: Record<string, string>, hosts: string[]) {
    await pushDraft(home.files, { name: 'notes', assets: new Map(Object.entries(files).map(([k, v]) => [k, bytes(v)])), manifest: { name: 'notes', hosts } });
    await saveDraftAsVersion(home.files, { name: 'notes', version, files: listAppFiles({ doc: home.meta }, 'notes') });
    return (await loadAppRecord(home.files, 'notes'))!;
  }

  test('publish, fork, publish newer, see the upstream change, take it: the fork matches the gallery byte for byte', async () => {
    await createApp(home.files, { name: 'notes', displayName: 'Notes' });
    let record = await saveVersion('1.0.0', { 'index.html': page('v1'), 'app.js': 'run()' }, ['https://api.example.com']);
    const target = { workspaceId: w.workspaceId, handle: 'ada' };

    await expect(publishVersion(home.files, api, { ...target, handle: null }, record, '1.0.0')).rejects.toThrow('Publishing needs a workspace handle');
    await expect(publishVersion(home.files, api, target, record, 'draft')).rejects.toThrow('A draft can’t be published');
    const first = await publishVersion(home.files, api, target, record, '1.0.0');
    record = (await loadAppRecord(home.files, 'notes'))!;
    expect(record.publishedAs).toEqual({ id: first.id, handle: 'ada', slug: 'notes', versions: ['1.0.0'] });
    await expect(publishVersion(home.files, api, target, record, '1.0.0')).rejects.toThrow('v1.0.0 is already in the gallery.');

    const forked = await forkFromGallery(away.files, api, first.id, undefined, { workspaceId: awayId });
    expect(forked).toEqual({ name: 'ada.notes', version: '1.0.0' });

    record = await saveVersion('1.1.0', { 'index.html': page('v2'), 'app.js': 'run()', 'extra.css': 'p{}' }, ['https://api.example.com', 'wss://live.example.com']);
    await publishVersion(home.files, api, target, record, '1.1.0');
    expect((await loadAppRecord(home.files, 'notes'))!.publishedAs!.versions).toEqual(['1.1.0', '1.0.0']);

    const fork = (await loadAppRecord(away.files, 'ada.notes'))!;
    const latest = (await api.galleryVersions([first.id])).versions;
    expect(upstreamVersionFor(fork, latest)).toBe('1.1.0');
    const comparison = compareUpstream(fork, await api.galleryInstallManifest(first.id, '1.1.0'));
    expect(comparison).toMatchObject({
      base: '1.0.0', upstream: '1.1.0', untouched: true, newHosts: ['wss://live.example.com'], droppedHosts: [],
      changes: [{ path: 'extra.css', kind: 'added' }, { path: 'index.html', kind: 'changed' }],
    });
    expect(countLines(await upstreamFileDiff(api, first.id, '1.0.0', '1.1.0', 'index.html'))).toEqual({ added: 1, removed: 1 });

    await takeUpstream(away.files, api, { app: 'ada.notes', version: '1.1.0', workspaceId: awayId });
    const taken = (await loadAppRecord(away.files, 'ada.notes'))!;
    expect([taken.version, Object.keys(taken.versions).sort()]).toEqual(['1.1.0', ['1.0.0', '1.1.0']]);
    const manifest = await api.galleryInstallManifest(first.id, '1.1.0');
    for (const [rel, hash] of Object.entries(manifest.files)) {
      const gallery = galleryStoreOf(w.svc).blob(hash)!;
      expect(await away.files.readBlob(`_qvApps/ada.notes/code/1.1.0/${rel}`), rel).toEqual(new Uint8Array(gallery));
    }
    expect(galleryStoreOf(w.svc).app(first.id)!.forks).toEqual([awayId]);

    // Unlisting takes one version out of the gallery and out of the record's list.
    await unlistVersion(home.files, api, (await loadAppRecord(home.files, 'notes'))!, '1.0.0');
    expect((await loadAppRecord(home.files, 'notes'))!.publishedAs!.versions).toEqual(['1.1.0']);
    await expect(api.galleryInstallManifest(first.id, '1.0.0')).rejects.toThrow('404');
    // Back-filling below what the gallery has is refused by the client before any request.
    await expect(publishVersion(home.files, api, target, (await loadAppRecord(home.files, 'notes'))!, '1.0.0'))
      .rejects.toThrow('The gallery is on v1.1.0');
  });

  test('a number unlisted from the gallery is never published again with other bytes', async () => {
    const target = { workspaceId: w.workspaceId, handle: 'ada' };
    const save = async (version: string, text: string) => {
      if (!(await loadAppRecord(home.files, 'tally'))!.versions.draft) await openDraft(home.files, { name: 'tally', files: [], copyData: false });
      await pushDraft(home.files, { name: 'tally', assets: new Map([['index.html', bytes(text)]]) });
      await saveDraftAsVersion(home.files, { name: 'tally', version, files: [] });
      return (await loadAppRecord(home.files, 'tally'))!;
    };
    await createApp(home.files, { name: 'tally' });
    await publishVersion(home.files, api, target, await save('1.0.0', '<p>1.0.0</p>'), '1.0.0');
    await publishVersion(home.files, api, target, await save('1.1.0', '<p>1.1.0</p>'), '1.1.0');
    await unlistVersion(home.files, api, (await loadAppRecord(home.files, 'tally'))!, '1.1.0');
    await deleteAppVersion(home.files, 'tally', '1.1.0');
    const record = await save('1.1.0', '<p>1.1.0, other bytes</p>');
    await expect(publishVersion(home.files, api, target, record, '1.1.0')).rejects.toThrow(/^Version 1\.1\.0 is already here with different contents\.$/);
    expect((await loadAppRecord(home.files, 'tally'))!.publishedAs!.versions).toEqual(['1.0.0']);
    const id = record.publishedAs!.id;
    expect(galleryStoreOf(w.svc).app(id)!.versions.map((v) => v.version)).toEqual(['1.0.0']);
  });

  test('a tampered gallery blob fails the fork and nothing of it is recorded', async () => {
    await createApp(home.files, { name: 'clock' });
    await pushDraft(home.files, { name: 'clock', assets: new Map([['index.html', bytes('<p>tick</p>')]]) });
    await saveDraftAsVersion(home.files, { name: 'clock', version: '1.0.0', files: [] });
    const published = await publishVersion(home.files, api, { workspaceId: w.workspaceId, handle: 'ada' }, (await loadAppRecord(home.files, 'clock'))!, '1.0.0');
    const { files } = await api.galleryInstallManifest(published.id);
    galleryStoreOf(w.svc).tamperBlob(files['index.html'], Buffer.from('<p>evil</p>'));
    await expect(forkFromGallery(away.files, api, published.id)).rejects.toThrow(`Gallery blob ${files['index.html']} failed integrity (index.html)`);
    expect(away.listPaths().filter((p) => p.startsWith('_qvApps/ada.clock/'))).toEqual([]);
  });

  test('a fork from a URL on the devservice: the page and its assets fetched once; the size cap', async () => {
    // The devservice stands in for the place a built app is hosted.
    let asset: Buffer = Buffer.from('go()');
    const raw = (body: string | Buffer, type: string) => () => new RawReply(200, body, { 'content-type': type });
    w.svc.route('GET', '/hosted/qv.json', raw(JSON.stringify({ name: 'hosted', version: '0.1.0' }), 'application/json'));
    w.svc.route('GET', '/hosted', raw('<script src="./assets/a.js"></script>', 'text/html'));
    w.svc.route('GET', '/hosted/assets/a.js', () => new RawReply(200, asset, { 'content-type': 'text/javascript' }));
    const root = `${w.svc.url}/hosted`;
    const bundle = await fetchAppFromUrl(root, { fetch });
    await installFetchedBundle(away.files, bundle);
    const record = (await loadAppRecord(away.files, 'hosted'))!;
    expect([record.source, Object.keys(record.versions['0.1.0'].files).sort()]).toEqual([root, ['assets/a.js', 'index.html', 'qv.json']]);
    expect(await away.files.readBlob('_qvApps/hosted/code/0.1.0/assets/a.js')).toEqual(bytes('go()'));

    asset = Buffer.alloc(MAX_URL_BUNDLE_BYTES + 1 - (bundle.totalSize - 4));
    await expect(fetchAppFromUrl(root, { fetch })).rejects.toThrow('App exceeds 15MB size limit');
  });
});
