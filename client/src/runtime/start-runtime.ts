// The runtime's start-up, in the order apps can rely on: the client and its
// mode, the page integration (so the first paint has the right theme), the
// connection, the ready signal, `window.qv`, console forwarding, and the
// runtime's own first line.
import { replaceDialogs } from './page/dialogs.ts';
import { interceptExternalLinks, openExternal } from './page/external-links.ts';
import { startConsoleForwarding } from './page/console-forwarding.ts';
import { startLocation } from './page/location.ts';
import { inFrame, type PageEnv } from './page/page-env.ts';
import { scheduleReadySignal } from './page/ready-signal.ts';
import { startShellChrome } from './page/shell-chrome.ts';
import { startTheme } from './page/theme.ts';
import { Events } from './events.ts';
import { createQv, type PageMembers, type Qv } from './qv-api.ts';
import { readStartOptions } from './start-options.ts';
import { AppSyncClient } from './sync-client.ts';
import { RUNTIME_VERSION } from './version.ts';

export function startRuntime(env: PageEnv): Qv {
  const events = new Events();
  const client = new AppSyncClient(readStartOptions(env.window), { env, events });

  const theme = startTheme(env, events);
  const page: PageMembers = {
    shell: startShellChrome(env),
    ...startLocation(env),
    openExternal: (url: unknown) => openExternal(env, url),
  };
  if (inFrame(env)) {
    replaceDialogs(env);
    interceptExternalLinks(env);
  }

  const ready = client.connect();
  ready.catch((error) => console.error('[qv] failed to connect:', error));

  scheduleReadySignal(env);

  const qv = createQv(client, ready, theme, page);
  (env.window as unknown as { qv: Qv }).qv = qv;

  if (inFrame(env)) startConsoleForwarding(env);
  console.info(`[qv] runtime v${RUNTIME_VERSION}`);
  return qv;
}
