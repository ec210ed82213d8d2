// The seat's workspace key: its own grant, opened with its own identity, and
// accepted only when a participant of the workspace (a former one too) signed it. The
// participants' sign keys become the signers the seat trusts.
import { openWorkspaceKeyGrant } from '../shared/crypto/grants.ts';
import type { Identity } from '../shared/crypto/identity.ts';
import type { HubHttp } from './headless-files.ts';

export const SEAT_NOT_GRANTED =
  'This agent seat has not been given the workspace key yet. An admin needs to open the workspace once (People → Agent seats) to finish setting it up.';
export const GRANTER_NOT_PARTICIPANT =
  'The workspace-key grant was signed by a key that belongs to no participant of this workspace.';

export class SeatNotGrantedError extends Error {
  constructor() {
    super(SEAT_NOT_GRANTED);
    this.name = 'SeatNotGrantedError';
  }
}

function workspacePath(workspaceId: string): string {
  return `/api/workspaces/${encodeURIComponent(workspaceId)}`;
}

interface Participant {
  signPublicKey?: unknown;
}

async function fetchParticipants(http: HubHttp, workspaceId: string): Promise<Participant[]> {
  const body = await http.json<{ participants?: Participant[] }>(`${workspacePath(workspaceId)}/keys`);
  return Array.isArray(body?.participants) ? body.participants : [];
}

function signKeysOf(participants: readonly Participant[]): Set<string> {
  const keys = new Set<string>();
  for (const p of participants) if (typeof p?.signPublicKey === 'string' && p.signPublicKey !== '') keys.add(p.signPublicKey);
  return keys;
}

/** Every participant's sign key, former ones included: their old frames still verify. */
export async function fetchTrustedKeys(http: HubHttp, workspaceId: string): Promise<Set<string>> {
  return signKeysOf(await fetchParticipants(http, workspaceId));
}

export async function resolveSeatKey(
  http: HubHttp, workspaceId: string, identity: Identity,
): Promise<{ key: Uint8Array; trusted: Set<string> }> {
  const mine = await http.json<{ grant?: unknown }>(`${workspacePath(workspaceId)}/key/mine`);
  if (typeof mine?.grant !== 'string' || mine.grant === '') throw new SeatNotGrantedError();
  const { wsKey, granterSignPub } = openWorkspaceKeyGrant(identity, mine.grant, workspaceId);
  const trusted = signKeysOf(await fetchParticipants(http, workspaceId));
  // Former participants count: a grant an admin made before leaving still
  // hands out the workspace's one key, as the web client accepts it.
  if (!trusted.has(granterSignPub)) throw new Error(GRANTER_NOT_PARTICIPANT);
  return { key: wsKey, trusted };
}
