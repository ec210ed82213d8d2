// The shell's theme inside the app: the root element's colour scheme, the
// "dark" class and the theme's CSS custom properties.
import { MSG_SYNC_CONFIG, MSG_THEME, type FrameTheme } from '../../shared/frame-protocol/index.ts';
import { callEach, onParentMessage, type PageEnv } from './page-env.ts';

const MODE_IN_NAME = /(?:^|;)qv-theme-mode=(dark|light)/;

export class ThemeState {
  current: FrameTheme = { mode: 'light', vars: {} };
  readonly #listeners = new Set<(theme: FrameTheme) => void>();

  readonly #root: HTMLElement;


  constructor(root: HTMLElement) {

    this.#root = root;}

  apply(value: unknown): void {
    if (typeof value !== 'object' || value === null) return;
    const { mode, vars } = value as { mode?: unknown; vars?: unknown };
    if (mode !== 'light' && mode !== 'dark') return;
    const nextVars = typeof vars === 'object' && vars !== null ? (vars as Record<string, string>) : this.current.vars;
    this.current = { mode, vars: nextVars };
    this.#root.style.colorScheme = mode;
    this.#root.classList.toggle('dark', mode === 'dark');
    for (const [name, cssValue] of Object.entries(nextVars)) this.#root.style.setProperty(name, String(cssValue));
    callEach(this.#listeners, this.current);
  }

  on(listener: (theme: FrameTheme) => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }
}

export function startTheme(env: PageEnv): ThemeState {
  const state = new ThemeState(env.window.document.documentElement);
  // The frame's name carries the mode so the first paint is already right.
  const named = MODE_IN_NAME.exec(env.window.name ?? '');
  if (named) state.apply({ mode: named[1] });
  onParentMessage(env, (message) => {
    if ((message.type === MSG_SYNC_CONFIG || message.type === MSG_THEME) && message.theme) state.apply(message.theme);
  });
  return state;
}
