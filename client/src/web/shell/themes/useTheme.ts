// The theme as screens use it; every write is kept on the device at once and
// sent to the account without waiting.
import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import { readJsonSetting, storageKeys, writeSetting } from '../settings.ts';
import { adoptAccountSeed, sendPreferences, subscribeTheme, themeState, updateThemeState } from './themeStore.ts';
import { CUSTOM_THEME, type Mode, type ThemeDefinition, type ThemePalette } from './tokens.ts';

/** A run of custom-theme edits reaches the account once, this long after the last. */
export const CUSTOM_THEME_SYNC_MS = 600;

export function useTheme(preferences?: Record<string, unknown> | null) {
  const state = useSyncExternalStore(subscribeTheme, () => themeState(preferences));
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const unsent = useRef<ThemeDefinition | null>(null);
  useEffect(() => adoptAccountSeed(preferences), [preferences]);
  // Leaving the editor within the quiet period still syncs the last edit.
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      const def = unsent.current;
      unsent.current = null;
      if (def) sendPreferences({ customTheme: def, colorTheme: CUSTOM_THEME });
    },
    [],
  );

  const setMode = useCallback((mode: Mode) => {
    writeSetting(storageKeys.mode, mode);
    updateThemeState({ mode });
    sendPreferences({ mode });
  }, []);
  const toggleMode = useCallback(() => setMode(themeState().mode === 'dark' ? 'light' : 'dark'), [setMode]);

  const setColorTheme = useCallback((name: string) => {
    writeSetting(storageKeys.colorTheme, name);
    updateThemeState({ colorTheme: name });
    sendPreferences({ colorTheme: name });
  }, []);

  const setCustomTheme = useCallback((def: ThemeDefinition) => {
    writeSetting(storageKeys.customTheme, JSON.stringify(def));
    writeSetting(storageKeys.colorTheme, CUSTOM_THEME);
    updateThemeState({ customDef: def, colorTheme: CUSTOM_THEME });
    if (timer.current) clearTimeout(timer.current);
    unsent.current = def;
    timer.current = setTimeout(() => {
      timer.current = null;
      unsent.current = null;
      sendPreferences({ customTheme: def, colorTheme: CUSTOM_THEME });
    }, CUSTOM_THEME_SYNC_MS);
  }, []);

  const clearCustomTheme = useCallback(() => {
    // A discarded theme must not reach the account after its removal.
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    unsent.current = null;
    writeSetting(storageKeys.customTheme, '');
    updateThemeState({ customDef: null });
    sendPreferences({ customTheme: null });
  }, []);

  return {
    mode: state.mode,
    setMode,
    toggleMode,
    colorTheme: state.colorTheme,
    setColorTheme,
    customTheme: state.customDef,
    setCustomTheme,
    clearCustomTheme,
    theme: state.mode,
    toggleTheme: toggleMode,
  };
}

/** What app frames are given: the mode and the applied palette. */
export function useThemeForApps(): { mode: Mode; vars: ThemePalette } {
  const state = useSyncExternalStore(subscribeTheme, () => themeState());
  return useMemo(() => {
    const vars = readJsonSetting<unknown>(storageKeys.themeVars, {});
    return { mode: state.mode, vars: vars && typeof vars === 'object' && !Array.isArray(vars) ? (vars as ThemePalette) : {} };
  }, [state.mode, state.colorTheme, state.customDef]);
}
