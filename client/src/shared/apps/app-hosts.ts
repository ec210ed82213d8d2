// Network origins an app may reach. They end up in the app frame's content
// policy, so only canonical origins pass, and nothing that could add a
// directive to that policy.

export const MAX_APP_HOSTS = 16;
const MAX_HOST_TEXT = 261;
const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;
// A URL parser lets these through in a host name; in a policy they would
// start a new source or a new directive.
const POLICY_BREAKERS = /[\s"'`;,]/;
const LOOPBACK_HOSTS = new Set(['localhost', '127.0.0.1', '[::1]']);

export interface HostOptions {
  allowLocal?: boolean;
}

export function canonicalAppHost(raw: unknown, { allowLocal = false }: HostOptions = {}): string | null {
  if (typeof raw !== 'string') return null;
  const text = raw.trim();
  if (text === '' || text.length > MAX_HOST_TEXT || POLICY_BREAKERS.test(text)) return null;
  // A parser drops a bare "?" or "#" from what it shows, so look at the text itself.
  if (/[?#]/.test(text)) return null;
  let url: URL;
  try {
    url = new URL(HAS_SCHEME.test(text) ? text : `https://${text}`);
  } catch {
    return null;
  }
  if (url.username || url.password || url.search || url.hash) return null;
  if (url.pathname !== '' && url.pathname !== '/') return null;
  if (url.hostname === '' || url.hostname.includes('*')) return null;
  if (url.protocol === 'https:' || url.protocol === 'wss:') return originOf(url);
  if ((url.protocol === 'http:' || url.protocol === 'ws:') && allowLocal && LOOPBACK_HOSTS.has(url.hostname)) return originOf(url);
  return null;
}

// URL.origin is "null" for ws: and wss: in some run times, so build it.
function originOf(url: URL): string {
  return `${url.protocol}//${url.host}`;
}

export function isValidAppHost(origin: unknown, opts: HostOptions = {}): origin is string {
  return typeof origin === 'string' && canonicalAppHost(origin, opts) === origin;
}

export function sanitizeAppHosts(list: unknown, opts: HostOptions = {}): string[] {
  if (!Array.isArray(list)) return [];
  const out: string[] = [];
  for (const entry of list) {
    if (isValidAppHost(entry, opts) && !out.includes(entry)) out.push(entry);
    if (out.length === MAX_APP_HOSTS) break;
  }
  return out;
}

export type HostsCheck = { ok: true; hosts: string[] } | { ok: false; error: string };

export function checkAppHosts(list: unknown, opts: HostOptions = {}): HostsCheck {
  if (list === null || list === undefined) return { ok: true, hosts: [] };
  if (!Array.isArray(list)) return { ok: false, error: '`hosts` must be a list of origins.' };
  if (list.length > MAX_APP_HOSTS) return { ok: false, error: `\`hosts\` lists more than ${MAX_APP_HOSTS} origins.` };
  const hosts: string[] = [];
  for (const entry of list) {
    const origin = canonicalAppHost(entry, opts);
    if (origin === null) {
      const shown = typeof entry === 'string' ? entry.trim() : JSON.stringify(entry);
      return { ok: false, error: `\`hosts\` entry "${shown}" is not an https:// or wss:// origin (scheme + host, no path).` };
    }
    if (!hosts.includes(origin)) hosts.push(origin);
  }
  return { ok: true, hosts };
}

export function hostLabel(origin: string): string {
  try {
    const url = new URL(origin);
    if (url.protocol === 'wss:' || url.protocol === 'ws:') return `${url.protocol}//${url.host}`;
    return url.host;
  } catch {
    return origin;
  }
}

export function hostsSummary(hosts: readonly string[]): string {
  return hosts.length === 0 ? 'Talks to nothing outside your workspace' : `Talks to ${hosts.map(hostLabel).join(', ')}`;
}
