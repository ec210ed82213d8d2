// @vitest-environment jsdom
// Keys typed while a file opens: held for that file until its editor mounts,
// then typed into it in order and once; a click, focus elsewhere or the bound
// ends the hold, and shortcuts, Escape, Tab and input methods are never held.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { EditorView } from '@codemirror/view';
import { MemoryRouter } from 'react-router';
import * as Y from 'yjs';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ListedEntry } from '../../shared/files/workspace-meta.ts';
import { FileTreeRowItem } from '../files/FileTreeRow.tsx';
import { JumpPalette } from '../palette/JumpPalette.tsx';
import { TextFileEditor } from './TextFileEditor.tsx';
import { isEditingKey, TYPE_AHEAD_MS, typeAhead } from './typeAhead.ts';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom lays out no text; the editor measures it a frame after an edit.
Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();
afterEach(() => {
  typeAhead.end();
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

const ENTER = { key: 'Enter' };
const BACKSPACE = { key: 'Backspace' };

/** Presses keys on whatever has the focus (text as one key per character); answers which ones a page handler still saw. */
function press(...keys: (string | KeyboardEventInit)[]): string[] {
  const seen: string[] = [];
  const page = (e: KeyboardEvent) => seen.push(e.key);
  window.addEventListener('keydown', page);
  for (const init of keys.flatMap((k): KeyboardEventInit[] => (typeof k === 'string' ? [...k].map((key) => ({ key })) : [k]))) {
    (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true }));
  }
  window.removeEventListener('keydown', page);
  return seen;
}

interface EditorProps {
  path?: string;
  readOnly?: boolean;
  preview?: boolean;
  remount?: number;
  whenLoaded?: () => Promise<void>;
}

interface Mounted {
  ytext: Y.Text;
  view: () => EditorView | null;
  mount: (props?: EditorProps) => Promise<void>;
}

/** An editor that mounts only when asked, as one does once the route and the file's document are ready. */
function editorLater(path: string): Mounted {
  const ytext = new Y.Doc().getText('content');
  let view: EditorView | null = null;
  const slot = (props: EditorProps | null) =>
    props ? (
      <TextFileEditor
        key={props.remount ?? 0}
        path={props.path ?? path}
        ytext={ytext}
        awareness={null}
        activeFileMarker="m"
        writeFile={async () => {}}
        readOnly={props.readOnly}
        preview={props.preview}
        whenLoaded={props.whenLoaded}
        onView={(v) => (view = v)}
      />
    ) : null;
  const { rerender } = render(slot(null));
  return { ytext, view: () => view, mount: (props = {}) => act(async () => rerender(slot(props))) };
}

describe('keys typed before the editor mounts', () => {
  it('reach the file in order, once, and the editor has the caret', async () => {
    const editor = editorLater('plan.txt');
    typeAhead.holdFor('plan.txt');
    expect(press('Hi', ENTER, 'thera', BACKSPACE, 'e!')).toEqual([]);
    await editor.mount();
    expect(editor.ytext.toString()).toBe('Hi\nthere!');
    expect(document.activeElement).toBe(editor.view()!.contentDOM);
    expect(typeAhead.heldFor).toBeNull();
    // Nothing is held any more, and a new editor of the file does not type them again.
    expect(press('x')).toEqual(['x']);
    await editor.mount({ remount: 1 });
    expect(editor.ytext.toString()).toBe('Hi\nthere!');
  });

  it('wait for the file’s stored text, and keys typed meanwhile follow them', async () => {
    const editor = editorLater('notes.txt');
    let loaded!: () => void;
    typeAhead.holdFor('notes.txt');
    press('Top');
    await editor.mount({ whenLoaded: () => new Promise<void>((resolve) => (loaded = resolve)) });
    expect(press(ENTER, 'line')).toEqual([]);
    expect(editor.ytext.toString()).toBe('');
    act(() => editor.ytext.insert(0, 'kept\n'));
    await act(async () => loaded());
    expect(editor.ytext.toString()).toBe('Top\nlinekept\n');
    expect(document.activeElement).toBe(editor.view()!.contentDOM);
  });

  it('go through the editor’s own keys: Enter continues a Markdown list', async () => {
    const editor = editorLater('list.md');
    typeAhead.holdFor('list.md');
    press('- one', ENTER, 'two');
    await editor.mount();
    expect(editor.ytext.toString()).toBe('- one\n- two');
  });

  it('shortcuts, Escape, Tab, arrows and input methods are not held', () => {
    typeAhead.holdFor('plan.md');
    const passed = press(
      { key: 's', ctrlKey: true }, { key: 'k', metaKey: true }, { key: 'f', altKey: true }, { key: 'Escape' }, { key: 'Tab' }, { key: 'ArrowLeft' },
      { key: 'a', isComposing: true }, { key: 'Process', keyCode: 229 }, { key: 'Dead' }, { key: 'Shift', shiftKey: true },
    );
    expect(passed).toEqual(['s', 'k', 'f', 'Escape', 'Tab', 'ArrowLeft', 'a', 'Process', 'Dead', 'Shift']);
    expect(typeAhead.heldFor).toBe('plan.md');
  });

  it.each([
    ['a', true], ['É', true], [' ', true], ['€', true], ['😀', true], ['Enter', true], ['Backspace', true], ['Delete', true],
    ['Unidentified', false], ['F5', false], ['\u0007', false],
  ])('%j is an editing key: %s', (key, held) => {
    expect(isEditingKey(new KeyboardEvent('keydown', { key }))).toBe(held);
  });
});

describe('the hold ends', () => {
  it.each([
    ['a click elsewhere', (button: HTMLElement) => fireEvent.mouseDown(button)],
    ['focus moving elsewhere', (button: HTMLElement) => button.focus()],
  ])('at %s: what was held is dropped and later keys are the page’s', async (_name, leave) => {
    render(<button type="button">Elsewhere</button>);
    const editor = editorLater('plan.md');
    typeAhead.holdFor('plan.md');
    expect(press('ab')).toEqual([]);
    leave(screen.getByText('Elsewhere'));
    expect(typeAhead.heldFor).toBeNull();
    expect(press('cd')).toEqual(['c', 'd']);
    await editor.mount();
    expect(editor.ytext.toString()).toBe('');
  });

  it('at the bound, so a slow file never gets stray keys much later', async () => {
    vi.useFakeTimers();
    const editor = editorLater('plan.md');
    typeAhead.holdFor('plan.md');
    press('ab');
    vi.advanceTimersByTime(TYPE_AHEAD_MS - 1);
    expect(typeAhead.heldFor).toBe('plan.md');
    vi.advanceTimersByTime(1);
    expect(typeAhead.heldFor).toBeNull();
    expect(press('c')).toEqual(['c']);
    await editor.mount();
    expect(editor.ytext.toString()).toBe('');
  });

  it.each([
    ['a read-only editor', { readOnly: true }],
    ['an editor showing the preview', { preview: true }],
    ['another file’s editor', { path: 'other.md' }],
  ])('when %s mounts, which takes nothing', async (_name, props) => {
    const editor = editorLater('plan.md');
    typeAhead.holdFor('plan.md');
    press('ab');
    await editor.mount(props);
    expect(editor.ytext.toString()).toBe('');
    expect(typeAhead.heldFor).toBeNull();
  });

  it('a file whose editor is already open is not held for: it will not mount again', async () => {
    const editor = editorLater('plan.md');
    await editor.mount();
    typeAhead.holdFor('plan.md');
    expect(typeAhead.heldFor).toBeNull();
    act(() => cleanup());
    typeAhead.holdFor('plan.md');
    expect(typeAhead.heldFor).toBe('plan.md');
  });
});

describe('who holds keys for a file', () => {
  const files: ListedEntry[] = [
    { path: 'notes.md', sizeBytes: 1 }, { path: 'logo.png', sizeBytes: 1 }, { path: 'photo.dat', sizeBytes: 1, kind: 'blob' },
  ];

  function palette() {
    render(
      <MemoryRouter>
        <JumpPalette wsId="w1" files={files} apps={[]} routePrefix="/w/w1" workspaces={[{ id: 'w1', name: 'W' }]} onClose={() => {}} />
      </MemoryRouter>,
    );
    return screen.getByRole('combobox');
  }

  it.each([
    ['notes', 'notes.md'],
    ['logo', null],
    ['photo', null],
  ])('the palette’s Enter on %j holds for %j: only a file that opens in an editor', (query, held) => {
    const input = palette();
    fireEvent.change(input, { target: { value: query } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(typeAhead.heldFor).toBe(held);
  });

  it('a click on a palette row holds nothing: the hand is on the mouse', () => {
    const input = palette();
    fireEvent.change(input, { target: { value: 'notes' } });
    fireEvent.click(screen.getByRole('option'));
    expect(typeAhead.heldFor).toBeNull();
  });

  it.each([
    ['Enter', 'notes.md', 'notes.md'],
    [' ', 'notes.md', 'notes.md'],
    ['Enter', 'photo.dat', null],
  ])('the tree’s %j on %s holds for %j', (key, path, held) => {
    const file = files.find((f) => f.path === path)!;
    render(
      <MemoryRouter>
        <FileTreeRowItem node={{ name: path, path, children: [], file }} depth={0} selectedPath={null} routePrefix="/w/w1" openDirs={new Set()} toggleDir={() => {}} />
      </MemoryRouter>,
    );
    fireEvent.keyDown(screen.getByRole('treeitem'), { key });
    expect(typeAhead.heldFor).toBe(held);
  });
});
