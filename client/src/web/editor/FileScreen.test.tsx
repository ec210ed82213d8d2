// @vitest-environment jsdom
// The open-file screen over a hub without a relay: views by entry, a path
// with no entry, the editor's keys and undo, presence, preview and restore.
import { cleanup, fireEvent, render, screen, waitFor, act } from '@testing-library/react';
import type { EditorView } from '@codemirror/view';
import * as awarenessProtocol from 'y-protocols/awareness';
import * as Y from 'yjs';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fileMetaMap, readFileId } from '../../shared/files/workspace-meta.ts';
import { LocalHub } from './editor-test-support.ts';
import { editingKeys, MENU_KEYS } from './editorSetup.ts';
import { FileScreen, type FileScreenProps } from './FileScreen.tsx';
import { presenceForFile } from './presenceFilter.ts';
import { TextFileEditor } from './TextFileEditor.tsx';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;
afterEach(cleanup);

const ops = () => ({ renameTo: vi.fn(async () => null), deleteFile: vi.fn(), flashError: vi.fn() });

function screenFor(hub: LocalHub, path: string, extra: Partial<FileScreenProps> = {}) {
  const enc = { orgKey: new Uint8Array(32), fileId: (p: string) => readFileId(hub.doc, p) };
  const props: FileScreenProps = {
    workspaceId: 'w1', path, hub, fileOps: null, enc, localPath: null, ops: ops(),
    readBlob: async () => new Uint8Array([1, 2, 3]), ...extra,
  };
  return render(<FileScreen {...props} />);
}

function key(view: EditorView, k: string, init: KeyboardEventInit = {}) {
  const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
  view.contentDOM.dispatchEvent(event);
  return event;
}

describe('FileScreen', () => {
  it('a path with no entry shows not found and creates nothing', () => {
    const hub = new LocalHub();
    hub.addText('kept.md', 'x');
    screenFor(hub, 'deleted.md');
    expect(screen.getByText('not found')).toBeTruthy();
    expect(hub.opened).toEqual([]);
    expect([...fileMetaMap(hub.doc).keys()]).toEqual(['kept.md']);
  });

  it('waits for the meta copy before deciding a path is not found', () => {
    const hub = new LocalHub();
    hub.workspaceLoaded = false;
    screenFor(hub, 'later.md');
    expect(screen.getByText('Syncing…')).toBeTruthy();
    expect(hub.opened).toEqual([]);
  });

  it('an entry that arrives later opens', async () => {
    const hub = new LocalHub();
    screenFor(hub, 'soon.md');
    expect(screen.getByText('not found')).toBeTruthy();
    act(() => hub.addText('soon.md', '# Soon'));
    await waitFor(() => expect(document.querySelector('.cm-content')!.textContent).toBe('# Soon'));
  });

  it.each([
    ['pictures/cat.png', 'blob', 'file-preview'],
    ['docs/manual.pdf', 'blob', 'file-card'],
    ['archive.zip', 'blob', 'file-card'],
  ])('%s shows its viewer', async (path, _kind, testId) => {
    const hub = new LocalHub();
    hub.addBlob(path, 2048);
    (URL as any).createObjectURL = () => 'blob:preview';
    (URL as any).revokeObjectURL = () => {};
    screenFor(hub, path);
    await waitFor(() => expect(screen.getByTestId(testId)).toBeTruthy());
    expect(hub.opened).toEqual([]);
    // A PDF is never framed in the page.
    expect(document.querySelector('iframe, embed, object')).toBeNull();
  });

  it('app code is shown read-only with line numbers', async () => {
    const hub = new LocalHub();
    hub.addBlob('_qvApps/notes/code/index.html', 20);
    screenFor(hub, '_qvApps/notes/code/index.html', { readBlob: async () => new TextEncoder().encode('<p>one</p>\n<p>two</p>') });
    await waitFor(() => expect(screen.getByTestId('read-only-text').textContent).toBe('<p>one</p>\n<p>two</p>'));
    expect(document.querySelector('.qv-readonly-numbers')!.textContent).toBe('1\n2');
    expect(screen.getByText('index.html · 20 B · read-only')).toBeTruthy();
  });

  it('a 6,000-line app file shows 5,000 lines, lays out only those in view, and notes the rest', async () => {
    const hub = new LocalHub();
    hub.addBlob('_qvApps/notes/code/big.js', 60_000);
    const text = Array.from({ length: 6000 }, (_, i) => `line ${i + 1}`).join('\n');
    screenFor(hub, '_qvApps/notes/code/big.js', { readBlob: async () => new TextEncoder().encode(text) });
    await waitFor(() => expect(screen.getByText('1000 more lines · download the file to see all of it')).toBeTruthy());
    expect(document.querySelector('[data-lines]')!.getAttribute('data-lines')).toBe('5000');
    const laidOut = screen.getByTestId('read-only-text').textContent!.split('\n');
    expect(laidOut[0]).toBe('line 1');
    expect(laidOut.length).toBeLessThan(500);
  });

  it('a blob that does not load says so', async () => {
    const hub = new LocalHub();
    hub.addBlob('_qvApps/notes/code/app.js', 20);
    screenFor(hub, '_qvApps/notes/code/app.js', { readBlob: async () => null });
    await waitFor(() => expect(screen.getByText('This file has not synced to this device yet.')).toBeTruthy());
  });

});

describe('TextFileEditor', () => {
  function editor(hub: LocalHub, path = 'notes.md', extra: Record<string, unknown> = {}) {
    const ytext = hub.subscribeFile(path);
    let view: EditorView | null = null;
    const utils = render(
      <TextFileEditor path={path} ytext={ytext} awareness={hub.subscribeFileAwareness(path)} activeFileMarker={hub.activeFileMarker(path)}
        writeFile={async () => {}} onView={(v) => (view = v)} {...extra} />,
    );
    return { ytext, view: () => view!, ...utils };
  }

  describe('takes the keyboard when it opens, unless something else holds it', () => {
    afterEach(() => {
      document.querySelectorAll('[data-test-holder]').forEach((e) => e.remove());
    });
    /** Puts the focus where the case says, then opens the editor. */
    function openWith(holder: string | null, extra: Record<string, unknown> = {}) {
      if (holder) {
        const host = document.createElement('div');
        host.setAttribute('data-test-holder', '');
        host.innerHTML = holder;
        document.body.appendChild(host);
        (host.querySelector('[data-focus]') as HTMLElement).focus();
      } else {
        (document.activeElement as HTMLElement | null)?.blur?.();
      }
      const hub = new LocalHub();
      hub.addText('notes.md', 'text');
      const { view } = editor(hub, 'notes.md', extra);
      return view().contentDOM.contains(document.activeElement);
    }

    it.each([
      ['nothing has the focus (the palette that created it is gone)', null, {}, true],
      ['a file row was clicked', '<button data-focus>notes.md</button>', {}, true],
      ['someone is typing in a field', '<input data-focus>', {}, false],
      ['a dialog is open', '<div role="dialog"><button data-focus>Cancel</button></div>', {}, false],
      ['the file is read-only', null, { readOnly: true }, false],
      ['the Markdown preview shows', null, { preview: true }, false],
    ] as const)('%s', (_case, holder, extra, takes) => {
      expect(openWith(holder, extra)).toBe(takes);
    });
  });

  it('undo takes back only this user’s edits', () => {
    const hub = new LocalHub();
    hub.addText('notes.md', 'start\n');
    const { ytext, view } = editor(hub);
    act(() => view().dispatch({ changes: { from: 6, insert: 'mine' }, userEvent: 'input.type' }));
    act(() => hub.remoteEdit('notes.md', (t) => t.insert(0, 'theirs ')));
    expect(ytext.toString()).toBe('theirs start\nmine');
    act(() => void key(view(), 'z', { ctrlKey: true }));
    expect(ytext.toString()).toBe('theirs start\n');
  });

  it('leaves Ctrl+[ and Ctrl+] to the menu and indents on Tab', () => {
    expect(editingKeys(() => {}).some((b) => b.key && MENU_KEYS.has(b.key))).toBe(false);
    const hub = new LocalHub();
    hub.addText('notes.md', 'line');
    const { ytext, view } = editor(hub);
    for (const k of ['[', ']']) expect(key(view(), k, { ctrlKey: true }).defaultPrevented).toBe(false);
    expect(ytext.toString()).toBe('line');
    act(() => void key(view(), 'Tab'));
    expect(ytext.toString()).toMatch(/^\s+line$/);
  });

  it('Ctrl+S saves the whole text at once', async () => {
    const hub = new LocalHub();
    hub.addText('notes.md', 'saved text');
    const writeFile = vi.fn(async () => {});
    const statuses: string[] = [];
    const { view } = editor(hub, 'notes.md', { writeFile, onSaveStatusChange: (s: string) => statuses.push(s) });
    act(() => void key(view(), 's', { ctrlKey: true }));
    await waitFor(() => expect(writeFile).toHaveBeenCalledWith('notes.md', 'saved text'));
    expect(statuses).toEqual(['saving', 'saved']);
  });

  it('read-only text cannot be changed', () => {
    const hub = new LocalHub();
    hub.addText('_qvApps/a/installed.json', '{}');
    const { view } = editor(hub, '_qvApps/a/installed.json', { readOnly: true });
    expect(view().state.readOnly).toBe(true);
    expect(view().contentDOM.getAttribute('contenteditable')).toBe('false');
  });

  it('previews Markdown in place of the editor, following the text', async () => {
    const hub = new LocalHub();
    hub.addText('notes.md', '# Title');
    const { ytext, rerender } = editor(hub, 'notes.md', { preview: true });
    expect(screen.getByTestId('markdown-preview').querySelector('h1')!.textContent).toBe('Title');
    act(() => ytext.insert(ytext.length, '\n\n| a |\n|---|\n| 1 |'));
    await waitFor(() => expect(screen.getByTestId('markdown-preview').querySelector('table')).toBeTruthy());
    expect((document.querySelector('.qv-editor-area') as HTMLElement).hidden).toBe(true);
    rerender(<></>);
  });
});

describe('presenceForFile', () => {
  it('keeps this client and the people in this file', () => {
    const doc = new Y.Doc();
    const mine = new awarenessProtocol.Awareness(doc);
    mine.setLocalStateField('activeFile', 'marker:a');
    const peer = (clientId: number, activeFile: string | undefined) => {
      const other = new awarenessProtocol.Awareness(new Y.Doc());
      other.clientID = clientId;
      // Twice: a state at clock 0 reads as nothing new to its receiver.
      for (let i = 0; i < 2; i++) other.setLocalState(activeFile === undefined ? { user: { name: 'x' } } : { user: { name: 'x' }, activeFile });
      awarenessProtocol.applyAwarenessUpdate(mine, awarenessProtocol.encodeAwarenessUpdate(other, [clientId]), 'remote');
    };
    peer(11, 'marker:a');
    peer(12, 'a');
    peer(13, 'marker:b');
    peer(14, undefined);
    const filtered = presenceForFile(mine, 'a', 'marker:a');
    expect([...filtered.getStates().keys()].sort()).toEqual([doc.clientID, 11, 12].sort());
    expect(filtered.getLocalState()).toBe(mine.getLocalState());
    filtered.setLocalStateField('cursor', 1);
    expect((mine.getLocalState() as { cursor: number }).cursor).toBe(1);
  });
});
