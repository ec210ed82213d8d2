// The web side of the browser sign-in: a loopback listener natively, the
// service's sign-in page in the system browser, then the wait for the token.
import { setApiBase, setApiToken } from '../../shared/api/request.ts';
import { fetchSessionUser, resolveServerUrl, saveDesktopSession } from '../shell/desktopSession.ts';
import { setSyncFolder } from '../shell/folders.ts';
import { invoke } from '../shell/nativeBridge.ts';
import { shellOpen } from '../shell/platformServices.ts';

export function desktopAuthUrl(serverUrl: string, port: number, state: string): string {
  return `${serverUrl.replace(/\/+$/, '')}/desktop-auth?port=${port}&state=${encodeURIComponent(state)}`;
}

function failureText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/**
 * A failure to open the sign-in page may quote its address, whose state value
 * is the sign-in's secret: the address is named, never shown.
 */
export function withoutSignInAddress(text: string, url: string): string {
  const named = text.split(url).join('the sign-in page');
  return named.replace(/(https?:\/\/\S*?)?[?&]state=[^\s&]*/gi, (_match, address) => (address ? 'the sign-in page' : ''));
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

export async function signInWithBrowser(syncFolder: string): Promise<{ ok: true; serverUrl: string }> {
  const serverUrl = resolveServerUrl();
  const { port, state } = await invoke<{ port: number; state: string }>('qv_oauth_listen');
  const signInPage = desktopAuthUrl(serverUrl, port, state);
  try {
    await shellOpen(signInPage);
  } catch (err) {
    await invoke('qv_oauth_cancel').catch(() => {});
    throw new Error(`Couldn't open the browser to sign in: ${withoutSignInAddress(failureText(err), signInPage)}`);
  }
  const reply = await invoke<{ token?: unknown }>('qv_oauth_await');
  const token = typeof reply?.token === 'string' ? reply.token : '';
  if (token === '') throw new Error('No session token returned');

  setApiBase(serverUrl);
  setApiToken(token);
  const user = await fetchSessionUser(serverUrl, token);
  await setSyncFolder(syncFolder);
  saveDesktopSession({
    serverUrl,
    token,
    userName: textOrNull(user?.name),
    userEmail: textOrNull(user?.email),
    userId: textOrNull(user?.id),
  });
  setApiBase(serverUrl);
  setApiToken(token);
  return { ok: true, serverUrl };
}
