// A local stand-in for the Quorvane service: the REST API and relay as the
// client uses them. Each area registers its routes from its own module in
// ./routes; this file holds only the HTTP plumbing, accounts and sessions.
import http from 'node:http';
import { randomBytes } from 'node:crypto';
import type { AddressInfo } from 'node:net';

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface User {
  id: string;
  name: string;
  email: string;
  /** A service operator: the client offers its operator pages only to them. */
  superAdmin?: boolean;
}

export interface Workspace {
  id: string;
  name: string;
  ownerId: string;
  /** User ids of every member, the owner included. */
  members: Set<string>;
  /** False makes the relay close new connections with 4405. */
  syncEnabled: boolean;
  createdAt: string;
}

export interface RequestContext {
  req: http.IncomingMessage;
  res: http.ServerResponse;
  url: URL;
  params: Record<string, string>;
  /** The raw request body (empty for GET). */
  body: Buffer;
  /** The body parsed as JSON; throws HttpError 400 when it is not JSON. */
  json<T = any>(): T;
  /** The signed-in user of the bearer token; throws HttpError 401 otherwise. */
  user(): User;
  /** The bearer token of the request, if any. */
  token(): string | null;
}

export type Handler = (ctx: RequestContext) => unknown | Promise<unknown>;

/**
 * Resolves a bearer token that is no session (an agent seat's) for one
 * request: the principal as a user, null when the token is unknown or
 * revoked; it throws HttpError 403 for a request outside what the token may reach.
 */
export type TokenPrincipal = (token: string, method: string, pathname: string) => User | null;

/** Thrown by handlers: answered as {"error": message} with the status, and {"code"} when it has one. */
export class HttpError extends Error {
  status: number;
  code: string | undefined;
  constructor(status: number, message: string, code?: string) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

/** A raw reply: handlers return it when the answer is not JSON. */
export class RawReply {
  status: number;
  body: string | Buffer;
  headers: Record<string, string>;
  constructor(status: number, body: string | Buffer, headers: Record<string, string> = {}) {
    this.status = status;
    this.body = body;
    this.headers = headers;
  }
}

interface Route {
  method: string;
  parts: string[];
  handler: Handler;
}

export interface DevServiceOptions {
  port?: number;
  host?: string;
}

export class DevService {
  readonly users = new Map<string, User>();
  /** Session token -> user id. */
  readonly sessions = new Map<string, string>();
  readonly workspaces = new Map<string, Workspace>();
  /** Per-area state that route modules keep; keyed by the module's name. */
  readonly areas = new Map<string, unknown>();
  /** Agent seats plug in here; unset until seats exist. */
  tokenPrincipal: TokenPrincipal | null = null;
  private routes: Route[] = [];
  private server: http.Server;
  private upgradeHandlers: ((req: http.IncomingMessage, socket: any, head: Buffer) => boolean)[] = [];
  port = 0;

  private options: DevServiceOptions;

  constructor(options: DevServiceOptions = {}) {
    this.options = options;
    this.server = http.createServer((req, res) => void this.handle(req, res));
    this.server.on('upgrade', (req, socket, head) => {
      for (const h of this.upgradeHandlers) if (h(req, socket, head)) return;
      socket.destroy();
    });
  }

  get url(): string {
    return `http://localhost:${this.port}`;
  }

  /** Per-area state, created on first use. */
  area<T>(name: string, create: () => T): T {
    if (!this.areas.has(name)) this.areas.set(name, create());
    return this.areas.get(name) as T;
  }

  /** Registers a route; path segments starting with ':' are parameters, a final '*' takes the rest. */
  route(method: string, path: string, handler: Handler): void {
    this.routes.push({ method, parts: path.split('/').filter(Boolean), handler });
  }

  /** Registers a WebSocket (or other) upgrade handler; it returns true when it took the socket. */
  onUpgrade(handler: (req: http.IncomingMessage, socket: any, head: Buffer) => boolean): void {
    this.upgradeHandlers.push(handler);
  }

  addUser(user: Partial<User> & { email: string }): User {
    const full: User = {
      id: user.id ?? `u_${randomBytes(6).toString('hex')}`,
      name: user.name ?? user.email.split('@')[0],
      email: user.email,
      ...(user.superAdmin ? { superAdmin: true } : {}),
    };
    this.users.set(full.id, full);
    return full;
  }

  addWorkspace(ownerId: string, name: string, id = `ws_${randomBytes(6).toString('hex')}`): Workspace {
    const workspace: Workspace = {
      id, name, ownerId, members: new Set([ownerId]), syncEnabled: true, createdAt: new Date().toISOString(),
    };
    this.workspaces.set(id, workspace);
    return workspace;
  }

  /** The workspace if the user is a member; throws 404 otherwise (no hint that it exists). */
  memberWorkspace(userId: string, workspaceId: string): Workspace {
    const workspace = this.workspaces.get(workspaceId);
    if (!workspace || !workspace.members.has(userId)) throw new HttpError(404, 'Workspace not found');
    return workspace;
  }

  /** Starts a session for a user and returns its bearer token. */
  createSession(userId: string): string {
    const token = randomBytes(32).toString('base64url');
    this.sessions.set(token, userId);
    return token;
  }

  userForToken(token: string | null): User | null {
    if (!token) return null;
    const id = this.sessions.get(token);
    return id ? this.users.get(id) ?? null : null;
  }

  async listen(): Promise<this> {
    await new Promise<void>((resolve) =>
      this.server.listen(this.options.port ?? 0, this.options.host ?? '127.0.0.1', resolve),
    );
    this.port = (this.server.address() as AddressInfo).port;
    return this;
  }

  async close(): Promise<void> {
    this.server.closeAllConnections?.();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }

  private match(method: string, pathname: string): { route: Route; params: Record<string, string> } | null {
    const parts = pathname.split('/').filter(Boolean).map((p) => {
      try {
        return decodeURIComponent(p);
      } catch {
        return p;
      }
    });
    for (const route of this.routes) {
      if (route.method !== method) continue;
      const params: Record<string, string> = {};
      let ok = true;
      for (let i = 0; i < route.parts.length; i++) {
        const want = route.parts[i];
        if (want === '*') {
          params['*'] = parts.slice(i).join('/');
          i = parts.length;
          break;
        }
        if (i >= parts.length) { ok = false; break; }
        if (want.startsWith(':')) params[want.slice(1)] = parts[i];
        else if (want !== parts[i]) { ok = false; break; }
      }
      if (ok && (route.parts.at(-1) === '*' || route.parts.length === parts.length)) return { route, params };
    }
    return null;
  }

  private async handle(req: http.IncomingMessage, res: http.ServerResponse): Promise<void> {
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const body = Buffer.concat(chunks);
    const url = new URL(req.url ?? '/', 'http://localhost');
    const found = this.match(req.method ?? 'GET', url.pathname);
    const bearer = (): string | null => {
      const h = req.headers.authorization;
      return h?.startsWith('Bearer ') ? h.slice(7) : null;
    };
    const ctx: RequestContext = {
      req, res, url, body, params: found?.params ?? {},
      token: bearer,
      json: () => {
        try {
          return JSON.parse(body.toString('utf8') || 'null');
        } catch {
          throw new HttpError(400, 'invalid JSON body');
        }
      },
      user: () => {
        const token = bearer();
        const user = this.userForToken(token) ?? (token && this.tokenPrincipal ? this.tokenPrincipal(token, req.method ?? 'GET', url.pathname) : null);
        if (!user) throw new HttpError(401, 'Unauthorized');
        return user;
      },
    };
    try {
      if (!found) throw new HttpError(404, 'Not found');
      const result = await found.route.handler(ctx);
      if (res.writableEnded) return;
      if (result instanceof RawReply) {
        res.writeHead(result.status, result.headers);
        res.end(result.body);
      } else {
        send(res, 200, result === undefined ? { ok: true } : result);
      }
    } catch (err) {
      if (res.writableEnded) return;
      if (err instanceof HttpError) send(res, err.status, err.code ? { error: err.message, code: err.code } : { error: err.message });
      else {
        console.error('[devservice]', err);
        send(res, 500, { error: 'Internal error' });
      }
    }
  }
}

export function send(res: http.ServerResponse, status: number, value: unknown): void {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
  res.end(text);
}
