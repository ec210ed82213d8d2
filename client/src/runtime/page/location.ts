// The app's in-app location, kept in the shell's URL: the shell owns the
// history, so the app reports where it is and hears where the shell moved it.
import { MSG_LOCATION, isValidLocation } from '../../shared/frame-protocol/index.ts';
import { inFrame, onParentMessage, postToParent, type PageEnv } from './page-env.ts';

export const LOCATION_COALESCE_MS = 150;

export const INVALID_LOCATION_WARNING =
  "[qv] setLocation ignored: path must be a rooted string ('/…') under 2048 chars without control characters";

type LocationListener = (path: string) => void;

export class LocationState {
  #shellLocation: string | null = null;
  #ownLocation = false;
  readonly #listeners = new Set<LocationListener>();
  #pending: string | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #historyPatched = false;

  readonly #env: PageEnv;


  constructor(env: PageEnv, private readonly coalesceMs = LOCATION_COALESCE_MS) {

    this.#env = env;}

  fromShell(path: unknown): void {
    if (!isValidLocation(path)) return;
    this.#shellLocation = path;
    this.#ownLocation = false;
    for (const listener of [...this.#listeners]) this.#call(listener, path);
  }

  setLocation(path: unknown, opts?: { push?: boolean }): void {
    if (!isValidLocation(path)) {
      console.warn(INVALID_LOCATION_WARNING);
      return;
    }
    if (!inFrame(this.#env)) return;
    this.#patchHistory();
    this.#ownLocation = true;
    if (opts?.push === true) {
      this.#cancelPending();
      postToParent(this.#env, { type: MSG_LOCATION, path, push: true });
      return;
    }
    this.#pending = path;
    if (this.#timer === null) {
      this.#timer = setTimeout(() => {
        const last = this.#pending;
        this.#cancelPending();
        if (last !== null) postToParent(this.#env, { type: MSG_LOCATION, path: last, push: false });
      }, this.coalesceMs);
    }
  }

  onLocation(listener: LocationListener): () => void {
    if (inFrame(this.#env)) this.#patchHistory();
    this.#listeners.add(listener);
    if (this.#shellLocation !== null && !this.#ownLocation) this.#call(listener, this.#shellLocation);
    return () => this.#listeners.delete(listener);
  }

  #call(listener: LocationListener, path: string): void {
    try {
      listener(path);
    } catch (error) {
      console.error('[qv] onLocation listener threw:', error);
    }
  }

  #cancelPending(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    this.#pending = null;
  }

  // The shell keeps the history; an app's router pushing entries of its own
  // would make back step through the app's states twice.
  #patchHistory(): void {
    if (this.#historyPatched) return;
    this.#historyPatched = true;
    const history = this.#env.window.history;
    const replace = history.replaceState.bind(history);
    try {
      history.pushState = (data: unknown, unused: string, url?: string | URL | null) => replace(data, unused, url);
    } catch {
      // A history that cannot be patched keeps its own behaviour.
    }
  }
}

export function startLocation(env: PageEnv, coalesceMs?: number): LocationState {
  const state = new LocationState(env, coalesceMs);
  onParentMessage(env, (message) => {
    if (message.type === MSG_LOCATION) state.fromShell(message.path);
  });
  return state;
}
