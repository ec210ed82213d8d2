// @vitest-environment happy-dom
// The workspace keys, the sidebar's width limits and stored state, and avatars.
import { beforeEach, describe, expect, it } from 'vitest';
import { dragWidth, RIGHT_PANEL, SIDEBAR, storedSidebarCollapsed, storedSidebarWidth, storeSidebarWidth } from './layout.ts';
import { workspaceKeyIndex } from './shortcuts.ts';
import { avatarColor } from './Avatar.tsx';
import { parseWorkspacePath } from './workspacePath.ts';

beforeEach(() => localStorage.clear());

const key = (k: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }> = {}) =>
  ({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });

describe('Control+number', () => {
  it.each([
    ['Ctrl+1', key('1', { ctrlKey: true }), 3, 0],
    ['Ctrl+3', key('3', { ctrlKey: true }), 3, 2],
    ['Cmd+2', key('2', { metaKey: true }), 3, 1],
    ['Ctrl+3 with two workspaces', key('3', { ctrlKey: true }), 2, null],
    ['Ctrl+Shift+3', key('3', { ctrlKey: true, shiftKey: true }), 3, null],
    ['Ctrl+Alt+1', key('1', { ctrlKey: true, altKey: true }), 3, null],
    ['Ctrl+0', key('0', { ctrlKey: true }), 10, null],
    ['1 alone', key('1'), 3, null],
    ['Ctrl+9 with nine', key('9', { ctrlKey: true }), 9, 8],
  ])('%s', (_name, event, rows, want) => {
    expect(workspaceKeyIndex(event, rows)).toBe(want);
  });
});

describe('sidebar width', () => {
  it.each([
    ['no stored width', null, 264],
    ['a stored width', '300', 300],
    ['zero', '0', 264],
    ['empty', '', 264],
    ['not a number', 'wide', 264],
    ['beyond the limit', '900', 400],
    ['below the limit', '20', 180],
  ])('%s', (_name, stored, want) => {
    if (stored !== null) localStorage.setItem('qv-left-width', stored);
    expect(storedSidebarWidth()).toBe(want);
  });

  it.each([
    ['left, drag right by 50', 'left', 264, 100, 150, 314],
    ['left, far beyond', 'left', 264, 100, 1000, SIDEBAR.max],
    ['left, far below', 'left', 264, 300, 0, SIDEBAR.min],
    ['right, drag left grows it', 'right', 360, 500, 400, 460],
    ['right, beyond', 'right', 360, 900, 0, RIGHT_PANEL.max],
  ] as const)('%s', (_name, side, start, startX, x, want) => {
    const limits = side === 'left' ? SIDEBAR : RIGHT_PANEL;
    expect(dragWidth(limits, side, start, startX, x)).toBe(want);
  });

  it('stores a width and reads it back', () => {
    storeSidebarWidth(400);
    expect(localStorage.getItem('qv-left-width')).toBe('400');
    expect(storedSidebarWidth()).toBe(400);
  });

  it.each([['true', false, true], ['false', true, false], [null, true, true], [null, false, false]])(
    'stored %j with a narrow window %j is collapsed: %j', (stored, narrow, want) => {
      if (stored !== null) localStorage.setItem('qv-left-collapsed', stored);
      expect(storedSidebarCollapsed(narrow)).toBe(want);
    });
});

describe('avatars', () => {
  it('hash the name the 32-bit way', () => {
    // h("A") = 65 -> 65 % 8 = 1
    expect(avatarColor('A')).toBe('oklch(0.65 0.14 60)');
    // a long name overflows 32 bits and stays in range
    expect(avatarColor('A very long workspace name that overflows')).toMatch(/^oklch/);
    expect(avatarColor('')).toBe('oklch(0.65 0.14 30)');
  });
});

describe('workspace paths', () => {
  it.each([
    ['/w/a', {}],
    ['/w/a/f/notes/50%25%20off%20%231.md', { selectedPath: 'notes/50% off #1.md' }],
    ['/w/a/f/50% off.md', { selectedPath: '50% off.md' }],
    ['/w/a/app/my%20app', { appName: 'my app' }],
    ['/w/a/shared', { isShared: true }],
    ['/w/a/people', { isPeople: true }],
    ['/w/a/apps', { appsView: { view: 'library' } }],
    ['/w/a/apps/studio', { appsView: { view: 'library' } }],
    ['/w/a/apps/browse', { appsView: { view: 'gallery' } }],
    ['/w/a/apps/notes', { appsView: { view: 'app', name: 'notes' } }],
    ['/w/a/apps/notes/build', { appsView: { view: 'build', name: 'notes' } }],
    ['/w/a/shared/extra', {}],
    ['/w/a/f/names/line1%0Aline2%0D%0Aline3.md', { selectedPath: 'names/line1\nline2\r\nline3.md' }],
    ['/w/a/f/names/line1\nline2.md', { selectedPath: 'names/line1\nline2.md' }],
    ['/w/a/f/\u2028.md', { selectedPath: '\u2028.md' }],
  ])('%j', (path, want) => {
    const place = parseWorkspacePath(path)!;
    expect(place.wsId).toBe('a');
    const set = Object.fromEntries(Object.entries(place).filter(([k, v]) => k !== 'wsId' && v !== null && v !== false));
    expect(set).toEqual(want);
  });

  it('anything else selects nothing', () => {
    expect(parseWorkspacePath('/settings/profile')).toBeNull();
    expect(parseWorkspacePath('/w')).toBeNull();
  });
});
