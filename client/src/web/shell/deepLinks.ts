// qv: links that open a place of the web client, from the native side's
// "qv://deep-link" event and the link that arrived before the page listened.
import { useEffect, useRef } from 'react';
import { useNavigate } from 'react-router';
import { invoke, listen } from './nativeBridge.ts';
import { usePlatform } from './PlatformContext.tsx';

export const DEEP_LINK_SCHEME = 'qv';
export const DEEP_LINK_EVENT = 'qv://deep-link';

export const DEEP_LINK_PREFIXES = [
  '/home', '/builder', '/help', '/library', '/new', '/login', '/register', '/forgot-password', '/reset-password',
  '/email-verified', '/desktop-auth', '/invite', '/accept-invitation', '/gallery', '/demo', '/settings', '/dev', '/w',
] as const;

const LINK = /^qv:\/{0,3}(.*)$/i;

// "." and "..", also written as %2e: the router and the URL parser resolve
// them, so "/w/../settings" would open a place the prefix test never saw.
function hasDotSegment(routePath: string): boolean {
  return routePath.split('/').some((segment) => /^(\.|%2e){1,2}$/i.test(segment));
}

/** The route path (query and fragment kept) a link opens, or null when it is refused. */
export function parseDeepLink(link: string): string | null {
  const match = LINK.exec(link.trim());
  if (!match) return null;
  const rest = match[1].replace(/^\/+/, '');
  if (rest === '') return null;
  const candidate = `/${rest}`;
  if (candidate.includes('\\')) return null;
  const routePath = candidate.split(/[?#]/, 1)[0];
  if (hasDotSegment(routePath)) return null;
  const allowed = DEEP_LINK_PREFIXES.some((p) => routePath === p || routePath.startsWith(`${p}/`));
  return allowed ? candidate : null;
}

export function deepLinkUrl(routePath: string): string {
  return `${DEEP_LINK_SCHEME}://${routePath.replace(/^\/+/, '')}`;
}

export function useDeepLinks(): void {
  const platform = usePlatform();
  const navigate = useNavigate();
  // The router hands out a new navigate after every navigation; keying the
  // effect on it would take again (and reopen the slot's link) each time.
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;
  useEffect(() => {
    if (platform !== 'desktop') return;
    let tornDown = false;
    let unsubscribe: (() => void) | null = null;
    const handle = (value: unknown) => {
      if (tornDown || typeof value !== 'string') return;
      const path = parseDeepLink(value);
      if (path !== null) navigateRef.current(path);
    };
    void (async () => {
      // The bridge modules load with this one; the await keeps the order of
      // the steps (subscribe, then take) the same as with lazily loaded ones.
      await Promise.resolve();
      if (tornDown) return;
      const stop = listen<unknown>(DEEP_LINK_EVENT, (event) => handle(event.payload));
      if (tornDown) stop();
      else unsubscribe = stop;
      // A torn-down hook takes nothing: the link stays for the next mount.
      if (tornDown) return;
      try {
        handle(await invoke<unknown>('qv_take_pending_deep_link'));
      } catch {
        // no bridge, or the take failed: nothing to open
      }
    })();
    return () => {
      tornDown = true;
      unsubscribe?.();
      unsubscribe = null;
    };
  }, [platform]);
}
