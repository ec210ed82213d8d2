// @vitest-environment happy-dom
// The surface against a real devservice: the switcher, the workspace keys,
// the sidebar's stored width, the palette, and drops anywhere in the window.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useLayoutEffect } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { startDevService } from '../../../../devservice/src/app.ts';
import type { DevService } from '../../../../devservice/src/server.ts';
import { setApiBase, setApiToken, setServiceFetch } from '../../shared/api/request.ts';
import type { WorkspaceFiles } from '../../shared/files/workspace-files.ts';
import { AuthProvider } from '../signin/AuthProvider.tsx';
import { nodeHttpFetch } from '../signin/testHttp.ts';
import { PlatformContext } from '../shell/PlatformContext.tsx';
import { resetThemeStore } from '../shell/themes/themeStore.ts';
import { publishLiveWorkspace, resetLiveWorkspaces, type LiveWorkspace } from '../workspace/liveWorkspaces.ts';
import { WorkspaceSurface } from './WorkspaceSurface.tsx';
import { WorkspaceView } from './WorkspaceView.tsx';
import { detailLine } from './workspaceRows.ts';
import { preventFileNavigation } from './preventFileDrops.ts';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

let svc: DevService;
let token = '';
let user: Record<string, unknown>;
const ids: string[] = [];

beforeAll(async () => {
  svc = await startDevService();
  const call = (method: string, path: string, body: unknown) =>
    nodeHttpFetch(`${svc.url}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: JSON.stringify(body),
    }).then((r) => r.json());
  token = (await call('POST', '/api/auth/sign-up/email', { name: 'Rae Quill', email: 'rae@example.test', password: 'pw-test' })).token;
  for (const name of ['Alpha', 'Beta', 'Gamma']) ids.push((await call('POST', '/api/workspaces', { name }, )).id);
  await call('PATCH', '/api/user/preferences', { hiddenWorkspaces: [ids[1]] });
  user = await nodeHttpFetch(`${svc.url}/api/user/me`, { headers: { Authorization: `Bearer ${token}` } }).then((r) => r.json());
});
afterAll(() => svc.close());
afterEach(() => {
  cleanup();
  localStorage.clear();
  resetThemeStore();
  resetLiveWorkspaces();
  setServiceFetch(null);
  setApiToken(null);
});

let path = '';
function Where() {
  const location = useLocation();
  useLayoutEffect(() => {
    path = location.pathname;
  }, [location]);
  return null;
}

function memoryFiles(initial: string[]): WorkspaceFiles {
  const ops: WorkspaceFiles = {
    readFile: async () => '',
    writeFile: vi.fn(async () => {}),
    replaceFile: async () => {},
    deleteFile: async () => {},
    renameFile: async () => {},
    readBlob: async () => null,
    writeBlob: async () => {},
    storedBlobHash: async () => null,
  };
  void initial;
  return ops;
}

function live(wsId: string, paths: string[], fileOps: WorkspaceFiles | null = memoryFiles(paths)): LiveWorkspace {
  return {
    wsId, workspace: { id: wsId, name: 'Alpha' }, notFound: false, files: paths.map((p) => ({ path: p, sizeBytes: 1 })), apps: [],
    sync: { connected: true }, fileOps, encReady: true, encGate: { status: 'ready' }, encValue: null, desktopAuth: null, refreshWorkspace: () => {},
  };
}

async function mount(at: string, current = 'Alpha') {
  localStorage.setItem('qv-server-url', svc.url);
  localStorage.setItem('qv-desktop-session', JSON.stringify({ serverUrl: svc.url, token, userName: 'Rae Quill', userEmail: null, userId: user.id }));
  localStorage.setItem('qv:last-user', JSON.stringify(user));
  setServiceFetch(nodeHttpFetch);
  setApiBase(svc.url);
  setApiToken(token);
  render(
    <MemoryRouter initialEntries={[at]}>
      <PlatformContext.Provider value="desktop">
        <AuthProvider>
          <Where />
          <Routes>
            <Route element={<WorkspaceSurface />}>
              <Route path="/w/:id/*" element={<WorkspaceView />} />
              <Route path="/settings/*" element={<div>settings page</div>} />
            </Route>
          </Routes>
        </AuthProvider>
      </PlatformContext.Provider>
    </MemoryRouter>,
  );
  // The service's list has arrived once the header names the workspace by it.
  await waitFor(() => expect(screen.getByTitle('Switch workspace').textContent).toBe(current[0] + current));
}

const press = (key: string, mods: Record<string, boolean> = { ctrlKey: true }) => act(() => {
  fireEvent.keyDown(window, { key, ...mods });
});

describe('switcher and workspace keys', () => {
  it('lists the visible workspaces with their keys and opens the picked one', async () => {
    await mount(`/w/${ids[0]}`);
    fireEvent.click(screen.getByTitle('Switch workspace'));
    const switcher = await screen.findByTestId('workspace-switcher');
    await waitFor(() => expect(within(switcher).getAllByRole('menuitem').map((b) => b.textContent)).toEqual(['AAlpha1 person⌘1', 'GGamma1 person⌘2', 'New workspace']));
    fireEvent.click(within(switcher).getByText('Gamma'));
    await waitFor(() => expect(path).toBe(`/w/${ids[2]}`));
    expect(screen.queryByTestId('workspace-switcher')).toBeNull();
  });

  it('Escape closes the switcher', async () => {
    await mount(`/w/${ids[0]}`);
    fireEvent.click(screen.getByTitle('Switch workspace'));
    await screen.findByTestId('workspace-switcher');
    await press('Escape', {});
    expect(screen.queryByTestId('workspace-switcher')).toBeNull();
  });

  it.each([
    ['Control+2 opens the second visible workspace', '2', { ctrlKey: true }, 2],
    ['Command+1 opens the first', '1', { metaKey: true }, 0],
    ['Control+Shift+2 does nothing', '2', { ctrlKey: true, shiftKey: true }, null],
    ['Control+3 beyond the two visible does nothing', '3', { ctrlKey: true }, null],
  ])('%s', async (_name, key, mods, want) => {
    await mount(`/w/${ids[1]}`, 'Beta');
    await press(key, mods);
    expect(path).toBe(`/w/${ids[want ?? 1]}`);
  });

  it('a hidden workspace opened by link is the current one', async () => {
    await mount(`/w/${ids[1]}`, 'Beta');
    fireEvent.click(screen.getByTitle('Switch workspace'));
    expect(screen.getByTestId('workspace-switcher').textContent).not.toContain('Beta');
  });

  it.each([
    [{ handle: 'field', memberCount: 0, syncStatus: 'connected' }, null, '@field'],
    [{ handle: 'field', memberCount: 1, syncStatus: 'offline' }, '~/Quorvane/A', '~/Quorvane/A · 1 person · offline'],
    [{ handle: null, memberCount: 3, syncStatus: null }, null, '3 people'],
  ] as const)('detail line of %j', (row, folder, text) => {
    expect(detailLine({ id: 'x', name: 'X', canSync: true, imageUrl: null, ...row }, folder)).toBe(text);
  });
});

describe('sidebar', () => {
  it('counts the user files beside Shared Files and links it', async () => {
    publishLiveWorkspace(live(ids[0], ['a.md', 'docs/.gitkeep', 'docs/b.md', '_qvApps/x/installed.json']));
    await mount(`/w/${ids[0]}`);
    const row = screen.getByRole('link', { name: /Shared Files/ });
    expect(row.textContent).toBe('Shared Files2');
    expect(row.getAttribute('href')).toBe(`/w/${ids[0]}/shared`);
  });

  it('Control+B hides and shows the sidebar, and the state is stored', async () => {
    await mount(`/w/${ids[0]}`);
    await press('b');
    expect(screen.queryByRole('navigation', { name: 'Workspace' })).toBeNull();
    expect(localStorage.getItem('qv-left-collapsed')).toBe('true');
    await press('b');
    expect(screen.getByRole('navigation', { name: 'Workspace' })).toBeTruthy();
  });

  it('a resize drag stops at 400 px and stores every step', async () => {
    await mount(`/w/${ids[0]}`);
    const nav = screen.getByRole('navigation', { name: 'Workspace' });
    expect(nav.style.width).toBe('264px');
    fireEvent.pointerDown(screen.getByRole('separator', { name: 'Resize sidebar' }), { clientX: 264 });
    await act(() => {
      window.dispatchEvent(new MouseEvent('pointermove', { clientX: 300 }) as PointerEvent);
    });
    expect(localStorage.getItem('qv-left-width')).toBe('300');
    await act(() => {
      window.dispatchEvent(new MouseEvent('pointermove', { clientX: 2000 }) as PointerEvent);
      window.dispatchEvent(new MouseEvent('pointerup'));
    });
    expect(nav.style.width).toBe('400px');
    expect(localStorage.getItem('qv-left-width')).toBe('400');
  });

  it('the You list is open on its settings pages and folds when they are left', async () => {
    await mount('/settings/profile');
    expect(screen.getByText('Sign out')).toBeTruthy();
    expect(screen.getByTitle('Collapse')).toBeTruthy();
    fireEvent.click(screen.getByRole('link', { name: /Shared Files/ }));
    await waitFor(() => expect(path).toBe(`/w/${ids[0]}/shared`));
    expect(screen.queryByText('Sign out')).toBeNull();
  });

  it('the mode button toggles dark mode without opening the You list', async () => {
    await mount(`/w/${ids[0]}`);
    fireEvent.click(screen.getByTitle('Dark mode'));
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    expect(screen.getByTitle('Light mode')).toBeTruthy();
    expect(screen.queryByText('Sign out')).toBeNull();
    fireEvent.click(screen.getByTitle('You: profile, security, sign out'));
    expect(screen.getByText('Sign out')).toBeTruthy();
    fireEvent.click(screen.getByTitle('Light mode'));
  });
});

describe('palette', () => {
  it('Control+K opens it; a prefix and a substring find the file; Enter opens it encoded', async () => {
    publishLiveWorkspace(live(ids[0], ['notes/50% off #1.md', 'plan.md', 'docs/roadmap.md']));
    await mount(`/w/${ids[0]}`);
    await press('k');
    const input = screen.getByRole('combobox', { name: 'Jump to' });
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: '50%' } });
    expect(screen.getAllByRole('option')[0].textContent).toContain('50% off #1.md');
    fireEvent.change(input, { target: { value: 'off #1' } });
    expect(screen.getAllByRole('option')[0].textContent).toContain('50% off #1.md');
    fireEvent.keyDown(input, { key: 'Enter' });
    await waitFor(() => expect(path).toBe(`/w/${ids[0]}/f/notes/50%25%20off%20%231.md`));
    expect(screen.queryByRole('combobox')).toBeNull();
    expect(document.querySelector('[data-path]')!.getAttribute('data-path')).toBe('notes/50% off #1.md');
    expect(JSON.parse(localStorage.getItem(`qv-jump-recents-${ids[0]}`)!)).toEqual(['file:notes/50% off #1.md']);
  });

  it('arrows move the selection, Escape closes, Control+K toggles', async () => {
    publishLiveWorkspace(live(ids[0], ['road.md', 'roadmap.md']));
    await mount(`/w/${ids[0]}`);
    fireEvent.click(screen.getByRole('button', { name: /Search/ }));
    const input = screen.getByRole('combobox', { name: 'Jump to' });
    // road.md, roadmap.md and the create row
    fireEvent.change(input, { target: { value: 'roa' } });
    const selected = () => screen.getAllByRole('option').findIndex((o) => o.getAttribute('aria-selected') === 'true');
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(selected()).toBe(2);
    expect(screen.getAllByRole('option')[2].textContent).toBe('Create “roa.md”');
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    expect(selected()).toBe(1);
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(screen.queryByRole('combobox')).toBeNull();
    await press('k');
    expect(screen.getByRole('combobox')).toBeTruthy();
    await press('k');
    expect(screen.queryByRole('combobox')).toBeNull();
  });

  it('the create row makes a file; a refused name shows the toast and writes nothing', async () => {
    const entry = live(ids[0], ['plan.md']);
    publishLiveWorkspace(entry);
    await mount(`/w/${ids[0]}`);
    await press('k');
    const input = screen.getByRole('combobox');
    fireEvent.change(input, { target: { value: 'plan' } });
    expect(screen.queryByText(/Create/)).toBeNull();
    fireEvent.change(input, { target: { value: '_qvsecret' } });
    await act(async () => fireEvent.click(screen.getByText('Create “_qvsecret.md”')));
    expect(screen.getByTestId('toast').textContent).toMatch(/reserved/);
    expect(entry.fileOps!.writeFile).not.toHaveBeenCalled();
    await press('k');
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'ideas' } });
    await act(async () => fireEvent.keyDown(screen.getByRole('combobox'), { key: 'Enter' }));
    expect(entry.fileOps!.writeFile).toHaveBeenCalledWith('ideas.md', '');
    await waitFor(() => expect(path).toBe(`/w/${ids[0]}/f/ideas.md`));
  });
});

describe('drops', () => {
  it('the document refuses the default of every drop and drag-over', () => {
    const stop = preventFileNavigation(document);
    for (const type of ['drop', 'dragover']) {
      const event = new Event(type, { bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
    }
    stop();
    const after = new Event('drop', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(after);
    expect(after.defaultPrevented).toBe(false);
  });

  it('dragging files over the workspace shows the overlay; a drop uploads them', async () => {
    const entry = live(ids[0], []);
    publishLiveWorkspace(entry);
    await mount(`/w/${ids[0]}`);
    const shell = document.querySelector('[data-screen="AppShell"]')!;
    const dataTransfer = { types: ['Files'], files: [new File(['dropped'], 'dropped.md')], items: [] };
    fireEvent.dragEnter(shell, { dataTransfer });
    expect(screen.getByText('Drop files or a folder')).toBeTruthy();
    await act(async () => fireEvent.drop(shell, { dataTransfer }));
    expect(screen.queryByText('Drop files or a folder')).toBeNull();
    await waitFor(() => expect(entry.fileOps!.writeFile).toHaveBeenCalledWith('dropped.md', 'dropped'));
  });
});
