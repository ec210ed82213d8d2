// What the People page decides without drawing: who may manage whom, which
// e-mail the form accepts, what each person sees of the apps, and the steps of
// saving a person against the service.
import { apiErrorMessage } from '../../shared/api/request.ts';

export type Role = 'owner' | 'admin' | 'member';

export interface Person {
  key: string;
  email: string;
  name: string | null;
  role: Role;
  pending: boolean;
  self: boolean;
  userId?: string;
}

export const ROLE_DESCRIPTIONS: Record<'admin' | 'member', string> = {
  admin: 'Can change the workspace, its people and its keys',
  member: 'Can open and edit everything in it',
};

export function isAdminRole(role: string | null | undefined): boolean {
  return role === 'owner' || role === 'admin';
}

/** An admin manages every row but an owner's and their own. */
export function mayManage(viewerRole: string | null | undefined, person: Person): boolean {
  return isAdminRole(viewerRole) && person.role !== 'owner' && !person.self;
}

/** Something, an at sign, something, a full stop and something more, in that order. */
export function emailAcceptable(text: string): boolean {
  return /.+@.+\..+/.test(text.trim());
}

export function roleLabel(role: Role): string {
  return role === 'owner' ? 'admin, billing' : role;
}

export function joinNames(names: readonly string[]): string {
  if (names.length <= 1) return names.join('');
  if (names.length === 2) return `${names[0]} and ${names[1]}`;
  return `${names.slice(0, -1).join(', ')} and ${names.at(-1)}`;
}

export interface PeopleApi {
  getPeople(id: string): Promise<{ people: Person[] }>;
  putPerson(id: string, email: string, fields: { role: string }): Promise<Response>;
  inviteToWorkspace(id: string, email: string, role: string): Promise<Response>;
  removePerson(id: string, email: string): Promise<Response>;
}

async function bodyOf(res: Response): Promise<any> {
  try {
    return await res.clone().json();
  } catch {
    return null;
  }
}

/** Adds or edits a person: the first put, an invitation when they are not a member yet, and the put again. Returns the error text, or null. */
export async function savePerson(
  api: PeopleApi, workspaceId: string, email: string, role: 'admin' | 'member',
  grant: () => Promise<unknown>,
): Promise<string | null> {
  let res = await api.putPerson(workspaceId, email, { role });
  if (res.status === 404) {
    const invited = await api.inviteToWorkspace(workspaceId, email, role);
    if (!invited.ok) {
      const body = await bodyOf(invited);
      return body?.message || body?.error || 'Could not invite this person.';
    }
    res = await api.putPerson(workspaceId, email, { role });
  }
  if (!res.ok) return (await bodyOf(res))?.error || 'Could not save.';
  await grant().catch(() => {});
  return null;
}

export async function removePersonText(api: PeopleApi, workspaceId: string, email: string): Promise<string | null> {
  const res = await api.removePerson(workspaceId, email);
  if (res.ok) return null;
  return (await bodyOf(res))?.error || 'Could not remove this person.';
}

export function loadFailureText(error: unknown): string {
  return apiErrorMessage(error, 'Could not load the people in this workspace.');
}
