// The sandbox has no allow-modals: the browser's dialogs would return at once
// without showing anything, so they fail loudly instead.
import type { PageEnv } from './page-env.ts';

export function replaceDialogs(env: PageEnv): void {
  for (const name of ['alert', 'confirm', 'prompt'] as const) {
    const replacement = name === 'alert' ? 'notice' : 'dialog';
    const text = `[qv] window.${name}() is unavailable inside the app sandbox (no allow-modals, so it would silently no-op). Build an in-app ${replacement} instead.`;
    try {
      (env.window as unknown as Record<string, unknown>)[name] = () => {
        throw new Error(text);
      };
    } catch {
      // A page that froze its dialogs keeps them.
    }
  }
}
