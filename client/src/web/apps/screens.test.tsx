// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { EditorView } from '@codemirror/view';
import { MemoryRouter, Route, Routes, useLocation, useNavigate } from 'react-router';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { appCodePath } from '../../shared/apps/app-names.ts';
import type { AppRecord } from '../../shared/apps/app-record.ts';
import { createApp, pushDraft, saveDraftAsVersion } from '../../shared/apps/draft-assets.ts';
import { listAppFiles } from '../../shared/apps/installed-apps.ts';
import { AppPage } from './AppPage.tsx';
import { AppsList } from './AppsList.tsx';
import type { AppsScreenProps } from './appsEnv.ts';
import { MemoryAppsHub } from './apps-screen-test-support.ts';
import { BuildScreen, bundleFileOrder, draftSignature, NOT_ARRIVED } from './BuildScreen.tsx';
import type { GalleryScreensApi } from './gallery/galleryTexts.ts';
import { SaveVersionDialog, versionError } from './SaveVersionDialog.tsx';

afterEach(cleanup);

const bytes = (t: string) => new TextEncoder().encode(t);

/** The code editor whose content carries this label, as a person types into it. */
function replaceEditorText(content: HTMLElement, text: string) {
  const view = EditorView.findFromDOM(content)!;
  act(() => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, userEvent: 'input.type' }));
}
const editorText = (content: HTMLElement) => EditorView.findFromDOM(content)!.state.doc.toString();

function Where() {
  const l = useLocation();
  return <span data-testid="where">{l.pathname + l.search}</span>;
}

function env(hub: MemoryAppsHub, over: Partial<AppsScreenProps> = {}): AppsScreenProps {
  const api = { galleryVersions: async () => ({ versions: {} }), galleryBrowse: vi.fn(async () => ({ apps: [] })), galleryDetail: vi.fn(async () => ({})) } as unknown as GalleryScreensApi;
  return { workspace: { id: 'ws1', name: 'Home', role: 'owner', slug: 'ada' }, hub, files: hub, api, desktop: true, openExternal: () => {}, serviceUrl: 'https://x.test', ...over };
}

function at(path: string, element: React.ReactNode) {
  return render(<MemoryRouter initialEntries={[path]}><Routes><Route path="*" element={<>{element}<Where /></>} /></Routes></MemoryRouter>);
}

async function patchRecord(hub: MemoryAppsHub, name: string, fields: Partial<AppRecord>) {
  const path = `_qvApps/${name}/installed.json`;
  await hub.writeFile(path, JSON.stringify({ ...JSON.parse(hub.texts.get(path)!), ...fields }, null, 2));
}

function Back() {
  const navigate = useNavigate();
  return <button type="button" onClick={() => navigate(-1)}>Back</button>;
}

async function savedApp(hub: MemoryAppsHub, name = 'notes', versions = ['1.0.0']) {
  await createApp(hub, { name, displayName: 'Notes' });
  for (const v of versions) {
    await pushDraft(hub, { name, assets: new Map([['index.html', bytes(`<p>${v}</p>`)]]) });
    await saveDraftAsVersion(hub, { name, version: v, files: listAppFiles(hub, name) });
  }
}

describe('the apps list', () => {
  test('an empty workspace offers the three ways in; the buttons open the panel on their door', async () => {
    at('/w/ws1/apps', <AppsList {...env(new MemoryAppsHub())} />);
    expect(screen.getByText('No apps in this workspace yet.')).toBeTruthy();
    fireEvent.click(screen.getByText('Start one yourself'));
    expect(screen.getByTestId('where').textContent).toBe('/w/ws1/apps?new=1&door=start');
    expect(screen.getByPlaceholderText('What is it called?')).toBeTruthy();
  });

  test('a member does not see a locked app they are not in; an admin does', async () => {
    const hub = new MemoryAppsHub();
    await savedApp(hub, 'notes');
    await savedApp(hub, 'secret');
    const canSee = (name: string) => name !== 'secret';
    at('/w/ws1/apps', <AppsList {...env(hub, { workspace: { id: 'ws1', name: 'Home', role: 'member' } })} canSee={canSee} />);
    await waitFor(() => expect(document.querySelector('[data-app="notes"]')).not.toBeNull());
    expect(document.querySelector('[data-app="secret"]')).toBeNull();
    cleanup();
    at('/w/ws1/apps', <AppsList {...env(hub)} canSee={canSee} />);
    await waitFor(() => expect(document.querySelector('[data-app="secret"]')).not.toBeNull());
  });

  test('an app whose record cannot be read stays on the list, and Delete removes its folder', async () => {
    const hub = new MemoryAppsHub();
    await savedApp(hub, 'notes');
    await savedApp(hub, 'broken');
    await hub.writeFile('_qvApps/broken/data/keep.md', 'data');
    // A record merged character by character with another: one hash one digit too long.
    await hub.writeFile('_qvApps/broken/installed.json', (await hub.readFile('_qvApps/broken/installed.json')).replace(/"([0-9a-f]{64})"/, '"$1a"'));
    at('/w/ws1/apps', <AppsList {...env(hub)} />);
    await waitFor(() => expect(document.querySelector('[data-app="broken"][data-unreadable]')).not.toBeNull());
    expect(document.querySelector('[data-app="notes"]:not([data-unreadable])')).not.toBeNull();
    expect(screen.getByText('Its install record can’t be read, so it can’t open.')).toBeTruthy();
    fireEvent.click(screen.getByText('Delete…'));
    fireEvent.click(screen.getByText('Delete'));
    await waitFor(() => expect(document.querySelector('[data-app="broken"]')).toBeNull());
    expect(hub.texts.has('_qvApps/broken/installed.json')).toBe(false);
    expect([...hub.blobs.keys()].filter((p) => p.startsWith('_qvApps/broken/code/'))).toEqual([]);
    expect(await hub.readFile('_qvApps/broken/data/keep.md')).toBe('data');
  });

  test('a search that matches nothing here still shows the gallery\'s matches', async () => {
    const hub = new MemoryAppsHub();
    await savedApp(hub);
    const props = env(hub);
    (props.api.galleryBrowse as ReturnType<typeof vi.fn>).mockResolvedValue({ apps: [{ id: 'g_000000000001', handle: 'bo', slug: 'chess', displayName: 'Chess' }] });
    at('/w/ws1/apps', <AppsList {...props} />);
    fireEvent.change(screen.getByPlaceholderText('Search apps and gallery…'), { target: { value: 'Chess' } });
    expect(screen.getByText('None of your apps match “Chess”.')).toBeTruthy();
    expect(await screen.findByText('Chess')).toBeTruthy();
    expect(props.api.galleryBrowse).toHaveBeenCalledWith({ q: 'chess', sort: 'forks', limit: 6, includeMine: true });
  });

  test.each([
    ['member', 'Only workspace admins can fork apps into this workspace. Ask an admin, or open one of your own workspaces.', null],
    ['owner', null, 'Fork into this workspace'],
  ])('a fork link for a %s', async (role, note, button) => {
    const props = env(new MemoryAppsHub(), { workspace: { id: 'ws1', name: 'Home', role } });
    (props.api.galleryDetail as ReturnType<typeof vi.fn>).mockResolvedValue({ id: 'g_00000000000a', handle: 'bo', slug: 'chess', displayName: 'Chess' });
    at('/w/ws1/apps?fork=g_00000000000a', <AppsList {...props} />);
    await screen.findByText('Chess');
    if (note) expect(screen.getByText(note)).toBeTruthy();
    expect(!!screen.queryByText('Fork into this workspace')).toBe(!!button);
  });

  test('a link id outside the gallery-id form never reaches the service', async () => {
    const props = env(new MemoryAppsHub());
    at('/w/ws1/apps?install=..%2F..%2Fapi%2Fx', <AppsList {...props} />);
    expect(screen.getByRole('alert').textContent).toBe('Could not load the app from your link.');
    expect(props.api.galleryDetail).not.toHaveBeenCalled();
  });
});

describe('the app page', () => {
  test('an unknown app shows Loading… and then the missing panel', async () => {
    at('/w/ws1/apps/ghost', <AppPage {...env(new MemoryAppsHub())} appName="ghost" missingAfterMs={20} />);
    expect(screen.getByText('Loading…')).toBeTruthy();
    expect(await screen.findByText('No app called ghost in Home.', undefined, { timeout: 3000 })).toBeTruthy();
    expect(screen.getByText('Back to Apps')).toBeTruthy();
  });

  test('versions: newest first, delete only with more than one, and its question', async () => {
    const hub = new MemoryAppsHub();
    await savedApp(hub, 'notes', ['1.0.0', '1.1.0']);
    at('/w/ws1/apps/notes', <AppPage {...env(hub)} appName="notes" />);
    await screen.findByText('Versions · 2');
    expect([...document.querySelectorAll('[data-version]')].map((r) => r.getAttribute('data-version'))).toEqual(['draft', '1.1.0', '1.0.0']);
    expect(screen.getAllByText('Publish…')).toHaveLength(2);
    fireEvent.click(screen.getByLabelText('Delete v1.1.0'));
    expect(screen.getByText(/Deletes v1.1.0’s code from Home, on every device that syncs it. Notes’s other versions and its data are untouched, and it goes back to opening v1.0.0./)).toBeTruthy();
  });

  test('switching tabs replaces the tab query; versions drops it', async () => {
    const hub = new MemoryAppsHub();
    await savedApp(hub);
    at('/w/ws1/apps/notes?tab=data', <AppPage {...env(hub)} appName="notes" />);
    await screen.findByText('It hasn’t written anything yet.');
    fireEvent.click(screen.getByRole('tab', { name: 'Overview' }));
    expect(screen.getByTestId('where').textContent).toBe('/w/ws1/apps/notes?tab=overview');
    expect(screen.getByText('Nothing needs your attention on this app.')).toBeTruthy();
    fireEvent.click(screen.getByRole('tab', { name: 'Versions' }));
    expect(screen.getByTestId('where').textContent).toBe('/w/ws1/apps/notes');
  });

  test('reset says every member loses the data, and does delete it', async () => {
    const hub = new MemoryAppsHub();
    await savedApp(hub);
    await hub.writeFile('_qvApps/notes/data/a.jsonl', '{}\n');
    at('/w/ws1/apps/notes?tab=data', <AppPage {...env(hub)} appName="notes" />);
    fireEvent.click(await screen.findByText('Reset Notes’s data…'));
    expect(screen.getByText(/for every member of Home/)).toBeTruthy();
    fireEvent.click(screen.getByText('Reset data'));
    await waitFor(() => expect(hub.texts.has('_qvApps/notes/data/a.jsonl')).toBe(false));
  });

  test('a reset that fails without a text of its own says the app’s data could not be reset', async () => {
    const hub = new MemoryAppsHub();
    await savedApp(hub);
    await hub.writeFile('_qvApps/notes/data/a.jsonl', '{}\n');
    vi.spyOn(hub, 'deleteFile').mockRejectedValueOnce(new Error(''));
    at('/w/ws1/apps/notes?tab=data', <AppPage {...env(hub)} appName="notes" />);
    fireEvent.click(await screen.findByText('Reset Notes’s data…'));
    fireEvent.click(screen.getByText('Reset data'));
    expect((await screen.findByRole('alert')).textContent).toBe('Could not reset the app’s data.');
  });

  test('deleting a fork tells the gallery without waiting for it, and Back does not return to the deleted app', async () => {
    const hub = new MemoryAppsHub();
    await savedApp(hub);
    await patchRecord(hub, 'notes', { galleryId: 'g_00000000000a' });
    const props = env(hub);
    const told = vi.fn(() => new Promise(() => {}));
    (props.api as unknown as Record<string, unknown>).galleryRecordForkRemoved = told;
    render(
      <MemoryRouter initialEntries={['/w/ws1', '/w/ws1/apps/notes?tab=data']} initialIndex={1}>
        <Routes><Route path="*" element={<><AppPage {...props} appName="notes" /><Where /><Back /></>} /></Routes>
      </MemoryRouter>,
    );
    fireEvent.click(await screen.findByText('Delete Notes…'));
    fireEvent.click(screen.getByText('Delete'));
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe('/w/ws1/apps'));
    expect(told).toHaveBeenCalledWith('g_00000000000a', 'ws1');
    fireEvent.click(screen.getByText('Back'));
    expect(screen.getByTestId('where').textContent).toBe('/w/ws1');
  });

  test('a gallery that refuses to hear of the removal changes nothing; an app not from the gallery tells it nothing', async () => {
    for (const galleryId of ['g_00000000000b', null]) {
      const hub = new MemoryAppsHub();
      await savedApp(hub);
      if (galleryId) await patchRecord(hub, 'notes', { galleryId });
      const props = env(hub);
      const told = vi.fn(async () => {
        throw new Error('503: {"error":"down"}');
      });
      (props.api as unknown as Record<string, unknown>).galleryRecordForkRemoved = told;
      at('/w/ws1/apps/notes?tab=data', <AppPage {...props} appName="notes" />);
      fireEvent.click(await screen.findByText('Delete Notes…'));
      fireEvent.click(screen.getByText('Delete'));
      await waitFor(() => expect(screen.getByTestId('where').textContent).toBe('/w/ws1/apps'));
      expect(told.mock.calls).toEqual(galleryId ? [[galleryId, 'ws1']] : []);
      cleanup();
    }
  });

  test('unlisting asks first, saying what changes and what does not; a failure says so in its own words', async () => {
    const hub = new MemoryAppsHub();
    await savedApp(hub, 'notes', ['1.0.0', '1.1.0']);
    await patchRecord(hub, 'notes', { publishedAs: { id: 'g_00000000000a', handle: 'ada', slug: 'notes', versions: ['1.1.0', '1.0.0'] } });
    const props = env(hub);
    const unlist = vi.fn(async () => {
      throw new Error('500: {"error":"database locked"}');
    });
    (props.api as unknown as Record<string, unknown>).galleryUnlistVersion = unlist;
    at('/w/ws1/apps/notes', <AppPage {...props} appName="notes" />);
    fireEvent.click((await screen.findAllByText('Unlist'))[1]);
    const dialog = screen.getByRole('dialog', { name: 'Take v1.0.0 out of the gallery?' });
    expect(dialog.textContent).toContain('Nobody can fork v1.0.0 from the gallery any more. Its bytes are freed there unless another published version uses them.');
    expect(dialog.textContent).toContain('Forks people already made keep their copy, and nothing changes about what Notes opens here.');
    expect(unlist).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(within(dialog).getByText('Unlist')));
    expect(unlist).toHaveBeenCalledWith('g_00000000000a', '1.0.0');
    expect(within(dialog).getByRole('alert').textContent).toBe('Could not unlist that version.');
  });

  test('the gallery badges open the listing’s page on the service in the system’s browser', async () => {
    const hub = new MemoryAppsHub();
    await savedApp(hub, 'notes', ['1.0.0', '1.1.0']);
    await patchRecord(hub, 'notes', { publishedAs: { id: 'g_00000000000a', handle: 'ada', slug: 'notes', versions: ['1.1.0', '1.0.0'] } });
    const openExternal = vi.fn();
    at('/w/ws1/apps/notes', <AppPage {...env(hub, { openExternal })} appName="notes" />);
    const badge = await screen.findByText('In the gallery');
    expect(badge.getAttribute('href')).toBe('https://x.test/gallery/ada/notes');
    fireEvent.click(badge);
    fireEvent.click(screen.getByText('Published'));
    expect(openExternal.mock.calls).toEqual([['https://x.test/gallery/ada/notes'], ['https://x.test/gallery/ada/notes']]);
    expect(screen.getByTestId('where').textContent).toBe('/w/ws1/apps/notes');
  });

  test('an install record that never reads here says there is none yet', async () => {
    const hub = new MemoryAppsHub();
    await hub.writeFile('_qvApps/notes/installed.json', 'not a record');
    at('/w/ws1/apps/notes', <AppPage {...env(hub)} appName="notes" missingAfterMs={20} />);
    expect(await screen.findByText('No install record for this app yet.', undefined, { timeout: 3000 })).toBeTruthy();
  });

  test('the launcher card is absent on Linux', async () => {
    const hub = new MemoryAppsHub();
    await savedApp(hub);
    at('/w/ws1/apps/notes?tab=access', <AppPage {...env(hub)} appName="notes" />);
    await screen.findByText('Hide from my sidebar');
    expect(screen.queryByTestId('launcher-card')).toBeNull();
    expect(screen.queryByText('In your Applications folder')).toBeNull();
  });
});

describe('the build screen', () => {
  test('file order: manifest, readmes, index, then root files before folders', () => {
    expect(bundleFileOrder(['b/x.js', 'app.js', 'index.html', 'README.md', 'qv.json', 'a.css'])).toEqual(['qv.json', 'README.md', 'index.html', 'a.css', 'app.js', 'b/x.js']);
  });

  test('the draft signature is its sorted path:hash pairs', () => {
    const record = { versions: { draft: { files: { 'b.js': 'h2', 'a.html': 'h1' } } } } as unknown as AppRecord;
    expect(draftSignature(record)).toBe('a.html:h1|b.js:h2');
    expect(draftSignature(null)).toBe('');
  });

  test('a draft whose blobs never arrive says so after the retries, and saving stays off', async () => {
    const hub = new MemoryAppsHub();
    await savedApp(hub);
    await pushDraft(hub, { name: 'notes', assets: new Map([['index.html', bytes('<p>draft</p>')]]) });
    hub.blobs.delete(appCodePath('notes', 'draft', 'index.html'));
    const reads = vi.spyOn(hub, 'readBlob');
    at('/w/ws1/apps/notes/build', <BuildScreen {...env(hub)} appName="notes" retryMs={5} />);
    expect(await screen.findByText(NOT_ARRIVED)).toBeTruthy();
    expect(reads).toHaveBeenCalledTimes(5);
    expect((screen.getByText('Save version…') as HTMLButtonElement).disabled).toBe(true);
  });

  test('editing a file and saving pushes the draft; Ctrl+S with nothing unsaved does nothing', async () => {
    const hub = new MemoryAppsHub();
    await savedApp(hub);
    await pushDraft(hub, { name: 'notes', assets: new Map([['index.html', bytes('<p>draft</p>')]]) });
    const preview = vi.fn((key: number) => <span data-testid="preview">{key}</span>);
    at('/w/ws1/apps/notes/build', <BuildScreen {...env(hub)} appName="notes" renderPreview={preview} />);
    const editor = await screen.findByLabelText('Edit index.html');
    const writes = hub.writes.length;
    fireEvent.keyDown(document, { key: 's', ctrlKey: true });
    await act(async () => {});
    expect(hub.writes.length).toBe(writes);
    replaceEditorText(editor, '<p>changed</p>');
    expect(screen.getByText('/ Build · unsaved')).toBeTruthy();
    fireEvent.keyDown(document, { key: 's', ctrlKey: true });
    await waitFor(() => expect(new TextDecoder().decode(hub.blobs.get(appCodePath('notes', 'draft', 'index.html')))).toBe('<p>changed</p>'));
    await waitFor(() => expect(screen.getByTestId('preview').textContent).toBe('1'));
  });

  test('the running draft taking the focus as it loads gives it back to the editor, unless the pointer is on it', async () => {
    const hub = new MemoryAppsHub();
    await savedApp(hub);
    await pushDraft(hub, { name: 'notes', assets: new Map([['index.html', bytes('<p>draft</p>')]]) });
    at('/w/ws1/apps/notes/build', <BuildScreen {...env(hub)} appName="notes" renderPreview={() => <button type="button">running app</button>} />);
    const editor = await screen.findByLabelText('Edit index.html');
    const app = screen.getByText('running app');
    editor.focus();
    act(() => app.focus());
    expect(document.activeElement).toBe(editor);
    fireEvent.pointerEnter(app.closest('[data-testid="draft-preview"]')!);
    act(() => app.focus());
    expect(document.activeElement).toBe(app);
  });

  test('another push while editing shows the conflict; Take theirs loads their files', async () => {
    const hub = new MemoryAppsHub();
    await savedApp(hub);
    await pushDraft(hub, { name: 'notes', assets: new Map([['index.html', bytes('<p>draft</p>')]]) });
    at('/w/ws1/apps/notes/build', <BuildScreen {...env(hub)} appName="notes" />);
    replaceEditorText(await screen.findByLabelText('Edit index.html'), 'mine');
    await act(async () => {
      await pushDraft(hub, { name: 'notes', assets: new Map([['index.html', bytes('theirs')]]) });
    });
    expect(await screen.findByText(/Someone pushed to this draft while you were editing./)).toBeTruthy();
    expect(screen.getByText('Keep mine').getAttribute('title')).toBe('Saves YOUR files, replacing what was pushed');
    fireEvent.click(screen.getByText('Take theirs'));
    await waitFor(() => expect(editorText(screen.getByLabelText('Edit index.html'))).toBe('theirs'));
    expect(screen.queryByText('/ Build · unsaved')).toBeNull();
  });

  test('with data and no draft, the open-draft panel names the draft-data/ copy', async () => {
    const hub = new MemoryAppsHub();
    await savedApp(hub);
    await hub.writeFile('_qvApps/notes/data/a.jsonl', '{}\n');
    at('/w/ws1/apps/notes/build', <BuildScreen {...env(hub)} appName="notes" />);
    expect(await screen.findByText('Start a draft of Notes')).toBeTruthy();
    expect(screen.getByText(/its own copy of Notes’s data, in draft-data\//)).toBeTruthy();
    fireEvent.click(screen.getByText('Start a draft'));
    expect(await screen.findByLabelText('Edit index.html')).toBeTruthy();
    expect(hub.texts.has('_qvApps/notes/draft-data/a.jsonl')).toBe(true);
  });
});

describe('the save dialog', () => {
  test.each([
    ['1.0.0', '1.0.0', 'v1.0.0 is not newer than v1.0.0, and a saved version\'s bytes never change, so the number has to move forward.'],
    ['1.0.1', '1.0.0', null],
    ['abc', '1.0.0', 'A version is a semver, like 1.2.0. “abc” is not one.'],
    ['', null, 'A version is a semver, like 1.2.0. “nothing” is not one.'],
  ])('%j against %j', (value, against, error) => expect(versionError(value, against)).toBe(error));

  test('more than 12 differing paths lists 12 and the rest as a count', async () => {
    const files: Record<string, string> = {};
    for (let i = 0; i < 15; i++) files[`f${String(i).padStart(2, '0')}.js`] = `h${i}`;
    const record = { name: 'notes', version: 'draft', source: '', installedAt: '', versions: { draft: { files, installedAt: '', source: '' } } } as AppRecord;
    render(<SaveVersionDialog record={record} label="Notes" busy={false} error={null} onSave={() => {}} onCancel={() => {}} />);
    expect(screen.getByText('Freezes the draft as this app’s first version.')).toBeTruthy();
    expect(screen.getByTestId('save-diff').querySelectorAll('li')).toHaveLength(13);
    expect(screen.getByText('…and 3 more')).toBeTruthy();
    expect(screen.getByText('Save v0.0.1')).toBeTruthy();
  });
});

