// The user context every screen reads: the signed-in user's record from the
// service, cached so the first render after a start can show it at once.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { getApiToken, onSessionDoubt } from '../../shared/api/request.ts';
import { serviceApi } from '../../shared/api/serviceApi.ts';
import { desktopAuthStatus } from '../shell/desktopSession.ts';
import { usePlatform } from '../shell/PlatformContext.tsx';
import { readJsonSetting, removeSetting, storageKeys, writeJsonSetting } from '../shell/settings.ts';
import { signOutDesktop } from './signOut.ts';

export type UserRecord = Record<string, any> & { id?: string; name?: string; email?: string; emailVerified?: boolean };

export interface AuthContextValue {
  user: UserRecord | null;
  emailVerified: boolean;
  loading: boolean;
  refresh: () => Promise<void>;
}

const AuthContext = createContext<AuthContextValue | null>(null);

export const REJECTED_SESSION_WARNING = '[auth] stored desktop session rejected by the server — clearing it';

function cachedUser(): UserRecord | null {
  const value = readJsonSetting<unknown>(storageKeys.lastUser, null);
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as UserRecord) : null;
}

export function AuthProvider({ children }: { children?: ReactNode }) {
  const platform = usePlatform();
  const [state, setState] = useState(() => {
    const user = cachedUser();
    return { user, emailVerified: user?.emailVerified === true, loading: user === null };
  });
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const refresh = useCallback(async () => {
    const set = (next: Partial<typeof state>) => live.current && setState((prev) => ({ ...prev, ...next }));
    const clearUser = () => {
      removeSetting(storageKeys.lastUser);
      set({ user: null, emailVerified: false });
    };
    const desktop = platform === 'desktop';
    if (desktop && !desktopAuthStatus().signedIn) {
      clearUser();
      set({ loading: false });
      return;
    }
    // A reply speaks of the session whose token its request carried. On the
    // desktop it changes nothing once another session took that one's place:
    // a late 401 must not end the session signed in meanwhile.
    const carried = getApiToken();
    const stillThatSession = () => !desktop || (carried !== null && desktopAuthStatus().token === carried);
    try {
      const user = (await serviceApi.getMe()) as UserRecord;
      if (stillThatSession()) {
        writeJsonSetting(storageKeys.lastUser, user);
        set({ user, emailVerified: user?.emailVerified === true });
      }
    } catch (err) {
      const status = (err as { status?: unknown })?.status;
      if ((status === 401 || status === 403) && stillThatSession()) {
        clearUser();
        if (desktop && status === 401) {
          console.warn(REJECTED_SESSION_WARNING);
          await signOutDesktop(carried!);
        }
      }
      // anything else (offline, a server error) keeps the user we have
    }
    set({ loading: false });
  }, [platform]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  // A 401 from any request, or a relay that refused to connect, may mean the
  // service ended the session: check it as at start-up, once per session at a time.
  const checking = useRef<string | null>(null);
  useEffect(
    () =>
      onSessionDoubt((token) => {
        if (platform !== 'desktop' || desktopAuthStatus().token !== token || checking.current === token) return;
        checking.current = token;
        void refresh().finally(() => {
          if (checking.current === token) checking.current = null;
        });
      }),
    [platform, refresh],
  );

  const value = useMemo(() => ({ ...state, refresh }), [state, refresh]);
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

const OUTSIDE: AuthContextValue = { user: null, emailVerified: false, loading: false, refresh: async () => {} };

export function useAuth(): AuthContextValue {
  return useContext(AuthContext) ?? OUTSIDE;
}
