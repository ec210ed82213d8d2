// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { AppGroup } from '../shell/order/appOrder.ts';
import { ArrangedApps, arrangeAfterDrop, dropTarget } from './ArrangedApps.tsx';
import { EditorView } from '@codemirror/view';
import { DraftCodeEditor, languageFor } from './DraftCodeEditor.tsx';
import { useAppArrangement, type AppArrangement } from './useAppArrangement.ts';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const groups: AppGroup[] = [{ id: 'g1', name: 'Work', apps: ['tasks', 'notes'] }, { id: 'g2', name: 'Play', apps: [] }];
const containers = new Map<string, string[]>([['g1', ['tasks', 'notes']], ['g2', []], ['loose', ['chess', 'maps', 'diary']]]);

describe('dropping an app in the list', () => {
  test.each([
    ['on another app', 'app:maps', { container: 'loose', index: 1 }],
    ['on an empty group', 'list:g2', { container: 'g2', index: 0 }],
    ['on the ungrouped list', 'list:loose', { container: 'loose', index: 3 }],
    ['on an unknown list', 'list:g9', null],
    ['on a group heading', 'group:g1', null],
  ])('%s', (_, over, expected) => {
    expect(dropTarget(over, containers)).toEqual(expected);
  });

  test.each([
    ['reorders the ungrouped apps', 'diary', { container: 'loose', index: 0 }, { order: ['diary', 'chess', 'maps'] }],
    ['reorders inside a group', 'notes', { container: 'g1', index: 0 },
      { groups: [{ id: 'g1', name: 'Work', apps: ['notes', 'tasks'] }, { id: 'g2', name: 'Play', apps: [] }] }],
    ['moves an app into a group at the drop position', 'maps', { container: 'g1', index: 1 },
      { groups: [{ id: 'g1', name: 'Work', apps: ['tasks', 'maps', 'notes'] }, { id: 'g2', name: 'Play', apps: [] }] }],
    ['ungroups an app where it is dropped', 'notes', { container: 'loose', index: 1 },
      { groups: [{ id: 'g1', name: 'Work', apps: ['tasks'] }, { id: 'g2', name: 'Play', apps: [] }], order: ['chess', 'notes', 'maps', 'diary'] }],
  ])('%s', (_, app, target, expected) => {
    expect(arrangeAfterDrop(groups, containers, app, target)).toEqual(expected);
  });
});

describe('the stored arrangement', () => {
  test('a change made here stands even while the account still carries the older order', () => {
    const preferences = { appOrder: { ws1: ['a', 'b', 'c'] } };
    const { result, rerender } = renderHook(({ prefs }) => useAppArrangement('ws1', prefs, false), { initialProps: { prefs: preferences } });
    expect(result.current.order).toEqual(['a', 'b', 'c']);
    act(() => result.current.saveOrder(['c', 'a', 'b']));
    rerender({ prefs: preferences });
    expect(result.current.order).toEqual(['c', 'a', 'b']);
    // Newer values from the account are adopted when they arrive.
    rerender({ prefs: { appOrder: { ws1: ['b', 'c', 'a'] } } });
    expect(result.current.order).toEqual(['b', 'c', 'a']);
  });

  test('hiding an app is kept per workspace', () => {
    const { result } = renderHook(() => useAppArrangement('ws1', undefined, false));
    act(() => result.current.saveHidden('notes', true));
    expect(result.current.hidden).toEqual(['notes']);
    expect(renderHook(() => useAppArrangement('ws2', undefined, false)).result.current.hidden).toEqual([]);
  });
});

describe('groups on the apps list', () => {
  function list(arrangement: AppArrangement, editable = true) {
    const apps = [{ name: 'tasks' }, { name: 'chess' }];
    const sections = arrangement.groups.map((group) => ({ group, apps: apps.filter((a) => group.apps.includes(a.name)) }));
    const loose = apps.filter((a) => !arrangement.groups.some((g) => g.apps.includes(a.name)));
    return render(
      <MemoryRouter>
        <ArrangedApps sections={sections} loose={loose} arrangement={arrangement} editable={editable} draggable={editable}
          row={(app, handle) => <div data-app={app.name}>{handle}{app.name}</div>} />
      </MemoryRouter>,
    );
  }

  test('a new group, renamed, takes drops; removing it leaves its apps ungrouped', () => {
    const { result } = renderHook(() => useAppArrangement('ws1', undefined, false));
    const view = list(result.current);
    expect(screen.getAllByTitle('Drag to reorder (the sidebar follows)')).toHaveLength(2);
    fireEvent.click(screen.getByText('+ New group'));
    view.unmount();
    list(result.current);
    expect(screen.getByText('Drag an app here')).toBeTruthy();
    fireEvent.click(screen.getByTitle('Rename this group'));
    const field = screen.getByLabelText('Group name');
    fireEvent.change(field, { target: { value: '  Daily   tools ' } });
    fireEvent.blur(field);
    expect(result.current.groups.map((g) => g.name)).toEqual(['Daily tools']);
    fireEvent.click(screen.getByTitle('Remove the group (its apps stay, ungrouped)'));
    expect(result.current.groups).toEqual([]);
  });

  test('while a search narrows the list there are no handles and no group editing', () => {
    const { result } = renderHook(() => useAppArrangement('ws1', undefined, false));
    list(result.current, false);
    expect(screen.queryByTitle('Drag to reorder (the sidebar follows)')).toBeNull();
    expect(screen.queryByText('+ New group')).toBeNull();
  });
});

describe('the Build screen editor', () => {
  test.each([
    ['index.html', 'HTML'], ['src/app.js', 'JavaScript'], ['style.css', 'CSS'], ['qv.json', 'JSON'], ['README.md', 'Markdown'], ['icon.bin', null],
  ])('%s opens as %s', (path, language) => {
    expect(languageFor(path)?.name ?? null).toBe(language);
  });
});

describe('the Build screen editor keeps what is typed', () => {
  test('a copy of the text lagging behind the typing does not undo it; a reload replaces it without counting as an edit', () => {
    const onChange = vi.fn();
    const view = render(<DraftCodeEditor path="index.html" text="<p>a</p>" revision={1} onChange={onChange} />);
    const editor = EditorView.findFromDOM(screen.getByLabelText('Edit index.html'))!;
    act(() => editor.dispatch({ changes: { from: 8, insert: 'b' }, userEvent: 'input.type' }));
    act(() => editor.dispatch({ changes: { from: 9, insert: 'c' }, userEvent: 'input.type' }));
    expect(onChange).toHaveBeenLastCalledWith('<p>a</p>bc');
    // The screen renders with the text of the first keystroke while the second is already in.
    view.rerender(<DraftCodeEditor path="index.html" text="<p>a</p>b" revision={1} onChange={onChange} />);
    expect(editor.state.doc.toString()).toBe('<p>a</p>bc');
    onChange.mockClear();
    view.rerender(<DraftCodeEditor path="index.html" text="theirs" revision={2} onChange={onChange} />);
    expect(editor.state.doc.toString()).toBe('theirs');
    expect(onChange).not.toHaveBeenCalled();
  });
});
