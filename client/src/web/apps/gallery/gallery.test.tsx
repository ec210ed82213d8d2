// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { startDevService } from '../../../../../devservice/src/app.ts';
import { galleryStoreOf } from '../../../../../devservice/src/routes/gallery.ts';
import type { DevService } from '../../../../../devservice/src/server.ts';
import { setApiBase, setApiToken } from '../../../shared/api/request.ts';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { GalleryDetail } from './GalleryDetail.tsx';
import { GalleryGrid, BROWSE_DELAY_MS } from './GalleryGrid.tsx';
import { GalleryPage } from './GalleryPage.tsx';
import { addTags, bumpPatch, normalizeTag, serviceGalleryScreensApi, type GalleryScreensApi, type GallerySummary } from './galleryTexts.ts';
import { ListingEditor, revisionVersion } from './ListingEditor.tsx';
import { LiveDemo, demoFrameAllowed } from './LiveDemo.tsx';
import { PublishedAppsSettings } from './PublishedAppsSettings.tsx';
import { useForkFlow } from './useForkFlow.tsx';
import { MemoryAppsHub } from '../apps-screen-test-support.ts';
import { findAppByGalleryId } from '../../../shared/apps/installed-apps.ts';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const summary = (over: Partial<GallerySummary> = {}): GallerySummary => ({ id: 'g_000000000001', handle: 'ada', slug: 'notes', displayName: 'Notes', starCount: 3, forkCount: 1, ...over });

function fakeApi(over: Partial<GalleryScreensApi> = {}): GalleryScreensApi {
  return {
    galleryTags: async () => ({ tags: [] }),
    galleryBrowse: async () => ({ apps: [] }),
    ...over,
  } as GalleryScreensApi;
}

describe('listing texts', () => {
  test.each([
    ['Note Taking!', 'note-taking'], ['  --Hi--  ', 'hi'], ['a'.repeat(30), 'a'.repeat(24)], ['Ünïcode tag', 'n-code-tag'],
  ])('normalizeTag(%j) is %j', (text, tag) => expect(normalizeTag(text)).toBe(tag));

  test.each([['2.3.4', '2.3.5'], ['1.0.9-beta', '1.0.10'], ['latest', 'latest']])('bumpPatch(%s) is %s', (v, next) => expect(bumpPatch(v)).toBe(next));

  test('typed tags split on blanks and commas, skipping empty and repeated ones', () => {
    expect(addTags(['notes'], 'Notes, to-do  ,, Lists')).toEqual(['notes', 'to-do', 'lists']);
  });

  test('a revision publishes the patch after the current version unless one was typed', () => {
    expect(revisionVersion('2.3.4', null)).toBe('2.3.5');
    expect(revisionVersion('2.3.4', ' 3.0.0 ')).toBe('3.0.0');
    expect(revisionVersion(null, null)).toBe('1.0.1');
  });
});

describe('the gallery grid', () => {
  test('typing quickly sends one browse request, 200 ms after the last keystroke', async () => {
    vi.useFakeTimers();
    const browse = vi.fn(async () => ({ apps: [summary()] }));
    render(<GalleryGrid api={fakeApi({ galleryBrowse: browse })} installedIds={new Set()} onOpen={() => {}} />);
    await act(async () => vi.advanceTimersByTime(BROWSE_DELAY_MS));
    browse.mockClear();
    const field = screen.getByPlaceholderText('Search apps…');
    for (const text of ['n', 'no', 'not']) {
      fireEvent.change(field, { target: { value: text } });
      await act(async () => vi.advanceTimersByTime(100));
    }
    expect(browse).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(BROWSE_DELAY_MS));
    expect(browse).toHaveBeenCalledTimes(1);
    expect(browse).toHaveBeenCalledWith({ q: 'not', sort: 'forks', tag: undefined, includeMine: false });
  });

  test('the tag chooser filters its list as you type, is used from the keyboard, and browses by the chosen tag', async () => {
    const browse = vi.fn(async () => ({ apps: [summary()] }));
    render(<GalleryGrid api={fakeApi({ galleryTags: async () => ({ tags: ['notes', 'writing', 'games'] }), galleryBrowse: browse })} installedIds={new Set()} onOpen={() => {}} />);
    const button = screen.getByRole('button', { name: 'Filter tags' });
    const tagOptions = () => within(screen.getByRole('listbox')).queryAllByRole('option');
    expect(button.textContent).toBe('All tags');
    await waitFor(() => expect(browse).toHaveBeenCalled());
    fireEvent.click(button);
    await waitFor(() => expect(tagOptions().map((o) => o.textContent)).toEqual(['All tags', 'notes', 'writing', 'games']));
    const search = screen.getByPlaceholderText('Search tags…');
    expect(document.activeElement).toBe(search);
    fireEvent.change(search, { target: { value: 'IT' } });
    expect(tagOptions().map((o) => o.textContent)).toEqual(['writing']);
    fireEvent.change(search, { target: { value: 'zzz' } });
    expect(tagOptions()).toEqual([]);
    expect(screen.getByText('No matching tags.')).toBeTruthy();
    fireEvent.change(search, { target: { value: '' } });
    fireEvent.keyDown(search, { key: 'ArrowDown' });
    fireEvent.keyDown(search, { key: 'ArrowDown' });
    expect(tagOptions()[2].getAttribute('aria-selected')).toBe('true');
    browse.mockClear();
    fireEvent.keyDown(search, { key: 'Enter' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(button.textContent).toBe('writing');
    expect(document.activeElement).toBe(button);
    await waitFor(() => expect(browse).toHaveBeenCalledWith({ q: undefined, sort: 'forks', tag: 'writing', includeMine: false }));
    // Escape closes without choosing; "All tags" takes the filter away again.
    fireEvent.click(button);
    fireEvent.keyDown(screen.getByPlaceholderText('Search tags…'), { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(button.textContent).toBe('writing');
    fireEvent.click(button);
    fireEvent.click(within(screen.getByRole('listbox')).getByRole('option', { name: 'All tags' }));
    expect(button.textContent).toBe('All tags');
  });

  test('the state filter and its empty texts; own unlisted apps come first', async () => {
    const apps = [summary({ id: 'g_000000000001', displayName: 'One', visibility: 'public' }), summary({ id: 'g_000000000002', displayName: 'Two', visibility: 'public' }),
      summary({ id: 'g_000000000003', displayName: 'Mine', visibility: 'pending' })];
    render(<GalleryGrid api={fakeApi({ galleryBrowse: async () => ({ apps }) })} installedIds={new Set(['g_000000000002'])} onOpen={() => {}} showStateFilter installedFirst />);
    await waitFor(() => expect(screen.getByText('Mine')).toBeTruthy());
    const names = () => [...document.querySelectorAll('.qv-gallery-card')].map((c) => c.getAttribute('data-gallery-id'));
    expect(names()).toEqual(['g_000000000003', 'g_000000000002', 'g_000000000001']);
    expect(screen.getByText('Submitted for listing · awaiting review. Only your own workspaces can fork it.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Filter by fork state'), { target: { value: 'forked' } });
    expect(names()).toEqual(['g_000000000002']);
    cleanup();
    render(<GalleryGrid api={fakeApi({ galleryBrowse: async () => ({ apps: [summary()] }) })} installedIds={new Set()} onOpen={() => {}} showStateFilter />);
    await waitFor(() => expect(screen.getByText('Notes')).toBeTruthy());
    fireEvent.change(screen.getByLabelText('Filter by fork state'), { target: { value: 'forked' } });
    expect(screen.getByText('Nothing forked into this workspace yet.')).toBeTruthy();
  });

  test('a failed star puts the star and the count back', async () => {
    let fail: (e: Error) => void = () => {};
    const star = vi.fn(() => new Promise((_, reject) => (fail = reject)));
    render(<GalleryGrid api={fakeApi({ galleryBrowse: async () => ({ apps: [summary()] }), galleryStar: star })} installedIds={new Set()} onOpen={() => {}} />);
    const button = await screen.findByText('☆ Star');
    fireEvent.click(button);
    expect(screen.getByText('★ Starred')).toBeTruthy();
    expect(screen.getByTestId('star-count').textContent).toBe('4');
    await act(async () => fail(new Error('500: nope')));
    expect(screen.getByText('☆ Star')).toBeTruthy();
    expect(screen.getByTestId('star-count').textContent).toBe('3');
  });

  test('a missing visibility reads Private on the published-apps list', async () => {
    render(<PublishedAppsSettings api={fakeApi({ galleryMine: async () => ({ apps: [summary({ visibility: undefined })] }) })} workspaces={[]} />);
    expect(await screen.findByText('Private')).toBeTruthy();
    expect(screen.getByText('List it publicly')).toBeTruthy();
  });
});

describe('a readme written to take the window', () => {
  test('a readme nested twenty thousand deep shows as text in its place, and the rest of the detail stays', () => {
    render(<GalleryDetail detail={{ ...summary(), readme: `${'>'.repeat(20000)} deep`, versions: [{ version: '1.0.0', sizeBytes: 10 }] }} api={fakeApi()} />);
    expect(screen.getByRole('note').textContent).toContain('nested too deeply');
    expect(screen.getByText('Versions')).toBeTruthy();
    expect(screen.getByText(/v1\.0\.0/)).toBeTruthy();
  });

  test('a readme image map and class are gone', () => {
    const { container } = render(
      <GalleryDetail detail={{ ...summary(), readme: '<map name="m"><area shape="default" href="/settings/profile"></map><img usemap="#m" src="a.png"><div class="qv-palette-backdrop">x</div>' }} api={fakeApi()} />,
    );
    expect(container.querySelector('.qv-md-contained area, .qv-md-contained [usemap], .qv-md-contained .qv-palette-backdrop')).toBeNull();
  });
});

describe('the live demo', () => {
  test.each([
    ['http://localhost:4000/gallery-demo/x/1.0.0/index.html', true, true],
    ['https://demo.example.com/x/', true, false],
    ['https://demo.example.com/x/', false, true],
    ['not a url', true, false],
  ])('%s on the desktop=%s may be framed: %s', (src, desktop, allowed) => expect(demoFrameAllowed(src, desktop)).toBe(allowed));

  test('on the desktop an outside demo address becomes a button that opens the listing outside', async () => {
    const openOutside = vi.fn();
    render(<LiveDemo api={fakeApi({ galleryLaunch: async () => ({ frameSrc: 'https://demo.example.com/g/' }) })} id="g_000000000001" handle="ada" slug="notes" title="Notes" desktop openOutside={openOutside} />);
    expect(screen.getByText('Starting demo…')).toBeTruthy();
    fireEvent.click(await screen.findByText('Open the live demo ↗'));
    expect(openOutside).toHaveBeenCalled();
    expect(document.querySelector('iframe')).toBeNull();
  });

  test('a launch failure shows its text', async () => {
    render(<LiveDemo api={fakeApi({ galleryLaunch: async () => Promise.reject(new Error('')) })} id="g_000000000001" handle="ada" slug="notes" title="Notes" desktop={false} openOutside={() => {}} />);
    expect((await screen.findByRole('alert')).textContent).toBe('Could not start the demo');
  });
});

describe('the links of a gallery app', () => {
  function Where() {
    const l = useLocation();
    return <output data-testid="where">{l.pathname + l.search}</output>;
  }

  test('a tag filters the gallery inside the client; the source repository opens in the system’s browser', async () => {
    const browse = vi.fn(async () => ({ apps: [summary()] }));
    const api = fakeApi({
      galleryBrowse: browse,
      galleryDetail: async () => ({ ...summary(), tags: ['todo'], repository: 'https://git.example/ada/notes' }),
      galleryLaunch: () => new Promise(() => {}),
    });
    const openExternal = vi.fn();
    const hub = new MemoryAppsHub();
    render(
      <MemoryRouter initialEntries={['/w/ws1/apps/browse']}>
        <Routes><Route path="*" element={<><GalleryPage workspace={{ id: 'ws1', name: 'Home', role: 'owner' }} hub={hub} files={hub} api={api} desktop
          openExternal={openExternal} serviceUrl="https://x.test" /><Where /></>} /></Routes>
      </MemoryRouter>,
    );
    fireEvent.click(await screen.findByText('Notes', { selector: '.qv-gallery-card *' }));
    const dialog = await screen.findByRole('dialog', { name: 'Notes' });
    fireEvent.click(await within(dialog).findByText('Source repository ↗'));
    expect(openExternal).toHaveBeenCalledWith('https://git.example/ada/notes');
    expect(screen.getByTestId('where').textContent).toBe('/w/ws1/apps/browse');

    fireEvent.click(within(dialog).getByText('todo'));
    expect(screen.getByTestId('where').textContent).toBe('/w/ws1/apps/browse?tag=todo');
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(browse).toHaveBeenLastCalledWith(expect.objectContaining({ tag: 'todo' })));
  });

  test('a repository address that is not a web address is not offered', async () => {
    const api = fakeApi({ galleryLaunch: () => new Promise(() => {}) });
    render(<MemoryRouter><GalleryDetail detail={{ ...summary(), repository: 'javascript:alert(1)' }} api={api} openExternal={vi.fn()} /></MemoryRouter>);
    expect(screen.queryByText('Source repository ↗')).toBeNull();
  });
});

describe('publishing screens against a devservice', () => {
  let svc: DevService;
  let adaToken: string;
  let id: string;
  const workspaces: { id: string; slug: string }[] = [];

  beforeAll(async () => {
    svc = await startDevService();
    const ada = svc.addUser({ email: 'ada@example.test' });
    adaToken = svc.createSession(ada.id);
    const store = galleryStoreOf(svc);
    for (const [name, handle] of [['Home', 'ada'], ['Work', 'ada-work']]) {
      const ws = svc.addWorkspace(ada.id, name);
      store.setHandle(ws.id, handle);
      workspaces.push({ id: ws.id, slug: handle });
    }
    const html = '<!doctype html><head><script type="application/qv+json">{"name":"notes","version":"2.3.4"}</script></head>';
    id = store.publish(workspaces[0].id, 'ada', { name: 'notes', version: '2.3.4', displayName: 'Notes' }, new Map([['index.html', Buffer.from(html)]]), null).id;
    setApiBase(svc.url);
    setApiToken(adaToken);
  });
  afterAll(async () => {
    setApiToken(null);
    await svc?.close();
  });

  test('listing it publicly sends it to review', async () => {
    render(<PublishedAppsSettings api={serviceGalleryScreensApi} workspaces={workspaces} />);
    fireEvent.click(await screen.findByText('List it publicly'));
    fireEvent.click(screen.getByText('Submit for review'));
    expect(await screen.findByText('Pending review')).toBeTruthy();
    expect(galleryStoreOf(svc).app(id)?.visibility).toBe('pending');
  });

  test('the listing editor publishes the patch bump for a blurb edit, and a typed version as typed', async () => {
    render(<ListingEditor app={summary({ id, currentVersion: '2.3.4' })} api={serviceGalleryScreensApi} onDone={() => {}} />);
    expect((screen.getByText('No changes yet') as HTMLButtonElement).disabled).toBe(true);
    await screen.findByText(/your app's inline qv\+json/);
    fireEvent.change(screen.getByLabelText('Blurb'), { target: { value: 'Plain notes' } });
    fireEvent.click(screen.getByText('Publish v2.3.5'));
    expect(await screen.findByText('Published v2.3.5.')).toBeTruthy();
    cleanup();
    render(<ListingEditor app={summary({ id, currentVersion: '2.3.5' })} api={serviceGalleryScreensApi} onDone={() => {}} />);
    fireEvent.change(screen.getByLabelText('Version'), { target: { value: '3.0.0' } });
    fireEvent.change(screen.getByLabelText('Blurb'), { target: { value: 'Notes, better' } });
    fireEvent.click(screen.getByText('Publish v3.0.0'));
    expect(await screen.findByText('Published v3.0.0.')).toBeTruthy();
    expect(galleryStoreOf(svc).app(id)?.versions.map((v) => v.version)).toEqual(['2.3.4', '2.3.5', '3.0.0']);
  });

  test('a refused revision shows the service\'s text without its status', async () => {
    render(<ListingEditor app={summary({ id, currentVersion: '3.0.0' })} api={serviceGalleryScreensApi} onDone={() => {}} />);
    fireEvent.change(screen.getByLabelText('Version'), { target: { value: '1.0.0' } });
    fireEvent.change(screen.getByLabelText('Blurb'), { target: { value: 'x' } });
    fireEvent.click(screen.getByText('Publish v1.0.0'));
    expect((await screen.findByRole('alert')).textContent).toBe('The gallery is on v3.0.0; publish a newer version.');
  });

  test('moving it to another workspace of one\'s own', async () => {
    render(<PublishedAppsSettings api={serviceGalleryScreensApi} workspaces={workspaces} />);
    fireEvent.change(await screen.findByLabelText('Move'), { target: { value: workspaces[1].id } });
    fireEvent.click(screen.getByRole('button', { name: 'Move' }));
    expect(await screen.findByText(/@ada-work\/notes/)).toBeTruthy();
  });
});

describe('the fork confirmation against a devservice', () => {
  let svc: DevService;
  let id: string;
  const HOST = 'https://api.example.com';

  beforeAll(async () => {
    svc = await startDevService();
    const ada = svc.addUser({ email: 'ada@example.test' });
    const store = galleryStoreOf(svc);
    const ws = svc.addWorkspace(ada.id, 'Home');
    store.setHandle(ws.id, 'ada');
    id = store.publish(ws.id, 'ada', { name: 'notes', version: '2.3.4', displayName: 'Notes', hosts: [HOST] }, new Map([['index.html', Buffer.from('<p>notes</p>')]]), null).id;
    setApiBase(svc.url);
    setApiToken(svc.createSession(ada.id));
  });
  afterAll(async () => {
    setApiToken(null);
    await svc?.close();
  });

  function ForkButton({ hub }: { hub: MemoryAppsHub }) {
    const flow = useForkFlow({ workspaceId: 'ws-here', hub, files: hub, api: serviceGalleryScreensApi });
    return <><button type="button" onClick={() => void flow.start(id)}>Offer</button>{flow.error}{flow.dialog}</>;
  }
  const facts = () => [...screen.getByTestId('fork-facts').children].map((el) => el.textContent);

  test.each([
    ['a new folder', false, 'Fork Notes?', 'Fork',
      'The copy is yours: it runs from this workspace at this version until you change it. If the original moves on, you’ll see what changed; nothing is ever applied for you.'],
    ['the folder already holding it', true, 'Take v2.3.4 of Notes?', 'Take v2.3.4',
      'Your data stays where it is. The current version stays in the history, so you can go back.'],
  ])('onto %s it lists From, Version, Lands in and the hosts, then forks', async (_, forkedBefore, title, button, note) => {
    const hub = new MemoryAppsHub();
    render(<ForkButton hub={hub} />);
    if (forkedBefore) {
      fireEvent.click(screen.getByText('Offer'));
      fireEvent.click(await screen.findByRole('button', { name: 'Fork' }));
      await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    }
    fireEvent.click(screen.getByText('Offer'));
    const dialog = await screen.findByRole('dialog', { name: title });
    expect(facts()).toEqual(['From', '@ada/notes', 'Version', 'v2.3.4', 'Lands in', '_qvApps/ada.notes/', 'Talks to', HOST]);
    expect(dialog.textContent).toContain('The sandbox lets this app reach exactly these origins and nothing else. Your files never leave the workspace unless the app sends them there.');
    expect(dialog.textContent).toContain(note);
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(findAppByGalleryId(hub, id)).toBe('ada.notes');
  });
});
