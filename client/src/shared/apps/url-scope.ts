// Where the program's HTTP service may go. The native shell refuses any other
// URL itself; checking here first turns that refusal into a text that says
// which hosts work, and keeps a fetch that bypasses the shell inside them too.

/** The service's domain the desktop build is made for (its HTTP scope). */
export const SERVICE_DOMAIN = 'quorvane.app';

/** The same URL patterns the native shell grants its HTTP service. */
export function httpUrlScope(serviceDomain: string = SERVICE_DOMAIN): string[] {
  return [
    `https://*.${serviceDomain}/*`,
    `https://${serviceDomain}/*`,
    'http://localhost:*/*',
    'http://127.0.0.1:*/*',
  ];
}

const PATTERN = /^([a-z]+):\/\/([^/:]+)(?::(\*|\d+))?\/\*$/;

function matches(pattern: string, url: URL): boolean {
  const parts = PATTERN.exec(pattern);
  if (!parts) return false;
  const [, scheme, host, port] = parts;
  if (url.protocol !== `${scheme}:`) return false;
  const hostOk = host.startsWith('*.') ? url.hostname.endsWith(host.slice(1)) : url.hostname === host;
  if (!hostOk) return false;
  if (port === '*') return true;
  return url.port === (port ?? '');
}

export function inHttpScope(url: string, scope: readonly string[]): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.username || parsed.password) return false;
  return scope.some((pattern) => matches(pattern, parsed));
}

function describePattern(pattern: string): string {
  return pattern.replace(/\/\*$/, '').replace(/:\*$/, ':<port>');
}

export function outOfScopeText(url: string, scope: readonly string[]): string {
  const shown = scope.map(describePattern);
  const list = shown.length > 1 ? `${shown.slice(0, -1).join(', ')} or ${shown.at(-1)}` : shown[0] ?? 'nowhere';
  return `${url} is outside what this program may fetch from. Apps can be fetched from ${list}.`;
}

export class OutOfScopeError extends Error {
  constructor(url: string, scope: readonly string[]) {
    super(outOfScopeText(url, scope));
  }
}
