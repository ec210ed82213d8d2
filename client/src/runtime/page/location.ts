// The app's in-app location, kept in the shell's URL: the shell owns the
// history, so the app reports where it is and hears where the shell moved it.
import { MSG_LOCATION, isValidLocation } from '../../shared/frame-protocol/index.ts';
import { Events, tell } from '../events.ts';
import { inFrame, onParentMessage, postToParent, type PageEnv } from './page-env.ts';

const LOCATION_COALESCE_MS = 150;

export const INVALID_LOCATION_WARNING =
  "[qv] setLocation ignored: path must be a rooted string ('/…') under 2048 chars without control characters";

export type LocationState = ReturnType<typeof startLocation>;

export function startLocation(env: PageEnv) {
  // Named so a failing listener logs "[qv] onLocation listener threw:".
  const listeners = new Events();
  // The shell's latest location, told to new listeners until the app sets its own.
  let shellLocation: string | null = null;
  // The app's latest path, reported at once for a push and after a pause for a replace.
  let latest = '';
  let timer: ReturnType<typeof setTimeout> | undefined;
  // Outside a frame the page keeps its own history.
  let historyPatched = !inFrame(env);

  const report = (push: boolean) => {
    timer = undefined;
    postToParent(env, { type: MSG_LOCATION, path: latest, push });
  };

  // The shell keeps the history; an app's router pushing entries of its own
  // would make back step through the app's states twice.
  const patchHistory = () => {
    if (historyPatched) return;
    historyPatched = true;
    const { history } = env.window;
    try {
      history.pushState = history.replaceState;
    } catch {
      // A history that cannot be patched keeps its own behaviour.
    }
  };

  onParentMessage(env, MSG_LOCATION, (message) => {
    if (!isValidLocation(message.path)) return;
    shellLocation = message.path;
    listeners.emit('onLocation', shellLocation);
  });

  return {
    setLocation(path: unknown, opts?: { push?: boolean }): void {
      if (!isValidLocation(path)) {
        console.warn(INVALID_LOCATION_WARNING);
        return;
      }
      // Outside a frame the reports go nowhere: there is no shell to tell.
      patchHistory();
      shellLocation = null;
      latest = path;
      if (opts?.push === true) {
        // A push goes at once and makes a waiting replace moot.
        clearTimeout(timer);
        report(true);
      } else {
        timer ??= setTimeout(() => report(false), LOCATION_COALESCE_MS);
      }
    },
    onLocation(listener: (path: string) => void): () => boolean {
      patchHistory();
      if (shellLocation) tell('onLocation', listener, shellLocation);
      return listeners.on('onLocation', listener);
    },
  };
}
