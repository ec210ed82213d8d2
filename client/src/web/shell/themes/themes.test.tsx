// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setServiceFetch, setApiBase } from '../../../shared/api/request.ts';
import { AppearancePage } from './AppearancePage.tsx';
import { pickerColor } from './pickerColor.ts';
import { BUILT_IN_THEMES, BUILT_IN_THEME_NAMES } from './palettes.ts';
import { applyTheme, resetThemeStore, resolveThemeState } from './themeStore.ts';
import { COLOR_TOKENS } from './tokens.ts';
import { CUSTOM_THEME_SYNC_MS, useTheme } from './useTheme.ts';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

let sent: Record<string, unknown>[] = [];

beforeEach(() => {
  sent = [];
  setApiBase('http://service.test');
  setServiceFetch(async (_url, init) => {
    sent.push(JSON.parse(String(init?.body)));
    return new Response('{"ok":true}', { status: 200 });
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  resetThemeStore();
  localStorage.clear();
  setServiceFetch(null);
  const root = document.documentElement;
  root.removeAttribute('style');
  root.className = '';
  document.head.innerHTML = '';
});

const rootVar = (name: string) => document.documentElement.style.getPropertyValue(name);

describe('the palettes', () => {
  test('nine themes, each with all 21 tokens in both modes', () => {
    expect(BUILT_IN_THEME_NAMES).toEqual([
      'Letterpress', 'Warm Stone', 'Cool Gray', 'Ink & Paper', 'Ocean Blue', 'Forest', 'Rosewood', 'Plum', 'Teal',
    ]);
    for (const name of BUILT_IN_THEME_NAMES) {
      for (const mode of ['light', 'dark'] as const) {
        expect(Object.keys(BUILT_IN_THEMES[name][mode])).toEqual(COLOR_TOKENS);
        expect(Object.values(BUILT_IN_THEMES[name][mode]).every((v) => typeof v === 'string' && v !== '')).toBe(true);
      }
    }
    expect(BUILT_IN_THEMES['Ocean Blue'].dark['--qv-bg']).toBe('#161b22');
    expect(BUILT_IN_THEMES.Teal.light['--qv-z-apps-soft']).toBe('oklch(0.66 0.13 165 / 0.12)');
  });
});

describe('resolving the theme state', () => {
  const custom = { light: { '--qv-bg': '#010101' }, dark: { '--qv-bg': '#020202' } };
  test.each([
    ['nothing anywhere', {}, null, { mode: 'light', colorTheme: 'Letterpress', customDef: null }],
    ['a new device seeded by the account', {}, { mode: 'dark', colorTheme: 'Ocean Blue' }, { mode: 'dark', colorTheme: 'Ocean Blue' }],
    ['the device wins over the account', { 'qv-mode': 'light', 'qv-color-theme': 'Plum' }, { mode: 'dark', colorTheme: 'Ocean Blue' }, { mode: 'light', colorTheme: 'Plum' }],
    ['the account wins over the legacy key', { 'qv-theme': 'light' }, { mode: 'dark' }, { mode: 'dark' }],
    ['the legacy key without an account value', { 'qv-theme': 'dark' }, {}, { mode: 'dark' }],
    ['an unknown mode is ignored', { 'qv-mode': 'sepia' }, { mode: 'dim' }, { mode: 'light' }],
    ['Custom without a custom theme falls to the account theme', { 'qv-color-theme': 'Custom' }, { colorTheme: 'Forest' }, { colorTheme: 'Forest', customDef: null }],
    ['Custom without a custom theme anywhere', { 'qv-color-theme': 'Custom' }, { colorTheme: 'Custom' }, { colorTheme: 'Letterpress' }],
    ['an unknown theme name', { 'qv-color-theme': 'Neon' }, {}, { colorTheme: 'Letterpress' }],
    ['Custom from the account theme', {}, { colorTheme: 'Custom', customTheme: custom }, { colorTheme: 'Custom', customDef: custom }],
    ['the device custom theme wins', { 'qv-custom-theme': JSON.stringify(custom), 'qv-color-theme': 'Custom' }, { customTheme: { light: {}, dark: {} } }, { colorTheme: 'Custom', customDef: custom }],
    ['an unparsable device custom theme is ignored', { 'qv-custom-theme': '{oops', 'qv-color-theme': 'Custom' }, {}, { colorTheme: 'Letterpress', customDef: null }],
  ] as const)('%s', (_name, device, prefs, expected) => {
    for (const [k, v] of Object.entries(device)) localStorage.setItem(k, v);
    expect(resolveThemeState(prefs as any)).toMatchObject(expected);
  });
});

describe('applying', () => {
  test('sets the palette, stores qv-theme-vars, toggles dark and the theme-color meta', () => {
    document.head.innerHTML = '<meta name="theme-color" content="">';
    applyTheme({ mode: 'dark', colorTheme: 'Forest', customDef: null });
    expect(rootVar('--qv-bg')).toBe('#171c15');
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    expect(JSON.parse(localStorage.getItem('qv-theme-vars')!)).toEqual(BUILT_IN_THEMES.Forest.dark);
    expect(document.querySelector('meta')!.getAttribute('content')).toBe('#171c15');

    // Custom with nothing to apply: the stylesheet's values show, the fallback meta colour.
    applyTheme({ mode: 'light', colorTheme: 'Custom', customDef: null });
    expect(rootVar('--qv-bg')).toBe('');
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    expect(document.querySelector('meta')!.getAttribute('content')).toBe('#fafaf9');
  });

  test('the native parts follow the mode the page switches to, not the one it booted in', () => {
    // What the boot page leaves on the root for the first paint in light mode.
    document.documentElement.style.colorScheme = 'light';
    document.documentElement.style.backgroundColor = '#fafaf9';
    applyTheme({ mode: 'dark', colorTheme: 'Letterpress', customDef: null });
    expect(document.documentElement.style.colorScheme).toBe('dark');
    expect(document.documentElement.style.backgroundColor).toBe('');
    applyTheme({ mode: 'light', colorTheme: 'Letterpress', customDef: null });
    expect(document.documentElement.style.colorScheme).toBe('light');
  });

  test('an imported theme sets only custom properties, never other style', () => {
    applyTheme({
      mode: 'light',
      colorTheme: 'Custom',
      customDef: { light: { '--qv-bg': '#123456', '--extra': 'red', background: 'url(http://x/)', display: 'none', '--n': 5 as any }, dark: {} },
    });
    expect(rootVar('--qv-bg')).toBe('#123456');
    expect(rootVar('--extra')).toBe('red');
    expect(document.documentElement.style.display).toBe('');
    expect(document.documentElement.style.background).toBe('');
    expect(JSON.parse(localStorage.getItem('qv-theme-vars')!)).toEqual({ '--qv-bg': '#123456', '--extra': 'red' });
    applyTheme({ mode: 'light', colorTheme: 'Plum', customDef: null });
    expect(rootVar('--extra')).toBe('');
  });
});

describe('useTheme writes', () => {
  test('the first caller seeds the state; setMode and setColorTheme store and send', async () => {
    const first = renderHook(() => useTheme({ mode: 'dark', colorTheme: 'Teal' }));
    const second = renderHook(() => useTheme({ mode: 'light', colorTheme: 'Plum' }));
    expect([second.result.current.mode, second.result.current.colorTheme]).toEqual(['dark', 'Teal']);
    act(() => first.result.current.toggleMode());
    expect(second.result.current.mode).toBe('light');
    expect(localStorage.getItem('qv-mode')).toBe('light');
    act(() => first.result.current.setColorTheme('Rosewood'));
    expect(localStorage.getItem('qv-color-theme')).toBe('Rosewood');
    expect(rootVar('--qv-bg')).toBe(BUILT_IN_THEMES.Rosewood.light['--qv-bg']);
    await vi.waitFor(() => expect(sent).toEqual([{ mode: 'light' }, { colorTheme: 'Rosewood' }]));
  });

  test('a state made before the account was known takes its values when they arrive; the device still wins', () => {
    const hook = renderHook(({ prefs }) => useTheme(prefs), { initialProps: { prefs: null as Record<string, unknown> | null } });
    expect([hook.result.current.mode, hook.result.current.colorTheme]).toEqual(['light', 'Letterpress']);
    hook.rerender({ prefs: { mode: 'dark', colorTheme: 'Ocean Blue' } });
    expect([hook.result.current.mode, hook.result.current.colorTheme]).toEqual(['dark', 'Ocean Blue']);
    // Seeded once: later account values do not move it.
    hook.rerender({ prefs: { mode: 'light', colorTheme: 'Plum' } });
    expect([hook.result.current.mode, hook.result.current.colorTheme]).toEqual(['dark', 'Ocean Blue']);
    hook.unmount();
    resetThemeStore();

    localStorage.setItem('qv-mode', 'light');
    const device = renderHook(({ prefs }) => useTheme(prefs), { initialProps: { prefs: null as Record<string, unknown> | null } });
    device.rerender({ prefs: { mode: 'dark', colorTheme: 'Ocean Blue' } });
    expect([device.result.current.mode, device.result.current.colorTheme]).toEqual(['light', 'Ocean Blue']);
  });

  test('a run of custom-theme edits is sent once, 600 ms after the last', async () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useTheme());
    for (let i = 0; i < 5; i++) {
      act(() => result.current.setCustomTheme({ light: { '--qv-bg': `#00000${i}` }, dark: {} }));
      act(() => vi.advanceTimersByTime(CUSTOM_THEME_SYNC_MS - 100));
    }
    expect(result.current.colorTheme).toBe('Custom');
    expect(localStorage.getItem('qv-color-theme')).toBe('Custom');
    expect(rootVar('--qv-bg')).toBe('#000004');
    expect(sent).toEqual([]);
    act(() => vi.advanceTimersByTime(99));
    expect(sent).toEqual([]);
    await act(async () => vi.advanceTimersByTime(1));
    expect(sent).toEqual([{ customTheme: { light: { '--qv-bg': '#000004' }, dark: {} }, colorTheme: 'Custom' }]);
  });

  test('clearCustomTheme empties the key and keeps the colour theme', async () => {
    const { result } = renderHook(() => useTheme());
    act(() => result.current.setCustomTheme({ light: {}, dark: {} }));
    act(() => result.current.clearCustomTheme());
    expect(localStorage.getItem('qv-custom-theme')).toBe('');
    expect(result.current.customTheme).toBeNull();
    expect(result.current.colorTheme).toBe('Custom');
    await vi.waitFor(() => expect(sent).toContainEqual({ customTheme: null }));
  });

  test('a pending custom-theme send: flushed when the editor goes away, dropped when the theme is discarded', async () => {
    vi.useFakeTimers();
    const editor = renderHook(() => useTheme());
    act(() => editor.result.current.setCustomTheme({ light: { '--qv-bg': '#111111' }, dark: {} }));
    await act(async () => editor.unmount());
    expect(sent).toEqual([{ customTheme: { light: { '--qv-bg': '#111111' }, dark: {} }, colorTheme: 'Custom' }]);
    await act(async () => vi.advanceTimersByTime(CUSTOM_THEME_SYNC_MS * 2));
    expect(sent).toHaveLength(1);

    sent = [];
    const again = renderHook(() => useTheme());
    act(() => again.result.current.setCustomTheme({ light: { '--qv-bg': '#222222' }, dark: {} }));
    act(() => again.result.current.clearCustomTheme());
    act(() => again.result.current.setColorTheme('Forest'));
    await act(async () => vi.advanceTimersByTime(CUSTOM_THEME_SYNC_MS * 2));
    again.unmount();
    await act(async () => vi.advanceTimersByTime(1));
    expect(sent).toEqual([{ customTheme: null }, { colorTheme: 'Forest' }]);
  });

  test('a change of the device keys in another window is followed', () => {
    const { result } = renderHook(() => useTheme());
    localStorage.setItem('qv-mode', 'dark');
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: 'qv-mode', newValue: 'dark' }));
    });
    expect(result.current.mode).toBe('dark');
  });
});

describe('Appearance page', () => {
  test('mode buttons, theme cards, discarding a custom theme asks first', async () => {
    render(<AppearancePage />);
    expect(screen.getByRole('heading', { name: 'Appearance' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Dark' }));
    expect(localStorage.getItem('qv-mode')).toBe('dark');
    const cards = [...document.querySelectorAll('[data-theme-card]')].map((c) => c.getAttribute('data-theme-card'));
    expect(cards).toEqual(BUILT_IN_THEME_NAMES);
    expect(screen.getByText('Editing dark')).toBeTruthy();

    // Editing a built-in theme makes it the custom theme.
    fireEvent.change(screen.getByRole('textbox', { name: 'Accent' }), { target: { value: '#ff0000' } });
    expect(localStorage.getItem('qv-color-theme')).toBe('Custom');
    expect(JSON.parse(localStorage.getItem('qv-custom-theme')!).dark['--qv-accent']).toBe('#ff0000');
    expect(document.querySelector('[data-theme-card="Custom"]')).not.toBeNull();

    fireEvent.click(document.querySelector('[data-theme-card="Plum"]')!);
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(screen.getByText('Switching to Plum will discard your custom colors. You can’t undo this.')).toBeTruthy();
    // The question puts nothing at risk by default: Enter on it keeps the custom theme.
    expect(document.activeElement?.textContent).toBe('Cancel');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(localStorage.getItem('qv-color-theme')).toBe('Custom');
    fireEvent.click(document.querySelector('[data-theme-card="Plum"]')!);
    fireEvent.click(screen.getByRole('button', { name: 'Discard & switch' }));
    await waitFor(() => expect(localStorage.getItem('qv-color-theme')).toBe('Plum'));
    expect(localStorage.getItem('qv-custom-theme')).toBe('');
  });

  test('importing: a non-theme is refused; {"light":{},"dark":{}} makes an empty Custom current', () => {
    render(<AppearancePage />);
    fireEvent.click(screen.getByRole('button', { name: 'Import JSON' }));
    const area = screen.getByRole('textbox', { name: 'Theme JSON' });
    expect((screen.getByRole('button', { name: 'Apply' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(area, { target: { value: '{"light":{}}' } });
    fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
    expect(screen.getByRole('alert').textContent).toBe('That doesn’t look like a theme. Paste the JSON from Copy theme.');
    fireEvent.change(area, { target: { value: '{"light":{},"dark":{}}' } });
    fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
    expect(screen.queryByRole('textbox', { name: 'Theme JSON' })).toBeNull();
    expect(localStorage.getItem('qv-color-theme')).toBe('Custom');
    expect(COLOR_TOKENS.every((t) => rootVar(t) === '')).toBe(true);
  });

  test.each([
    ['#12abEF', '#12abEF'],
    ['rgb(10.4, 20.6, 30)', '#0a151e'],
    ['rgba(44,43,41,0.10)', '#2c2b29'],
    ['rgb(10 20 30 / 50%)', '#0a141e'],
    ['not a colour', '#000000'],
    ['', '#000000'],
  ])('the picker colour of %j is %j', (value, expected) => {
    expect(pickerColor(value)).toBe(expected);
  });
});
