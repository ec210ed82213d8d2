// The seat's small REST client: bound to the credential's service and token.
// The bearer token goes only to that service's own origin; pre-signed upload
// and download URLs may point elsewhere (a storage host) and never see it.
import type { HubHttp } from './headless-files.ts';

export class HttpError extends Error {
  readonly status: number;
  readonly body: string;
  readonly code?: string;

  constructor(status: number, body: string) {
    super(`${status}: ${body}`);
    this.name = 'HttpError';
    this.status = status;
    this.body = body;
    try {
      const parsed = JSON.parse(body);
      if (parsed && typeof parsed === 'object' && typeof parsed.code === 'string') this.code = parsed.code;
    } catch {
      // not JSON: no code
    }
  }
}

export type FetchLike = (url: string, init?: RequestInit) => Promise<Response>;

function originOf(url: string): string | null {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
}

/** A POST whose body is the value as JSON. */
export function jsonBody(value: unknown): RequestInit {
  return { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(value) };
}

/** Why a request never got an answer: the system's reason when there is one ("connect ECONNREFUSED …"). */
function unreachableCause(error: unknown): string {
  const cause = (error as { cause?: { message?: unknown; code?: unknown } })?.cause;
  if (typeof cause?.message === 'string' && cause.message) return cause.message;
  if (typeof cause?.code === 'string' && cause.code) return cause.code;
  return (error as Error)?.message || String(error);
}

export function makeHttp(api: string, token: string, fetchImpl: FetchLike = (url, init) => fetch(url, init)): HubHttp {
  const base = api.endsWith('/') ? api.slice(0, -1) : api;
  const ownOrigin = originOf(base);
  const http: HubHttp = {
    api: base,
    fetch(path, init = {}) {
      const url = path.startsWith('http') ? path : base + path;
      const headers = new Headers(init.headers);
      const own = ownOrigin !== null && originOf(url) === ownOrigin;
      if (own) headers.set('authorization', `Bearer ${token}`);
      else headers.delete('authorization');
      const sent = fetchImpl(url, { ...init, headers });
      // The service itself out of reach says where it was looked for, as the
      // loopback mode names the app.
      return own ? sent.catch((error) => {
        if ((error as Error)?.name === 'AbortError') throw error;
        throw new Error(`can't reach the service at ${base} (${unreachableCause(error)})`);
      }) : sent;
    },
    async json<T>(path: string, init?: RequestInit): Promise<T> {
      const res = await http.fetch(path, init);
      if (res.status < 200 || res.status > 299) throw new HttpError(res.status, await res.text().catch(() => ''));
      return (await res.json()) as T;
    },
  };
  return http;
}
