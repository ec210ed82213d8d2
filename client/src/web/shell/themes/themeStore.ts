// One theme state per page {mode, colorTheme, customDef}: resolved from the
// device's keys, seeded by the account's preferences, applied to the root
// element and handed to app frames through qv-theme-vars.
import { serviceApi } from '../../../shared/api/serviceApi.ts';
import { readSetting, storageKeys, writeSetting } from '../settings.ts';
import { BUILT_IN_THEMES, DEFAULT_THEME } from './palettes.ts';
import { COLOR_TOKENS, CUSTOM_THEME, FONT_PROPERTIES, isThemeDefinition, type Mode, type ThemeDefinition, type ThemePalette } from './tokens.ts';

export interface ThemeState {
  mode: Mode;
  colorTheme: string;
  customDef: ThemeDefinition | null;
}

type Preferences = Record<string, unknown> | null | undefined;

const isMode = (v: unknown): v is Mode => v === 'light' || v === 'dark';

function storedCustomTheme(): ThemeDefinition | null {
  const text = readSetting(storageKeys.customTheme);
  if (!text) return null;
  try {
    const parsed = JSON.parse(text);
    return isThemeDefinition(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

/** The device's values win over the account's; the account's seed a device that has none. */
export function resolveThemeState(preferences?: Preferences): ThemeState {
  const prefs = preferences ?? {};
  const customDef = storedCustomTheme() ?? (isThemeDefinition(prefs.customTheme) ? prefs.customTheme : null);

  const deviceMode = readSetting(storageKeys.mode);
  const legacyMode = readSetting(storageKeys.modeLegacy);
  const mode: Mode = isMode(deviceMode) ? deviceMode : isMode(prefs.mode) ? prefs.mode : isMode(legacyMode) ? legacyMode : 'light';

  const usable = (name: unknown): name is string =>
    typeof name === 'string' && ((name === CUSTOM_THEME && customDef !== null) || Object.hasOwn(BUILT_IN_THEMES, name));
  const deviceTheme = readSetting(storageKeys.colorTheme);
  const colorTheme = usable(deviceTheme) ? deviceTheme : usable(prefs.colorTheme) ? prefs.colorTheme : DEFAULT_THEME;

  return { mode, colorTheme, customDef };
}

export function themeDefinition(state: ThemeState): ThemeDefinition | null {
  if (state.colorTheme === CUSTOM_THEME) return state.customDef;
  return BUILT_IN_THEMES[state.colorTheme] ?? null;
}

/** Only custom properties, and only text values, ever reach the root's style. */
export function safePalette(palette: unknown): ThemePalette {
  const out: ThemePalette = {};
  if (!palette || typeof palette !== 'object') return out;
  for (const [key, value] of Object.entries(palette as Record<string, unknown>)) {
    if (key.startsWith('--') && typeof value === 'string') out[key] = value;
  }
  return out;
}

let appliedExtras: string[] = [];

export function applyTheme(state: ThemeState, doc: Document = document): void {
  const root = doc.documentElement;
  for (const key of [...COLOR_TOKENS, ...FONT_PROPERTIES, ...appliedExtras]) root.style.removeProperty(key);
  appliedExtras = [];
  const def = themeDefinition(state);
  if (def) {
    const palette = safePalette(def[state.mode]);
    for (const [key, value] of Object.entries(palette)) {
      root.style.setProperty(key, value);
      if (!COLOR_TOKENS.includes(key)) appliedExtras.push(key);
    }
    writeSetting(storageKeys.themeVars, JSON.stringify(palette));
  }
  root.classList.toggle('dark', state.mode === 'dark');
  // Native parts (scrollbars, the caret) follow the mode; the boot page's
  // first-paint background gives way to the stylesheet's token.
  root.style.colorScheme = state.mode;
  root.style.removeProperty('background-color');
  const meta = doc.querySelector('meta[name="theme-color"]');
  if (meta) {
    let bg = '';
    try {
      bg = getComputedStyle(root).getPropertyValue('--qv-bg').trim();
    } catch {
      bg = '';
    }
    meta.setAttribute('content', bg || (state.mode === 'dark' ? '#1a1a1e' : '#fafaf9'));
  }
}

/** Preference updates are fire-and-forget: the device's value stands either way. */
export function sendPreferences(changes: Record<string, unknown>): void {
  try {
    void serviceApi.updatePreferences(changes).catch(() => {});
  } catch {
    // no request could be made: ignored like a failed one
  }
}

// --- the page's one store ---------------------------------------------------

let current: ThemeState | null = null;
let seed: Preferences = null;
const listeners = new Set<() => void>();
let storageListening = false;

const DEVICE_KEYS: string[] = [storageKeys.mode, storageKeys.colorTheme, storageKeys.customTheme];

function onStorage(event: StorageEvent): void {
  if (event.key !== null && !DEVICE_KEYS.includes(event.key)) return;
  if (!current) return;
  setThemeState(resolveThemeState(seed));
}

/** The state, created on first use; the first caller's preferences seed it. */
export function themeState(preferences?: Preferences): ThemeState {
  if (!current) {
    seed = preferences ?? null;
    current = resolveThemeState(seed);
    applyTheme(current);
    if (!storageListening && typeof window !== 'undefined') {
      window.addEventListener('storage', onStorage);
      storageListening = true;
    }
  }
  return current;
}

/**
 * A state made before any account was known (the sign-in screen of a new
 * device) takes the account's values once they arrive; the device's own
 * keys still win, so only what the device lacks changes.
 */
export function adoptAccountSeed(preferences?: Preferences): void {
  if (!current || seed || !preferences || typeof preferences !== 'object') return;
  seed = preferences;
  const next = resolveThemeState(seed);
  if (next.mode !== current.mode || next.colorTheme !== current.colorTheme || next.customDef !== current.customDef) {
    setThemeState(next);
  }
}

export function setThemeState(next: ThemeState): void {
  current = next;
  applyTheme(next);
  for (const listener of [...listeners]) listener();
}

export function updateThemeState(changes: Partial<ThemeState>): void {
  setThemeState({ ...themeState(), ...changes });
}

export function subscribeTheme(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Forgets the page's state (tests, and nothing else). */
export function resetThemeStore(): void {
  current = null;
  seed = null;
  appliedExtras = [];
  listeners.clear();
  if (storageListening && typeof window !== 'undefined') window.removeEventListener('storage', onStorage);
  storageListening = false;
}
