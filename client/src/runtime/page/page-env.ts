// The page the runtime lives in and the window that framed it. Kept as a
// value so tests can hand in a stand-in parent instead of a real frame.

export interface PageEnv {
  window: Window;
  /** The window that framed this page; null outside a frame. */
  parent: Window | null;
}

export function currentPage(win: Window = window): PageEnv {
  let parent: Window | null;
  try {
    parent = win.parent && win.parent !== win ? win.parent : null;
  } catch {
    // A parent we cannot even look at is still a parent.
    parent = win.parent;
  }
  return { window: win, parent };
}

export const inFrame = (env: PageEnv): boolean => env.parent !== null;

/** Posts to the framing window; a failed post is of no consequence to the app. */
export function postToParent(env: PageEnv, message: unknown): void {
  if (!env.parent) return;
  try {
    env.parent.postMessage(message, '*');
  } catch {
    // The shell went away or the message could not be cloned.
  }
}

export type ParentMessage = Record<string, unknown> & { type?: unknown };

/** Listens to object messages that come from the framing window; returns the removal. */
export function onParentMessage(env: PageEnv, handle: (message: ParentMessage) => void): () => void {
  const listener = (event: MessageEvent) => {
    if (!env.parent || event.source !== env.parent) return;
    const data: unknown = event.data;
    if (typeof data === 'object' && data !== null) handle(data as ParentMessage);
  };
  env.window.addEventListener('message', listener);
  return () => env.window.removeEventListener('message', listener);
}

/** Calls each listener, letting none of them break the others. */
export function callEach<T>(listeners: Iterable<(value: T) => void>, value: T, onError?: (error: unknown) => void): void {
  for (const listener of [...listeners]) {
    try {
      listener(value);
    } catch (error) {
      onError?.(error);
    }
  }
}
