// The stored desktop session and the service URL it belongs to: what the boot
// needs to set the API base and bearer before anything renders.
import { discardBody, serviceFetch, setApiBase, setApiToken } from '../../shared/api/request.ts';
import { readSetting, removeSetting, storageKeys, writeSetting } from './settings.ts';

export interface DesktopSession {
  serverUrl: string;
  token: string;
  userName: string | null;
  userEmail: string | null;
  userId: string | null;
}

const PUBLIC_SERVICE_URL = import.meta.env.VITE_QV_SERVICE_URL || 'https://quorvane.app';
const DEV_PAGE_PORT = '5789';
const DEV_SERVICE_URL = 'http://localhost:5173';

export function resolveServerUrl(): string {
  const override = (readSetting(storageKeys.desktopServerUrl) ?? '').trim();
  if (override !== '') return override;
  if (typeof location !== 'undefined' && location.port === DEV_PAGE_PORT) return DEV_SERVICE_URL;
  return PUBLIC_SERVICE_URL;
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

/** The stored session when it belongs to the current service URL, else null. */
export function loadDesktopSession(): DesktopSession | null {
  const text = readSetting(storageKeys.desktopSession);
  if (text === null) return null;
  let raw: any;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (!raw || typeof raw !== 'object' || raw.serverUrl !== resolveServerUrl()) return null;
  return {
    serverUrl: raw.serverUrl,
    token: typeof raw.token === 'string' ? raw.token : '',
    userName: textOrNull(raw.userName),
    userEmail: textOrNull(raw.userEmail),
    userId: textOrNull(raw.userId),
  };
}

export function saveDesktopSession(session: DesktopSession | null): void {
  if (session === null) removeSetting(storageKeys.desktopSession);
  else writeSetting(storageKeys.desktopSession, JSON.stringify(session));
}

export function restoreDesktopSession(): DesktopSession | null {
  const session = loadDesktopSession();
  setApiBase(session ? session.serverUrl : resolveServerUrl());
  if (session && session.token) setApiToken(session.token);
  return session;
}

export interface DesktopAuthStatus {
  signedIn: boolean;
  serverUrl: string | null;
  token: string | null;
  userName: string | null;
  userEmail: string | null;
  userId: string | null;
  syncFolder: string | null;
}

export function desktopAuthStatus(): DesktopAuthStatus {
  const session = loadDesktopSession();
  const folder = (readSetting(storageKeys.syncFolder) ?? '').trim();
  return {
    signedIn: !!session && session.token !== '',
    serverUrl: session?.serverUrl ?? null,
    token: session?.token ?? null,
    userName: session?.userName ?? null,
    userEmail: session?.userEmail ?? null,
    userId: session?.userId ?? null,
    syncFolder: folder === '' ? null : folder,
  };
}

/** Scheme, host and port of the service URL, whatever path it carries. */
export function serviceOrigin(serverUrl: string): string {
  try {
    return new URL(serverUrl).origin;
  } catch {
    return serverUrl;
  }
}

const withoutTrailingSlash = (url: string) => url.replace(/\/+$/, '');

/** The user of a session token, or null; never rejects. */
export async function fetchSessionUser(serverUrl: string, token: string): Promise<Record<string, any> | null> {
  try {
    const res = await serviceFetch(`${withoutTrailingSlash(serverUrl)}/api/auth/get-session`, {
      method: 'GET',
      headers: { Authorization: `Bearer ${token}`, Origin: serviceOrigin(serverUrl) },
    });
    if (res.status < 200 || res.status > 299) {
      await discardBody(res);
      return null;
    }
    const body = await res.json();
    const user = body && typeof body === 'object' ? body.user : null;
    return user && typeof user === 'object' ? user : null;
  } catch {
    return null;
  }
}
