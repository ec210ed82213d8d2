// Tells the shell the app has painted, so it can lift its splash.
import { MSG_APP_READY } from '../../shared/frame-protocol/index.ts';
import { postToParent, type PageEnv } from './page-env.ts';

export function scheduleReadySignal(env: PageEnv): void {
  const { window: win } = env;
  const { document } = win;
  // Two frames: the first runs before the page's first paint, the second after it.
  const signal = () => win.requestAnimationFrame(() => win.requestAnimationFrame(() => postToParent(env, { type: MSG_APP_READY })));
  // DOMContentLoaded comes once per document, so the listener needs no removal.
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', signal);
  else signal();
}
