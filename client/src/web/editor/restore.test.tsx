// @vitest-environment happy-dom
// happy-dom: the sealed frames need byte arrays of the page's own realm, which jsdom does not give.
// Restoring a version from the history writes only the difference into the
// live document, as an ordinary edit, and returns to the editor.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, expect, it, vi } from 'vitest';
import { e2eeUpdateCipher } from '../../shared/crypto/frames.ts';
import { generateIdentity } from '../../shared/crypto/identity.ts';
import { randomKey, toBase64 } from '../../shared/crypto/primitives.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { readFileId } from '../../shared/files/workspace-meta.ts';
import type { StoredFrame } from '../history/historySource.ts';
import { LocalHub } from './editor-test-support.ts';
import { FileScreen, type FileScreenProps } from './FileScreen.tsx';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;
beforeAll(() => initCrypto());
afterEach(cleanup);

function screenFor(hub: LocalHub, path: string, extra: Partial<FileScreenProps>) {
  const ops = { renameTo: vi.fn(async () => null), deleteFile: vi.fn(), flashError: vi.fn() };
  return render(<FileScreen workspaceId="w1" path={path} hub={hub} fileOps={null} enc={null} localPath={null} ops={ops} {...extra} />);
}

it('restoring an older version changes only what differs, in the live document', async () => {
    const hub = new LocalHub();
    hub.addText('notes.md', '');
    const key = randomKey();
    const author = generateIdentity();
    const wire = readFileId(hub.doc, 'notes.md')!;
    // The file's history as the service keeps it: its own edits, sealed.
    const live = hub.files.get('notes.md')!;
    const stored: StoredFrame[] = [];
    live.on('update', (update: Uint8Array) => {
      stored.push({ seq: stored.length + 1, kind: 2, blob: toBase64(e2eeUpdateCipher(key, wire, update, author)) });
    });
    live.getText('content').insert(0, 'abcdef');
    live.transact(() => {
      live.getText('content').delete(2, 2);
      live.getText('content').insert(2, 'XY');
    });
    const historyApi = { getFileHistory: async () => ({ frames: stored }), listWorkspaceKeys: async () => ({ participants: [] }) };
    const changes: unknown[] = [];
    live.getText('content').observe((e) => changes.push(e.delta));
    screenFor(hub, 'notes.md', { enc: { orgKey: key, fileId: (p) => readFileId(hub.doc, p) }, historyApi });
    fireEvent.click(screen.getByText('History'));
    await waitFor(() => expect(screen.getByRole('heading').textContent).toBe('2 versions'));
    fireEvent.change(screen.getByLabelText('Scrub through version history'), { target: { value: '0' } });
    fireEvent.click(screen.getByText('Restore this version'));
    expect(live.getText('content').toString()).toBe('abcdef');
    expect(changes).toEqual([[{ retain: 2 }, { delete: 2 }, { insert: 'cd' }]]);
    // The history closes and the editor shows the result.
    expect(screen.getByText('Edit').getAttribute('aria-pressed')).toBe('true');
    expect(document.querySelector('.cm-content')!.textContent).toBe('abcdef');
});
