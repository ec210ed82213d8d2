// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { createApp, pushDraft, saveDraftAsVersion } from '../../shared/apps/draft-assets.ts';
import { listAppFiles, listInstalledApps } from '../../shared/apps/installed-apps.ts';
import { MemoryAppsHub } from './apps-screen-test-support.ts';
import { EmptyAppPage, useEmptyAppVersion } from './EmptyAppPage.tsx';
import { agentPrompt } from './newAppTexts.ts';

afterEach(cleanup);

const bytes = (t: string) => new TextEncoder().encode(t);

async function hubWith(saved: string[]) {
  const hub = new MemoryAppsHub();
  await createApp(hub, { name: 'tally', displayName: 'Tally' });
  for (const version of saved) {
    await pushDraft(hub, { name: 'tally', assets: new Map([['index.html', bytes('<p>tally</p>')]]) });
    await saveDraftAsVersion(hub, { name: 'tally', version, files: listAppFiles(hub, 'tally') });
  }
  return hub;
}

describe('an app with nothing to run', () => {
  test.each([
    ['an app just made opens its empty draft', [], null, true],
    ['a saved version has files', ['1.0.0'], null, false],
    ['the route asks for the saved version', ['1.0.0'], '1.0.0', false],
    ['the route asks for a version the record does not have', ['1.0.0'], '2.0.0', false],
  ] as const)('%s', async (_name, saved, version, empty) => {
    const hub = await hubWith([...saved]);
    const { result } = renderHook(() => useEmptyAppVersion(hub, 'tally', version));
    expect(result.current).toBe(empty);
  });

  test('turns false once a first version lands', async () => {
    const hub = await hubWith([]);
    const { result } = renderHook(() => useEmptyAppVersion(hub, 'tally', null));
    expect(result.current).toBe(true);
    await act(async () => {
      await pushDraft(hub, { name: 'tally', assets: new Map([['index.html', bytes('<p>tally</p>')]]) });
    });
    expect(result.current).toBe(false);
  });

  test('the page names the app, leads to Build and copies the agent prompt for it', async () => {
    const hub = await hubWith([]);
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(
      <MemoryRouter>
        <EmptyAppPage workspaceId="ws 1" workspaceName="Home" appName="tally" entry={listInstalledApps(hub)[0]} />
      </MemoryRouter>,
    );
    expect(screen.getByRole('heading').textContent).toBe('Tally');
    expect(screen.getByText('Nothing has been written into Tally yet, so there is nothing to run. It is a real app with a real folder that just needs its first version.')).toBeTruthy();
    expect(screen.getByText('Open Build').getAttribute('href')).toBe('/w/ws%201/apps/tally/build');
    await act(async () => fireEvent.click(screen.getByText('Copy a prompt for an agent')));
    expect(writeText).toHaveBeenCalledWith(agentPrompt({ workspaceName: 'Home', appName: 'Tally' }));
    expect(screen.getByText('Copied')).toBeTruthy();
  });
});
