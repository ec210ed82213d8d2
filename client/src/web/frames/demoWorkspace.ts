// The throwaway workspace behind a gallery app's live demo: the app runs as
// it would in a workspace of its own ("demo"), in session mode "demo", but
// everything it writes lives in memory and goes with the demo.
import { appDataPrefix, appScopesFor } from '../../shared/apps/app-scope.ts';
import { MSG_THEME, type FrameTheme } from '../../shared/frame-protocol/messages.ts';
import { AppFrameBroker } from './broker/AppFrameBroker.ts';
import { frameHasActivation } from './frameActivation.ts';
import { MemoryHub } from './memoryHub.ts';

export const DEMO_WORKSPACE_ID = 'demo';

export interface DemoWorkspaceOptions {
  /** Opens a link outside, as the shell does for installed apps. */
  openExternal(url: string): unknown;
  getTheme?(): FrameTheme | undefined;
}

export interface DemoWorkspace {
  /** Tells the running demo of a new theme, as the shell tells installed apps. */
  showTheme(theme: FrameTheme): void;
  /** Ends the demo and drops its workspace. */
  close(): void;
}

/**
 * Serves the demo frame from a fresh in-memory workspace; `folder` names the
 * app's folder in it (`<handle>.<slug>`).
 */
export function connectDemoWorkspace(frame: HTMLIFrameElement, origin: string, folder: string, options: DemoWorkspaceOptions): DemoWorkspace {
  const hub = new MemoryHub();
  const disposeBroker = AppFrameBroker({
    getFrameWindow: () => frame.contentWindow,
    hub,
    workspaceId: DEMO_WORKSPACE_ID,
    dataPrefix: appDataPrefix(folder),
    scopes: appScopesFor(folder),
    mode: 'demo',
    performDelete: async (path) => hub.delete(path),
    getTheme: options.getTheme,
    openExternal: options.openExternal,
    // A demo has nobody to ask: a link leaves only right after a click in it.
    allowExternal: () => frameHasActivation(frame),
    expectedOrigin: origin,
  });
  return {
    showTheme: (theme) => frame.contentWindow?.postMessage({ type: MSG_THEME, theme }, origin),
    close: () => {
      disposeBroker();
      hub.destroy();
    },
  };
}
