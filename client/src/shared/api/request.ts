// The request layer under serviceApi: one swappable fetch, the API base URL,
// the bearer token and the service's error format. No DOM here, so the agent
// tools and tests can use it as is.

export type FetchLike = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

// Late-bound so a page (or test) that replaces globalThis.fetch is honoured.
const pageFetch: FetchLike = (input, init) => globalThis.fetch(input, init);

let currentFetch: FetchLike = pageFetch;
let apiBase = '';
let apiToken: string | null = null;

/** Performs every request of the web client to the service. */
export function serviceFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  return currentFetch(input, init);
}

/** Replaces the fetch behind `serviceFetch`; null restores the page's own. */
export function setServiceFetch(fetchImpl: FetchLike | null): void {
  currentFetch = fetchImpl ?? pageFetch;
}

export function setApiBase(url: string): void {
  apiBase = url.endsWith('/') ? url.slice(0, -1) : url;
}

export function getApiBase(): string {
  return apiBase;
}

export function setApiToken(token: string | null): void {
  apiToken = token;
}

export function getApiToken(): string | null {
  return apiToken;
}

const sessionDoubts = new Set<(token: string) => void>();

/**
 * Listens for signs that the service may no longer accept a session: a 401
 * to a request that carried its token, or a refused relay connection. The
 * listener gets that token; only a check of the session can tell more.
 */
export function onSessionDoubt(listener: (token: string) => void): () => void {
  sessionDoubts.add(listener);
  return () => {
    sessionDoubts.delete(listener);
  };
}

/** Tells the listeners that the service may have stopped accepting `token`. */
export function doubtSession(token: string | null | undefined): void {
  if (!token) return;
  for (const listener of [...sessionDoubts]) {
    try {
      listener(token);
    } catch {
      // One listener's failure must not hide the doubt from the others.
    }
  }
}

/** A non-2xx reply: the message is "<status>: <body text>". */
export class ApiRequestError extends Error {
  status: number;
  constructor(status: number, bodyText: string) {
    super(`${status}: ${bodyText}`);
    this.name = 'ApiRequestError';
    this.status = status;
  }
}

function headersToObject(headers: HeadersInit | undefined): Record<string, string> {
  if (!headers) return {};
  if (Array.isArray(headers)) return Object.fromEntries(headers.map(([k, v]) => [k, v]));
  // Any Headers-like object, whatever realm it was made in.
  if (typeof (headers as Headers).forEach === 'function') {
    const out: Record<string, string> = {};
    (headers as Headers).forEach((value, key) => (out[key] = value));
    return out;
  }
  return { ...(headers as Record<string, string>) };
}

/** Adds the bearer header when a token is set; otherwise the options pass unchanged. */
export function withBearer(init: RequestInit = {}): RequestInit {
  if (!apiToken) return init;
  const headers = headersToObject(init.headers);
  for (const key of Object.keys(headers)) {
    if (key.toLowerCase() === 'authorization') delete headers[key];
  }
  headers.Authorization = `Bearer ${apiToken}`;
  return { ...init, headers };
}

/** Statuses whose replies never carry a body. */
export const NULL_BODY_STATUS: ReadonlySet<number> = new Set([101, 103, 204, 205, 304]);

/**
 * Reads a reply's body to its end and drops it, whatever happens. An unread
 * body keeps its connection, and the native transport has only a few per host.
 */
export async function discardBody(res: Response): Promise<void> {
  try {
    await res.arrayBuffer();
  } catch {
    // broken or already read: nothing is held either way
  }
}

/** The same reply with its body already read into memory. */
export async function inMemoryResponse(res: Response): Promise<Response> {
  const bytes = NULL_BODY_STATUS.has(res.status) || !res.body ? null : await res.arrayBuffer();
  const copy = new Response(bytes, { status: res.status, statusText: res.statusText, headers: res.headers });
  Object.defineProperty(copy, 'url', { value: res.url, configurable: true });
  Object.defineProperty(copy, 'redirected', { value: res.redirected, configurable: true });
  return copy;
}

/**
 * The raw reply, whatever its status. Its body is already read, so a caller
 * that only looks at the status holds no connection.
 */
export async function apiFetch(path: string, init: RequestInit = {}): Promise<Response> {
  // The token this request carries, whatever is stored by the time it answers.
  const carried = apiToken;
  const res = await inMemoryResponse(await serviceFetch(apiBase + path, withBearer(init)));
  if (res.status === 401) doubtSession(carried);
  return res;
}

/** The parsed JSON reply; a non-2xx status rejects with ApiRequestError. */
export async function apiJson<T = any>(path: string, init: RequestInit = {}): Promise<T> {
  const res = await apiFetch(path, init);
  if (res.status < 200 || res.status > 299) {
    let text = '';
    try {
      text = await res.text();
    } catch {
      text = '';
    }
    throw new ApiRequestError(res.status, text);
  }
  return (await res.json()) as T;
}

/** The text a screen shows for a failed service call. */
/** The `code` of a service error's JSON body, else null. */
export function apiErrorCode(error: unknown): string | null {
  if (!(error instanceof ApiRequestError)) return null;
  try {
    const parsed = JSON.parse(error.message.replace(/^[0-9]+:\s*/, ''));
    return parsed && typeof parsed.code === 'string' ? parsed.code : null;
  } catch {
    return null;
  }
}

export function apiErrorMessage(error: unknown, fallback = 'Something went wrong'): string {
  if (!(error instanceof Error)) return fallback;
  const message = String(error.message ?? '');
  const prefix = /^[0-9]+:\s*/.exec(message);
  const rest = prefix ? message.slice(prefix[0].length) : message;
  try {
    const parsed = JSON.parse(rest);
    if (parsed && typeof parsed === 'object' && typeof parsed.error === 'string' && parsed.error !== '') {
      return parsed.error;
    }
  } catch {
    // not JSON: fall through to the text itself
  }
  const trimmed = rest.trim();
  return trimmed === '' ? fallback : trimmed;
}
