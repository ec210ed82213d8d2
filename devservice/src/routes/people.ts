// Who belongs to a workspace: roles, invitations and removal. The owner is
// the workspace's creator and nothing here changes or removes them. Removing
// someone cuts them off at once: their relay sockets close and their grant
// goes, so nothing written afterwards reaches them.
import { randomBytes } from 'node:crypto';
import { HttpError, type DevService, type User, type Workspace } from '../server.ts';
import { closePrincipalSockets } from '../relay/relay.ts';
import { findUserByEmail } from './accounts.ts';
import { keysState, rememberParticipants } from './keys.ts';

export type Role = 'owner' | 'admin' | 'member';

export interface Invitation {
  id: string;
  workspaceId: string;
  email: string;
  role: 'admin' | 'member';
  createdAt: string;
}

export interface PeopleState {
  /** Workspace id -> user id -> role; the owner and seats are not listed. */
  roles: Map<string, Map<string, 'admin' | 'member'>>;
  /** Invitation id -> invitation. */
  invitations: Map<string, Invitation>;
  /** User ids that are agent seats rather than people. */
  seatUsers: Set<string>;
}

export function peopleState(service: DevService): PeopleState {
  return service.area<PeopleState>('people', () => ({ roles: new Map(), invitations: new Map(), seatUsers: new Set() }));
}

export function roleOf(service: DevService, workspace: Workspace, userId: string): Role {
  if (workspace.ownerId === userId) return 'owner';
  return peopleState(service).roles.get(workspace.id)?.get(userId) ?? 'member';
}

export function isAdmin(service: DevService, workspace: Workspace, userId: string): boolean {
  return workspace.members.has(userId) && roleOf(service, workspace, userId) !== 'member';
}

export function requireAdmin(service: DevService, workspace: Workspace, user: User): void {
  if (!isAdmin(service, workspace, user.id)) throw new HttpError(403, 'Only an admin of this workspace can do that');
}

function setRole(service: DevService, workspaceId: string, userId: string, role: 'admin' | 'member'): void {
  const state = peopleState(service);
  let roles = state.roles.get(workspaceId);
  if (!roles) state.roles.set(workspaceId, (roles = new Map()));
  roles.set(userId, role);
}

/** Pending invitations of a workspace, oldest first. */
export function invitationsOf(service: DevService, workspaceId: string): Invitation[] {
  return [...peopleState(service).invitations.values()].filter((i) => i.workspaceId === workspaceId);
}

function invitationFor(service: DevService, workspaceId: string, email: string): Invitation | undefined {
  const wanted = email.toLowerCase();
  return invitationsOf(service, workspaceId).find((i) => i.email.toLowerCase() === wanted);
}

/** A user that may receive a key grant before joining: someone invited who already has an account. */
export function isInvitedUser(service: DevService, workspaceId: string, userId: string): boolean {
  const user = service.users.get(userId);
  return !!user && !!invitationFor(service, workspaceId, user.email);
}

function memberByEmail(service: DevService, workspace: Workspace, email: string): User | null {
  const user = findUserByEmail(service, email);
  return user && workspace.members.has(user.id) ? user : null;
}

function roleArg(value: unknown): 'admin' | 'member' {
  if (value !== 'admin' && value !== 'member') throw new HttpError(400, 'Role must be "admin" or "member"');
  return value;
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function emailArg(value: unknown): string {
  const email = typeof value === 'string' ? value.trim() : '';
  if (!EMAIL.test(email) || email.length > 320) throw new HttpError(400, 'Invalid e-mail address');
  return email;
}

/** Takes a member out of a workspace: membership, role and grant go, open sockets close. */
export function removeMember(service: DevService, workspace: Workspace, userId: string): void {
  rememberParticipants(service, workspace);
  workspace.members.delete(userId);
  peopleState(service).roles.get(workspace.id)?.delete(userId);
  keysState(service).grants.get(workspace.id)?.delete(userId);
  closePrincipalSockets(service, workspace.id, userId);
}

export function registerPeople(service: DevService): void {
  const state = peopleState(service);

  service.route('GET', '/api/workspaces/:id/people', (ctx) => {
    const user = ctx.user();
    const workspace = service.memberWorkspace(user.id, ctx.params.id);
    const members = [...workspace.members].filter((id) => !state.seatUsers.has(id));
    // The owner first, then members in the order they joined, then invitations.
    members.sort((a, b) => Number(b === workspace.ownerId) - Number(a === workspace.ownerId));
    const people: Record<string, unknown>[] = members.map((id) => {
      const person = service.users.get(id);
      return {
        key: id, email: person?.email ?? '', name: person?.name || null, role: roleOf(service, workspace, id),
        pending: false, self: id === user.id, userId: id,
      };
    });
    for (const invitation of invitationsOf(service, workspace.id)) {
      people.push({
        key: `invitation:${invitation.id}`, email: invitation.email, name: null, role: invitation.role,
        pending: true, self: false,
      });
    }
    return { people };
  });

  service.route('PUT', '/api/workspaces/:id/people/:email', (ctx) => {
    const user = ctx.user();
    const workspace = service.memberWorkspace(user.id, ctx.params.id);
    requireAdmin(service, workspace, user);
    const email = ctx.params.email.trim();
    const role = roleArg((ctx.json() ?? {}).role);
    const member = memberByEmail(service, workspace, email);
    if (member) {
      if (member.id === workspace.ownerId) throw new HttpError(400, 'The owner’s role can’t be changed.');
      if (state.seatUsers.has(member.id)) throw new HttpError(400, 'That is an agent seat, not a person.');
      setRole(service, workspace.id, member.id, role);
      return { ok: true, email: member.email, role };
    }
    const invitation = invitationFor(service, workspace.id, email);
    if (!invitation) throw new HttpError(404, 'Not a member of this workspace');
    invitation.role = role;
    return { ok: true, email: invitation.email, role, pending: true };
  });

  service.route('DELETE', '/api/workspaces/:id/people/:email', (ctx) => {
    const user = ctx.user();
    const workspace = service.memberWorkspace(user.id, ctx.params.id);
    requireAdmin(service, workspace, user);
    const email = ctx.params.email.trim();
    const member = memberByEmail(service, workspace, email);
    if (member) {
      if (member.id === workspace.ownerId) throw new HttpError(400, 'The owner can’t be removed.');
      if (state.seatUsers.has(member.id)) throw new HttpError(400, 'Revoke an agent seat under Agent seats.');
      removeMember(service, workspace, member.id);
      return { ok: true };
    }
    const invitation = invitationFor(service, workspace.id, email);
    if (!invitation) throw new HttpError(404, 'Not a member of this workspace');
    state.invitations.delete(invitation.id);
    return { ok: true };
  });

  service.route('POST', '/api/auth/organization/invite-member', (ctx) => {
    const user = ctx.user();
    const body = ctx.json() ?? {};
    const workspace = service.memberWorkspace(user.id, String(body.organizationId ?? ''));
    requireAdmin(service, workspace, user);
    const email = emailArg(body.email);
    const role = roleArg(body.role ?? 'member');
    const member = memberByEmail(service, workspace, email);
    if (member?.id === workspace.ownerId) throw new HttpError(400, 'That is the owner of this workspace.');
    if (member) throw new HttpError(400, 'This person is already a member of this workspace.');
    const existing = invitationFor(service, workspace.id, email);
    if (existing) return { id: existing.id, email: existing.email, role: existing.role, status: 'pending' };
    const invitation: Invitation = {
      id: `inv_${randomBytes(6).toString('hex')}`, workspaceId: workspace.id, email, role, createdAt: new Date().toISOString(),
    };
    state.invitations.set(invitation.id, invitation);
    return { id: invitation.id, email, role, status: 'pending' };
  });

  // The invitee's side: their pending invitations, and accepting one.
  service.route('GET', '/api/auth/organization/list-user-invitations', (ctx) => {
    const user = ctx.user();
    const mine = [...state.invitations.values()].filter((i) => i.email.toLowerCase() === user.email.toLowerCase());
    return mine.map((i) => ({
      id: i.id, organizationId: i.workspaceId, organizationName: service.workspaces.get(i.workspaceId)?.name ?? '', role: i.role,
    }));
  });

  service.route('POST', '/api/auth/organization/accept-invitation', (ctx) => {
    const user = ctx.user();
    const invitation = state.invitations.get(String((ctx.json() ?? {}).invitationId ?? ''));
    if (!invitation || invitation.email.toLowerCase() !== user.email.toLowerCase()) throw new HttpError(404, 'Invitation not found');
    const workspace = service.workspaces.get(invitation.workspaceId);
    state.invitations.delete(invitation.id);
    if (!workspace) throw new HttpError(404, 'Invitation not found');
    workspace.members.add(user.id);
    setRole(service, workspace.id, user.id, invitation.role);
    return { ok: true, workspaceId: workspace.id };
  });
}
