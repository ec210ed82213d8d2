// @vitest-environment happy-dom
import { act, cleanup, render } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, describe, expect, test } from 'vitest';
import { DEEP_LINK_EVENT, deepLinkUrl, parseDeepLink, useDeepLinks } from './deepLinks.ts';
import { PlatformContext } from './PlatformContext.tsx';
import { stubBridge } from './testBridge.ts';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

describe('parseDeepLink', () => {
  test.each([
    ['qv:w/abc', '/w/abc'],
    ['qv:////w/abc', '/w/abc'],
    ['qv://w/abc', '/w/abc'],
    ['qv://settings/profile?tab=a#b', '/settings/profile?tab=a#b'],
    ['  qv://help  ', '/help'],
    ['QV://w/abc', '/w/abc'],
    ['qv://w', '/w'],
    ['qv://settings/about', '/settings/about'],
    ['qv://login', '/login'],
    ['qv://wx', null],
    ['qv://', null],
    ['qv:', null],
    ['https://w/abc', null],
    ['qv://w\\abc', null],
    ['qv://w/abc?x=a\\b', null],
    ['qv://w/abc#a\\b', null],
    ['qv://W/abc', null],
    ['qv://w/a\nb', null],
    ['qv://nowhere', null],
    ['qv://settingsx', null],
    ['qv:/w/../settings', null],
    ['qv://w/abc/..', null],
    ['qv://w/./abc', null],
    ['qv://settings/../../x', null],
    ['qv://w/%2e%2e/settings', null],
    ['qv://w/.%2E/settings', null],
    ['qv://w/%2E/abc', null],
    ['qv://w/a..b/.c/d.', '/w/a..b/.c/d.'],
    ['qv://w/abc?next=../x#../y', '/w/abc?next=../x#../y'],
  ])('%j -> %j', (link, path) => {
    expect(parseDeepLink(link)).toBe(path);
  });

  test('deepLinkUrl drops every leading slash', () => {
    expect(deepLinkUrl('/w/abc/app/notes')).toBe('qv://w/abc/app/notes');
    expect(deepLinkUrl('///help')).toBe('qv://help');
    expect(parseDeepLink(deepLinkUrl('/w/abc/app/notes'))).toBe('/w/abc/app/notes');
  });
});

describe('useDeepLinks', () => {
  let bridge: ReturnType<typeof stubBridge> | null = null;
  afterEach(() => {
    cleanup();
    bridge?.remove();
    bridge = null;
  });

  let seen: string[] = [];
  function Probe() {
    useDeepLinks();
    const location = useLocation();
    seen.push(location.pathname + location.search + location.hash);
    return null;
  }
  const mount = (platform: 'desktop' | 'web') =>
    render(
      <PlatformContext.Provider value={platform}>
        <MemoryRouter initialEntries={['/']}>
          <Probe />
        </MemoryRouter>
      </PlatformContext.Provider>,
    );
  const flush = () => act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });

  test('subscribes before it takes; a pending link and later events navigate; refused ones do not', async () => {
    seen = [];
    let pending: string | null = 'qv://w/abc';
    bridge = stubBridge({
      qv_take_pending_deep_link: () => {
        // The subscription is already in place when the take runs.
        expect(bridge!.listenerCount(DEEP_LINK_EVENT)).toBe(1);
        const link = pending;
        pending = null;
        return link;
      },
    });
    mount('desktop');
    await flush();
    expect(seen.at(-1)).toBe('/w/abc');
    act(() => bridge!.emit(DEEP_LINK_EVENT, 'qv://settings/about?x=1'));
    expect(seen.at(-1)).toBe('/settings/about?x=1');
    act(() => bridge!.emit(DEEP_LINK_EVENT, 'qv://wx'));
    act(() => bridge!.emit(DEEP_LINK_EVENT, 42));
    expect(seen.at(-1)).toBe('/settings/about?x=1');
    expect(bridge.commands()).toEqual(['qv_take_pending_deep_link']);
  });

  test('a null take changes nothing; tear-down unsubscribes', async () => {
    seen = [];
    bridge = stubBridge({ qv_take_pending_deep_link: () => null });
    const view = mount('desktop');
    await flush();
    expect(seen.at(-1)).toBe('/');
    view.unmount();
    expect(bridge.listenerCount(DEEP_LINK_EVENT)).toBe(0);
  });

  test('torn down before it got going: no subscription and no take', async () => {
    bridge = stubBridge({ qv_take_pending_deep_link: () => 'qv://w/abc' });
    const view = mount('desktop');
    view.unmount();
    await flush();
    expect(bridge.commands()).toEqual([]);
    expect(bridge.listenerCount(DEEP_LINK_EVENT)).toBe(0);
  });

  test('outside the desktop build nothing happens', async () => {
    bridge = stubBridge({ qv_take_pending_deep_link: () => 'qv://w/abc' });
    mount('web');
    await flush();
    expect(bridge.commands()).toEqual([]);
    expect(bridge.listenerCount(DEEP_LINK_EVENT)).toBe(0);
  });
});
