// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { appRecordPath } from '../../shared/apps/app-names.ts';
import { parseAppRecord } from '../../shared/apps/app-record.ts';
import { createApp, pushDraft, saveDraftAsVersion } from '../../shared/apps/draft-assets.ts';
import { listAppFiles, loadAppRecord } from '../../shared/apps/installed-apps.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { MemoryAppsHub } from './apps-screen-test-support.ts';
import type { GalleryScreensApi } from './gallery/galleryTexts.ts';
import { PublishDialog } from './PublishDialog.tsx';

beforeAll(initCrypto);
afterEach(cleanup);

const bytes = (t: string) => new TextEncoder().encode(t);
const page = (manifest: object) => `<!doctype html><html><head><script type="application/qv+json">${JSON.stringify(manifest)}</script></head><body></body></html>`;

async function savedApp(hub: MemoryAppsHub, manifest: object) {
  await createApp(hub, { name: 'home.tally', displayName: 'Tally' });
  await pushDraft(hub, { name: 'home.tally', assets: new Map([['index.html', bytes(page(manifest))]]) });
  await saveDraftAsVersion(hub, { name: 'home.tally', version: '1.0.0', files: listAppFiles(hub, 'home.tally') });
  return (await loadAppRecord(hub, 'home.tally'))!;
}

function open(hub: MemoryAppsHub, record: Awaited<ReturnType<typeof savedApp>>, slug: string | null = 'ada') {
  const galleryPublish = vi.fn(async (body: { manifest: { version: string } }) => ({ id: 'g_000000000001', version: body.manifest.version }));
  const onClose = vi.fn();
  const api = { galleryPublish } as unknown as GalleryScreensApi;
  render(<PublishDialog workspace={{ id: 'ws1', name: 'Home', role: 'owner', slug }} files={hub} api={api} record={record} version="1.0.0" onClose={onClose} />);
  return { galleryPublish, onClose };
}

describe('the publish dialog', () => {
  test('proposes the manifest\'s name and display name; the typed ones are what go out', async () => {
    const hub = new MemoryAppsHub();
    const record = await savedApp(hub, { name: 'counter', version: '1.0.0', displayName: 'Counter' });
    const { galleryPublish, onClose } = open(hub, record);
    const slug = await screen.findByLabelText('Slug') as HTMLInputElement;
    expect(slug.value).toBe('counter');
    expect((screen.getByLabelText('Display name') as HTMLInputElement).value).toBe('Counter');
    expect(screen.getByTestId('publish-address').textContent).toBe('@ada/counter');

    fireEvent.change(slug, { target: { value: 'Bad Slug' } });
    expect(screen.getByTestId('publish-address').textContent).toBe('lowercase letters, digits, dashes');
    expect((screen.getByText('Publish v1.0.0') as HTMLButtonElement).disabled).toBe(true);

    fireEvent.change(slug, { target: { value: 'Tally-Up' } });
    fireEvent.change(screen.getByLabelText('Display name'), { target: { value: 'Tally up' } });
    expect(screen.getByTestId('publish-address').textContent).toBe('@ada/tally-up');
    fireEvent.click(screen.getByText('Publish v1.0.0'));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const sent = galleryPublish.mock.calls[0][0] as unknown as { manifest: Record<string, unknown> };
    expect(sent.manifest).toMatchObject({ name: 'tally-up', displayName: 'Tally up', version: '1.0.0' });
    const written = parseAppRecord(hub.texts.get(appRecordPath('home.tally'))!);
    expect(written?.publishedAs).toEqual({ id: 'g_000000000001', handle: 'ada', slug: 'tally-up', versions: ['1.0.0'] });
  });

  test('once published, the address is fixed', async () => {
    const hub = new MemoryAppsHub();
    const record = { ...(await savedApp(hub, { name: 'counter', version: '1.0.0' })), publishedAs: { id: 'g_000000000001', handle: 'ada', slug: 'tally', versions: ['0.9.0'] } };
    open(hub, record);
    const slug = await screen.findByLabelText('Slug') as HTMLInputElement;
    expect(slug.value).toBe('tally');
    expect(slug.readOnly).toBe(true);
  });

  test.each([
    ['a workspace without a handle', null, null, 'Publishing needs a workspace handle'],
    ['a version already in the gallery', 'ada', ['1.0.0'], 'v1.0.0 is already in the gallery.'],
  ])('%s offers only Close', async (_, handle, versions, text) => {
    const hub = new MemoryAppsHub();
    const saved = await savedApp(hub, { name: 'counter', version: '1.0.0' });
    const record = versions ? { ...saved, publishedAs: { id: 'g_000000000001', handle: 'ada', slug: 'counter', versions } } : saved;
    open(hub, record, handle);
    expect(screen.getByText(new RegExp(text.replace(/[.]/g, '\\.')))).toBeTruthy();
    expect(screen.getByText('Close')).toBeTruthy();
    expect(screen.queryByText('Publish v1.0.0')).toBeNull();
    expect(screen.queryByLabelText('Slug')).toBeNull();
  });
});
