// Test helper: a fetch that counts the reply bodies nobody has let go of yet,
// neither read to their end nor cancelled. Only for tests.
import type { FetchLike } from './request.ts';

export function trackBodies(inner: FetchLike) {
  let held = 0;
  const fetch: FetchLike = async (input, init) => {
    const res = await inner(input, init);
    if (!res.body) return res;
    held += 1;
    let released = false;
    const release = () => {
      if (!released) {
        released = true;
        held -= 1;
      }
    };
    const reader = res.body.getReader();
    const body = new ReadableStream<Uint8Array>({
      async pull(controller) {
        try {
          const { done, value } = await reader.read();
          if (done) {
            release();
            controller.close();
          } else {
            controller.enqueue(value);
          }
        } catch (err) {
          release();
          controller.error(err);
        }
      },
      cancel(reason) {
        release();
        return reader.cancel(reason);
      },
    });
    const tracked = new Response(body, { status: res.status, statusText: res.statusText, headers: res.headers });
    Object.defineProperty(tracked, 'url', { value: res.url, configurable: true });
    return tracked;
  };
  return { fetch, held: () => held };
}
