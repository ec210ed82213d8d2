// @vitest-environment happy-dom
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/react';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { ManualClock, MemoryRelay, flushAsync, newAuthor } from './engine/engine-test-support.ts';
import { useSync, type UseSyncOptions } from './useSync.ts';

beforeAll(() => initCrypto());
afterEach(() => cleanup());

interface Props {
  workspaceId: string | null;
  options: UseSyncOptions;
}

function setup() {
  const relay = new MemoryRelay();
  const clock = new ManualClock();
  const author = newAuthor();
  const base: UseSyncOptions = {
    wsUrl: 'ws://relay/sync/w1', socketFactory: relay.factory, store: null, clock,
    encryption: { key: author.key, author: author.identity, trustedSignKeys: author.trusted },
  };
  const view = renderHook<ReturnType<typeof useSync>, Props>((props) => useSync(props.workspaceId, { id: 'u1', name: 'Ann' }, props.options), {
    initialProps: { workspaceId: 'w1', options: base },
  });
  return { relay, clock, author, base, view };
}

describe('useSync', () => {
  it('connects, re-renders with the flags and keeps one meta document across restarts', async () => {
    const { relay, view, base } = setup();
    await act(() => flushAsync());
    expect(view.result.current).toMatchObject({ connected: true, workspaceLoaded: true, syncDisabled: false });
    const doc = view.result.current.doc;
    const text = view.result.current.subscribeFile('a.md');
    // New signers: same connection.
    view.rerender({ workspaceId: 'w1', options: { ...base, encryption: { ...base.encryption!, trustedSignKeys: new Set(['x']) } } });
    await act(() => flushAsync());
    expect(relay.sockets).toHaveLength(1);
    expect(view.result.current.getFileText('a.md')).toBe(text);
    // Another database prefix: a new run, whose open documents start over.
    view.rerender({ workspaceId: 'w1', options: { ...base, dbPrefix: 'qv-bg' } });
    await act(() => flushAsync());
    expect(relay.sockets).toHaveLength(2);
    expect(relay.sockets[0].closedByClient).toBe(true);
    expect(view.result.current.getFileText('a.md')).toBeUndefined();
    expect(view.result.current.doc).toBe(doc);
  });

  it('forces a new socket when the page comes back online, and closes it on unmount', async () => {
    const { relay, clock, view } = setup();
    await act(() => flushAsync());
    clock.advance(1000);
    await act(async () => {
      window.dispatchEvent(new Event('online'));
      await flushAsync();
    });
    expect(relay.sockets).toHaveLength(2);
    view.unmount();
    await flushAsync();
    expect(relay.last.closedByClient).toBe(true);
  });

  it('works from memory alone without a workspace id', async () => {
    const { relay, view } = setup();
    await act(() => flushAsync());
    view.rerender({ workspaceId: null, options: {} });
    await act(() => flushAsync());
    const text = view.result.current.subscribeFile('scratch.md');
    text.insert(0, 'draft');
    expect(view.result.current.getFileText('scratch.md')?.toString()).toBe('draft');
    expect(relay.sockets).toHaveLength(1);
    expect(view.result.current.connected).toBe(false);
  });
});
