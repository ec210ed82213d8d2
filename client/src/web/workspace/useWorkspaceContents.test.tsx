// @vitest-environment happy-dom
import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { fileMetaMap, patchFileMeta } from '../../shared/files/workspace-meta.ts';
import { ManualClock } from '../sync/engine/engine-test-support.ts';
import { FILE_LIST_INTERVAL_MS } from './fileIndex.ts';
import type { HubFacade } from './makeWorkspaceFiles.ts';
import { RECORD_RELOAD_INTERVAL_MS, useWorkspaceContents } from './useWorkspaceContents.ts';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(cleanup);

function facade(): HubFacade {
  const doc = new Y.Doc();
  const texts = new Map<string, Y.Doc>();
  return {
    doc,
    subscribeFile: (path) => {
      if (!texts.has(path)) texts.set(path, new Y.Doc());
      return texts.get(path)!.getText('content');
    },
  } as HubFacade;
}

describe('the contents a host publishes', () => {
  it('follows a burst of meta events with one list per interval and one record reload per second', () => {
    const hub = facade();
    const clock = new ManualClock();
    let reloads = 0;
    let renders = 0;
    const { result } = renderHook(() => {
      renders++;
      return useWorkspaceContents(hub, () => reloads++, clock);
    });
    const settle = (ms: number) => act(() => clock.advance(ms));
    // A catch-up: a thousand files, each its own two events, within a few intervals.
    const rendersBefore = renders;
    for (let i = 0; i < 1000; i++) {
      patchFileMeta(hub.doc, `notes/${i}.md`, { fileId: `id-${i}` });
      patchFileMeta(hub.doc, `notes/${i}.md`, { sizeBytes: i });
      if (i % 100 === 99) settle(FILE_LIST_INTERVAL_MS / 2);
    }
    settle(RECORD_RELOAD_INTERVAL_MS * 2);
    expect(result.current.files).toHaveLength(1000);
    expect(result.current.fileTree.nodes[0].children).toHaveLength(1000);
    expect(renders - rendersBefore).toBeLessThanOrEqual(8);
    expect(reloads).toBeGreaterThanOrEqual(1);
    expect(reloads).toBeLessThanOrEqual(2);
    // A change of size alone reloads nothing.
    patchFileMeta(hub.doc, 'notes/1.md', { sizeBytes: 77 });
    settle(RECORD_RELOAD_INTERVAL_MS * 2);
    expect(reloads).toBeLessThanOrEqual(2);
    expect(result.current.files.find((e) => e.path === 'notes/1.md')?.sizeBytes).toBe(77);
    const reloadsNow = reloads;
    hub.doc.transact(() => fileMetaMap(hub.doc).delete('notes/2.md'));
    settle(RECORD_RELOAD_INTERVAL_MS * 2);
    expect(reloads).toBe(reloadsNow + 1);
  });
});
