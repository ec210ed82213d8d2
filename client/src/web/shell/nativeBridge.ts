// The one place that talks to the native side's page object: commands,
// events, and a WHATWG fetch carried by the native HTTP service.
import { NULL_BODY_STATUS } from '../../shared/api/request.ts';
import { base64ToBytes, bytesToBase64 } from './base64.ts';

export interface NativeEvent<T = any> {
  event: string;
  payload: T;
}

export interface InvokeOptions {
  /** The answer may be long (a file's contents): it comes back as a response body, not a script value. */
  longReply?: boolean;
}

interface NativeInternals {
  invoke(cmd: string, args?: object, options?: InvokeOptions): Promise<any>;
  listen(event: string, handler: (e: NativeEvent) => void): number;
  unlisten(id: number): void;
}

declare global {
  interface Window {
    __QV_INTERNALS__?: NativeInternals;
  }
}

export const BRIDGE_MISSING = 'the desktop bridge is not available';

function internals(): NativeInternals | undefined {
  return typeof window === 'undefined' ? undefined : window.__QV_INTERNALS__;
}

/** Invokes a native command; rejects with the plain error text, as the native side does. */
export function invoke<T = any>(cmd: string, args: object = {}, options?: InvokeOptions): Promise<T> {
  const bridge = internals();
  if (!bridge) return Promise.reject(BRIDGE_MISSING);
  try {
    return Promise.resolve(options ? bridge.invoke(cmd, args, options) : bridge.invoke(cmd, args));
  } catch (err) {
    return Promise.reject(typeof err === 'string' ? err : String((err as Error)?.message ?? err));
  }
}

/** Listens to a native event; the returned function stops listening. */
export function listen<T = any>(event: string, handler: (e: NativeEvent<T>) => void): () => void {
  const bridge = internals();
  if (!bridge) return () => {};
  const id = bridge.listen(event, handler);
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    bridge.unlisten(id);
  };
}

interface FetchHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

function abortError(signal: AbortSignal): unknown {
  if (signal.reason !== undefined) return signal.reason;
  return new DOMException('The operation was aborted.', 'AbortError');
}

function networkError(reason: unknown): TypeError {
  return new TypeError(typeof reason === 'string' ? reason : String((reason as Error)?.message ?? reason));
}

function releaseBody(rid: number): void {
  void invoke('plugin:http|fetch_cancel_body', { rid }).catch(() => {});
}

// The native side keeps a response's body, and with it a connection, until the
// page reads or cancels it. A Response the page drops unread gives its body
// back once the Response and its stream are both collected.
interface BodyClaim {
  rid: number;
  // Set once the page reads or cancels; from then on the stream owns the body.
  taken: boolean;
  // The Response and its stream, while either may still be read.
  holders: number;
}

const droppedResponses = typeof FinalizationRegistry === 'function'
  ? new FinalizationRegistry<BodyClaim>((claim) => {
      claim.holders -= 1;
      if (claim.holders === 0 && !claim.taken) releaseBody(claim.rid);
    })
  : null;

/**
 * fetch() over the native HTTP client: the request leaves from the native
 * side, so the page's content-security policy and CORS do not apply to it.
 */
export async function nativeFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const request = new Request(input, init);
  const signal = request.signal;
  if (signal.aborted) throw abortError(signal);

  // A Request drops headers the page may not set (Origin among them) without a
  // word; this request leaves from the native side, so the caller's headers stand.
  const merged = new Headers(request.headers);
  if (init?.headers) new Headers(init.headers).forEach((value, name) => merged.set(name, value));
  const headers: [string, string][] = [];
  merged.forEach((value, name) => headers.push([name, value]));
  // Request.body is missing in some engines, so the bytes decide.
  let data: string | null = null;
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    const bytes = new Uint8Array(await request.arrayBuffer());
    if (bytes.length > 0 || init?.body != null) data = bytesToBase64(bytes);
  }

  let rid: number;
  try {
    rid = await invoke<number>('plugin:http|fetch', {
      clientConfig: { method: request.method, url: request.url, headers, data },
    });
  } catch (err) {
    throw networkError(err);
  }

  if (signal.aborted) {
    void invoke('plugin:http|fetch_cancel', { rid }).catch(() => {});
    throw abortError(signal);
  }
  let aborted = false;
  const onAbort = () => {
    aborted = true;
    void invoke('plugin:http|fetch_cancel', { rid }).catch(() => {});
  };
  signal.addEventListener('abort', onAbort);

  let head: FetchHead;
  try {
    head = await invoke<FetchHead>('plugin:http|fetch_send', { rid });
  } catch (err) {
    signal.removeEventListener('abort', onAbort);
    throw aborted ? abortError(signal) : networkError(err);
  }
  signal.removeEventListener('abort', onAbort);
  if (aborted || signal.aborted) {
    releaseBody(head.rid);
    throw abortError(signal);
  }
  if (head.status < 200 || head.status > 599) {
    releaseBody(head.rid);
    throw new TypeError(`unsupported response status ${head.status}`);
  }

  const bodyRid = head.rid;
  const hasBody = request.method !== 'HEAD' && !NULL_BODY_STATUS.has(head.status);
  if (!hasBody) releaseBody(bodyRid);
  const claim: BodyClaim = { rid: bodyRid, taken: false, holders: 2 };
  const take = () => {
    claim.taken = true;
    signal.removeEventListener('abort', releaseOnAbort);
  };
  // An abort after the head ends the body too, read or not.
  const releaseOnAbort = () => {
    take();
    releaseBody(bodyRid);
  };
  // The body is read from the native side only when the page asks for it.
  const body = hasBody
    ? new ReadableStream<Uint8Array>({
        async pull(controller) {
          take();
          if (signal.aborted) {
            releaseBody(bodyRid);
            controller.error(abortError(signal));
            return;
          }
          try {
            const text = await invoke<string>('plugin:http|fetch_read_body', { rid: bodyRid });
            const bytes = base64ToBytes(text ?? '');
            if (bytes.length > 0) controller.enqueue(bytes);
            controller.close();
          } catch (err) {
            controller.error(networkError(err));
          }
        },
        cancel() {
          take();
          releaseBody(bodyRid);
        },
      }, { highWaterMark: 0 })
    : null;
  if (body) signal.addEventListener('abort', releaseOnAbort, { once: true });

  const responseHeaders = new Headers();
  for (const [name, value] of head.headers ?? []) {
    try {
      responseHeaders.append(name, value);
    } catch {
      // a header the page may not see or hold (invalid name): dropped
    }
  }
  const response = new Response(body, {
    status: head.status,
    statusText: head.statusText ?? '',
    headers: responseHeaders,
  });
  const finalUrl = head.url || request.url;
  Object.defineProperty(response, 'url', { value: finalUrl, configurable: true });
  Object.defineProperty(response, 'redirected', { value: finalUrl !== request.url, configurable: true });
  if (body) {
    droppedResponses?.register(response, claim);
    droppedResponses?.register(body, claim);
  }
  return response;
}
