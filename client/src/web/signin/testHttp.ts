// Test helpers: a fetch over node:http (DOM test environments replace the
// global fetch with one that applies page rules), and a loopback service whose
// replies a test sets. Only for tests.
import http from 'node:http';
import type { AddressInfo } from 'node:net';

export async function nodeHttpFetch(input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> {
  const url = new URL(String(input));
  const headers: Record<string, string> = {};
  new Headers(init.headers).forEach((v, k) => (headers[k] = v));
  const body = init.body == null ? undefined : String(init.body);
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method: init.method ?? 'GET', headers }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        const status = res.statusCode ?? 0;
        resolve(new Response([204, 304].includes(status) ? null : text, { status }));
      });
    });
    req.on('error', (err) => reject(new TypeError(err.message)));
    if (body !== undefined) req.write(body);
    req.end();
  });
}

export interface Reply {
  status: number;
  body?: string;
}

/** A loopback service: `reply(method, path)` decides each answer; requests are recorded. */
export async function loopbackService(reply: (method: string, path: string) => Reply) {
  const requests: { method: string; path: string; headers: http.IncomingHttpHeaders }[] = [];
  const server = http.createServer((req, res) => {
    requests.push({ method: req.method ?? '', path: req.url ?? '', headers: req.headers });
    req.resume();
    req.on('end', () => {
      const r = reply(req.method ?? '', req.url ?? '');
      res.statusCode = r.status;
      res.setHeader('content-type', 'application/json');
      res.end(r.body ?? '');
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return { url, requests, close: () => new Promise<void>((r) => server.close(() => r())) };
}
