// Agent seats: members of one workspace that act through a bearer token of
// their own (beginning with the agent token prefix) and public keys recorded
// at creation. A seat token reaches only its own workspace, on REST and on the
// relay; revoking it refuses the token from then on and closes its sockets.
import { randomBytes } from 'node:crypto';
import { HttpError, type DevService, type User } from '../server.ts';
import { relayOf } from '../relay/relay.ts';
import { keysState } from './keys.ts';
import { peopleState, removeMember, requireAdmin } from './people.ts';

export const AGENT_TOKEN_PREFIX = 'qva_';
const TOKEN_PREFIX_SHOWN = 12;
const MAX_SEAT_NAME = 100;

export interface Seat {
  id: string;
  name: string;
  /** The seat's member id: what grants, the roster and scope locks name it by. */
  userId: string;
  workspaceId: string;
  token: string;
  lastUsedAt: string | null;
  revoked: boolean;
  createdAt: string;
}

export interface SeatsState {
  seats: Map<string, Seat>;
  byToken: Map<string, string>;
}

export function seatsState(service: DevService): SeatsState {
  return service.area<SeatsState>('seats', () => ({ seats: new Map(), byToken: new Map() }));
}

function isKey32(value: unknown): value is string {
  return typeof value === 'string' && /^[A-Za-z0-9+/]{43}=$/.test(value);
}

function liveSeatOf(state: SeatsState, token: string): Seat | null {
  const id = state.byToken.get(token);
  const seat = id ? state.seats.get(id) : undefined;
  return seat && !seat.revoked ? seat : null;
}

/** What a seat token may reach: its workspace's routes, the workspace list and the gallery's reading and fork count. */
function seatMayReach(seat: Seat, method: string, pathname: string): boolean {
  if (method === 'GET' && pathname === '/api/workspaces') return true;
  const own = `/api/workspaces/${encodeURIComponent(seat.workspaceId)}`;
  if (pathname === own || pathname.startsWith(`${own}/`)) return true;
  if (method === 'GET' && pathname.startsWith('/api/gallery/')) return true;
  return method === 'POST' && /^\/api\/gallery\/apps\/[^/]+\/forks$/.test(pathname);
}

function seatRow(service: DevService, seat: Seat) {
  const grants = keysState(service).grants.get(seat.workspaceId);
  return {
    id: seat.id,
    name: seat.name,
    userId: seat.userId,
    workspaceId: seat.workspaceId,
    tokenPrefix: seat.token.slice(0, TOKEN_PREFIX_SHOWN),
    lastUsedAt: seat.lastUsedAt,
    hasKey: grants?.has(seat.userId) ?? false,
    createdAt: seat.createdAt,
  };
}

export function registerSeats(service: DevService): void {
  const state = seatsState(service);
  const keys = keysState(service);
  const touch = (seat: Seat) => {
    seat.lastUsedAt = new Date().toISOString();
  };

  service.tokenPrincipal = (token, method, pathname) => {
    const seat = liveSeatOf(state, token);
    if (!seat) return null;
    if (!seatMayReach(seat, method, pathname)) throw new HttpError(403, 'An agent seat reaches only its own workspace');
    touch(seat);
    return service.users.get(seat.userId) ?? null;
  };

  relayOf(service).seatTokenCheck = (token, workspaceId) => {
    const seat = liveSeatOf(state, token);
    if (!seat || seat.workspaceId !== workspaceId) return null;
    touch(seat);
    return { seatId: seat.userId };
  };

  service.route('GET', '/api/workspaces/:id/agent-seats', (ctx) => {
    const user = ctx.user();
    const workspace = service.memberWorkspace(user.id, ctx.params.id);
    requireAdmin(service, workspace, user);
    const seats = [...state.seats.values()].filter((s) => s.workspaceId === workspace.id && !s.revoked);
    return { seats: seats.map((s) => seatRow(service, s)) };
  });

  service.route('POST', '/api/workspaces/:id/agent-seats', (ctx) => {
    const user = ctx.user();
    const workspace = service.memberWorkspace(user.id, ctx.params.id);
    requireAdmin(service, workspace, user);
    const body = ctx.json() ?? {};
    const name = typeof body.name === 'string' ? body.name.trim() : '';
    if (!name || name.length > MAX_SEAT_NAME) throw new HttpError(400, 'Invalid seat name');
    if (!isKey32(body.boxPublicKey)) throw new HttpError(400, 'Invalid boxPublicKey');
    if (!isKey32(body.signPublicKey)) throw new HttpError(400, 'Invalid signPublicKey');
    const seat: Seat = {
      id: `seat_${randomBytes(6).toString('hex')}`,
      name,
      userId: `agent_${randomBytes(6).toString('hex')}`,
      workspaceId: workspace.id,
      token: `${AGENT_TOKEN_PREFIX}${randomBytes(32).toString('base64url')}`,
      lastUsedAt: null,
      revoked: false,
      createdAt: new Date().toISOString(),
    };
    const member: User = { id: seat.userId, name, email: '' };
    service.users.set(member.id, member);
    peopleState(service).seatUsers.add(member.id);
    workspace.members.add(member.id);
    keys.identities.set(member.id, {
      boxPublicKey: body.boxPublicKey, signPublicKey: body.signPublicKey, wrappedSecret: '', kdfSalt: '', recoveryWrappedSecret: null,
    });
    state.seats.set(seat.id, seat);
    state.byToken.set(seat.token, seat.id);
    return { seat: seatRow(service, seat), token: seat.token };
  });

  service.route('DELETE', '/api/workspaces/:id/agent-seats/:seatId', (ctx) => {
    const user = ctx.user();
    const workspace = service.memberWorkspace(user.id, ctx.params.id);
    requireAdmin(service, workspace, user);
    const seat = state.seats.get(ctx.params.seatId);
    if (!seat || seat.workspaceId !== workspace.id || seat.revoked) throw new HttpError(404, 'No such agent seat');
    seat.revoked = true;
    state.byToken.delete(seat.token);
    // The roster keeps it as a former participant, so what it signed still verifies.
    removeMember(service, workspace, seat.userId);
    return { ok: true };
  });
}
