// The shell's theme inside the app: the root element's colour scheme, the
// "dark" class and the theme's CSS custom properties.
import { MSG_SYNC_CONFIG, MSG_THEME, type FrameTheme } from '../../shared/frame-protocol/index.ts';
import { forEach } from 'lib0/object';
import type { Events } from '../events.ts';
import { isObject, onParentMessage, type PageEnv } from './page-env.ts';

const MODE_IN_NAME = /(?:^|;)qv-theme-mode=(dark|light)/;

export type ThemeState = ReturnType<typeof startTheme>;

/** Tells `events` of every theme applied, as "theme-changed"; returns the reader of the current one. */
export function startTheme(env: PageEnv, events: Events) {
  const root = env.window.document.documentElement;
  let current: FrameTheme = { mode: 'light', vars: {} };

  const apply = (theme: unknown) => {
    const { mode, vars } = (theme ?? {}) as { mode?: unknown; vars?: unknown };
    if (mode !== 'light' && mode !== 'dark') return;
    current = { mode, vars: isObject(vars) ? (vars as Record<string, string>) : current.vars };
    root.style.colorScheme = mode;
    root.classList.toggle('dark', mode === 'dark');
    forEach(current.vars, (cssValue, name) => root.style.setProperty(name, String(cssValue)));
    events.emit('theme-changed', current);
  };

  // The frame's name carries the mode so the first paint is already right.
  const named = MODE_IN_NAME.exec(env.window.name);
  if (named) apply({ mode: named[1] });
  for (const type of [MSG_SYNC_CONFIG, MSG_THEME]) onParentMessage(env, type, (message) => apply(message.theme));

  return (): FrameTheme => current;
}
