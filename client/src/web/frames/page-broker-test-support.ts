// Loaded into the real window by the end-to-end tests (as a bundle of its
// own): a broker over an in-memory hub for a frame the test opened, so the
// broker is tried across a real frame boundary without a signed-in workspace.
import { appScopesFor, appDataPrefix, SHARED_READ } from '../../shared/apps/app-scope.ts';
import { buildAppCsp } from './appCsp.ts';
import { appFrameHost, appFrameOrigin, appFrameUrl } from './appHost.ts';
import { AppFrameBroker } from './broker/AppFrameBroker.ts';
import { frameHasActivation } from './frameActivation.ts';
import { MemoryHub } from './memoryHub.ts';

export { appFrameHost, appFrameOrigin, appFrameUrl, buildAppCsp };

export interface PageBroker {
  hub: MemoryHub;
  opened: string[];
  dispose: () => void;
}

export function startPageBroker(frame: HTMLIFrameElement, options: {
  workspaceId: string; app: string; origin?: string; seed?: Record<string, string>;
}): PageBroker {
  const hub = new MemoryHub();
  for (const [path, text] of Object.entries(options.seed ?? {})) hub.write(path, text);
  const opened: string[] = [];
  const dispose = AppFrameBroker({
    getFrameWindow: () => frame.contentWindow,
    hub,
    workspaceId: options.workspaceId,
    dataPrefix: appDataPrefix(options.app),
    scopes: appScopesFor(options.app),
    grants: [SHARED_READ],
    performDelete: async () => {},
    readBlob: async () => null,
    writeBlob: async () => {},
    openExternal: (url) => opened.push(url),
    allowExternal: () => frameHasActivation(frame),
    expectedOrigin: options.origin,
  });
  return { hub, opened, dispose };
}
