// The shell's floating button over the app: its geometry as CSS custom
// properties, and the two requests an app can make of it.
import {
  MSG_SHELL_CHROME, MSG_SHELL_NUDGE, MSG_SHELL_OPEN, type Inset, type ShellChrome,
} from '../../shared/frame-protocol/index.ts';
import { callEach, onParentMessage, postToParent, type PageEnv } from './page-env.ts';

const isFiniteNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

function isChrome(value: unknown): value is ShellChrome {
  if (typeof value !== 'object' || value === null || !('fleuron' in value)) return false;
  const { fleuron } = value as { fleuron: unknown };
  if (fleuron === null) return true;
  if (typeof fleuron !== 'object') return false;
  const { size, inset } = fleuron as { size?: unknown; inset?: unknown };
  if (!isFiniteNumber(size) || typeof inset !== 'object' || inset === null) return false;
  const { right, bottom } = inset as { right?: unknown; bottom?: unknown };
  return isFiniteNumber(right) && isFiniteNumber(bottom);
}

/** Keeps the finite right and bottom of an object, or null for anything else. */
export function nudgeInset(value: unknown): Inset | null {
  if (typeof value !== 'object' || value === null) return null;
  const { right, bottom } = value as { right?: unknown; bottom?: unknown };
  const inset: Inset = {};
  if (isFiniteNumber(right)) inset.right = right;
  if (isFiniteNumber(bottom)) inset.bottom = bottom;
  return inset;
}

export class ShellChromeState {
  current: ShellChrome = { fleuron: null };
  readonly #listeners = new Set<(chrome: ShellChrome) => void>();

  readonly #env: PageEnv;


  constructor(env: PageEnv) {

    this.#env = env;}

  apply(value: unknown): void {
    if (!isChrome(value)) return;
    this.current = value;
    const style = this.#env.window.document.documentElement.style;
    const { fleuron } = value;
    style.setProperty('--qv-fleuron-size', `${fleuron ? fleuron.size : 0}px`);
    style.setProperty('--qv-fleuron-right', `${fleuron ? fleuron.inset.right : 0}px`);
    style.setProperty('--qv-fleuron-bottom', `${fleuron ? fleuron.inset.bottom : 0}px`);
    callEach(this.#listeners, this.current);
  }

  onChrome(listener: (chrome: ShellChrome) => void): () => void {
    this.#listeners.add(listener);
    callEach([listener], this.current);
    return () => this.#listeners.delete(listener);
  }

  open(): void {
    postToParent(this.#env, { type: MSG_SHELL_OPEN });
  }

  nudge(inset: unknown): void {
    postToParent(this.#env, { type: MSG_SHELL_NUDGE, inset: nudgeInset(inset) });
  }
}

export function startShellChrome(env: PageEnv): ShellChromeState {
  const state = new ShellChromeState(env);
  state.apply({ fleuron: null });
  onParentMessage(env, (message) => {
    if (message.type === MSG_SHELL_CHROME) state.apply(message.chrome);
  });
  return state;
}
