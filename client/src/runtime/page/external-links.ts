// Outside links go to the shell: the sandbox has no popups, and the system
// browser is the right place for them anyway.
import { MSG_OPEN_EXTERNAL, checkExternalUrl } from '../../shared/frame-protocol/index.ts';
import { inFrame, postToParent, type PageEnv } from './page-env.ts';

/**
 * The resolved link when it leads outside the app: a mailto link, or an
 * http(s) link to another origin than the page's base. Null otherwise.
 */
export function externalHref(href: unknown, base: string): string | null {
  try {
    // A missing link (null, undefined) resolves inside the page, so it never leads out.
    const url = new URL(String(href), base);
    const web = url.protocol === 'http:' || url.protocol === 'https:';
    return url.protocol === 'mailto:' || (web && url.origin !== new URL(base).origin) ? url.href : null;
  } catch {
    return null;
  }
}

export function openExternal(env: PageEnv, url: unknown): boolean {
  const normalised = checkExternalUrl(url);
  if (!normalised) {
    console.warn(`[qv] refused to open ${String(url)}${inFrame(env) ? ': apps can open http, https and mailto links only.' : ''}`);
  } else if (inFrame(env)) {
    postToParent(env, { type: MSG_OPEN_EXTERNAL, url: normalised });
  } else {
    env.window.open(normalised, '_blank', 'noopener,noreferrer');
  }
  return normalised !== null;
}

/** Clicks on outside links, and window.open of them, go through the shell. */
export function interceptExternalLinks(env: PageEnv): void {
  const { document } = env.window;
  // The link the shell was given, or null when the page keeps it.
  const handOver = (href: unknown) => {
    const url = externalHref(href, document.baseURI);
    if (url) openExternal(env, url);
    return url;
  };
  document.addEventListener('click', (event) => {
    // Only a plain click of the main button (0): the others ask the browser for something else.
    if (event.defaultPrevented || event.button || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
    // The path reaches into shadow roots, where the target alone would not;
    // the local name matches HTML and SVG links alike.
    const anchor = event.composedPath().find((node) => (node as Element).localName === 'a') as Element | undefined;
    if (anchor && !anchor.hasAttribute('download') && handOver(anchor.getAttribute('href'))) event.preventDefault();
  });
  const browserOpen = env.window.open.bind(env.window);
  env.window.open = ((url?: string | URL, ...rest: unknown[]) =>
    handOver(url) ? null : (browserOpen as (...args: unknown[]) => Window | null)(url, ...rest)) as typeof window.open;
}
