import { describe, expect, test } from 'vitest';
import { serializeAppRecord, type AppRecord } from './app-record.ts';
import type { GalleryApi } from './gallery-api.ts';
import { openDraft, pushDraft, saveDraftAsVersion } from './draft-assets.ts';
import { forkFromManifest } from './gallery-fork.ts';
import { loadAppRecord } from './installed-apps.ts';
import { sha256Hex } from './install-plan.ts';
import { MemoryWorkspace } from './memory-workspace-test-support.ts';
import {
  NOT_UNTOUCHED, SAME_FILES, UpstreamVersions, compareUpstream, fileChanges, isComparableText, isUntouched, takeUpstream, upstreamNotes,
  upstreamVersionFor,
} from './upstream.ts';

const H = (d: string) => d.repeat(64);
const fork = (versions: Record<string, string>, fields: Partial<AppRecord> = {}): AppRecord => ({
  name: 'ada.notes', version: Object.keys(versions).filter((v) => v !== 'draft')[0] ?? 'draft', source: '', installedAt: '', galleryId: 'g_1',
  versions: Object.fromEntries(Object.entries(versions).map(([v, source]) => [v, { files: { 'index.html': H(v === 'draft' ? 'd' : '1') }, installedAt: '', source }])),
  ...fields,
});

describe('when an upstream version counts as newer', () => {
  test.each([
    ['newer than the newest saved', fork({ '1.0.0': 'gallery:g_1@1.0.0' }), '1.1.0', '1.1.0'],
    ['equal', fork({ '1.1.0': 'gallery:g_1@1.1.0' }), '1.1.0', null],
    ['older', fork({ '2.0.0': '' }), '1.1.0', null],
    ['a pre-release of the same number', fork({ '1.1.0': '' }), '1.1.0-rc.1', null],
    ['the draft does not count', fork({ '1.0.0': 'gallery:g_1@1.0.0', draft: '' }), '1.0.1', '1.0.1'],
    ['no answer for the app', fork({ '1.0.0': '' }, { galleryId: 'g_2' }), '9.0.0', null],
    ['not a fork', fork({ '1.0.0': '' }, { galleryId: undefined }), '9.0.0', null],
  ])('%s', (_, record, latest, want) => expect(upstreamVersionFor(record, { g_1: latest })).toBe(want));

  test('a failed poll keeps the previous answer', async () => {
    let fail = false;
    const api = { galleryVersions: async () => { if (fail) throw new Error('offline'); return { versions: { g_1: '2.0.0' } }; } };
    const versions = new UpstreamVersions(api);
    await versions.refresh(['g_1']);
    fail = true;
    await versions.refresh();
    expect(versions.upstreamVersionOf(fork({ '1.0.0': '' }))).toBe('2.0.0');
  });
});

describe('the panel data', () => {
  test('files, hosts and the untouched test', () => {
    expect(fileChanges({ a: H('1'), b: H('2'), c: H('3') }, { b: H('2'), c: H('4'), d: H('5') })).toEqual([
      { path: 'a', kind: 'removed' }, { path: 'c', kind: 'changed' }, { path: 'd', kind: 'added' },
    ]);
    const local = fork({ '1.1.0': '', '1.0.0': 'gallery:g_1@1.0.0' });
    local.versions['1.0.0'].hosts = ['https://a.com'];
    const comparison = compareUpstream(local, { id: 'g_1', handle: 'ada', slug: 'notes', version: '2.0.0', files: { 'index.html': H('1') }, hosts: ['https://b.com'] });
    expect(comparison).toEqual({ base: '1.0.0', upstream: '2.0.0', changes: [], newHosts: ['https://b.com'], droppedHosts: ['https://a.com'], untouched: false });
    expect(upstreamNotes(comparison)).toEqual([SAME_FILES, 'New network hosts: https://b.com', 'No longer talks to: https://a.com', NOT_UNTOUCHED]);
    expect(isUntouched(fork({ '1.0.0': 'gallery:g_1@1.0.0' }))).toBe(true);
    expect([isComparableText('src/app.MJS'), isComparableText('logo.png'), isComparableText('Makefile')]).toEqual([true, false, false]);
  });
});

describe('a local save on top of a fork', () => {
  test('is the copy\'s own version, not untouched: every push into the draft is written here', async () => {
    const ws = new MemoryWorkspace();
    const page = new TextEncoder().encode('<p>from the gallery</p>');
    const info = { id: 'g_1', handle: 'ada', slug: 'notes', version: '1.0.0', files: { 'index.html': await sha256Hex(page) } };
    await forkFromManifest(ws, info, async () => page);
    expect(isUntouched((await loadAppRecord(ws, 'ada.notes'))!)).toBe(true);

    await openDraft(ws, { name: 'ada.notes', files: [], copyData: false });
    expect((await loadAppRecord(ws, 'ada.notes'))!.versions.draft.source).toBe('gallery:g_1@1.0.0');
    // Build's Save, the command line's push and the MCP push all push without a source.
    await pushDraft(ws, { name: 'ada.notes', assets: new Map([['index.html', new TextEncoder().encode('<p>changed here</p>')]]) });
    expect((await loadAppRecord(ws, 'ada.notes'))!.versions.draft.source).toBe('');
    await saveDraftAsVersion(ws, { name: 'ada.notes', version: '1.0.1', files: [] });
    const saved = (await loadAppRecord(ws, 'ada.notes'))!;
    expect([saved.version, saved.versions['1.0.1'].source, isUntouched(saved)]).toEqual(['1.0.1', '', false]);
  });
});

describe('taking an upstream version', () => {
  const api = (onManifest: () => Promise<void>): GalleryApi => ({
    galleryInstallManifest: async () => {
      await onManifest();
      return { id: 'g_1', handle: 'ada', slug: 'notes', version: '2.0.0', files: { 'index.html': H('9') } };
    },
    galleryBlob: async () => new Response('never asked'),
  } as unknown as GalleryApi);

  test('is refused when the copy has its own version, and when one is saved while the take is under way', async () => {
    const ws = new MemoryWorkspace();
    await ws.writeFile('_qvApps/ada.notes/installed.json', serializeAppRecord(fork({ '1.1.0': '', '1.0.0': 'gallery:g_1@1.0.0' })));
    await expect(takeUpstream(ws, api(async () => {}), { app: 'ada.notes', version: '2.0.0' })).rejects.toThrow(NOT_UNTOUCHED);

    await ws.writeFile('_qvApps/ada.notes/installed.json', serializeAppRecord(fork({ '1.0.0': 'gallery:g_1@1.0.0' })));
    const localSave = serializeAppRecord(fork({ '1.1.0': '', '1.0.0': 'gallery:g_1@1.0.0' }));
    const before = ws.writes.length;
    await expect(takeUpstream(ws, api(() => ws.writeFile('_qvApps/ada.notes/installed.json', localSave)), { app: 'ada.notes', version: '2.0.0' }))
      .rejects.toThrow(NOT_UNTOUCHED);
    expect(ws.writes.slice(before)).toEqual(['_qvApps/ada.notes/installed.json']);
  });
});
