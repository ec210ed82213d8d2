import { describe, expect, it } from 'vitest';
import { closedPort } from './agent-test-support.ts';
import { HttpError, jsonBody, makeHttp } from './http.ts';

function recorder(reply: () => Response = () => new Response('{"ok":true}')) {
  const calls: { url: string; auth: string | null; type: string | null }[] = [];
  const fetchImpl = async (url: string, init: RequestInit = {}) => {
    const headers = new Headers(init.headers);
    calls.push({ url, auth: headers.get('authorization'), type: headers.get('content-type') });
    return reply();
  };
  return { calls, fetchImpl };
}

describe('the seat HTTP client', () => {
  it('sends the bearer token only to the service’s own origin', async () => {
    const { calls, fetchImpl } = recorder();
    const http = makeHttp('https://svc.test/', 'qva_secret', fetchImpl);
    expect(http.api).toBe('https://svc.test');
    const urls = [
      '/api/workspaces',
      'https://svc.test/storage/upload/abc',
      'https://bucket.storage.test/upload?sig=1',
      'https://svc.test.evil.test/api',
      'http://svc.test/api',
      'https://svc.test:8443/api',
    ];
    for (const url of urls) await http.fetch(url, { headers: { authorization: 'Bearer forged' } });
    expect(calls.map((c) => [c.url, c.auth])).toEqual([
      ['https://svc.test/api/workspaces', 'Bearer qva_secret'],
      ['https://svc.test/storage/upload/abc', 'Bearer qva_secret'],
      ['https://bucket.storage.test/upload?sig=1', null],
      ['https://svc.test.evil.test/api', null],
      ['http://svc.test/api', null],
      ['https://svc.test:8443/api', null],
    ]);
  });

  it('json answers the parsed body, or throws "<status>: <body>" with the body’s code', async () => {
    const ok = makeHttp('http://127.0.0.1:1', 't', recorder(() => new Response('{"a":1}')).fetchImpl);
    expect(await ok.json('/x')).toEqual({ a: 1 });
    const refused = makeHttp('http://127.0.0.1:1', 't', recorder(() => new Response('{"error":"no","code":"SEAT_REVOKED"}', { status: 401 })).fetchImpl);
    const error = (await refused.json('/x').catch((e: unknown) => e)) as HttpError;
    expect(error).toBeInstanceOf(HttpError);
    expect([error.message, error.status, error.code]).toEqual(['401: {"error":"no","code":"SEAT_REVOKED"}', 401, 'SEAT_REVOKED']);
    const plain = (await makeHttp('http://h', 't', recorder(() => new Response('gone', { status: 410 })).fetchImpl).json('/x').catch((e: unknown) => e)) as HttpError;
    expect([plain.message, plain.body, plain.code]).toEqual(['410: gone', 'gone', undefined]);
  });

  it('says which service it could not reach, and why, when nothing answers there', async () => {
    const port = await closedPort();
    const http = makeHttp(`http://127.0.0.1:${port}/`, 't');
    const expected = `can't reach the service at http://127.0.0.1:${port} (connect ECONNREFUSED 127.0.0.1:${port})`;
    await expect(http.json('/api/workspaces')).rejects.toThrow(expected);
    await expect(http.fetch(`http://127.0.0.1:${port}/api/x`)).rejects.toThrow(expected);
    // Another host (a storage URL) fails as it is.
    const elsewhere = makeHttp('https://svc.test', 't', async () => { throw new TypeError('fetch failed'); });
    await expect(elsewhere.fetch('https://bucket.storage.test/x')).rejects.toThrow(/^fetch failed$/);
  });

  it('jsonBody is a JSON POST', () => {
    expect(jsonBody({ a: [1] })).toEqual({ method: 'POST', headers: { 'content-type': 'application/json' }, body: '{"a":[1]}' });
  });
});
