// The shell's floating button over the app: its geometry as CSS custom
// properties, and the two requests an app can make of it.
import {
  MSG_SHELL_CHROME, MSG_SHELL_NUDGE, MSG_SHELL_OPEN, type Inset, type ShellChrome,
} from '../../shared/frame-protocol/index.ts';
import { every, forEach } from 'lib0/object';
import { Events, tell } from '../events.ts';
import { isObject, onParentMessage, postToParent, type PageEnv } from './page-env.ts';

// Number.isFinite is false for anything that is not a number.
const isFiniteNumber = Number.isFinite as (value: unknown) => value is number;

/** Keeps the finite right and bottom of an object, or null for anything else. */
function nudgeInset(value: unknown): Inset | null {
  if (!isObject(value)) return null;
  const inset: Inset = {};
  for (const side of ['right', 'bottom'] as const) if (isFiniteNumber(value[side])) inset[side] = value[side];
  return inset;
}

export type ShellChromeState = ReturnType<typeof startShellChrome>;

export function startShellChrome(env: PageEnv) {
  const { style } = env.window.document.documentElement;
  const listeners = new Events();
  let current: ShellChrome;

  const apply = (chrome: unknown) => {
    const fleuron = (chrome as Partial<ShellChrome> | null)?.fleuron;
    // The fleuron's size and inset in pixels, all 0 without one; malformed chrome is ignored.
    const geometry = fleuron === null
      ? { size: 0, right: 0, bottom: 0 }
      : { size: fleuron?.size, right: fleuron?.inset?.right, bottom: fleuron?.inset?.bottom };
    if (!every(geometry, isFiniteNumber)) return;
    current = chrome as ShellChrome;
    forEach(geometry, (px, name) => style.setProperty(`--qv-fleuron-${name}`, `${px}px`));
    listeners.emit('onChrome', current);
  };

  apply({ fleuron: null });
  onParentMessage(env, MSG_SHELL_CHROME, (message) => apply(message.chrome));

  // Exactly `qv.shell`.
  return {
    get chrome(): ShellChrome {
      return current;
    },
    onChrome(listener: (chrome: ShellChrome) => void): () => boolean {
      tell('onChrome', listener, current);
      return listeners.on('onChrome', listener);
    },
    open: () => postToParent(env, { type: MSG_SHELL_OPEN }),
    nudge: (inset: unknown) => postToParent(env, { type: MSG_SHELL_NUDGE, inset: nudgeInset(inset) }),
  };
}
