// @vitest-environment happy-dom
// @vitest-environment-options {"happyDOM":{"settings":{"disableIframePageLoading":true}}}
// The frame host over an in-memory hub and stand-in native commands: what it
// waits for, what it registers, the frame it shows, and what it sends the
// app while the frame lives.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, useLocation, useNavigate } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { appRecordPath } from '../../shared/apps/app-names.ts';
import { serializeAppRecord, type AppRecord } from '../../shared/apps/app-record.ts';
import { sha256Hex } from '../../shared/crypto/digest.ts';
import { MSG_SYNC_CONFIG, MSG_SYNC_READY } from '../../shared/frame-protocol/messages.ts';
import { buildAppCsp } from './appCsp.ts';
import {
  AppFrameHost, FRAME_SANDBOX, NO_LOCAL_FOLDER, START_FAILED, otherVersionOpenedText, type AppFrameHostProps, type FrameNative,
} from './AppFrameHost.tsx';
import { appFrameHost, appFrameOrigin } from './appHost.ts';
import { MemoryHub } from './memoryHub.ts';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;
afterEach(() => cleanup());

// Frames load nothing here; each gets a window of its own that records what it is sent.
const frameWindows = new WeakMap<HTMLIFrameElement, { postMessage: (message: unknown, target: string) => void }>();
Object.defineProperty(HTMLIFrameElement.prototype, 'contentWindow', {
  configurable: true,
  get(this: HTMLIFrameElement) {
    let win = frameWindows.get(this);
    if (!win) frameWindows.set(this, (win = { postMessage: () => {} }));
    return win;
  },
});

const INDEX = '<html><head></head><body>app</body></html>';
const THEME = { mode: 'light' as const, vars: { '--qv-bg': 'rgb(250, 250, 250)' } };

async function recordFor(versions: string[], hosts: string[] = []): Promise<AppRecord> {
  const hash = await sha256Hex(new TextEncoder().encode(INDEX));
  return {
    name: 'notes', displayName: 'Notes', version: versions[0], source: 'test', installedAt: '2026-01-01T00:00:00Z',
    versions: Object.fromEntries(versions.map((v) => [v, { files: { 'index.html': hash }, installedAt: '', source: 'test', hosts }])),
  };
}

function writeRecord(hub: MemoryHub, record: AppRecord | string) {
  const text = hub.subscribeFile(appRecordPath('notes'));
  text.insert(text.length, typeof record === 'string' ? record : serializeAppRecord(record));
}

function nativeStub(over: Partial<FrameNative> = {}): FrameNative & { registered: unknown[][]; opened: string[] } {
  const registered: unknown[][] = [];
  const opened: string[] = [];
  return {
    registered,
    opened,
    registerApp: async (...args) => {
      registered.push(args);
    },
    readBytes: async () => new TextEncoder().encode(INDEX),
    openExternal: (url) => opened.push(url),
    ...over,
  };
}

let currentLocation = { pathname: '', hash: '' };
let navigateTo: (to: string | number) => void = () => {};
function LocationProbe() {
  const location = useLocation();
  const navigate = useNavigate();
  currentLocation = location;
  navigateTo = (to) => (typeof to === 'number' ? navigate(to) : navigate(to));
  return null;
}

function mount(props: Partial<AppFrameHostProps> & { hub: MemoryHub; native: FrameNative }, path = '/w/ws1/apps/notes') {
  const all = {
    wsId: 'ws1', appName: 'notes', localPath: '/home/u/ws1', sync: props.hub, files: {
      deleteFile: async () => {}, readBlob: async () => null, writeBlob: async () => {},
    }, theme: THEME, ...props,
  };
  const view = (p: typeof all) => (
    <MemoryRouter initialEntries={[path]}>
      <LocationProbe />
      <AppFrameHost {...p} />
    </MemoryRouter>
  );
  const result = render(view(all));
  return { ...result, update: (over: Partial<AppFrameHostProps>) => result.rerender(view({ ...all, ...over })) };
}

const frame = () => document.querySelector('iframe[data-qv-app-frame]') as HTMLIFrameElement | null;
const settle = async (ms = 20) => act(async () => {
  await new Promise((resolve) => setTimeout(resolve, ms));
});

function fromFrame(data: unknown, origin?: string) {
  const f = frame()!;
  const host = new URL(f.src).host;
  const event = new MessageEvent('message', { data, origin: origin ?? appFrameOrigin(host) });
  Object.defineProperty(event, 'source', { value: f.contentWindow });
  window.dispatchEvent(event);
}

function spyFrame() {
  const posted: { message: any; target: string }[] = [];
  const win = frame()!.contentWindow!;
  vi.spyOn(win, 'postMessage').mockImplementation(((message: unknown, target: string) => {
    posted.push({ message, target });
  }) as never);
  return posted;
}

describe('starting an app', () => {
  it('shows only the splash until the record syncs, then registers its own host with the version policy and opens the frame', async () => {
    const hub = new MemoryHub();
    const native = nativeStub();
    mount({ hub, native });
    await settle();
    expect(frame()).toBeNull();
    expect(document.querySelector('[data-qv-app-splash]')!.textContent).toContain('Loading…');
    expect(native.registered).toEqual([]);

    writeRecord(hub, '{"name": "notes", "vers');
    await settle();
    expect(native.registered).toEqual([]);
    hub.subscribeFile(appRecordPath('notes')).delete(0, 1000);
    await act(async () => writeRecord(hub, await recordFor(['1.0.0'], ['https://api.example.com'])));
    await settle();

    const host = await appFrameHost('ws1', 'notes', '1.0.0');
    expect(native.registered).toEqual([[host, '/home/u/ws1', 'notes', '1.0.0', buildAppCsp(['https://api.example.com'])]]);
    const f = frame()!;
    expect(f.getAttribute('src')).toBe(`qvapp://${host}/`);
    expect(f.getAttribute('sandbox')).toBe(FRAME_SANDBOX);
    expect(f.getAttribute('name')).toBe('qv-theme-mode=light');
    expect(f.getAttribute('title')).toBe('notes');
    expect(document.querySelector('[data-qv-app-splash]')!.textContent).toContain('Notes');
  });

  it('opens the requested version, and the draft with its scratch data folder under a host of its own', async () => {
    const hub = new MemoryHub();
    writeRecord(hub, await recordFor(['1.0.0', 'draft']));
    const native = nativeStub();
    mount({ hub, native, version: 'draft' });
    await settle();
    const host = await appFrameHost('ws1', 'notes', 'draft');
    expect(native.registered[0].slice(0, 4)).toEqual([host, '/home/u/ws1', 'notes', 'draft']);
    expect(host).not.toBe(await appFrameHost('ws1', 'notes', '1.0.0'));
    const posted = spyFrame();
    fromFrame({ type: MSG_SYNC_READY });
    const config = posted.find((p) => p.message.type === MSG_SYNC_CONFIG)!;
    expect(config.message).toMatchObject({ workspaceId: 'ws1', dataPrefix: '_qvApps/notes/draft-data/', transport: 'broker', theme: THEME });
    expect(config.target).toBe(appFrameOrigin(host));
  });

  it('saved versions share one host; a frame open on one version is gone before another version is registered', async () => {
    const hub = new MemoryHub();
    writeRecord(hub, await recordFor(['1.1.0', '1.0.0']));
    const framesAtRegistration: string[][] = [];
    const native = nativeStub({
      registerApp: async (...args) => {
        framesAtRegistration.push([String(args[3]), ...[...document.querySelectorAll('iframe[data-qv-app-frame]')].map((f) => f.getAttribute('data-version') ?? f.getAttribute('src')!)]);
        native.registered.push(args);
      },
    });
    const view = mount({ hub, native, version: '1.0.0' });
    await settle();
    const host = await appFrameHost('ws1', 'notes', '1.0.0');
    expect(native.registered[0].slice(0, 4)).toEqual([host, '/home/u/ws1', 'notes', '1.0.0']);
    expect(frame()).not.toBeNull();

    // The same view moves to another saved version: same host, and the old frame is gone first.
    view.update({ version: '1.1.0' });
    await settle();
    expect(native.registered[1].slice(0, 4)).toEqual([host, '/home/u/ws1', 'notes', '1.1.0']);
    expect(framesAtRegistration[1]).toEqual(['1.1.0']);
    expect(frame()).not.toBeNull();

    // A second view of the app on another version closes the first one before it registers.
    render(<MemoryRouter><AppFrameHost wsId="ws1" appName="notes" localPath="/home/u/ws1" sync={hub}
      files={{ deleteFile: async () => {}, readBlob: async () => null, writeBlob: async () => {} }} theme={THEME} native={native} version="1.0.0" /></MemoryRouter>);
    await settle();
    expect(native.registered[2].slice(0, 4)).toEqual([host, '/home/u/ws1', 'notes', '1.0.0']);
    expect(framesAtRegistration[2]).toEqual(['1.0.0']);
    await waitFor(() => expect(document.querySelectorAll('iframe[data-qv-app-frame]')).toHaveLength(1));
    expect(screen.getByRole('alert').textContent).toBe(otherVersionOpenedText('Notes'));
  });

  it('the same app in two workspaces gets two hosts', async () => {
    const native = nativeStub();
    for (const wsId of ['ws1', 'ws2']) {
      const hub = new MemoryHub();
      writeRecord(hub, await recordFor(['1.0.0']));
      mount({ hub, native, wsId, localPath: `/home/u/${wsId}` });
      await settle();
      cleanup();
    }
    expect(native.registered.map((r) => r[1])).toEqual(['/home/u/ws1', '/home/u/ws2']);
    expect(new Set(native.registered.map((r) => r[0])).size).toBe(2);
  });

  it.each([
    ['no local folder', { localPath: null }, NO_LOCAL_FOLDER],
    ['a refused registration', { native: nativeStub({ registerApp: () => Promise.reject('poisoned lock: another task failed inside') }) }, START_FAILED],
    ['code that never reaches the folder', { native: nativeStub({ readBytes: () => Promise.reject('missing') }), codeTimeoutMs: 30 },
      "notes couldn't start: 1 of its file(s) never reached /home/u/ws1 (index.html). Check that this workspace's folder exists and is writable."],
  ])('shows an error for %s', async (_what, over, text) => {
    const hub = new MemoryHub();
    writeRecord(hub, await recordFor(['1.0.0']));
    mount({ hub, native: nativeStub(), ...over } as never);
    await settle(200);
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(frame()).toBeNull();
  });
});

describe('while the frame lives', () => {
  async function started(path?: string) {
    const hub = new MemoryHub();
    writeRecord(hub, await recordFor(['1.0.0']));
    const native = nativeStub();
    const view = mount({ hub, native }, path);
    await settle();
    return { hub, native, view, posted: spyFrame() };
  }

  it('fades the splash when the app is ready and sends theme changes without reloading the frame', async () => {
    const { view, posted } = await started();
    const before = frame();
    act(() => fromFrame({ type: 'qv-app-ready' }));
    expect((document.querySelector('[data-qv-app-splash]') as HTMLElement).style.opacity).toBe('0');
    // Faded, it leaves the page: nothing of it stays drawn over the app.
    await waitFor(() => expect(document.querySelector('[data-qv-app-splash]')).toBeNull());
    expect(posted.map((p) => p.message)).toContainEqual({ type: 'qv-shell-chrome', chrome: { fleuron: null } });
    const dark = { mode: 'dark' as const, vars: { '--qv-bg': 'rgb(0, 0, 0)' } };
    view.update({ theme: dark });
    await settle();
    expect(frame()).toBe(before);
    expect(posted.map((p) => p.message)).toContainEqual({ type: 'qv-theme', theme: dark });
  });

  it('keeps the app location in the fragment: reports move the URL, history moves reach the app, its own reports do not echo', async () => {
    const { posted } = await started('/w/ws1/apps/notes#/start');
    act(() => fromFrame({ type: 'qv-app-ready' }));
    const locations = () => posted.filter((p) => p.message.type === 'qv-location').map((p) => p.message.path);
    expect(locations()).toEqual(['/start']);

    act(() => fromFrame({ type: 'qv-location', path: '/page/2', push: true }));
    await settle();
    expect(currentLocation.hash).toBe('#/page/2');
    act(() => fromFrame({ type: 'qv-location', path: '/page/2?x', push: false }));
    await settle();
    expect(locations()).toEqual(['/start']);

    act(() => navigateTo(-1));
    await settle();
    expect(locations()).toEqual(['/start', '/start']);
    act(() => navigateTo('/w/ws1/apps/notes'));
    await settle();
    expect(locations()).toEqual(['/start', '/start', '/']);

    // Not a location, or from another origin: nothing moves.
    for (const bad of ['relative', `/${'x'.repeat(2048)}`, '/a\u0001b']) act(() => fromFrame({ type: 'qv-location', path: bad, push: true }));
    act(() => fromFrame({ type: 'qv-location', path: '/elsewhere', push: true }, 'qvapp://another'));
    await settle();
    expect(currentLocation.hash).toBe('');
  });

  it('opens a link only after the person says yes when the frame had no click', async () => {
    const { native } = await started();
    act(() => fromFrame({ type: 'qv-open-external', url: 'https://example.com/x' }));
    await settle();
    expect(native.opened).toEqual([]);
    expect(screen.getByRole('dialog').textContent).toContain('https://example.com/x');
    // A second request while the first is asked about is refused outright.
    act(() => fromFrame({ type: 'qv-open-external', url: 'https://example.com/y' }));
    fireEvent.click(screen.getByText('Open'));
    await settle();
    expect(native.opened).toEqual(['https://example.com/x']);

    act(() => fromFrame({ type: 'qv-open-external', url: 'https://example.com/z' }));
    await settle();
    fireEvent.click(screen.getByText('Cancel'));
    await settle();
    expect(native.opened).toEqual(['https://example.com/x']);
  });
});
