// The page the runtime lives in and the window that framed it. Kept as a
// value so tests can hand in a stand-in parent instead of a real frame.

export interface PageEnv {
  window: Window;
  /** The window that framed this page; null outside a frame. */
  parent: Window | null;
}

export function currentPage(win: Window): PageEnv {
  // A top-level window is its own parent; a detached one has none.
  return { window: win, parent: win.parent !== win ? win.parent : null };
}

export const inFrame = (env: PageEnv): boolean => env.parent !== null;

export const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;

/** Posts to the framing window; a failed post is of no consequence to the app. */
export function postToParent(env: PageEnv, message: unknown): void {
  try {
    env.parent?.postMessage(message, '*');
  } catch {
    // The shell went away or the message could not be cloned.
  }
}

export type ParentMessage = Record<string, unknown> & { type?: unknown };

/** Listens to the framing window's messages of one type; returns the removal. */
export function onParentMessage(env: PageEnv, type: string, handle: (message: ParentMessage) => void): () => void {
  const listener = ({ source, data }: MessageEvent) => {
    // Only an object carries a type: anything else reads as undefined here.
    if (env.parent && source === env.parent && data?.type === type) handle(data);
  };
  env.window.addEventListener('message', listener);
  return () => env.window.removeEventListener('message', listener);
}
