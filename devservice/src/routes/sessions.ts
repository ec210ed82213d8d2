// Bearer sessions: the session calls of the desktop sign-in and the session list.
import { HttpError, type DevService, type RequestContext, type User } from '../server.ts';

export interface SessionInfo {
  createdAt: string;
  userAgent: string | null;
}

/** Token -> when and from what the session was started. */
export function sessionInfo(service: DevService): Map<string, SessionInfo> {
  return service.area('sessionInfo', () => new Map<string, SessionInfo>());
}

export function startSession(service: DevService, userId: string, ctx?: RequestContext): string {
  const token = service.createSession(userId);
  const agent = ctx?.req.headers['user-agent'];
  sessionInfo(service).set(token, { createdAt: new Date().toISOString(), userAgent: agent ? String(agent) : null });
  return token;
}

export function endSession(service: DevService, token: string): void {
  service.sessions.delete(token);
  sessionInfo(service).delete(token);
}

function sessionRecord(service: DevService, token: string, userId: string) {
  const info = sessionInfo(service).get(token);
  return { token, userId, createdAt: info?.createdAt ?? null, userAgent: info?.userAgent ?? null };
}

export function sessionReply(service: DevService, token: string, user: User) {
  return { token, user, session: sessionRecord(service, token, user.id) };
}

export function registerSessions(service: DevService): void {
  service.route('GET', '/api/auth/get-session', (ctx) => {
    const user = ctx.user();
    const token = ctx.token() as string;
    return { session: sessionRecord(service, token, user.id), user };
  });

  service.route('POST', '/api/auth/sign-out', (ctx) => {
    const token = ctx.token();
    if (token && service.sessions.has(token)) endSession(service, token);
    return { success: true };
  });

  service.route('GET', '/api/auth/list-sessions', (ctx) => {
    const user = ctx.user();
    const mine: ReturnType<typeof sessionRecord>[] = [];
    for (const [token, userId] of service.sessions) {
      if (userId === user.id) mine.push(sessionRecord(service, token, userId));
    }
    return mine;
  });

  service.route('POST', '/api/auth/revoke-session', (ctx) => {
    const user = ctx.user();
    const token = (ctx.json() ?? {}).token;
    if (typeof token !== 'string' || token === '') throw new HttpError(400, 'token is required');
    // Another user's session is answered like a missing one.
    if (service.sessions.get(token) !== user.id) throw new HttpError(404, 'Session not found');
    endSession(service, token);
    return { status: true };
  });
}
