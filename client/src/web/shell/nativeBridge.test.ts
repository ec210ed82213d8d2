// The page's native object is stubbed at its one boundary: its plugin:http
// commands make real HTTP requests, as the native side does.
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import v8 from 'node:v8';
import vm from 'node:vm';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { startDevService } from '../../../../devservice/src/app.ts';
import type { DevService } from '../../../../devservice/src/server.ts';
import { apiErrorMessage, apiJson, serviceApi, setApiBase, setApiToken, setServiceFetch } from '../../shared/api/index.ts';
import { signOutDesktop } from '../signin/signOut.ts';
import { installMemoryStorage } from '../signin/testStorage.ts';
import { fetchSessionUser, saveDesktopSession } from './desktopSession.ts';
import { BRIDGE_MISSING, invoke, listen, nativeFetch } from './nativeBridge.ts';

const g = globalThis as any;

interface Pending {
  config: { method: string; url: string; headers: [string, string][]; data: string | null };
  request?: http.ClientRequest;
  response?: http.IncomingMessage;
}

// A native side in miniature: the HTTP service over node:http, plus events.
// Like the real one, it holds a response's connection until the body is read
// or cancelled; given an agent, it also has only that agent's connections.
function installNativeStub(agent?: http.Agent) {
  const calls: [string, any][] = [];
  const pending = new Map<number, Pending>();
  const handlers = new Map<number, { event: string; handler: (e: any) => void }>();
  let nextId = 1;
  let failNext: Record<string, string> = {};
  const commands: Record<string, (args: any) => Promise<any>> = {
    async 'plugin:http|fetch'({ clientConfig }) {
      const rid = nextId++;
      pending.set(rid, { config: clientConfig });
      return rid;
    },
    'plugin:http|fetch_send'({ rid }) {
      const p = pending.get(rid);
      if (!p) return Promise.reject('resource not found');
      return new Promise((resolve, reject) => {
        const url = new URL(p.config.url);
        const req = http.request(url, { agent, method: p.config.method, headers: p.config.headers.reduce((h, [k, v]) => ({ ...h, [k]: v }), {}) }, (res) => {
          p.response = res;
          const bodyRid = nextId++;
          pending.set(bodyRid, p);
          const headers: [string, string][] = [];
          for (let i = 0; i < res.rawHeaders.length; i += 2) headers.push([res.rawHeaders[i], res.rawHeaders[i + 1]]);
          resolve({ status: res.statusCode, statusText: res.statusMessage, url: p.config.url, headers, rid: bodyRid });
        });
        p.request = req;
        req.on('error', (err) => reject(`error sending request for url (${p.config.url}): ${err.message}`));
        if (p.config.data !== null) req.write(Buffer.from(p.config.data, 'base64'));
        req.end();
      });
    },
    async 'plugin:http|fetch_read_body'({ rid }) {
      const res = pending.get(rid)?.response;
      if (!res) throw 'resource not found';
      const chunks: Buffer[] = [];
      for await (const c of res) chunks.push(c as Buffer);
      pending.delete(rid);
      return Buffer.concat(chunks).toString('base64');
    },
    async 'plugin:http|fetch_cancel'({ rid }) {
      pending.get(rid)?.request?.destroy();
      return null;
    },
    async 'plugin:http|fetch_cancel_body'({ rid }) {
      pending.get(rid)?.response?.destroy();
      pending.delete(rid);
      return null;
    },
  };
  g.window = g;
  g.__QV_INTERNALS__ = {
    invoke(cmd: string, args: any) {
      calls.push([cmd, args]);
      if (failNext[cmd]) {
        const text = failNext[cmd];
        delete failNext[cmd];
        return Promise.reject(text);
      }
      const run = commands[cmd];
      return run ? run(args) : Promise.reject(`Command ${cmd} not found`);
    },
    listen(event: string, handler: (e: any) => void) {
      const id = nextId++;
      handlers.set(id, { event, handler });
      return id;
    },
    unlisten(id: number) {
      handlers.delete(id);
    },
  };
  return {
    calls,
    pending,
    fail(cmd: string, text: string) {
      failNext[cmd] = text;
    },
    emit(event: string, payload: unknown) {
      for (const h of handlers.values()) if (h.event === event) h.handler({ event, payload });
    },
    handlerCount: () => handlers.size,
  };
}

let native: ReturnType<typeof installNativeStub>;
let svc: DevService;
let echo: http.Server;
let echoUrl = '';

beforeAll(async () => {
  svc = await startDevService();
  // Echoes method, headers and body; answers special paths with fixed statuses.
  echo = http.createServer(async (req, res) => {
    const chunks: Buffer[] = [];
    for await (const c of req) chunks.push(c as Buffer);
    if (req.url === '/no-content') {
      res.writeHead(204);
      res.end();
      return;
    }
    if (req.url === '/slow') return; // never answers
    res.writeHead(201, 'Made It', { 'content-type': 'application/octet-stream', 'x-method': req.method ?? '', 'x-seen-header': String(req.headers['x-test'] ?? ''), 'set-cookie': 'a=b' });
    res.end(Buffer.concat(chunks));
  });
  await new Promise<void>((r) => echo.listen(0, '127.0.0.1', r));
  echoUrl = `http://127.0.0.1:${(echo.address() as AddressInfo).port}`;
});

afterAll(async () => {
  echo.closeAllConnections();
  await new Promise<void>((r) => echo.close(() => r()));
  await svc.close();
});

afterEach(() => {
  delete g.__QV_INTERNALS__;
  setServiceFetch(null);
  setApiToken(null);
});

describe('invoke and events', () => {
  test('without the native object, invoke rejects with a plain text and listen is inert', async () => {
    delete g.__QV_INTERNALS__;
    await expect(invoke('qv_fs_list', { base: '/x' })).rejects.toBe(BRIDGE_MISSING);
    expect(() => listen('qv://deep-link', () => {})()).not.toThrow();
  });

  test('a rejection arrives unchanged as the plain text', async () => {
    native = installNativeStub();
    await expect(invoke('qv_x')).rejects.toBe('Command qv_x not found');
    expect(native.calls).toEqual([['qv_x', {}]]);
  });

  test('a synchronous throw of the native object becomes a text rejection', async () => {
    g.window = g;
    g.__QV_INTERNALS__ = { invoke: () => { throw new Error('boom'); }, listen: () => 1, unlisten: () => {} };
    await expect(invoke('qv_fs_list')).rejects.toBe('boom');
  });

  test('listen delivers events until unlistened, and unlistening twice is harmless', () => {
    native = installNativeStub();
    const got: unknown[] = [];
    const stop = listen('qv://deep-link', (e) => got.push(e.payload));
    native.emit('qv://deep-link', 'qv://w/1');
    native.emit('qv://agent-request', { id: 1 });
    stop();
    stop();
    native.emit('qv://deep-link', 'qv://w/2');
    expect(got).toEqual(['qv://w/1']);
    expect(native.handlerCount()).toBe(0);
  });
});

describe('nativeFetch', () => {
  test('sends method, headers and binary body; returns a real Response', async () => {
    native = installNativeStub();
    const bytes = new Uint8Array(256).map((_, i) => i);
    const res = await nativeFetch(`${echoUrl}/echo`, { method: 'PUT', headers: { 'X-Test': 'yes' }, body: bytes });
    expect(res).toBeInstanceOf(Response);
    expect(res.status).toBe(201);
    expect(res.statusText).toBe('Made It');
    expect(res.ok).toBe(true);
    expect(res.url).toBe(`${echoUrl}/echo`);
    expect(res.headers.get('x-method')).toBe('PUT');
    expect(res.headers.get('x-seen-header')).toBe('yes');
    expect(new Uint8Array(await res.arrayBuffer())).toEqual(bytes);
    const [, sent] = native.calls[0];
    expect(sent.clientConfig).toMatchObject({ method: 'PUT', url: `${echoUrl}/echo`, data: Buffer.from(bytes).toString('base64') });
    expect(sent.clientConfig.headers).toContainEqual(['x-test', 'yes']);
  });

  test('headers a page Request drops (Origin) still reach the native request', async () => {
    native = installNativeStub();
    // WebKit's Request silently drops forbidden header names such as Origin.
    const PageRequest = g.Request;
    g.Request = class extends PageRequest {
      constructor(input: RequestInfo | URL, init?: RequestInit) {
        super(input, init);
        this.headers.delete('origin');
      }
    };
    try {
      await nativeFetch(`${echoUrl}/session`, {
        headers: { Authorization: 'Bearer t1', Origin: 'http://localhost:5173' },
      });
    } finally {
      g.Request = PageRequest;
    }
    const sent: [string, string][] = native.calls[0][1].clientConfig.headers;
    expect(sent).toContainEqual(['origin', 'http://localhost:5173']);
    expect(sent).toContainEqual(['authorization', 'Bearer t1']);
  });

  test('GET sends no body (data null) and the body is read only when asked', async () => {
    native = installNativeStub();
    const res = await nativeFetch(`${echoUrl}/get`);
    expect(native.calls.map(([c]) => c)).toEqual(['plugin:http|fetch', 'plugin:http|fetch_send']);
    expect(native.calls[0][1].clientConfig.data).toBeNull();
    expect(await res.text()).toBe('');
    expect(native.calls.map(([c]) => c)).toContain('plugin:http|fetch_read_body');
  });

  test('204 gives a null body without reading, and releases the native body', async () => {
    native = installNativeStub();
    const res = await nativeFetch(`${echoUrl}/no-content`, { method: 'DELETE' });
    expect(res.status).toBe(204);
    expect(res.body).toBeNull();
    expect(native.calls.map(([c]) => c)).toEqual(['plugin:http|fetch', 'plugin:http|fetch_send', 'plugin:http|fetch_cancel_body']);
  });

  test('HEAD has no body; an explicit empty body is sent as empty data, not as none', async () => {
    native = installNativeStub();
    const head = await nativeFetch(`${echoUrl}/x`, { method: 'HEAD' });
    expect([head.status, head.body]).toEqual([201, null]);
    const empty = await nativeFetch(`${echoUrl}/x`, { method: 'POST', body: '' });
    expect(await empty.text()).toBe('');
    const sent = native.calls.filter(([c]) => c === 'plugin:http|fetch').map(([, a]) => a.clientConfig.data);
    expect(sent).toEqual([null, '']);
  });

  test.each([
    ['plugin:http|fetch', 'scope not allowed'],
    ['plugin:http|fetch_send', 'error sending request: connection refused'],
  ])('a failure of %s rejects with a TypeError carrying the native text', async (cmd, text) => {
    native = installNativeStub();
    native.fail(cmd, text);
    const err = await nativeFetch(`${echoUrl}/x`).catch((e) => e);
    expect(err).toBeInstanceOf(TypeError);
    expect(err.message).toBe(text);
    expect(apiErrorMessage(err)).toBe(text);
  });

  test('a failed body read errors the body with the native text', async () => {
    native = installNativeStub();
    const res = await nativeFetch(`${echoUrl}/x`);
    native.fail('plugin:http|fetch_read_body', 'body stream broke');
    await expect(res.text()).rejects.toThrow('body stream broke');
  });

  test('an already aborted signal makes no native call', async () => {
    native = installNativeStub();
    const controller = new AbortController();
    controller.abort();
    await expect(nativeFetch(`${echoUrl}/x`, { signal: controller.signal })).rejects.toMatchObject({ name: 'AbortError' });
    expect(native.calls).toEqual([]);
  });

  test('aborting after the head makes the body fail with AbortError and releases it', async () => {
    native = installNativeStub();
    const controller = new AbortController();
    const res = await nativeFetch(`${echoUrl}/x`, { signal: controller.signal });
    controller.abort();
    await expect(res.text()).rejects.toMatchObject({ name: 'AbortError' });
    expect(native.calls.map(([c]) => c)).toContain('plugin:http|fetch_cancel_body');
    expect(native.calls.map(([c]) => c)).not.toContain('plugin:http|fetch_read_body');
  });

  test('aborting while the request is being created cancels it before it is sent', async () => {
    native = installNativeStub();
    const controller = new AbortController();
    const pending = nativeFetch(`${echoUrl}/x`, { signal: controller.signal });
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(native.calls.map(([c]) => c)).toEqual(['plugin:http|fetch', 'plugin:http|fetch_cancel']);
  });

  test('aborting while waiting for the head cancels the native request', async () => {
    native = installNativeStub();
    const controller = new AbortController();
    const pending = nativeFetch(`${echoUrl}/slow`, { signal: controller.signal });
    await new Promise((r) => setTimeout(r, 20));
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(native.calls.map(([c]) => c)).toContain('plugin:http|fetch_cancel');
  });
});

describe('serviceApi over nativeFetch against the devservice', () => {
  test('signed-in calls, a created workspace and the service error form', async () => {
    native = installNativeStub();
    setServiceFetch(nativeFetch);
    setApiBase(svc.url);
    const user = svc.addUser({ email: 'native@example.test', name: 'Nat' });

    const unauthorised = await serviceApi.getMe().catch((e) => e);
    expect(unauthorised.status).toBe(401);
    expect(apiErrorMessage(unauthorised)).toBe('Unauthorized');

    setApiToken(svc.createSession(user.id));
    expect(await serviceApi.getMe()).toMatchObject({ id: user.id, email: 'native@example.test' });
    const created = (await serviceApi.createWorkspace({ name: 'Over the bridge' })) as Response;
    expect(created.status).toBe(201);
    const { id } = await created.json();
    expect(await serviceApi.listWorkspaces()).toEqual([expect.objectContaining({ id, name: 'Over the bridge' })]);
    expect(await apiJson('/api/health')).toEqual({ ok: true });
    expect(native.calls.every(([cmd]) => cmd.startsWith('plugin:http|'))).toBe(true);
  });
});

// Lets the test run the collector, so a dropped Response is really collected.
v8.setFlagsFromString('--expose-gc');
const collectGarbage = vm.runInNewContext('gc') as () => void;

/** The work's result, or a failure naming what got stuck when it takes longer than ms. */
async function within<T>(ms: number, work: () => Promise<T>, stuck: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`still waiting after ${ms} ms: ${stuck}`)), ms);
  });
  try {
    return await Promise.race([work(), limit]);
  } finally {
    clearTimeout(timer);
  }
}

describe('reply bodies never pin a connection', () => {
  // Two connections per host, as the native HTTP service has.
  let agent: http.Agent;
  beforeEach(() => {
    agent = new http.Agent({ keepAlive: true, maxSockets: 2 });
    native = installNativeStub(agent);
  });
  afterEach(() => agent.destroy());

  const dropUnread = async (body: string) => {
    await nativeFetch(`${echoUrl}/echo`, { method: 'POST', body });
  };

  test('fifty responses dropped unread, then a normal request answers', async () => {
    const collector = setInterval(collectGarbage, 5);
    try {
      await within(20_000, async () => {
        for (let i = 0; i < 50; i++) await dropUnread(`dropped ${i}`);
      }, 'dropped responses still hold both connections');
      const res = await within(5_000, () => nativeFetch(`${echoUrl}/echo`, { method: 'POST', body: 'read me' }), 'the normal request');
      expect(await res.text()).toBe('read me');
    } finally {
      clearInterval(collector);
    }
    expect(native.calls.filter(([cmd]) => cmd === 'plugin:http|fetch_cancel_body').length).toBeGreaterThan(0);
  });

  test('a response, or only its body stream, that the page still holds is never released under it', async () => {
    const held = await nativeFetch(`${echoUrl}/echo`, { method: 'POST', body: 'held response' });
    const stream = (await nativeFetch(`${echoUrl}/echo`, { method: 'POST', body: 'held stream' })).body!;
    for (let i = 0; i < 5; i++) {
      collectGarbage();
      await new Promise((r) => setTimeout(r, 10));
    }
    expect(native.calls.map(([cmd]) => cmd)).not.toContain('plugin:http|fetch_cancel_body');
    expect(await held.text()).toBe('held response');
    expect(await new Response(stream).text()).toBe('held stream');
  });

  test('aborting after the head releases a body nobody reads', async () => {
    const controller = new AbortController();
    const res = await nativeFetch(`${echoUrl}/echo`, { method: 'POST', body: 'x', signal: controller.signal });
    controller.abort();
    expect(native.calls.map(([cmd]) => cmd)).toContain('plugin:http|fetch_cancel_body');
    await expect(res.text()).rejects.toMatchObject({ name: 'AbortError' });
  });

  test('three rounds of calls that ignore their replies, each ending in a sign-out, leave the service reachable', async () => {
    const storage = installMemoryStorage();
    try {
      setServiceFetch(nativeFetch);
      setApiBase(svc.url);
      const user = svc.addUser({ email: 'pinned@example.test', name: 'Pin' });
      await within(20_000, async () => {
        for (let round = 0; round < 3; round++) {
          const token = svc.createSession(user.id);
          saveDesktopSession({ serverUrl: svc.url, token, userName: null, userEmail: null, userId: user.id });
          setApiToken(token);
          const created = await serviceApi.createWorkspace({ name: `Round ${round}` });
          const { id } = await created.json();
          await serviceApi.renameWorkspace(id, `Round ${round} renamed`);
          await serviceApi.updateProfile(`Pin ${round}`);
          await serviceApi.deleteWorkspace(id);
          await serviceApi.deleteWorkspace(id);
          expect(await fetchSessionUser(svc.url, 'not-a-session')).toBeNull();
          await signOutDesktop();
        }
        setApiToken(svc.createSession(user.id));
        expect(await serviceApi.getMe()).toMatchObject({ id: user.id, name: 'Pin 2' });
      }, 'a reply body still holds a connection');
    } finally {
      storage.remove();
    }
  });
});
