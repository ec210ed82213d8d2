// Tells the shell the app has painted, so it can lift its splash.
import { MSG_APP_READY } from '../../shared/frame-protocol/index.ts';
import { postToParent, type PageEnv } from './page-env.ts';

export function scheduleReadySignal(env: PageEnv): void {
  const { window: win } = env;
  // Two frames: the first runs before the page's first paint, the second after it.
  const signal = () => win.requestAnimationFrame(() => win.requestAnimationFrame(() => postToParent(env, { type: MSG_APP_READY })));
  if (win.document.readyState === 'loading') win.document.addEventListener('DOMContentLoaded', signal, { once: true });
  else signal();
}
