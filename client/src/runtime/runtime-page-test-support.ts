// Loaded into the real window by the end-to-end tests (as a bundle of its
// own): a browser hub syncing one devservice workspace over the relay, and
// the shell's broker between it and an app frame the test opened, so the
// runtime is tried against real sync without a signed-in shell.
import { appDataPrefix, appScopesFor, SHARED_READ } from '../shared/apps/app-scope.ts';
import { fromBase64 } from '../shared/crypto/primitives.ts';
import { initCrypto } from '../shared/crypto/sodium.ts';
import type { FrameTheme } from '../shared/frame-protocol/index.ts';
import { relaySocketUrl } from '../shared/protocol/relay-messages.ts';
import { indexedDbStore } from '../web/sync/engine/persistence.ts';
import { globalSocketFactory } from '../web/sync/engine/socket.ts';
import { SyncEngine, type WorkspaceHub } from '../web/sync/engine/sync-engine.ts';
import { AppFrameBroker } from '../web/frames/broker/AppFrameBroker.ts';

export { appFrameHost } from '../web/frames/appHost.ts';

/** What the test process hands over: every key as base64. */
export interface RuntimeTestWorkspace {
  serviceUrl: string;
  workspaceId: string;
  token: string;
  userId: string;
  key: string;
  identity: { box: { publicKey: string; privateKey: string }; sign: { publicKey: string; privateKey: string } };
  trustedSignKeys: string[];
}

export interface RuntimeTestShell {
  hub: WorkspaceHub;
  opened: string[];
  setTheme(theme: FrameTheme): void;
  text(path: string): string;
  dispose(): void;
}

const keyPair = (pair: { publicKey: string; privateKey: string }) =>
  ({ publicKey: fromBase64(pair.publicKey), privateKey: fromBase64(pair.privateKey) });

/** A hub of the workspace in this page, once it is connected to the relay. */
export async function connectHub(w: RuntimeTestWorkspace): Promise<{ engine: SyncEngine; hub: WorkspaceHub }> {
  await initCrypto();
  const engine = new SyncEngine({ socketFactory: globalSocketFactory(), store: indexedDbStore, logError: (text) => console.warn(text) });
  engine.update({
    workspaceId: w.workspaceId,
    dbPrefix: `runtime-e2e-${Math.random().toString(36).slice(2)}`,
    user: { id: w.userId },
    wsUrl: relaySocketUrl(w.serviceUrl, w.workspaceId, w.token),
    encryption: {
      key: fromBase64(w.key),
      author: { box: keyPair(w.identity.box), sign: keyPair(w.identity.sign) },
      trustedSignKeys: new Set(w.trustedSignKeys),
    },
  });
  const end = Date.now() + 20_000;
  while (!engine.hub().connected) {
    if (Date.now() > end) throw new Error('the page hub did not connect');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return { engine, hub: engine.hub() };
}

/** The shell's side for one app frame: its broker over the page hub, a theme and a fake link opener. */
export async function startRuntimeShell(
  frame: HTMLIFrameElement, w: RuntimeTestWorkspace, app: string, origin: string,
): Promise<RuntimeTestShell> {
  const { engine, hub } = await connectHub(w);
  const opened: string[] = [];
  let theme: FrameTheme = { mode: 'light', vars: { '--app-bg': '#f7f4ec', '--app-fg': '#1d1d1b' } };
  const dispose = AppFrameBroker({
    getFrameWindow: () => frame.contentWindow,
    hub,
    workspaceId: w.workspaceId,
    dataPrefix: appDataPrefix(app),
    scopes: appScopesFor(app),
    grants: [SHARED_READ],
    performDelete: async () => {},
    getTheme: () => theme,
    getUser: () => ({ id: w.userId, name: 'Frame Person', image: null }),
    openExternal: (url) => opened.push(url),
    // The click gate is the frame host's; here every valid link may go.
    allowExternal: () => true,
    expectedOrigin: origin,
  });
  return {
    hub,
    opened,
    setTheme(next) {
      theme = next;
      frame.contentWindow?.postMessage({ type: 'qv-theme', theme: next }, origin);
    },
    text: (path) => hub.subscribeFile(path).toString(),
    dispose() {
      dispose();
      engine.stop();
    },
  };
}
