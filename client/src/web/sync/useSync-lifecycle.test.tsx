// @vitest-environment happy-dom
import { StrictMode, useEffect } from 'react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { act, cleanup, render, renderHook } from '@testing-library/react';
import type * as Y from 'yjs';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { ManualClock, MemoryRelay, flushAsync, newAuthor } from './engine/engine-test-support.ts';
import { useSync, type UseSyncOptions, type WorkspaceHub } from './useSync.ts';

beforeAll(() => initCrypto());
afterEach(() => cleanup());

function baseOptions(): { relay: MemoryRelay; options: UseSyncOptions } {
  const relay = new MemoryRelay();
  const author = newAuthor();
  return {
    relay,
    options: {
      wsUrl: 'ws://relay/sync/w1', socketFactory: relay.factory, store: null, clock: new ManualClock(),
      encryption: { key: author.key, author: author.identity, trustedSignKeys: author.trusted },
    },
  };
}

const afterTimers = () => new Promise((resolve) => setTimeout(resolve, 5));

describe('useSync lifetime', () => {
  it('lets a child open a file in its effect during the same commit as a restart', async () => {
    const { options } = baseOptions();
    const opened: Y.Text[] = [];
    const errors: unknown[] = [];
    function Child({ hub, tag }: { hub: WorkspaceHub; tag: string }) {
      useEffect(() => {
        try {
          opened.push(hub.subscribeFile(`${tag}.md`));
        } catch (error) {
          errors.push(error);
        }
      }, [hub, tag]);
      return null;
    }
    function Host({ prefix }: { prefix: string }) {
      const hub = useSync('w1', null, { ...options, dbPrefix: prefix });
      return <Child hub={hub} tag={prefix} />;
    }
    const view = render(<Host prefix="qv" />);
    await act(() => flushAsync());
    // A new database prefix restarts the connection run in the same commit.
    view.rerender(<Host prefix="qv-bg" />);
    await act(() => flushAsync());
    expect(errors).toEqual([]);
    expect(opened.at(-1)?.doc?.isDestroyed).toBe(false);
  });

  it('ends the hub with the component, but not across the double mount of a development build', async () => {
    const { relay, options } = baseOptions();
    const view = renderHook(() => useSync('w1', { id: 'u1' }, options), { wrapper: StrictMode });
    await act(() => flushAsync());
    await afterTimers();
    const hub = view.result.current;
    expect(hub.connected).toBe(true);
    expect(hub.awareness.getLocalState()?.user).toMatchObject({ id: 'u1' });
    expect(hub.doc.isDestroyed).toBe(false);
    view.unmount();
    await afterTimers();
    expect(relay.last.closedByClient).toBe(true);
    // Its presence is withdrawn and its meta document ended.
    expect(hub.awareness.getLocalState()).toBeNull();
    expect(hub.doc.isDestroyed).toBe(true);
  });
});
