// Identity envelopes and workspace-key grants. The service stores only public
// keys, wrapped secrets and sealed grants; it can check shapes and membership
// but never what a grant holds.
import type { DevService, Workspace } from '../server.ts';
import { HttpError } from '../server.ts';
import { isInvitedUser, requireAdmin } from './people.ts';

export interface IdentityRecord {
  boxPublicKey: string;
  signPublicKey: string;
  wrappedSecret: string;
  kdfSalt: string;
  recoveryWrappedSecret: string | null;
}

export interface LegacyOrgKey {
  orgId: string;
  /** The workspace key under the organisation key. */
  wrappedKey: string;
  /** User id -> that user's org grant text (signed JSON or a bare sealed box). */
  orgGrants: Map<string, string>;
}

export interface KeysState {
  identities: Map<string, IdentityRecord>;
  /** Workspace id -> user id -> grant text. */
  grants: Map<string, Map<string, string>>;
  minted: Set<string>;
  autoGrant: Map<string, boolean>;
  /** Everyone who was ever a member: the roster keeps former members. */
  everMembers: Map<string, Set<string>>;
  legacy: Map<string, LegacyOrgKey>;
}

const MAX_GRANT_CHARS = 4096;
const MAX_SECRET_CHARS = 16384;
const MAX_GRANTS_PER_REQUEST = 1000;

export function keysState(service: DevService): KeysState {
  return service.area<KeysState>('keys', () => ({
    identities: new Map(),
    grants: new Map(),
    minted: new Set(),
    autoGrant: new Map(),
    everMembers: new Map(),
    legacy: new Map(),
  }));
}

/** Test hook: makes a workspace look like one from before per-workspace grants. */
export function setLegacyOrgKey(service: DevService, workspaceId: string, legacy: LegacyOrgKey): void {
  keysState(service).legacy.set(workspaceId, legacy);
}

function isKey32(value: unknown): value is string {
  return typeof value === 'string' && /^[A-Za-z0-9+/]{43}=$/.test(value);
}

function text(value: unknown, name: string, max: number): string {
  if (typeof value !== 'string' || value.length === 0 || value.length > max) throw new HttpError(400, `Invalid ${name}`);
  return value;
}

function grantsOf(state: KeysState, workspaceId: string): Map<string, string> {
  let grants = state.grants.get(workspaceId);
  if (!grants) state.grants.set(workspaceId, (grants = new Map()));
  return grants;
}

function keyExists(state: KeysState, workspaceId: string): boolean {
  return state.minted.has(workspaceId) || state.legacy.has(workspaceId) || (state.grants.get(workspaceId)?.size ?? 0) > 0;
}

function everMembers(state: KeysState, workspace: Workspace): Set<string> {
  let ever = state.everMembers.get(workspace.id);
  if (!ever) state.everMembers.set(workspace.id, (ever = new Set()));
  for (const id of workspace.members) ever.add(id);
  return ever;
}

/** Records the current members as participants before one leaves, so the roster keeps them as former. */
export function rememberParticipants(service: DevService, workspace: Workspace): void {
  everMembers(keysState(service), workspace);
}

export function registerKeys(service: DevService): void {
  const state = keysState(service);

  service.route('GET', '/api/keys/identity/mine', (ctx) => {
    const user = ctx.user();
    const record = state.identities.get(user.id);
    return { identity: record ? { ...record } : null };
  });

  service.route('POST', '/api/keys/identity', (ctx) => {
    const user = ctx.user();
    const body = ctx.json<Record<string, unknown>>() ?? {};
    if (!isKey32(body.boxPublicKey)) throw new HttpError(400, 'Invalid boxPublicKey');
    if (!isKey32(body.signPublicKey)) throw new HttpError(400, 'Invalid signPublicKey');
    const wrappedSecret = text(body.wrappedSecret, 'wrappedSecret', MAX_SECRET_CHARS);
    const kdfSalt = text(body.kdfSalt, 'kdfSalt', 256);
    const recovery = body.recoveryWrappedSecret;
    if (recovery !== undefined && recovery !== null) text(recovery, 'recoveryWrappedSecret', MAX_SECRET_CHARS);
    const expected = body.expectedBoxPublicKey ?? null;
    if (expected !== null && typeof expected !== 'string') throw new HttpError(400, 'Invalid expectedBoxPublicKey');
    const current = state.identities.get(user.id) ?? null;
    if ((current?.boxPublicKey ?? null) !== expected) {
      throw new HttpError(409, 'Your encryption identity was changed on another device. Reload and try again.');
    }
    if (current && current.boxPublicKey !== body.boxPublicKey) {
      // Grants sealed to the old box key can no longer be opened; dropping them
      // puts the user back in the waiting list for a fresh grant.
      for (const grants of state.grants.values()) grants.delete(user.id);
    }
    state.identities.set(user.id, {
      boxPublicKey: body.boxPublicKey,
      signPublicKey: body.signPublicKey,
      wrappedSecret,
      kdfSalt,
      recoveryWrappedSecret: typeof recovery === 'string' ? recovery : null,
    });
    return { ok: true };
  });

  service.route('GET', '/api/workspaces/:id/key/mine', (ctx) => {
    const user = ctx.user();
    const workspace = service.memberWorkspace(user.id, ctx.params.id);
    everMembers(state, workspace);
    const legacy = state.legacy.get(workspace.id);
    return {
      grant: state.grants.get(workspace.id)?.get(user.id) ?? null,
      keyExists: keyExists(state, workspace.id),
      ...(legacy ? { wrappedKey: legacy.wrappedKey, orgId: legacy.orgId } : {}),
    };
  });

  service.route('POST', '/api/workspaces/:id/keygrants', (ctx) => {
    const user = ctx.user();
    const workspace = service.memberWorkspace(user.id, ctx.params.id);
    const body = ctx.json<{ grants?: unknown; mint?: unknown }>() ?? {};
    if (!Array.isArray(body.grants) || body.grants.length > MAX_GRANTS_PER_REQUEST) throw new HttpError(400, 'Invalid grants');
    const incoming = body.grants.map((g: any) => ({
      userId: text(g?.userId, 'userId', 256),
      wrappedKey: text(g?.wrappedKey, 'wrappedKey', MAX_GRANT_CHARS),
    }));
    if (body.mint === true) {
      if (keyExists(state, workspace.id)) throw new HttpError(409, 'This workspace already has a key');
      state.minted.add(workspace.id);
    }
    const grants = grantsOf(state, workspace.id);
    let stored = 0;
    for (const g of incoming) {
      // Someone invited who already has keys is granted at invitation, ready for when they accept.
      if (!workspace.members.has(g.userId) && !isInvitedUser(service, workspace.id, g.userId)) continue;
      grants.set(g.userId, g.wrappedKey);
      stored++;
    }
    everMembers(state, workspace);
    return { stored };
  });

  service.route('POST', '/api/workspaces/:id/keygrants/revoke', (ctx) => {
    const user = ctx.user();
    const workspace = service.memberWorkspace(user.id, ctx.params.id);
    requireAdmin(service, workspace, user);
    const userId = text(ctx.json<{ userId?: unknown }>()?.userId, 'userId', 256);
    state.grants.get(workspace.id)?.delete(userId);
    return { ok: true };
  });

  service.route('GET', '/api/workspaces/:id/keys', (ctx) => {
    const user = ctx.user();
    const workspace = service.memberWorkspace(user.id, ctx.params.id);
    const grants = state.grants.get(workspace.id);
    const participants = [...everMembers(state, workspace)].map((id) => {
      const person = service.users.get(id);
      const identity = state.identities.get(id);
      return {
        userId: id,
        name: person?.name ?? '',
        ...(identity ? { boxPublicKey: identity.boxPublicKey, signPublicKey: identity.signPublicKey } : {}),
        hasGrant: grants?.has(id) ?? false,
        via: workspace.members.has(id) ? 'member' : 'former',
      };
    });
    return { participants, autoGrant: state.autoGrant.get(workspace.id) ?? true };
  });

  service.route('POST', '/api/workspaces/:id/encryption-policy', (ctx) => {
    const user = ctx.user();
    const workspace = service.memberWorkspace(user.id, ctx.params.id);
    requireAdmin(service, workspace, user);
    const autoGrant = ctx.json<{ autoGrant?: unknown }>()?.autoGrant;
    if (typeof autoGrant !== 'boolean') throw new HttpError(400, 'Invalid autoGrant');
    state.autoGrant.set(workspace.id, autoGrant);
    return { ok: true, autoGrant };
  });

  service.route('GET', '/api/workspaces/:id/invitee-key', (ctx) => {
    const user = ctx.user();
    service.memberWorkspace(user.id, ctx.params.id);
    const email = (ctx.url.searchParams.get('email') ?? '').trim().toLowerCase();
    const invitee = [...service.users.values()].find((u) => u.email.toLowerCase() === email);
    const identity = invitee ? state.identities.get(invitee.id) : undefined;
    if (!invitee || !identity) return { found: false };
    return { found: true, userId: invitee.id, boxPublicKey: identity.boxPublicKey, signPublicKey: identity.signPublicKey };
  });

  service.route('GET', '/api/workspaces/:id/legacy-org-grant', (ctx) => {
    const user = ctx.user();
    const workspace = service.memberWorkspace(user.id, ctx.params.id);
    return { grant: state.legacy.get(workspace.id)?.orgGrants.get(user.id) ?? null };
  });
}

/** The keys area as JSON, for the demo's data folder; it holds only what the service may see. */
export interface KeysSnapshot {
  identities: Record<string, IdentityRecord>;
  grants: Record<string, Record<string, string>>;
  minted: string[];
  autoGrant: Record<string, boolean>;
  everMembers: Record<string, string[]>;
}

export function exportKeys(service: DevService): KeysSnapshot {
  const state = keysState(service);
  return {
    identities: Object.fromEntries(state.identities),
    grants: Object.fromEntries([...state.grants].map(([ws, g]) => [ws, Object.fromEntries(g)])),
    minted: [...state.minted],
    autoGrant: Object.fromEntries(state.autoGrant),
    everMembers: Object.fromEntries([...state.everMembers].map(([ws, s]) => [ws, [...s]])),
  };
}

export function importKeys(service: DevService, data: Partial<KeysSnapshot> | undefined): void {
  if (!data) return;
  const state = keysState(service);
  for (const [id, record] of Object.entries(data.identities ?? {})) state.identities.set(id, record);
  for (const [ws, g] of Object.entries(data.grants ?? {})) state.grants.set(ws, new Map(Object.entries(g)));
  for (const ws of data.minted ?? []) state.minted.add(ws);
  for (const [ws, on] of Object.entries(data.autoGrant ?? {})) state.autoGrant.set(ws, on);
  for (const [ws, ids] of Object.entries(data.everMembers ?? {})) state.everMembers.set(ws, new Set(ids));
}
