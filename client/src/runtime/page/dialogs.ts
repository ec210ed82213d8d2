// The sandbox has no allow-modals: the browser's dialogs would return at once
// without showing anything, so they fail loudly instead.
import type { PageEnv } from './page-env.ts';

export function dialogText(name: 'alert' | 'confirm' | 'prompt'): string {
  const advice = name === 'alert' ? 'Build an in-app notice instead.' : 'Build an in-app dialog instead.';
  return `[qv] window.${name}() is unavailable inside the app sandbox (no allow-modals, so it would silently no-op). ${advice}`;
}

export function replaceDialogs(env: PageEnv): void {
  for (const name of ['alert', 'confirm', 'prompt'] as const) {
    try {
      (env.window as unknown as Record<string, unknown>)[name] = () => {
        throw new Error(dialogText(name));
      };
    } catch {
      // A page that froze its dialogs keeps them.
    }
  }
}
