// Outside links go to the shell: the sandbox has no popups, and the system
// browser is the right place for them anyway.
import { MSG_OPEN_EXTERNAL, checkExternalUrl } from '../../shared/frame-protocol/index.ts';
import { inFrame, postToParent, type PageEnv } from './page-env.ts';

const refusedText = (url: unknown) => `[qv] refused to open ${String(url)}: apps can open http, https and mailto links only.`;

/** A mailto link, or an http(s) link to another origin than the page's base. */
export function isExternalLink(href: string, base: string): boolean {
  let url: URL;
  try {
    url = new URL(href, base);
  } catch {
    return false;
  }
  if (url.protocol === 'mailto:') return true;
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
  let baseOrigin = 'null';
  try {
    baseOrigin = new URL(base).origin;
  } catch {
    // An unparsable base has no origin a link could share.
  }
  return url.origin !== baseOrigin;
}

export function openExternal(env: PageEnv, url: unknown): boolean {
  const normalised = checkExternalUrl(url);
  if (!inFrame(env)) {
    if (normalised) env.window.open(normalised, '_blank', 'noopener,noreferrer');
    else console.warn(`[qv] refused to open ${String(url)}`);
    return normalised !== null;
  }
  if (!normalised) {
    console.warn(refusedText(url));
    return false;
  }
  postToParent(env, { type: MSG_OPEN_EXTERNAL, url: normalised });
  return true;
}

function anchorOf(event: MouseEvent): HTMLAnchorElement | null {
  for (const node of event.composedPath?.() ?? []) {
    if ((node as Element).tagName === 'A') return node as HTMLAnchorElement;
  }
  const target = event.target as Element | null;
  return (target?.closest?.('a') as HTMLAnchorElement | null) ?? null;
}

/** Clicks on outside links, and window.open of them, go through the shell. */
export function interceptExternalLinks(env: PageEnv, open: (url: string) => void): void {
  const { document } = env.window;
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
    const anchor = anchorOf(event);
    const href = anchor?.getAttribute('href');
    if (!anchor || anchor.hasAttribute('download') || !href) return;
    if (!isExternalLink(href, document.baseURI)) return;
    event.preventDefault();
    open(new URL(href, document.baseURI).href);
  });
  const browserOpen = env.window.open.bind(env.window);
  env.window.open = ((url?: string | URL, ...rest: unknown[]) => {
    if (url !== undefined && url !== null && isExternalLink(String(url), document.baseURI)) {
      open(new URL(String(url), document.baseURI).href);
      return null;
    }
    return (browserOpen as (...args: unknown[]) => Window | null)(url, ...rest);
  }) as typeof window.open;
}
