// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { createApp } from '../../shared/apps/draft-assets.ts';
import { loadAppRecord } from '../../shared/apps/installed-apps.ts';
import { listInstalledApps } from '../../shared/apps/installed-apps.ts';
import { MemoryAppsHub } from './apps-screen-test-support.ts';
import { NewAppPanel } from './NewAppPanel.tsx';

afterEach(cleanup);

function panel(hub: MemoryAppsHub, extra: Partial<Parameters<typeof NewAppPanel>[0]> = {}) {
  const onCreated = vi.fn();
  render(<NewAppPanel workspace={{ id: 'ws1', name: 'Home' }} files={hub} hub={hub} apps={listInstalledApps(hub)} onCreated={onCreated} onClose={() => {}} {...extra} />);
  return onCreated;
}

describe('the new-app panel', () => {
  test('opens on the agent door with the prompt for the typed name', () => {
    panel(new MemoryAppsHub());
    expect(screen.getByText('Ask an agent').getAttribute('aria-pressed')).toBe('true');
    fireEvent.change(screen.getByPlaceholderText('App name (optional)'), { target: { value: 'My App' } });
    expect(screen.getByTestId('agent-prompt').textContent).toContain('Build a Quorvane app called "My App" in the workspace "Home".');
    expect(screen.getByText('Seats: Settings → People → Agent seats')).toBeTruthy();
  });

  test('each door opens with the keyboard in its first field', async () => {
    const hub = new MemoryAppsHub();
    await createApp(hub, { name: 'notes', displayName: 'Notes' });
    panel(hub);
    const first: [string, string][] = [
      ['Ask an agent', 'App name (optional)'],
      ['Start it yourself', 'What is it called?'],
      ['Paste a single file', '<!doctype html> …'],
      ['Fork from a URL', 'https://…'],
      ['Copy one of yours', 'Which app…'],
    ];
    for (const [door, field] of first) {
      fireEvent.click(screen.getByText(door));
      const focused = document.activeElement as HTMLElement;
      expect(focused.getAttribute('placeholder') ?? focused.getAttribute('aria-label'), door).toBe(field);
    }
  });

  test('door=copy without apps opens without the copy door', () => {
    panel(new MemoryAppsHub(), { initialDoor: 'copy' });
    expect(screen.queryByText('Copy one of yours')).toBeNull();
    expect(screen.getByText('Ask an agent').getAttribute('aria-pressed')).toBe('true');
  });

  test('start: creates the app with the starter draft and asks for the Build screen', async () => {
    const hub = new MemoryAppsHub();
    const onCreated = panel(hub, { initialDoor: 'start' });
    fireEvent.change(screen.getByPlaceholderText('What is it called?'), { target: { value: 'Reading List' } });
    expect(screen.getByText('_qvApps/reading-list/')).toBeTruthy();
    fireEvent.click(screen.getByText('Create and open'));
    await waitFor(() => expect(onCreated).toHaveBeenCalledWith('reading-list', { openBuild: true }));
    const record = await loadAppRecord(hub, 'reading-list');
    expect(record?.displayName).toBe('Reading List');
    expect(Object.keys(record!.versions.draft.files)).toEqual(['index.html']);
  });

  test('start: a name folding to an existing folder is refused before anything is written', async () => {
    const hub = new MemoryAppsHub();
    await createApp(hub, { name: 'notes', displayName: 'Notes' });
    const before = hub.writes.length;
    const onCreated = panel(hub, { initialDoor: 'start' });
    fireEvent.change(screen.getByPlaceholderText('What is it called?'), { target: { value: 'NOTES!' } });
    fireEvent.keyDown(screen.getByPlaceholderText('What is it called?'), { key: 'Enter' });
    expect(screen.getByRole('alert').textContent).toBe('There is already an app called "NOTES!" in this workspace.');
    await act(async () => {});
    expect(hub.writes.length).toBe(before);
    expect(onCreated).not.toHaveBeenCalled();
  });

  test('paste: HTML without an inline manifest keeps the button disabled; a good one installs', async () => {
    const hub = new MemoryAppsHub();
    const onCreated = panel(hub, { initialDoor: 'paste' });
    const area = screen.getByPlaceholderText('<!doctype html> …');
    fireEvent.change(area, { target: { value: '<!doctype html><p>hi</p>' } });
    expect(screen.getByRole('alert').textContent).toBe('No <script type="application/qv+json"> manifest found in the HTML head.');
    expect((screen.getByText('Add to workspace') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(area, { target: { value: '<!doctype html><head><script type="application/qv+json">{"name":"clock","version":"1.0.0","displayName":"Clock"}</script></head>' } });
    expect(screen.getByText('Clock')).toBeTruthy();
    fireEvent.click(screen.getByText('Add to workspace'));
    await waitFor(() => expect(onCreated).toHaveBeenCalledWith('clock', { openBuild: false }));
  });

  test('copy: pre-fills the name and copies the running version', async () => {
    const hub = new MemoryAppsHub();
    panel(hub, { initialDoor: 'start' });
    fireEvent.change(screen.getByPlaceholderText('What is it called?'), { target: { value: 'Notes' } });
    fireEvent.click(screen.getByText('Create and open'));
    await waitFor(() => expect(listInstalledApps(hub)).toHaveLength(1));
    cleanup();
    const onCreated = panel(hub, { initialDoor: 'copy' });
    fireEvent.change(screen.getByLabelText('Which app…'), { target: { value: 'notes' } });
    expect((screen.getByPlaceholderText('Call the copy…') as HTMLInputElement).value).toBe('Notes copy');
    fireEvent.click(screen.getByText('Copy'));
    await waitFor(() => expect(onCreated).toHaveBeenCalledWith('notes-copy', { openBuild: false }));
  });
});

describe('the fork-from-a-URL door', () => {
  // A built app hosted elsewhere: its manifest and page.
  const hosted = (manifest: Record<string, unknown>) => vi.fn(async (url: string) => {
    if (url.endsWith('/qv.json')) return new Response(JSON.stringify(manifest), { headers: { 'content-type': 'application/json' } });
    if (url.endsWith('/')) return new Response('<p>hosted</p>', { headers: { 'content-type': 'text/html' } });
    return new Response('', { status: 404 });
  });

  test('shows the fork confirmation with the address as its origin, then installs', async () => {
    const hub = new MemoryAppsHub();
    const fetch = hosted({ name: 'clock', displayName: 'Clock', version: '1.2.0', hosts: ['https://api.example.com'] });
    const onCreated = panel(hub, { initialDoor: 'url', urlFetch: { fetch: fetch as never, scope: ['https://apps.example.com/*'] } });
    expect(screen.getByText(/A newer build there is a new fork, not an update\./)).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('https://…'), { target: { value: 'https://apps.example.com/clock/' } });
    fireEvent.click(screen.getByText('Fetch'));
    const card = await screen.findByTestId('url-fork-confirmation');
    expect(card.querySelector('strong')?.textContent).toBe('Fork Clock?');
    const facts = [...card.querySelectorAll('dt')].map((dt) => [dt.textContent, dt.nextElementSibling?.textContent]);
    expect(facts).toEqual([
      ['From', 'https://apps.example.com/clock'], ['Version', 'v1.2.0'], ['Lands in', '_qvApps/clock/'], ['Talks to', 'https://api.example.com'],
    ]);
    expect(card.textContent).toContain('The sandbox lets this app reach exactly these origins and nothing else.');
    fireEvent.click(screen.getByRole('button', { name: 'Fork' }));
    await waitFor(() => expect(onCreated).toHaveBeenCalledWith('clock', { openBuild: false }));
    expect((await loadAppRecord(hub, 'clock'))?.source).toBe('https://apps.example.com/clock');
  });

  test('a failed fetch says what could not be reached and why', async () => {
    panel(new MemoryAppsHub(), { initialDoor: 'url', urlFetch: { fetch: vi.fn(async () => { throw new Error('offline'); }) as never, scope: ['https://apps.example.com/*'] } });
    fireEvent.change(screen.getByPlaceholderText('https://…'), { target: { value: 'https://apps.example.com/gone' } });
    fireEvent.click(screen.getByText('Fetch'));
    expect((await screen.findByRole('alert')).textContent).toMatch(/^Could not fetch https:\/\/apps\.example\.com\/gone\/qv\.json\. .* offline$/);
    expect(screen.queryByTestId('url-fork-confirmation')).toBeNull();
  });
});
