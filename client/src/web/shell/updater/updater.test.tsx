// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import { PlatformContext } from '../PlatformContext.tsx';
import { stubBridge } from '../testBridge.ts';
import { UpdateBlock } from './UpdateBlock.tsx';
import { UpdaterProvider, useUpdaterContext } from './UpdaterProvider.tsx';
import { UPDATER_EVENT } from './useUpdater.ts';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

let bridge: ReturnType<typeof stubBridge> | null = null;
afterEach(() => {
  cleanup();
  bridge?.remove();
  bridge = null;
});

function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let updater: ReturnType<typeof useUpdaterContext> = null;
function Block() {
  updater = useUpdaterContext();
  return updater ? <UpdateBlock updater={updater} /> : <p>no updater</p>;
}

const mount = () =>
  render(
    <PlatformContext.Provider value="desktop">
      <UpdaterProvider>
        <Block />
      </UpdaterProvider>
    </PlatformContext.Provider>,
  );
const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});
const text = () => screen.getByTestId('updates').textContent;

describe('updater', () => {
  test('outside the provider there is no updater', () => {
    render(<Block />);
    expect(screen.getByText('no updater')).toBeTruthy();
  });

  test('checks once at start; nothing newer is "You’re up to date"; "Check again" checks', async () => {
    bridge = stubBridge({ 'plugin:updater|check': () => null });
    mount();
    await flush();
    expect(text()).toBe('UpdatesYou’re up to date');
    expect(bridge.commands()).toEqual(['plugin:updater|check']);
    fireEvent.click(screen.getByTitle('Check again'));
    await flush();
    expect(bridge.commands()).toEqual(['plugin:updater|check', 'plugin:updater|check']);
  });

  test('checking, available without notes, downloading, ready, restart', async () => {
    const check = deferred<unknown>();
    const install = deferred<unknown>();
    bridge = stubBridge({
      'plugin:updater|check': () => check.promise,
      'plugin:updater|download_and_install': () => install.promise,
      'plugin:process|restart': () => null,
    });
    mount();
    await flush();
    expect(text()).toBe('UpdatesChecking for updates...');
    await act(async () => check.resolve({ rid: 7, currentVersion: '1.1.7', version: '1.2.0', date: '2026-12-01', body: '' }));
    expect(text()).toBe('UpdatesVersion 1.2.0 is available.Download and install');
    expect(screen.queryByTestId('release-notes')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Download and install' }));
    await flush();
    expect(text()).toBe('UpdatesDownloading update...');
    expect(bridge.calls.at(-1)).toEqual(['plugin:updater|download_and_install', { rid: 7 }]);
    // A check while the download runs is not started.
    await act(async () => updater!.checkForUpdate());
    expect(bridge.commands().filter((c) => c === 'plugin:updater|check')).toHaveLength(1);
    act(() => bridge!.emit(UPDATER_EVENT, { rid: 7, event: 'Progress', data: { chunkLength: 10 } }));
    expect(text()).toBe('UpdatesDownloading update...');
    act(() => bridge!.emit(UPDATER_EVENT, { rid: 7, event: 'Finished' }));
    expect(text()).toBe('UpdatesUpdate installed. Restart to apply.Restart now');
    await act(async () => install.resolve(null));
    // Nor while the installed update waits for the restart.
    await act(async () => updater!.checkForUpdate());
    expect(text()).toBe('UpdatesUpdate installed. Restart to apply.Restart now');
    fireEvent.click(screen.getByRole('button', { name: 'Restart now' }));
    await flush();
    expect(bridge.commands().at(-1)).toBe('plugin:process|restart');
  });

  test('release notes keep their line breaks in a box', async () => {
    bridge = stubBridge({ 'plugin:updater|check': () => ({ rid: 1, version: '2.0.0', date: null, body: 'One\nTwo' }) });
    mount();
    await flush();
    const notes = screen.getByTestId('release-notes');
    expect(notes.textContent).toBe('One\nTwo');
    expect(notes.style.whiteSpace).toBe('pre-wrap');
  });

  test.each([
    ['a plain-text rejection', () => Promise.reject('endpoint unreachable'), 'Failed to check for updates'],
    ['an Error with a message', () => Promise.reject(new Error('bad signature')), 'bad signature'],
  ])('a check failing with %s shows its text and "Try again"', async (_name, check, shown) => {
    bridge = stubBridge({ 'plugin:updater|check': check });
    mount();
    await flush();
    expect(text()).toBe(`Updates${shown}Try again`);
    bridge.remove();
    bridge = stubBridge({ 'plugin:updater|check': () => null });
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await flush();
    expect(text()).toBe('UpdatesYou’re up to date');
  });

  test('a failed install shows "Update failed"', async () => {
    bridge = stubBridge({
      'plugin:updater|check': () => ({ rid: 3, version: '1.3.0', body: '' }),
      'plugin:updater|download_and_install': () => Promise.reject('disk full'),
    });
    mount();
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Download and install' }));
    await flush();
    expect(text()).toBe('UpdatesUpdate failedTry again');
  });

  test('a late check result never overwrites a newer state', async () => {
    const first = deferred<unknown>();
    const answers = [first.promise, Promise.resolve(null)];
    bridge = stubBridge({ 'plugin:updater|check': () => answers.shift() });
    mount();
    await flush();
    await act(async () => updater!.checkForUpdate());
    expect(text()).toBe('UpdatesYou’re up to date');
    await act(async () => first.resolve({ rid: 9, version: '0.9.0', body: '' }));
    expect(text()).toBe('UpdatesYou’re up to date');
  });
});
